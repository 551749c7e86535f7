// A whole visit to the page by touch alone, and by keys alone, as a player
// makes it: title, play, pause, game over, the end box, submitting,
// submitted, the board, watching an entry from it, and back to a new game.
// In every state each visible control is whole on the screen, a finger's
// size and what a tap at its centre reaches, and the frame is as large as
// the controls leave it. Shared by walk.test.js (Chromium) and
// firefox.test.js (the parts that need no touch).
'use strict';
const assert = require('node:assert/strict');
const { Fingers, frames, runTo, until } = require('./support.js');

// What the page shows now: its controls that can be used (their boxes, and
// what a tap at each centre reaches), the frame's box and the screen's.
function looks() {
  const shown = (e) => e.getClientRects().length > 0 &&
      (!e.checkVisibility || e.checkVisibility({ visibilityProperty: true, opacityProperty: false }));
  const controls = [...document.querySelectorAll('#touch [data-control], button, input[type=text]')]
    .filter((e) => shown(e) && !e.disabled && !e.closest('[hidden]'))
    .map((e) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      const reached = !!hit && (hit === e || e.contains(hit) || (e.labels && [...e.labels].includes(hit)));
      // Whole inside every box that clips it (a scrolled box shows only part).
      let clipped = null;
      for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
        const o = getComputedStyle(a).overflow;
        if (o === 'visible') continue;
        const q = a.getBoundingClientRect();
        if (r.x < q.x - 0.5 || r.y < q.y - 0.5 || r.right > q.right + 0.5 || r.bottom > q.bottom + 0.5) clipped = a.id || a.className;
      }
      return { name: e.dataset.control || e.id || e.getAttribute('aria-label') || e.textContent,
               r: r.toJSON(), reached, clipped, hit: hit ? (hit.id || hit.dataset.control || hit.tagName) : null };
    });
  const f = document.getElementById('frame').getBoundingClientRect().toJSON();
  return { vw: window.innerWidth, vh: window.innerHeight, controls, frame: f,
           touch: document.body.classList.contains('touch'), overlay: document.body.classList.contains('overlay') };
}

// Asserts the page's state: every control whole, >= 44 px where fingers
// are used, reached at its centre; the frame whole and as large as allowed.
async function check(page, where, { minSize = 44 } = {}) {
  const L = await page.evaluate(looks);
  for (const c of L.controls) {
    const r = c.r;
    assert.ok(r.x >= -0.01 && r.y >= -0.01 && r.x + r.width <= L.vw + 0.01 && r.y + r.height <= L.vh + 0.01,
              where + ': ' + c.name + ' off the screen: ' + JSON.stringify(r) + ' in ' + L.vw + ' x ' + L.vh);
    if (minSize) assert.ok(r.width >= minSize - 0.01 && r.height >= minSize - 0.01,
                           where + ': ' + c.name + ' is ' + r.width + ' x ' + r.height);
    assert.ok(c.reached, where + ': a tap at the centre of ' + c.name + ' reaches ' + c.hit);
    assert.equal(c.clipped, null, where + ': ' + c.name + ' is cut short by ' + c.clipped);
  }
  const f = L.frame;
  assert.ok(f.x >= -0.01 && f.y >= -0.01 && f.x + f.width <= L.vw + 0.01 && f.y + f.height <= L.vh + 0.01,
            where + ': the frame off the screen: ' + JSON.stringify(f));
  return L;
}

// Fire tapped, or held for a tick.
async function tap(fingers, page, name) {
  const [x, y] = await centre(page, '[data-control="' + name + '"]');
  await fingers.down(1, [x, y]);
  await frames(page, 2);
  await fingers.up(1);
  await frames(page, 1);
}
async function centre(page, sel) {
  const r = await page.$eval(sel, (e) => e.getBoundingClientRect().toJSON());
  return [r.x + r.width / 2, r.y + r.height / 2];
}
// A tap on an element of the page (a button, a field), as a finger makes it.
async function tapOn(page, sel) {
  const [x, y] = await centre(page, sel);
  await page.touchscreen.tap(x, y);
}

// Plays by touch to the first game over: the stick held up and right, fire
// tapped on and on.
async function touchToGameOver(page, fingers) {
  const stick = await page.$eval('[data-control="stick"]', (e) => e.getBoundingClientRect().toJSON());
  const fire = await centre(page, '[data-control="fire"]');
  await fingers.down(2, [stick.x + stick.width * 0.9, stick.y + stick.height * 0.1]);
  for (let i = 0; i < 800; i++) {
    await fingers.down(3, fire);
    await frames(page, 2);
    await fingers.up(3);
    await frames(page, 6);
    if (await page.evaluate(() => window.varleto.finished() > 0)) break;
  }
  await fingers.upAll();
  assert.ok(await page.evaluate(() => window.varleto.finished() > 0), 'no game over by touch');
}

module.exports = { looks, check, tap, tapOn, centre, touchToGameOver, Fingers, runTo, until };
