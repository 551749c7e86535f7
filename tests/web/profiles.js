// The phone and tablet profiles the page is tested and pictured on: the
// size of the window in CSS px, the screen's pixels to each, and touch.
// (The sizes of a Pixel 7 and of an iPad of the 7th generation, as
// browsers' device emulation gives them.)
'use strict';
const phone = { deviceScaleFactor: 2.625, isMobile: true, hasTouch: true };
const tablet = { deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const PROFILES = {
  'phone-portrait': { viewport: { width: 412, height: 839 }, ...phone },
  'phone-landscape': { viewport: { width: 863, height: 360 }, ...phone },
  'tablet-portrait': { viewport: { width: 810, height: 1080 }, ...tablet },
  'tablet-landscape': { viewport: { width: 1080, height: 810 }, ...tablet },
};
module.exports = { PROFILES };
