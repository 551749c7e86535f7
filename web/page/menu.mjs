// With touch, the bar's buttons wait in a menu: the bar keeps the Menu
// button, Submit score when there is one to submit, and its line of text,
// so that it fits beside or below the frame on the smallest phone. An open
// menu holds the game as a pause does, keeps the focus, and closes when one
// of its buttons is used.
import { $, keepFocusIn, onClick } from './dom.mjs';

// The buttons that go into the menu, in their order.
const ITEMS = ['watch', 'games', 'scores', 'daily', 'fullscreen', 'sound'];

// page: releaseAll(), clockReset(), fit()
export class Menu {
  constructor(page) {
    this.page = page;
    this.shown = false;
    this.box = $('menu-box');
    onClick('menu', () => this.open());
    onClick('menu-close', () => this.close());
    // A button used in the menu closes it first.
    $('menu-items').addEventListener('click', () => this.close(), true);
    keepFocusIn(this.box, () => this.close());
  }

  // The bar's buttons in the menu (touch) or back in the bar (keys).
  use(on) {
    $('menu').hidden = !on;
    const home = on ? $('menu-items') : $('bar');
    const before = on ? null : $('notice');
    for (const id of ITEMS) home.insertBefore($(id), before);
    if (!on && this.shown) this.close();
  }

  open() {
    this.shown = true;
    this.page.releaseAll();
    this.box.hidden = false;
    document.body.classList.add('menu-open');
    const first = [...this.box.querySelectorAll('button')].find((b) => !b.hidden && !b.disabled);
    if (first) first.focus();
    this.page.fit();
  }

  close() {
    if (!this.shown) return;
    this.shown = false;
    this.box.hidden = true;
    document.body.classList.remove('menu-open');
    this.page.clockReset();
    this.page.fit();
    $('menu').focus();
  }
}
