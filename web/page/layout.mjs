// Lays the page out whenever the window or anything it places changes size:
// the frame as large as the window (less the bar, the touch controls' room
// where there is some, the notches' insets) allows, scaled crisp
// (letterbox.mjs), the touch controls beside or below it, over it
// (see-through) only where there is no room; the pause's veil and the
// sound's level over the frame alone; the end box in the room the bar
// leaves. While a box is open (the end box, the board, the menu) the game's
// touch controls give way. And fullscreen.
import { $ } from './dom.mjs';
import { controlPlaces, frameSize, stageBox } from './letterbox.mjs';

const BAR = 32;

// boxed(): whether a box is open over the game.
export class Layout {
  constructor(touch, boxed) {
    this.touch = touch;
    this.boxed = boxed;
    this.stage = $('stage');
    this.canvas = $('frame');
    this.bar = $('bar');
    this.end = $('end');
    this.overFrame = [$('paused'), $('level')];
    const fit = () => this.fit();
    // What the layout places, each time its size changes (the bar's line of
    // text, a button shown), as well as the window.
    if (window.ResizeObserver) {
      const watch = new ResizeObserver(fit);
      for (const el of [document.documentElement, this.bar, this.end]) watch.observe(el);
    }
    window.addEventListener('resize', fit);
    document.addEventListener('fullscreenchange', fit);
    window.addEventListener('orientationchange', fit);
  }

  safeInsets() {
    const c = getComputedStyle($('safe-probe'));
    const px = (v) => parseFloat(v) || 0;
    return { t: px(c.paddingTop), r: px(c.paddingRight), b: px(c.paddingBottom), l: px(c.paddingLeft) };
  }

  fit() {
    const touch = this.touch.shown;
    const body = document.body;
    body.classList.toggle('boxed', this.boxed());
    const full = !!document.fullscreenElement;
    const ins = this.safeInsets();
    const screen = { x: ins.l, y: ins.t, w: Math.max(1, window.innerWidth - ins.l - ins.r),
                     h: Math.max(1, window.innerHeight - ins.t - ins.b) };
    const dpr = window.devicePixelRatio || 1;
    let laid = this.lay(screen, touch, full, dpr, false);
    // The bar's column holds the bar above the stick, or the bar goes below.
    if (laid.columns) {
      const bar = this.bar.getBoundingClientRect();
      const stick = laid.places.stick;
      if (bar.bottom + 8 > stick.y - stick.half) laid = this.lay(screen, touch, full, dpr, true);
    }
    if (touch) this.touch.place(laid.places);
    // The end box in the room the bar leaves: beside the bar's column, or
    // above the bar.
    const barW = laid.columns ? this.bar.getBoundingClientRect().width : 0;
    const room = { x: screen.x + barW, y: screen.y, w: screen.w - barW,
                   h: Math.max(1, screen.h - (laid.columns ? 0 : laid.barH)) };
    const e = this.end.style;
    e.maxWidth = room.w - 8 + 'px';
    e.maxHeight = room.h - 8 + 'px';
    e.left = room.x + room.w / 2 + 'px';
    e.top = room.y + room.h / 2 + 'px';
    body.classList.add('laid');
  }

  // One layout of the page: the stage, the frame, the bar, the controls'
  // places (noColumns: the bar below the frame, whatever the room beside).
  lay(screen, touch, full, dpr, noColumns) {
    const body = document.body;
    // The bar below the frame; with touch, its line of text may take two.
    body.classList.remove('columns');
    this.bar.style.width = '';
    const barH = full ? 0 : touch ? Math.max(BAR, this.bar.offsetHeight) : BAR;
    const { box, overlay, landscape } = stageBox(screen, barH, touch, dpr, noColumns);
    const columns = touch && landscape && !overlay;
    body.classList.toggle('landscape', landscape);
    body.classList.toggle('overlay', touch && overlay);
    body.classList.toggle('columns', columns);
    setBox(this.stage, box.x, box.y, box.w, box.h);
    const f = frameSize(box.w, box.h, dpr);
    this.canvas.style.width = f.w + 'px';
    this.canvas.style.height = f.h + 'px';
    // Portrait with touch: the frame at the top, the controls' band below.
    const top = touch && !landscape;
    body.classList.toggle('top', top);
    const fy = top ? 0 : (box.h - f.h) / 2;
    for (const el of this.overFrame) setBox(el, (box.w - f.w) / 2, fy, f.w, f.h);
    if (columns) this.bar.style.width = (screen.w - f.w) / 2 + 'px';
    const frame = { x: box.x + (box.w - f.w) / 2, y: box.y + fy, w: f.w, h: f.h };
    const places = touch ? controlPlaces(screen, box, f, landscape, overlay, barH, { frame }) : null;
    return { columns, barH, places };
  }
}

function setBox(el, x, y, w, h) {
  el.style.left = x + 'px';
  el.style.top = y + 'px';
  el.style.width = w + 'px';
  el.style.height = h + 'px';
}

// The whole page (the frame and the touch controls), turned to landscape
// where the browser lets a page ask.
export function toggleFullscreen() {
  const root = document.documentElement;
  if (document.fullscreenElement) document.exitFullscreen();
  else if (root.requestFullscreen) {
    root.requestFullscreen().then(() => {
      const o = window.screen && window.screen.orientation;
      if (o && o.lock) return o.lock('landscape');
      return undefined;
    }).catch(() => {});
  }
}
