// What a player meets on the page beyond the game itself, in Debian's
// chromium: the record shared by the page's tabs, keys that never stick, a
// press too short to span a tick, and the sound's volume and mute.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { TOP, Session, until, frames, runTo, padStub, canvasRgb, assertSameFrame, endAndReplayNatively } =
  require('./support.js');
const { PROFILES } = require('./profiles.js');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const traceLines = async (page) =>
  (await page.evaluate(() => window.varleto.trace())).trim().split('\n').map((l) => JSON.parse(l));
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
// One tick more (the page held before it), and the states the game read in it.
async function nextInput(page) {
  const t = await page.evaluate(() => window.varleto.tick());
  await runTo(page, t + 1);
  return (await traceLines(page)).pop().input;
}

// The keys of a replay's letters.
const KEYS = { U: 'ArrowUp', D: 'ArrowDown', L: 'ArrowLeft', R: 'ArrowRight', 1: 'z', 2: 'b', 3: 'n', 4: 'm' };
// Plays the input of a replay's text on the page by keys, each change
// made between the ticks where the replay makes it, up to tick last;
// atTick: { tick: fn } run once that tick has run.
async function playByKeys(page, text, last, atTick = {}) {
  const changes = text.split('\n').map((l) => /^([0-9]+) ([-UDLR1234]+)$/.exec(l)).filter(Boolean)
    .map((m) => [Number(m[1]), m[2] === '-' ? '' : m[2]]);
  const stops = [...new Set([...changes.map(([t]) => t - 1), ...Object.keys(atTick).map(Number), last])]
    .filter((t) => t >= 0).sort((a, b) => a - b);
  let held = new Set();
  let next = 0;
  for (const t of stops) {
    if (t > 0) await runTo(page, t);
    if (atTick[t]) await atTick[t]();
    while (next < changes.length && changes[next][0] === t + 1) {
      const want = new Set(changes[next][1]);
      for (const k of held) if (!want.has(k)) await page.keyboard.up(KEYS[k]);
      for (const k of want) if (!held.has(k)) await page.keyboard.down(KEYS[k]);
      held = want;
      next++;
    }
  }
}

test('a record kept by another tab meanwhile is never lowered; a lower one is raised', async () => {
  // A game that makes a record of 5695, over at tick 7259; the other tab
  // keeps its record at tick 5000, before this game's is kept.
  const text = fs.readFileSync(path.join(TOP, 'tests/session/record_game.rep'), 'utf8');
  const cases = [['30000', '30000'], ['5100', '5695']];
  await Promise.all(cases.map(async ([other, expected]) => {
    const page = await s.page('?seed=1&trace=1');
    const tab = await page.context().newPage();
    await tab.goto(s.origin + '/server.json');
    await playByKeys(page, text, 7262, { 5000: () => tab.evaluate((r) => localStorage.setItem('varleto.record', r), other) });
    const lines = await traceLines(page);
    assert.equal(lines[7257].recorde, 5695, 'not the recorded game');
    assert.equal(await stored(page, 'varleto.record'), expected, 'the other tab kept ' + other);
    // And at Escape, nothing lower either.
    await page.keyboard.press('Escape');
    assert.equal(await stored(page, 'varleto.record'), expected);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }));
});

test('a key held into a new run, a pause or a lost focus counts only once pressed again', async () => {
  const page = await s.page('?seed=5&trace=1');
  await runTo(page, 3);
  await page.keyboard.press('Escape');
  // K held at the end box; Enter plays again: the new run holds nothing.
  await page.keyboard.down('k');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'playing');
  for (let i = 0; i < 3; i++) assert.equal(await nextInput(page), '-', 'the new run holds K at its tick ' + (i + 1));
  assert.doesNotMatch(await page.evaluate(() => window.varleto.replay()), /\n[0-9]+ U\n/);
  await page.keyboard.up('k');
  // [what happens while K is held]
  const losses = [
    ['a pause', async () => { await page.keyboard.press('p'); await page.keyboard.press('p'); }],
    ['a lost focus', () => page.evaluate(() => {
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
    })],
  ];
  for (const [what, lose] of losses) {
    await page.keyboard.down('k');
    assert.equal(await nextInput(page), 'U');
    await lose();
    assert.equal(await nextInput(page), '-', what + ': K still held');
    await page.keyboard.up('k');
    await page.keyboard.down('k');
    assert.equal(await nextInput(page), 'U', what + ': K pressed again is not seen');
    await page.keyboard.up('k');
  }
  assert.deepEqual(page.problems, []);
});

test('a press that begins and ends between two ticks is seen by the next tick, by keys, a pad and touch; its replay plays the same natively', async () => {
  const page = await s.page('?seed=21&trace=1', { init: [padStub] });
  await runTo(page, 5);
  // A tap of Z on the title: the game starts.
  await page.keyboard.press('z');
  assert.equal(await nextInput(page), '1');
  assert.equal(await nextInput(page), '-');
  assert.equal((await traceLines(page))[6].modo, 2, 'the tap did not start the game');
  await runTo(page, 40);
  // A tap of fire while steering: both in one tick, then the steering alone.
  await page.keyboard.down('ArrowLeft');
  await page.keyboard.press('z');
  assert.equal(await nextInput(page), 'L1');
  assert.equal(await nextInput(page), 'L');
  await page.keyboard.up('ArrowLeft');
  // A pad's button pressed in one animation frame and let go in the next,
  // with no tick due between them (a display faster than 60 Hz).
  const t = await page.evaluate(() => window.varleto.tick());
  await page.evaluate(() => { window.__pad.buttons[1].pressed = true; });
  await frames(page, 1, 4);
  await page.evaluate(() => { window.__pad.buttons[1].pressed = false; });
  await frames(page, 1, 4);
  assert.equal(await page.evaluate(() => window.varleto.tick()), t, 'a tick ran in the short frames');
  assert.equal(await nextInput(page), '2');
  assert.equal(await nextInput(page), '-');
  await runTo(page, 80);
  await endAndReplayNatively(page, s, { name: 'taps.rep', held: ['1', 'L1', 'L', '2'] });
  assert.deepEqual(page.problems, []);
});

test('a tap on the touch controls shorter than a tick starts the game on a phone', async () => {
  const page = await s.page('?seed=9&trace=1', { device: PROFILES['phone-portrait'] });
  await runTo(page, 5);
  const r = await page.evaluate(() =>
    document.querySelector('[data-control="fire"]').getBoundingClientRect().toJSON());
  await page.touchscreen.tap(r.x + r.width / 2, r.y + r.height / 2);
  assert.equal(await nextInput(page), '1');
  assert.equal(await nextInput(page), '-');
  assert.equal((await traceLines(page))[6].modo, 2, 'the tap did not start the game');
  assert.deepEqual(page.problems, []);
});

// The sound's setting as the page holds it (its audio is set up once the
// game's first frame is drawn, or a second after loading), and the level
// shown over the frame.
const soundNow = async (page) => {
  await until(page, () => window.varleto.sound().gain !== null);
  const now = await page.evaluate(() => window.varleto.sound());
  return { ...now, gain: Math.round(now.gain * 1000) / 1000 };
};
const levelShown = (page) => page.evaluate(() => {
  const el = document.getElementById('level');
  return el.hidden ? null : document.getElementById('level-text').textContent;
});

test('S mutes and unmutes, - and + step the volume; kept for the next visit; shown over the frame, never in it', async () => {
  const page = await s.page('?seed=3&trace=1');
  assert.deepEqual(await soundNow(page), { level: 10, muted: false, gain: 1 });
  await runTo(page, 5);
  const before = await canvasRgb(page);
  // [key, level, muted, gain, what shows]
  const steps = [['-', 9, false, 0.9, 'SOUND 9'], ['-', 8, false, 0.8, 'SOUND 8'], ['s', 8, true, 0, 'SOUND OFF'],
                 ['S', 8, false, 0.8, 'SOUND 8'], ['s', 8, true, 0, 'SOUND OFF'], ['=', 9, false, 0.9, 'SOUND 9'],
                 ['+', 10, false, 1, 'SOUND 10'], ['+', 10, false, 1, 'SOUND 10']];
  for (const [key, level, muted, gain, shown] of steps) {
    await page.keyboard.press(key);
    const now = await soundNow(page);
    assert.deepEqual([now.level, now.muted], [level, muted], key);
    assert.equal(now.gain, gain, key + ': the gain');
    assert.equal(await levelShown(page), shown, key);
  }
  for (let i = 0; i < 7; i++) await page.keyboard.press('-');
  await page.keyboard.press('s');
  assert.equal(await stored(page, 'varleto.sound'), 'm3');
  // The level lies over the frame: the game's own picture is as drawn.
  assertSameFrame(await canvasRgb(page), before, 'the frame under the level');
  const box = await page.evaluate(() => ['level', 'frame'].map((id) =>
    document.getElementById(id).getBoundingClientRect().toJSON()));
  assert.deepEqual([box[0].x, box[0].y, box[0].width, box[0].height], [box[1].x, box[1].y, box[1].width, box[1].height]);
  await page.screenshot({ path: path.join(s.work, 'level.png') });
  // It goes after a moment.
  await page.waitForFunction(() => document.getElementById('level').hidden, null, { polling: 100 });
  // The keys are not the game's: no tick read them, the replay holds none.
  await runTo(page, 8);
  const { trace } = await endAndReplayNatively(page, s, { name: 'sound.rep', held: ['-'] });
  assert.ok(trace.split('\n').filter(Boolean).every((l) => JSON.parse(l).input === '-'));
  // The next visit starts muted at 3; the bar's button says so, and turns it on.
  const again = await page.context().newPage();
  await again.goto(s.origin + '/?seed=3');
  await again.evaluate(() => window.varleto.ready);
  assert.deepEqual(await soundNow(again), { level: 3, muted: true, gain: 0 });
  assert.equal(await again.textContent('#sound'), 'Sound off');
  await again.click('#sound');
  assert.deepEqual(await soundNow(again), { level: 3, muted: false, gain: 0.3 });
  // The first tab follows the other's change.
  await page.waitForFunction(() => !window.varleto.sound().muted, null, { polling: 20 });
  assert.deepEqual(page.problems, []);
});

test('the touch controls\' sound button mutes and unmutes; a kept setting that is not one counts as the default', async () => {
  const page = await s.page('?seed=3', { device: PROFILES['phone-landscape'],
                                         init: [() => localStorage.setItem('varleto.sound', 'loud')] });
  assert.deepEqual(await soundNow(page), { level: 10, muted: false, gain: 1 });
  const r = await page.evaluate(() =>
    document.querySelector('[data-control="sound"]').getBoundingClientRect().toJSON());
  await page.touchscreen.tap(r.x + r.width / 2, r.y + r.height / 2);
  assert.equal((await soundNow(page)).muted, true);
  assert.equal(await levelShown(page), 'SOUND OFF');
  await page.screenshot({ path: path.join(s.work, 'level-phone.png') });
  await page.touchscreen.tap(r.x + r.width / 2, r.y + r.height / 2);
  assert.equal((await soundNow(page)).muted, false);
  assert.deepEqual(page.problems, []);
});
