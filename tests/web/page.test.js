// The page in a real browser (Debian's chromium through playwright-core),
// served from 127.0.0.1. The display's animation frames are the test's own
// (support.js), so every check lands on a known tick.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { TOP, Session, until, frames, runTo, canvasRgb, readPng, differences, assertSameFrame,
        countColour, padStub, endAndReplayNatively } = require('./support.js');

const GREEN = [50, 255, 50];
const WHITE = [255, 255, 255];
const PROMPT_BAND = [0, 515, 800, 50];
const BANNER_BAND = [200, 395, 400, 50];

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

async function waitForSounds(page) {
  await until(page, () => window.varleto.waveBuffers().filter(Boolean).length === 5);
}
const sounds = (page) => page.evaluate(() => window.__sounds);
const trace = (page) => page.evaluate(() => window.varleto.trace());
// The page's trace, a parsed line for each tick.
const traceLines = async (page) => (await trace(page)).trim().split('\n').map((l) => JSON.parse(l));
const tick = (page) => page.evaluate(() => window.varleto.tick());

test('the page loads from its own origin alone and shows the title: logo, blinking prompt, moving stars', async () => {
  const page = await s.page('?seed=7');
  const ticks = [1, 10, 11, 18];
  const expected = s.nativeFrames(s.file('title.rep', 'varleto-replay 1\nseed 7\n'), ticks);
  const seen = {};
  for (const t of ticks) {
    await runTo(page, t);
    seen[t] = await canvasRgb(page);
    assertSameFrame(seen[t], expected[ticks.indexOf(t)], 'the title at tick ' + t);
  }
  // The logo at (179, 100): every pixel of it that is not white.
  const logo = readPng(path.join(TOP, 'assets/icones/logo.png'));
  let off = 0;
  for (let y = 0; y < logo.h; y++) {
    for (let x = 0; x < logo.w; x++) {
      const i = (y * logo.w + x) * 3;
      if (logo.rgb[i] === 255 && logo.rgb[i + 1] === 255 && logo.rgb[i + 2] === 255) continue;
      const j = ((100 + y) * 800 + 179 + x) * 3;
      if (!logo.rgb.subarray(i, i + 3).equals(seen[10].rgb.subarray(j, j + 3))) off++;
    }
  }
  assert.equal(off, 0, off + ' pixels of the logo are not on the canvas');
  // "APERTE Z PARA INICIAR" shows for 16 ticks of 20.
  assert.ok(countColour(seen[10], PROMPT_BAND, GREEN) > 1000, 'no prompt at tick 10');
  assert.equal(countColour(seen[18], PROMPT_BAND, GREEN), 0, 'the prompt still shows at tick 18');
  // The warp stars move from one tick to the next.
  assert.ok(differences(seen[10], seen[11]).n > 20, 'the stars stand still');
  assert.deepEqual(page.problems, []);
});

test('Z starts the game: the phase sound, then the shot, in the same tick; "FASE 1" and the ship', async () => {
  const page = await s.page('?seed=7&trace=1');
  await waitForSounds(page);
  await runTo(page, 5);
  await page.keyboard.down('z');
  await page.evaluate(() => window.varleto.stopAt(null));
  assert.equal(await frames(page, 1), 6);
  await page.keyboard.up('z');
  const started = await sounds(page);
  // Waves: 2 the phase start, 0 the shot; started during tick 6.
  assert.deepEqual(started, [{ wave: 2, tick: 5 }, { wave: 0, tick: 5 }]);
  const lines = await traceLines(page);
  assert.equal(lines[5].modo, 2);
  assert.deepEqual(lines[5].sounds, [2, 0]);

  const shown = {};
  for (const t of [30, 31]) {
    await runTo(page, t);
    shown[t] = await canvasRgb(page);
  }
  const rep = s.file('start.rep', await page.evaluate(() => window.varleto.replay()));
  const expected = s.nativeFrames(rep, [30, 31]);
  assertSameFrame(shown[30], expected[0], 'tick 30 after Z');
  assertSameFrame(shown[31], expected[1], 'tick 31 after Z');
  assert.ok(countColour(shown[30], BANNER_BAND, WHITE) > 100, 'no "FASE 1" banner');
  // The ship blinks in the middle while it cannot be hit.
  const middle = [360, 260, 80, 80];
  const lit = (f) => 6400 - countColour(f, middle, [0, 0, 0]);
  assert.ok(differences(shown[30], shown[31]).n > 0);
  assert.ok(Math.max(lit(shown[30]), lit(shown[31])) > 0);
  assert.deepEqual(page.problems, []);
});

// The title draws only the logo and the tile of space, so the page's
// program decodes the other pictures after the first frame; button 1 leaves
// the title at once, and its tick draws the game with all of them.
test('Z held from the first tick: the game starts with every picture, as the native program draws it', async () => {
  const page = await s.page('?seed=7&trace=1');
  await page.keyboard.down('z');
  const ticks = [1, 2, 40];
  const shown = [];
  for (const t of ticks) {
    await runTo(page, t);
    shown.push(await canvasRgb(page));
  }
  await page.keyboard.up('z');
  assert.equal((await traceLines(page))[0].modo, 2, 'the first tick did not start the game');
  const rep = s.file('first-tick.rep', await page.evaluate(() => window.varleto.replay()));
  const expected = s.nativeFrames(rep, ticks);
  ticks.forEach((t, i) => assertSameFrame(shown[i], expected[i], 'tick ' + t));
  assert.deepEqual(page.problems, []);
});

// On a slow network the pictures the title does not draw come after the
// first frame: the title plays without them, and a tick that needs them (Z
// leaving the title, a replay watched) waits until they are here, the key
// pressed meanwhile not lost; the game then plays frame for frame as the
// native program draws it.
test('pictures still on their way: the tick that needs them waits for them, and the game then plays as the native program draws it', async () => {
  const held = async (query) => {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    const page = await s.page(query, {
      before: (p) => p.route('**/pictures.bin', async (route) => { await gate; await route.continue(); }),
    });
    return { page, release };
  };
  {
    const { page, release } = await held('?seed=7&trace=1');
    await page.evaluate(() => window.varleto.stopAt(null));
    await frames(page, 30);
    const title = await tick(page);
    assert.ok(title >= 20, 'the title did not play without the pictures (tick ' + title + ')');
    await page.keyboard.down('z');
    await frames(page, 30);
    assert.equal(await tick(page), title, 'a tick leaving the title ran without the pictures');
    // The wait is said, and unsaid once the pictures are there.
    assert.equal(await page.textContent('#notice'), 'Loading the game\u2019s pictures\u2026');
    await page.keyboard.up('z');
    release();
    const ticks = [title + 1, title + 2, title + 60];
    const shown = [];
    for (const t of ticks) {
      await runTo(page, t);
      shown.push(await canvasRgb(page));
    }
    assert.notEqual(await page.textContent('#notice'), 'Loading the game\u2019s pictures\u2026');
    const lines = await traceLines(page);
    assert.equal(lines[title - 1].modo, 1, 'the game left the title before Z');
    assert.equal(lines[title].modo, 2, 'Z pressed while the pictures came was lost');
    const rep = s.file('slow-pictures.rep', await page.evaluate(() => window.varleto.replay()));
    const expected = s.nativeFrames(rep, ticks);
    ticks.forEach((t, i) => assertSameFrame(shown[i], expected[i], 'tick ' + t));
    assert.deepEqual(page.problems, []);
  }
  {
    const replay = path.join(TOP, 'docs/replays/window-14-lives.rep');
    const { page, release } = await held('');
    await page.evaluate(() => window.varleto.stopAt(null));
    await page.setInputFiles('#replay-file', replay);
    await until(page, () => window.varleto.mode() === 'watching');
    await frames(page, 30);
    assert.equal(await tick(page), 0, 'a replay ran without the pictures');
    assert.equal(await page.textContent('#notice'), 'Loading the game\u2019s pictures\u2026');
    release();
    await runTo(page, 100);
    assert.notEqual(await page.textContent('#notice'), 'Loading the game\u2019s pictures\u2026');
    assertSameFrame(await canvasRgb(page), s.nativeFrames(replay, [100])[0], 'the replay at tick 100');
    assert.deepEqual(page.problems, []);
  }
});

test('a replay loaded into the page plays to the same frames as the native program', async () => {
  const replay = path.join(TOP, 'docs/replays/window-14-lives.rep');
  const ticks = [100, 1200, 3370, 3476];
  const expected = s.nativeFrames(replay, ticks);
  const page = await s.page();
  await page.evaluate(() => window.varleto.stopAt(0));
  await page.setInputFiles('#replay-file', replay);
  await until(page, () => window.varleto.mode() === 'watching');
  for (const t of ticks) {
    await runTo(page, t);
    assertSameFrame(await canvasRgb(page), expected[ticks.indexOf(t)], 'the replay at tick ' + t);
  }
  assert.deepEqual(page.problems, []);
});

test('a bad replay file gives the native program\'s message, and nothing is played', async () => {
  const cases = [
    ['bad-header.rep', 'varleto-replay 2\nseed 1\n'],
    ['bad-states.rep', 'varleto-replay 1\nseed 1\n5 UUx\n'],
    ['bad-order.rep', 'varleto-replay 1\nseed 1\n5 U\n5 D\n'],
  ];
  const page = await s.page('?seed=3');
  await frames(page, 10);
  for (const [name, text] of cases) {
    const file = s.file(name, text);
    let message = '';
    try {
      s.native(['--replay', name, '--ticks', '1'], { stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (err) {
      message = err.stderr.toString().trim();
      assert.equal(err.status, 2);
    }
    assert.match(message, new RegExp('^varleto: ' + name.replace('.', '\\.')));
    const before = await tick(page);
    await page.setInputFiles('#replay-file', file);
    await until(page, (m) => document.getElementById('notice').textContent === m, message);
    assert.equal(await page.evaluate(() => window.varleto.mode()), 'playing');
    assert.equal(await tick(page), before, 'a tick ran');
    await frames(page, 1);
  }
  assert.deepEqual(page.problems, []);
});

test('a watched replay that drifts from its record stops where the desktop stops, with its message', async () => {
  const source = fs.readFileSync(path.join(TOP, 'docs/replays/window-2-lives.rep'), 'utf8');
  // The tick of the check whose hash is zeroed: one on the way, the last one.
  for (const at of [1201, 4274]) {
    const text = source.replace(new RegExp('^' + at + ' check [0-9a-f]{16}$', 'm'),
                                at + ' check 0000000000000000');
    assert.notEqual(text, source);
    const name = 'drift-' + at + '.rep';
    const file = s.file(name, text);
    let message = '';
    try {
      s.native(['--replay', name], { stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (err) {
      message = err.stderr.toString().trim();
      assert.equal(err.status, 1);
    }
    assert.match(message, new RegExp('^varleto: ' + name.replace('.', '\\.') + ':[0-9]+: drift before tick ' +
                                     at + ': '));
    const page = await s.page();
    await page.evaluate(() => window.varleto.stopAt(0));
    await page.setInputFiles('#replay-file', file);
    await until(page, () => window.varleto.mode() === 'watching');
    await page.evaluate(() => window.varleto.stopAt(null));
    for (let i = 0; i < 100 && (await page.evaluate(() => window.varleto.mode())) === 'watching'; i++)
      await frames(page, 600);
    assert.equal(await tick(page), at - 1, 'the last tick that ran');
    assert.equal(await page.textContent('#notice'), message);
    assert.match(await page.textContent('#end-text'), /does not play as it was recorded/);
    assert.equal(await page.evaluate(() => window.varleto.mode()), 'ended');
    assert.equal(await frames(page, 60), at - 1, 'a tick ran after the drift');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('a game played with keys, saved as a replay, replays natively to the same trace', async () => {
  const page = await s.page('?seed=99&trace=1');
  // Start, turn and fly, fire now and then; then Escape.
  const plan = [
    [5, 'KeyZ', 'down'], [8, 'KeyZ', 'up'], [20, 'ArrowLeft', 'down'], [40, 'KeyK', 'down'],
    [60, 'ArrowLeft', 'up'], [70, 'KeyZ', 'down'], [72, 'KeyZ', 'up'], [90, 'Numpad6', 'down'],
    [120, 'KeyK', 'up'], [140, 'KeyZ', 'down'], [141, 'KeyZ', 'up'], [160, 'Numpad6', 'up'],
    [170, 'KeyJ', 'down'], [200, 'KeyJ', 'up'],
  ];
  for (const [t, key, how] of plan) {
    await runTo(page, t);
    await page.keyboard[how](key);
  }
  await runTo(page, 230);
  // Saved as a player saves it: the end box's Save replay, a download.
  const save = async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.equal(download.suggestedFilename(), 'varleto-99.rep');
    const file = path.join(s.work, 'played.rep');
    await download.saveAs(file);
    return file;
  };
  const { nativeTrace, saved } = await endAndReplayNatively(page, s, { held: ['1', 'L', 'UL', 'U', 'UR', 'D'],
                                                                       save });
  const text = fs.readFileSync(saved, 'utf8');
  assert.match(text, /^varleto-replay 1\n# recorded by varleto [^\n]+\nseed 99\n/);
  // The state at the end checked, as the desktop's records do it.
  assert.match(text, /\n231 check [0-9a-f]{16}\n231 quit\n$/);
  assert.equal(nativeTrace.split('\n').length, 231);
  assert.deepEqual(page.problems, []);
});

test('no tick while the page has lost the focus or is hidden; back, one step at a time', async () => {
  const page = await s.page('?seed=5&trace=1');
  await runTo(page, 20);
  await page.evaluate(() => window.varleto.stopAt(null));
  await page.keyboard.down('KeyK');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal(await frames(page, 30), 20);
  assert.equal(await frames(page, 5, 1000), 20);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  // After a long stand-still, one tick per frame: nothing is caught up.
  assert.equal(await frames(page, 1), 21);
  assert.equal(await frames(page, 1), 22);
  // A key held down through the loss of focus counts only once pressed again.
  const last = (await traceLines(page)).pop();
  assert.equal(last.input, '-');
  await page.keyboard.up('KeyK');
  // Hidden: no tick either.
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  assert.equal(await frames(page, 30), 22);
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  assert.equal(await frames(page, 1), 23);
  assert.deepEqual(page.problems, []);
});

test('60 ticks a second on every display: each frame runs the ticks due, at most 4, and shows the last one', async () => {
  const page = await s.page('?seed=7');
  const most = () => page.evaluate(() => window.__most);
  const resetMost = () => page.evaluate(() => { window.__most = { ticks: 0, pictures: 0 }; });
  // At 30 Hz two ticks a frame after the first: the canvas shows the second's picture.
  await page.evaluate(() => window.varleto.stopAt(17));
  assert.equal(await frames(page, 12, 1000 / 30), 17);
  assert.deepEqual(await most(), { ticks: 2, pictures: 1 });
  const [t16, t17] = s.nativeFrames(s.file('paced.rep', 'varleto-replay 1\nseed 7\n'), [16, 17]);
  assert.ok(differences(t16, t17).n > 0);
  assertSameFrame(await canvasRgb(page), t17, 'the picture after two ticks in one frame');
  await page.evaluate(() => window.varleto.stopAt(null));

  // [display, the gaps between its frames (ms), for two seconds]
  const displays = [['60 Hz', [1000 / 60]], ['50 Hz', [20]], ['75 Hz', [1000 / 75]],
                    ['120 Hz', [1000 / 120]], ['144 Hz', [1000 / 144]], ['240 Hz', [1000 / 240]],
                    ['30 Hz', [1000 / 30]], ['20 Hz', [50]], ['60 Hz, jittering', [12, 21 + 1 / 3, 50 / 3]]];
  for (const [display, gaps] of displays) {
    const count = Math.round((2000 * gaps.length) / gaps.reduce((a, b) => a + b));
    await resetMost();
    const start = await tick(page);
    const ran = (await frames(page, count, gaps)) - start;
    assert.ok(ran >= 119 && ran <= 121, display + ': ' + ran + ' ticks in 2 s');
    const m = await most();
    assert.ok(m.ticks <= 4, display + ': ' + m.ticks + ' ticks in one frame');
    assert.equal(m.pictures, 1, display + ': pictures drawn in one frame');
  }
  // Slower than 15 Hz more than 4 ticks are due: each frame is a stall, one tick.
  let start = await tick(page);
  assert.equal((await frames(page, 20, 100)) - start, 20);
  // A frame late by two: the three ticks due, and the schedule holds.
  await frames(page, 10);
  start = await tick(page);
  assert.equal((await frames(page, 1, 50)) - start, 3);
  assert.equal((await frames(page, 60)) - start, 63);
  // After a stall the clock starts again: no burst of ticks to catch up.
  start = await tick(page);
  await frames(page, 1, 700);
  assert.equal(await frames(page, 3, 1000 / 60) - start, 4);
  assert.deepEqual(page.problems, []);
});

test('a pad plugged in while the game runs steers and fires: stick past half way, d-pad, face buttons', async () => {
  // The pad unplugged until the test plugs it in.
  const page = await s.page('?seed=11&trace=1', { init: [padStub, () => { window.__padOn = false; }] });
  await runTo(page, 10);
  const set = (f) => page.evaluate(f);
  await set(() => { window.__padOn = true; window.__pad.buttons[0].pressed = true; });
  await runTo(page, 11);
  await set(() => { window.__pad.buttons[0].pressed = false; });
  // [what the pad holds, the states the game reads]
  const cases = [
    [() => { window.__pad.axes = [-0.45, 0.3, 0, 0]; }, '-'],
    [() => { window.__pad.axes = [-0.6, 0, 0, 0]; }, 'L'],
    [() => { window.__pad.axes = [0.7, -0.9, 0, 0]; }, 'UR'],
    [() => { window.__pad.axes = [0, 0.55, 0, 0]; }, 'D'],
    [() => { window.__pad.axes = [0, 0, 0, 0]; window.__pad.buttons[14].pressed = true; }, 'L'],
    [() => { window.__pad.buttons[14].pressed = false; window.__pad.buttons[12].pressed = true; }, 'U'],
    [() => { window.__pad.buttons[12].pressed = false; window.__pad.buttons[0].pressed = true; }, '1'],
    [() => { window.__pad.buttons[0].pressed = false; window.__pad.buttons[3].pressed = true; }, '4'],
    [() => { window.__pad.buttons[1].pressed = true; window.__pad.buttons[2].pressed = true; }, '234'],
    [() => { window.__padOn = false; }, '-'],
  ];
  let t = 11;
  for (const [hold, expected] of cases) {
    await set(hold);
    t += 3;
    await runTo(page, t);
    const line = (await traceLines(page)).pop();
    assert.equal(line.input, expected, 'pad ' + hold.toString());
  }
  const lines = await traceLines(page);
  assert.equal(lines[10].modo, 2, 'button 1 of the pad did not start the game');
  assert.ok(lines.some((l) => l.sounds.includes(0)), 'the pad never fired');
  assert.deepEqual(page.problems, []);
});

test('Escape ends the game; the page offers to play again, a fresh start', async () => {
  const page = await s.page('?seed=21&trace=1');
  await runTo(page, 5);
  await page.keyboard.down('z');
  await runTo(page, 40);
  await page.keyboard.up('z');
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'ended');
  await page.evaluate(() => window.varleto.stopAt(null));
  assert.equal(await frames(page, 30), 40);
  await page.click('#again');
  assert.equal(await page.isVisible('#end'), false);
  await frames(page, 3);
  const lines = await traceLines(page);
  assert.equal(lines.length, 3);
  assert.equal(lines[0].tick, 1);
  assert.equal(lines[2].modo, 1);
  assert.deepEqual(page.problems, []);
});

test('Enter acts on the focused control alone: a button used keeps the focus, and Enter with none focused starts nothing', async () => {
  const page = await s.page('?seed=8');
  await runTo(page, 30);
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  await page.evaluate(() => window.varleto.stopAt(null));
  const focus = () => page.evaluate(() => document.activeElement.id);
  // Tab to "Save replay", Enter: the ended game's replay is saved, and it stays.
  await page.keyboard.press('Tab');
  assert.equal(await focus(), 'save');
  const downloaded = page.waitForEvent('download');
  downloaded.catch(() => {});
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'ended');
  const saved = path.join(s.work, 'entered.rep');
  await (await downloaded).saveAs(saved);
  assert.match(fs.readFileSync(saved, 'utf8'), /^varleto-replay 1\n[^]*\nseed 8\n[^]*\n31 quit\n$/);
  assert.equal(await page.isVisible('#end'), true);
  assert.equal(await frames(page, 10), 30);
  // Back to "Play again", Enter: its own action, a new game.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focus(), 'again');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'playing');
  assert.equal(await frames(page, 3), 3);
  // Sound in the bar, Enter twice: the sound twice, never a new run (the
  // ended game is not dropped).
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  const ended = await page.evaluate(() => window.varleto.replay());
  await page.focus('#sound');
  await page.keyboard.press('Enter');
  assert.equal(await focus(), 'sound');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.varleto.sound().muted), false);
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'ended');
  // No control focused: Enter starts nothing either.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.varleto.mode()), 'ended');
  assert.equal(await page.evaluate(() => window.varleto.replay()), ended);
  assert.deepEqual(page.problems, []);
});

test('the record is kept in the browser; a bad kept value counts as 5000', async () => {
  const cases = [[null, 5000], ['7000', 7000], ['4000', 5000], ['12x', 5000], ['99999999999', 5000]];
  for (const [kept, expected] of cases) {
    const setKept = kept === null ? () => localStorage.removeItem('varleto.record')
      : new Function('localStorage.setItem("varleto.record", ' + JSON.stringify(kept) + ')');
    const page = await s.page('?seed=1&trace=1', { init: [setKept] });
    await frames(page, 2);
    const line = (await traceLines(page))[0];
    assert.equal(line.recorde, expected, 'kept ' + kept);
    const replay = await page.evaluate(() => window.varleto.replay());
    assert.equal(/\nrecord 7000\n/.test(replay), expected === 7000);
    await page.context().close();
  }
});

test('without WebAudio the page says so once and the game plays on silently', async () => {
  const page = await s.page('?seed=2', { init: [() => { delete window.AudioContext;
                                                        delete window.webkitAudioContext; }] });
  // Said once the game's first frame is drawn (the sound waits for it).
  await frames(page, 1);
  await until(page, () => document.getElementById('notice').textContent !== '');
  const notice = await page.textContent('#notice');
  assert.match(notice, /^Sound cannot be initialized .*; the game runs on without sound$/);
  await page.keyboard.press('z');
  assert.ok(await frames(page, 20) >= 20);
  assert.deepEqual(page.problems, []);
});

test('the game\'s keys do not scroll the page; other keys are left to the browser', async () => {
  const page = await s.page('?seed=4');
  // [key, code, taken by the game]
  const cases = [
    ['ArrowUp', 'ArrowUp', true], ['ArrowDown', 'ArrowDown', true], ['ArrowLeft', 'ArrowLeft', true],
    ['ArrowRight', 'ArrowRight', true], ['k', 'KeyK', true], ['J', 'KeyJ', true], ['h', 'KeyH', true],
    ['l', 'KeyL', true], ['z', 'KeyZ', true], ['b', 'KeyB', true], ['N', 'KeyN', true],
    ['m', 'KeyM', true], ['8', 'Numpad8', true], ['2', 'Numpad2', true], ['F11', 'F11', true],
    [' ', 'Space', false], ['PageDown', 'PageDown', false], ['x', 'KeyX', false], ['8', 'Digit8', false],
  ];
  for (const [key, code, taken] of cases) {
    const prevented = await page.evaluate(([k, c]) => {
      const e = new KeyboardEvent('keydown', { key: k, code: c, cancelable: true, bubbles: true });
      window.dispatchEvent(e);
      window.dispatchEvent(new KeyboardEvent('keyup', { key: k, code: c, bubbles: true }));
      return e.defaultPrevented;
    }, [key, code]);
    assert.equal(prevented, taken, key + ' (' + code + ')');
  }
  assert.deepEqual(page.problems, []);
});

test('the frame is scaled by whole steps where they lose at most an eighth, else to the largest fit, centred', async () => {
  const page = await s.page('?seed=4');
  // [viewport, the frame's size on the page]: the frame's box is the
  // viewport less the 32 px bar.
  const cases = [[[1000, 700], 800], [[1700, 1300], 1600], [[1700, 1200], 1556], [[2500, 2000], 2400],
                 [[700, 500], 624], [[1900, 1090], 1408]];
  for (const [[w, h], width] of cases) {
    await page.setViewportSize({ width: w, height: h });
    await until(page, (x) => document.getElementById('frame').getBoundingClientRect().width === x,
                width).catch(() => {});
    const box = await page.evaluate(() => {
      const r = document.getElementById('frame').getBoundingClientRect();
      const st = document.getElementById('stage').getBoundingClientRect();
      return { x: r.x - st.x, y: r.y - st.y, w: r.width, h: r.height, sw: st.width, sh: st.height,
               rendering: getComputedStyle(document.getElementById('frame')).imageRendering };
    });
    assert.equal(box.w, width, 'viewport ' + w + 'x' + h);
    assert.equal(box.h, (width * 3) / 4);
    assert.equal(box.rendering, 'pixelated');
    if (box.w <= box.sw) assert.ok(Math.abs(2 * box.x + box.w - box.sw) <= 1, 'not centred');
    if (box.h <= box.sh) assert.ok(Math.abs(2 * box.y + box.h - box.sh) <= 1, 'not centred');
  }
  assert.deepEqual(page.problems, []);
});

test('sounds asked for before the first key press or click are dropped; after it every one plays', async () => {
  const page = await s.page('?trace=1');
  await waitForSounds(page);
  await page.evaluate(() => window.varleto.stopAt(0));
  await page.setInputFiles('#replay-file', path.join(TOP, 'docs/replays/window-14-lives.rep'));
  await until(page, () => window.varleto.mode() === 'watching');
  await runTo(page, 300);
  const heard = (lines) => lines.flatMap((l) => l.sounds);
  let lines = await traceLines(page);
  assert.ok(heard(lines).length > 0, 'the game asked for no sound');
  assert.deepEqual(await sounds(page), []);
  await page.keyboard.press('x');  // a key the game does not use
  await runTo(page, 1500);
  lines = (await traceLines(page)).slice(300);
  assert.ok(heard(lines).length > 0);
  assert.deepEqual((await sounds(page)).map((x) => x.wave), heard(lines));
  assert.deepEqual(page.problems, []);
});

test('F11 and the Fullscreen button give the frame the whole screen', async () => {
  const asked = () => {
    window.__fullscreen = [];
    Element.prototype.requestFullscreen = function () {
      window.__fullscreen.push(this.tagName);
      return Promise.resolve();
    };
  };
  const page = await s.page('?seed=4', { init: [asked] });
  await page.keyboard.press('F11');
  await page.click('#fullscreen');
  // The whole page: the frame with the touch controls around it.
  assert.deepEqual(await page.evaluate(() => window.__fullscreen), ['HTML', 'HTML']);
  assert.deepEqual(page.problems, []);
});

// The files the game needs come in any order: the sounds after the program
// (the game plays without them, silently, until they are there), load.js
// after the page's modules (they wait for it).
test('the game starts without waiting for its sounds, and whether load.js comes before the modules or after', async () => {
  for (const held of ['**/sons/*.wav', '**/load.js']) {
    const context = await s.browser.newContext({ viewport: { width: 1000, height: 700 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') errors.push(m.text()); });
    let release;
    const released = new Promise((r) => { release = r; });
    await page.route(held, async (route) => {
      await released;
      await route.continue();
    });
    // Not until the load event: the held file holds it.
    await page.goto(s.origin + '/?seed=3', { waitUntil: 'domcontentloaded' });
    if (held.endsWith('.wav')) {
      await page.evaluate(() => window.varleto.ready);
      await until(page, () => window.varleto.tick() > 10);
      assert.deepEqual(await page.evaluate(() => window.varleto.waveBuffers().filter(Boolean).length), 0, held);
    } else {
      // The modules have run, and wait for it.
      await until(page, () => !!window.varleto && window.varleto.tick() === 0);
      assert.equal(await page.isVisible('#loading'), true, held);
    }
    release();
    await page.evaluate(() => window.varleto.ready);
    await until(page, () => window.varleto.tick() > 10 && window.varleto.waveBuffers().filter(Boolean).length === 5);
    assert.deepEqual(errors, [], held);
    await context.close();
  }
});

test('while the program loads the page says so, and Watch a replay waits for it; a failed load says so plainly', async () => {
  for (const fail of [false, true]) {
    const context = await s.browser.newContext({ viewport: { width: 1000, height: 700 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/varleto.wasm', async (route) => {
      await held;
      if (fail) await route.abort('connectionreset');
      else await route.continue();
    });
    await page.goto(s.origin + '/?seed=3');
    await page.waitForSelector('#loading', { state: 'visible' });
    assert.match(await page.textContent('#loading'), /^Loading the game/);
    assert.equal(await page.isDisabled('#watch'), true);
    // A replay chosen before the program is there: nothing breaks.
    await page.setInputFiles('#replay-file', path.join(TOP, 'docs/replays/window-14-lives.rep'));
    release();
    if (fail) {
      await until(page, () => /cannot be loaded/.test(document.getElementById('loading').textContent));
      assert.match(await page.textContent('#loading'),
                   /^The game cannot be loaded \(.+\): check the connection and reload the page$/);
      assert.equal(await page.$eval('#loading', (el) => el.classList.contains('bad')), true);
      assert.equal(await page.isDisabled('#watch'), true);
    } else {
      await page.evaluate(() => window.varleto.ready);
      assert.equal(await page.isVisible('#loading'), false);
      assert.equal(await page.isDisabled('#watch'), false);
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});
