// The pause in the page: P, the Pause key, a pad's Start button and the
// touch controls' pause button. A pause is a lost focus: no tick, every
// state released, nothing recorded; shown over the canvas, the game's
// frame left as the game drew it.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session, frames, runTo, canvasRgb, assertSameFrame, padStub } = require('./support.js');
const { PROFILES } = require('./profiles.js');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

// Each way to pause and play on: [name, page options, toggle(page)].
const ways = [
  ['P', {}, (page) => page.keyboard.press('p')],
  ['the Pause key', {}, (page) => page.keyboard.press('Pause')],
  ['a pad\'s Start', { init: [padStub] }, async (page) => {
    // Start is seen in the animation frames, pressed and let go.
    await page.evaluate(() => { window.__pad.buttons[9].pressed = true; });
    await frames(page, 2);
    await page.evaluate(() => { window.__pad.buttons[9].pressed = false; });
    await frames(page, 1);
  }],
  ['the pause button', { device: PROFILES['phone-landscape'] }, async (page) => {
    // The plan's keys hid the controls: a touch on the frame brings them.
    if (await page.evaluate(() => document.getElementById('touch').hidden)) {
      await page.touchscreen.tap(430, 180);
      assert.equal(await page.evaluate(() => document.getElementById('touch').hidden), false);
    }
    const r = await page.evaluate(() =>
      document.querySelector('[data-control="pause"]').getBoundingClientRect().toJSON());
    await page.touchscreen.tap(r.x + r.width / 2, r.y + r.height / 2);
  }],
];

// Start, fly left and fire, the key let go at tick 30; with a pause at
// tick 30 (the key still held, let go and another pressed during it).
async function play(page, pause, name = '') {
  const plan = [[5, 'KeyZ', 'down'], [8, 'KeyZ', 'up'], [20, 'ArrowLeft', 'down'], [22, 'KeyZ', 'down']];
  for (const [t, key, how] of plan) {
    await runTo(page, t);
    await page.keyboard[how](key);
  }
  await runTo(page, 30);
  let during = null;
  if (pause) {
    const before = await canvasRgb(page);
    await page.evaluate(() => window.varleto.stopAt(null));
    await pause(page);
    assert.equal(await page.evaluate(() => window.varleto.paused()), true, name + ' did not pause');
    // No tick, however long; the picture stays the game's; the pause shows
    // over the frame.
    assert.equal(await frames(page, 120), 30);
    assert.equal(await frames(page, 3, 2000), 30);
    assertSameFrame(await canvasRgb(page), before, 'the frame while paused');
    during = await page.evaluate(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
      return { veil: r('paused'), frame: r('frame'), shown: !document.getElementById('paused').hidden };
    });
    await page.keyboard.up('ArrowLeft');
    await page.keyboard.up('KeyZ');
    await page.keyboard.down('KeyK');  // while paused: never counts
    await pause(page);
    assert.equal(await page.evaluate(() => window.varleto.paused()), false, name + ' did not play on');
  } else {
    await page.keyboard.up('ArrowLeft');
    await page.keyboard.up('KeyZ');
  }
  await runTo(page, 60);
  await page.keyboard.up('KeyK');
  await page.keyboard.press('Escape');
  const traced = await page.evaluate(() => window.varleto.trace());
  const replay = await page.evaluate(() => window.varleto.replay());
  return { traced, replay, during };
}

test('a pause runs no tick, keeps the frame as drawn, and leaves the game and its record as if it never was', async () => {
  const plain = await s.page('?seed=50&trace=1');
  const expected = await play(plain, null);
  await plain.context().close();
  assert.ok(expected.traced.includes('"input":"L1"'));
  for (const [name, options, toggle] of ways) {
    const page = await s.page('?seed=50&trace=1', options);
    const got = await play(page, toggle, name);
    assert.ok(got.traced === expected.traced, name + ': the trace after the pause differs');
    // The record, its checks and quit included; but the line naming the
    // program is the same too: nothing of the pause is in it.
    assert.equal(got.replay, expected.replay, name + ': the record differs');
    assert.ok(got.during.shown, name + ': the pause is not shown');
    for (const k of ['x', 'y', 'width', 'height'])
      assert.ok(Math.abs(got.during.veil[k] - got.during.frame[k]) < 1, name + ': the pause is not over the frame');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('the pause ends with the run: Escape while paused ends it, the next game plays at once', async () => {
  const page = await s.page('?seed=9&trace=1');
  await runTo(page, 10);
  await page.evaluate(() => window.varleto.stopAt(null));
  await page.keyboard.press('p');
  assert.equal(await frames(page, 10), 10);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'ended');
  // Nothing to pause once ended.
  await page.keyboard.press('p');
  assert.equal(await page.evaluate(() => window.varleto.paused()), false);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'playing');
  assert.equal(await page.isVisible('#paused'), false);
  assert.equal(await frames(page, 5), 5);
  assert.deepEqual(page.problems, []);
});
