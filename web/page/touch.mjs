// The touch controls: a stick under the left thumb (its directions past half
// way from its centre, as a pad's stick), fire and buttons 2 to 4 under the
// right, pause and sound. Shown at the first touch (from the start where
// the primary pointer is coarse), hidden again when keys or a pad are used.
// Each finger is its own pointer: the one on the stick steers, one on a
// button holds it; a finger that slides off its control lets go of it. A tap
// shorter than a tick still reaches the next one (keymap.mjs's latch).
import { B1, B2, B3, B4, DOWN, LEFT, Latch, RIGHT, UP } from './keymap.mjs';

const BUTTON_BITS = { fire: B1, b2: B2, b3: B3, b4: B4 };

// page: active(), pause(), sound(), shown(on) (the page lays itself out again).
export class Touch {
  constructor(box, page) {
    this.box = box;
    this.page = page;
    this.controls = {};
    for (const el of box.querySelectorAll('[data-control]')) this.controls[el.dataset.control] = el;
    this.fingers = new Map();  // pointerId -> { control, x, y, bits }
    this.holding = {};  // fingers on each control: it shows held while it has one
    for (const name of Object.keys(this.controls)) this.holding[name] = 0;
    // The controls' places as the layout gives them (client px: centre and
    // half-size), so that a finger's moves read no layout.
    this.places = {};
    this.latch = new Latch();
    this.shown = false;
    window.addEventListener('pointerdown', (e) => this.down(e), { passive: false });
    window.addEventListener('pointermove', (e) => this.move(e), { passive: false });
    const lift = (e) => this.fingerUp(e.pointerId);
    window.addEventListener('pointerup', lift);
    window.addEventListener('pointercancel', lift);
    // No long-press menu, and no emulated mouse or scroll from a finger on
    // the controls or the frame.
    for (const el of [box, document.getElementById('stage')]) {
      el.addEventListener('contextmenu', (e) => e.preventDefault());
      el.addEventListener('touchstart', (e) => { if (e.target.closest('[data-control]')) e.preventDefault(); },
                          { passive: false });
    }
  }

  show(on) {
    if (on === this.shown) return;
    this.shown = on;
    this.box.hidden = !on;
    if (!on) this.releaseAll();
    this.page.shown(on);
  }

  // The controls laid out at places (letterbox.mjs): the fingers on them read anew.
  place(places) {
    this.places = places;
    for (const [name, c] of Object.entries(places)) {
      const el = this.controls[name];
      if (!el) continue;
      el.style.left = c.x - c.half + 'px';
      el.style.top = c.y - c.half + 'px';
      el.style.width = c.half * 2 + 'px';
      el.style.height = c.half * 2 + 'px';
    }
    if (this.fingers.size === 0) return;
    for (const f of this.fingers.values()) f.bits = this.fingerBits(f);
    this.changed();
  }

  inside(name, x, y) {
    const c = this.places[name];
    return !!c && x >= c.x - c.half && x < c.x + c.half && y >= c.y - c.half && y < c.y + c.half;
  }

  fingerBits(f) {
    if (f.control !== 'stick') return BUTTON_BITS[f.control] || 0;
    const c = this.places.stick;
    const dx = (f.x - c.x) / c.half;
    const dy = (f.y - c.y) / c.half;
    let bits = 0;
    if (dx < -0.5) bits |= LEFT;
    if (dx > 0.5) bits |= RIGHT;
    if (dy < -0.5) bits |= UP;
    if (dy > 0.5) bits |= DOWN;
    return bits;
  }

  // The fingers' states as the latch holds them; the knob follows the first
  // finger on the stick.
  changed() {
    let bits = 0;
    for (const f of this.fingers.values()) bits |= f.bits;
    this.latch.set(bits);
    const knob = this.controls.stick.firstElementChild;
    for (const f of this.fingers.values()) {
      if (f.control !== 'stick') continue;
      const c = this.places.stick;
      const dx = Math.max(-1, Math.min(1, (f.x - c.x) / c.half));
      const dy = Math.max(-1, Math.min(1, (f.y - c.y) / c.half));
      knob.style.transform = 'translate(' + (dx * 75 - 50) + '%, ' + (dy * 75 - 50) + '%)';
      return;
    }
    knob.style.transform = '';
  }

  hold(name, by) {
    this.holding[name] += by;
    this.controls[name].classList.toggle('held', this.holding[name] > 0);
  }

  down(e) {
    if (e.pointerType === 'touch' || e.pointerType === 'pen') this.show(true);
    const el = e.target.closest && e.target.closest('[data-control]');
    if (!el || !this.shown || !this.box.contains(el)) return;
    e.preventDefault();
    const control = el.dataset.control;
    if (control === 'pause') {
      this.page.pause();
      return;
    }
    if (control === 'sound') {
      this.page.sound();
      return;
    }
    if (!this.page.active()) return;
    this.fingerUp(e.pointerId);
    const f = { control, x: e.clientX, y: e.clientY, bits: 0 };
    f.bits = this.fingerBits(f);
    this.fingers.set(e.pointerId, f);
    this.hold(control, 1);
    this.changed();
  }

  move(e) {
    const f = this.fingers.get(e.pointerId);
    if (!f) return;
    e.preventDefault();
    if (!this.inside(f.control, e.clientX, e.clientY)) {
      this.fingerUp(e.pointerId);
      return;
    }
    f.x = e.clientX;
    f.y = e.clientY;
    f.bits = this.fingerBits(f);
    this.changed();
  }

  fingerUp(id) {
    const f = this.fingers.get(id);
    if (!f) return;
    this.fingers.delete(id);
    this.hold(f.control, -1);
    this.changed();
  }

  releaseAll() {
    this.latch.clear();
    if (this.fingers.size === 0) return;
    this.fingers.clear();
    for (const name of Object.keys(this.controls)) this.hold(name, -this.holding[name]);
    this.changed();
  }

  // What the next take gives, without taking it; what a tick reads.
  peek() {
    return this.latch.peek();
  }
  take() {
    return this.latch.take();
  }
}
