// Lays the page out whenever the window changes: the frame as large as the
// window (less the bar, the touch controls' room where there is some, the
// notches' insets) allows, scaled crisp (letterbox.mjs), the touch controls
// beside or below it, over it (see-through) only where there is no room; the
// pause's veil and the sound's level over the frame alone. And fullscreen.
import { controlPlaces, frameSize, stageBox } from './letterbox.mjs';

const BAR = 32;
const $ = (id) => document.getElementById(id);

export class Layout {
  constructor(touch) {
    this.touch = touch;
    this.stage = $('stage');
    this.canvas = $('frame');
    this.bar = $('bar');
    this.overFrame = [$('paused'), $('level')];
    const fit = () => this.fit();
    if (window.ResizeObserver) new ResizeObserver(fit).observe(document.documentElement);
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
    const full = !!document.fullscreenElement;
    const ins = this.safeInsets();
    const screen = { x: ins.l, y: ins.t, w: Math.max(1, window.innerWidth - ins.l - ins.r),
                     h: Math.max(1, window.innerHeight - ins.t - ins.b) };
    const dpr = window.devicePixelRatio || 1;
    // The bar below the frame; with touch, its hint may take a second line.
    body.classList.remove('columns');
    this.bar.style.width = '';
    const barH = full ? 0 : touch ? Math.max(BAR, this.bar.offsetHeight) : BAR;
    const { box, overlay, landscape } = stageBox(screen, barH, touch, dpr);
    body.classList.toggle('landscape', landscape);
    body.classList.toggle('overlay', touch && overlay);
    body.classList.toggle('columns', touch && landscape && !overlay);
    setBox(this.stage, box.x, box.y, box.w, box.h);
    const f = frameSize(box.w, box.h, dpr);
    this.canvas.style.width = f.w + 'px';
    this.canvas.style.height = f.h + 'px';
    for (const el of this.overFrame) setBox(el, (box.w - f.w) / 2, (box.h - f.h) / 2, f.w, f.h);
    if (touch) this.touch.place(controlPlaces(screen, box, f, landscape, overlay, barH));
    if (touch && landscape && !overlay) this.bar.style.width = (screen.w - f.w) / 2 + 'px';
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
