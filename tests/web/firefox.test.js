// The page in a second engine: Debian's firefox-esr, driven through
// WebDriver BiDi by puppeteer-core (pinned in package-lock.json; it
// downloads no browser). The display's animation frames are the test's own
// here too (support.js's instrument), so every check lands on a known tick.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { TOP, SITE, Session, watched, instrument, frames, runTo, canvasRgb, assertSameFrame,
        endAndReplayNatively } = require('./support.js');
const { serve } = require('../../web/page/serve.js');

// firefox-esr from PATH (Debian's), or the one named in VARLETO_FIREFOX.
function firefox() {
  if (process.env.VARLETO_FIREFOX) return process.env.VARLETO_FIREFOX;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, 'firefox-esr');
    if (dir && fs.existsSync(p)) return p;
  }
  assert.fail('no firefox-esr on PATH: run tools/setup-debian');
}

let browser, server, origin, native;
before(async () => {
  server = await serve(SITE, 0);
  origin = 'http://127.0.0.1:' + server.address().port;
  browser = await puppeteer.launch({ browser: 'firefox', protocol: 'webDriverBiDi',
                                     executablePath: firefox(), headless: true });
  // The native program, as the Chromium tests run it.
  native = Object.assign(Object.create(Session.prototype),
                         { work: fs.mkdtempSync(path.join(os.tmpdir(), 'varleto-firefox-')) });
});
after(async () => {
  if (browser) await browser.close();
  if (server) await new Promise((r) => server.close(r));
  if (native) fs.rmSync(native.work, { recursive: true, force: true });
});

// A page of its own (a fresh browser context), watched for console errors,
// page errors and requests to another origin.
async function open(query) {
  const context = await browser.createBrowserContext();
  const page = watched(await context.newPage(), origin);
  await page.evaluateOnNewDocument(instrument);
  await page.goto(origin + '/' + query);
  await page.evaluate(() => window.varleto.ready);
  page.done = () => context.close();
  return page;
}
async function until(page, fn) {
  await page.waitForFunction(fn, { polling: 20 });
}

test('Firefox: the title as the native program draws it', async () => {
  const page = await open('?seed=7');
  const ticks = [1, 10, 18];
  const expected = native.nativeFrames(native.file('title.rep', 'varleto-replay 1\nseed 7\n'), ticks);
  for (const [i, t] of ticks.entries()) {
    await runTo(page, t);
    assertSameFrame(await canvasRgb(page), expected[i], 'the title at tick ' + t);
  }
  assert.deepEqual(page.problems, []);
  await page.done();
});

test('Firefox: a game started and played by keys replays natively to the same trace', async () => {
  const page = await open('?seed=99&trace=1');
  const plan = [
    [5, 'KeyZ', 'down'], [8, 'KeyZ', 'up'], [20, 'ArrowLeft', 'down'], [40, 'KeyK', 'down'],
    [60, 'ArrowLeft', 'up'], [70, 'KeyZ', 'down'], [72, 'KeyZ', 'up'], [90, 'Numpad6', 'down'],
    [120, 'KeyK', 'up'], [130, 'KeyP', 'pause'], [160, 'Numpad6', 'up'],
  ];
  for (const [t, key, how] of plan) {
    await runTo(page, t);
    if (how === 'pause') {
      // P pauses: no tick however many frames pass; P again plays on.
      await page.evaluate(() => window.varleto.stopAt(null));
      await page.keyboard.press(key);
      assert.equal(await frames(page, 30), t);
      await page.keyboard.press(key);
    } else {
      await page.keyboard[how](key);
    }
  }
  await runTo(page, 180);
  const { trace } = await endAndReplayNatively(page, native, { name: 'played.rep',
                                                              held: ['1', 'L', 'UL', 'U', 'UR'] });
  assert.equal(JSON.parse(trace.trim().split('\n')[5]).modo, 2, 'Z did not start the game');
  assert.deepEqual(page.problems, []);
  await page.done();
});

test('Firefox: a watched replay shows the native program\'s frames', async () => {
  const replay = path.join(TOP, 'docs/replays/window-14-lives.rep');
  const ticks = [100, 1200, 3370];
  const expected = native.nativeFrames(replay, ticks);
  const page = await open('');
  await page.evaluate(() => window.varleto.stopAt(0));
  const input = await page.$('#replay-file');
  await input.uploadFile(replay);
  await until(page, () => window.varleto.mode() === 'watching');
  for (const [i, t] of ticks.entries()) {
    await runTo(page, t);
    assertSameFrame(await canvasRgb(page), expected[i], 'the replay at tick ' + t);
  }
  assert.deepEqual(page.problems, []);
  await page.done();
});

test('Firefox: a tap of Z shorter than a tick starts the game; the sound\'s keys step and mute it, and are kept', async () => {
  const page = await open('?seed=21&trace=1');
  await runTo(page, 5);
  await page.keyboard.press('KeyZ');
  await runTo(page, 7);
  const lines = (await page.evaluate(() => window.varleto.trace())).trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual([lines[5].input, lines[6].input, lines[6].modo], ['1', '-', 2]);
  for (const key of ['Minus', 'Minus', 'KeyS']) await page.keyboard.press(key);
  const now = await page.evaluate(() => window.varleto.sound());
  assert.deepEqual([now.level, now.muted, now.gain], [8, true, 0]);
  assert.equal(await page.evaluate(() => localStorage.getItem('varleto.sound')), 'm8');
  assert.equal(await page.evaluate(() => document.getElementById('level-text').textContent), 'SOUND OFF');
  await page.keyboard.press('Equal');
  const louder = await page.evaluate(() => window.varleto.sound());
  assert.deepEqual([louder.level, louder.muted, Math.round(louder.gain * 100) / 100], [9, false, 0.9]);
  assert.deepEqual(page.problems, []);
  await page.done();
});

test('Firefox: a visit by keys alone, every control whole and reached where it shows: title, play, pause, game over, the end box, your games, watching one, again', async () => {
  const { check } = require('./walk.js');
  const { playToGameOver } = require('./support.js');
  const page = await open('?seed=5');
  const mode = () => page.evaluate(() => window.varleto.mode());
  await frames(page, 3);
  await check(page, 'Firefox, title', { minSize: 0 });
  await page.keyboard.press('z');
  await frames(page, 30);
  await page.keyboard.press('p');
  assert.equal(await page.evaluate(() => window.varleto.paused()), true);
  await check(page, 'Firefox, paused', { minSize: 0 });
  await page.keyboard.press('p');
  await playToGameOver(page);
  await check(page, 'Firefox, game over', { minSize: 0 });
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  await check(page, 'Firefox, end box', { minSize: 0 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
  // The ended game kept: Your games lists it, by keys.
  await page.focus('#games');
  await page.keyboard.press('Enter');
  await until(page, () => !document.getElementById('games-box').hidden);
  await check(page, 'Firefox, your games', { minSize: 0 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'games-close');
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('games-box').contains(document.activeElement)),
                 true, 'Tab left Your games');
  }
  await page.focus('#games-list button');
  await page.keyboard.press('Enter');
  await until(page, () => window.varleto.mode() === 'watching');
  await frames(page, 20);
  await check(page, 'Firefox, watching', { minSize: 0 });
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  await page.keyboard.press('Enter');
  assert.equal(await mode(), 'playing');
  assert.deepEqual(page.problems, []);
  await page.done();
});
