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
// More screens the controls must fit, from the smallest phone in use (an
// iPhone SE's 320 x 568) up, both ways round.
const SCREENS = {
  'small-phone-portrait': { viewport: { width: 320, height: 568 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
  'small-phone-landscape': { viewport: { width: 568, height: 320 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
  'narrow-phone-portrait': { viewport: { width: 360, height: 640 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  'narrow-phone-landscape': { viewport: { width: 640, height: 360 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  'large-tablet-portrait': { viewport: { width: 1024, height: 1366 }, ...tablet },
  'large-tablet-landscape': { viewport: { width: 1366, height: 1024 }, ...tablet },
  ...PROFILES,
};
module.exports = { PROFILES, SCREENS };
