// A whole visit by touch alone on phones and tablets of every size, both
// ways round, and by keys alone at a desktop's size (walk.js says what is
// checked in each state). VARLETO_SHOTS=DIR keeps a picture of each state.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { devices } = require('playwright-core');
const { Session, frames, until, playToGameOver } = require('./support.js');
const { check, tap, tapOn, touchToGameOver, Fingers } = require('./walk.js');

let s;
before(async () => { s = await Session.open({ scoreServer: [] }); });
after(async () => { if (s) await s.close(); });

// The devices, as browsers' device emulation gives them, and the smallest
// phone in use (320 x 568) among them.
const NAMES = process.env.VARLETO_WALK ? process.env.VARLETO_WALK.split(',') : ['iPhone SE', 'iPhone 13', 'Pixel 7', 'iPad Mini', 'Galaxy S9+', 'Pixel 5', 'Galaxy Tab S4',
               'iPhone 14 Pro Max'];
const WALKED = [];
for (const n of NAMES) {
  for (const name of [n, n + ' landscape']) {
    const d = devices[name];
    WALKED.push([name, { viewport: d.viewport, deviceScaleFactor: d.deviceScaleFactor, isMobile: true, hasTouch: true }]);
  }
}
const shots = process.env.VARLETO_SHOTS;
const mode = (page) => page.evaluate(() => window.varleto.mode());

// The layout shifts, counted in the page by a PerformanceObserver from its
// first paint on.
function shifts() {
  window.__shift = 0;
  window.__shifted = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.hadRecentInput) continue;
      window.__shift += e.value;
      const what = (e.sources || []).map((x) => (x.node && (x.node.id || x.node.nodeName)) || '?');
      const at = window.varleto && window.varleto.mode ? window.varleto.mode() + ' ' + window.varleto.tick() : 'loading';
      window.__shifted.push(e.value.toFixed(3) + ' ' + what.join(',') + ' (' + at + ')');
    }
  }).observe({ type: 'layout-shift', buffered: true });
}

async function state(page, where, what, options) {
  if (shots) await page.screenshot({ path: path.join(shots, (where + '-' + what).replace(/ /g, '-') + '.png') });
  return check(page, where + ', ' + what, options);
}

test('a whole visit by touch alone on every phone and tablet, both ways round: every control whole, a finger\'s size, reached where it shows', async (t) => {
  let most = 0;
  for (const [name, device] of WALKED) {
    const page = await s.page('?seed=5', { device, init: [shifts] });
    const fingers = await Fingers.on(page);
    await frames(page, 3);
    const title = await state(page, name, 'title');
    assert.equal(title.touch, true, name + ': no touch controls at the start');
    // The frame as large as the controls leave it: with room beside or
    // below, it fills the screen's height (landscape) or width (portrait);
    // over it, the controls cover no more than the band they need.
    const landscape = title.vw > title.vh;
    const side = landscape ? title.frame.height / title.vh : title.frame.width / title.vw;
    assert.ok(side >= 0.8, name + ': the frame fills ' + (side * 100).toFixed(0) + ' % of the screen\'s ' +
              (landscape ? 'height' : 'width'));
    if (!landscape) assert.ok(title.frame.y < 1, name + ': black above the frame in portrait');

    await tap(fingers, page, 'fire');
    await frames(page, 30);
    assert.equal(await page.evaluate(() => window.varleto.tick() > 20), true);
    await state(page, name, 'play');
    await tap(fingers, page, 'pause');
    assert.equal(await page.evaluate(() => window.varleto.paused()), true, name + ': pause');
    await state(page, name, 'paused');
    await tap(fingers, page, 'pause');

    await touchToGameOver(page, fingers);
    await frames(page, 2);
    await state(page, name, 'game over');
    await tapOn(page, '#submit-open');
    await until(page, () => !document.getElementById('end').hidden);
    await state(page, name, 'end box');
    // The finished game kept: Your games, through the menu, and back.
    await tapOn(page, '#menu');
    await tapOn(page, '#games');
    await until(page, () => !document.getElementById('games-box').hidden);
    assert.equal(await page.$$eval('#games-list li', (li) => li.length), 1, name + ': the game is not kept');
    await state(page, name, 'your games');
    await tapOn(page, '#games-close');
    await state(page, name, 'end box again');

    // Submitting: the answer held back until the state is looked at.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/games?**', async (route) => { await held; await route.continue(); });
    await tapOn(page, '#name');
    await page.fill('#name', 'Walker');
    await tapOn(page, '#send');
    await until(page, () => /^Sending/.test(document.getElementById('submitted').textContent));
    await state(page, name, 'submitting');
    release();
    await until(page, () => /^(Verified|Already)/.test(document.getElementById('submitted').textContent));
    await page.unroute('**/api/games?**');
    await state(page, name, 'submitted');

    // The board, through the menu.
    await tapOn(page, '#menu');
    await state(page, name, 'menu');
    await tapOn(page, '#scores');
    await page.waitForSelector('#board-entries tr button');
    await state(page, name, 'board');
    await tapOn(page, '#board-daily');
    await until(page, () => /^The daily challenge of /.test(document.getElementById('board-status').textContent));
    await tapOn(page, '#board-all');
    await page.waitForSelector('#board-entries tr button');
    // Every Watch on the board whole and reached (the check above), the
    // board no wider than the screen.
    const wide = await page.$eval('.board-rows', (e) => e.scrollWidth - e.clientWidth);
    assert.ok(wide <= 0, name + ': the board scrolls sideways by ' + wide + ' px');
    await tapOn(page, '#board-entries tr button');
    await until(page, () => window.varleto.mode() === 'watching');
    await frames(page, 20);
    await state(page, name, 'watching');
    // The watched game to its end, and a new one from the end box.
    for (let i = 0; i < 400 && (await mode(page)) === 'watching'; i++) await frames(page, 25);
    assert.equal(await mode(page), 'ended', name + ': the watched game did not end');
    await state(page, name, 'watched');
    await tapOn(page, '#again');
    assert.equal(await mode(page), 'playing');
    await frames(page, 3);
    await state(page, name, 'again');
    const shift = await page.evaluate(() => window.__shift);
    assert.ok(shift <= 0.05, name + ': the layout shifted by ' + shift.toFixed(3) + ': ' +
              await page.evaluate(() => window.__shifted.join('; ')));
    most = Math.max(most, shift);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
  t.diagnostic('the largest layout shift of a whole visit: ' + most.toFixed(3));
});

test('the same visit by keys alone at a desktop\'s size: every control reached by Tab, every box keeps and gives back the focus', async (t) => {
  const page = await s.page('?seed=5', { init: [shifts] });
  const focus = () => page.evaluate(() => document.activeElement.id);
  await frames(page, 3);
  await state(page, 'desktop', 'title', { minSize: 0 });
  // What a screen reader is told: the frame an image of the game, with a
  // name; Sound its state once (its name); the touch controls buttons. And
  // the keys' hint the page is served with is the one it shows.
  const told = await page.evaluate(() => ({
    canvas: [document.getElementById('frame').getAttribute('role'), document.getElementById('frame').getAttribute('aria-label')],
    sound: [document.getElementById('sound').textContent, document.getElementById('sound').hasAttribute('aria-pressed')],
    touch: [...document.querySelectorAll('#touch [data-control]')].map((e) => e.getAttribute('role')),
    keys: document.getElementById('keys').textContent,
  }));
  assert.deepEqual(told.canvas, ['img', 'The game of Varleto']);
  assert.deepEqual(told.sound, ['Sound 10', false]);
  assert.deepEqual([...new Set(told.touch)], ['button']);
  const served = await (await page.request.get(s.origin + '/')).text();
  const hint = /<span id="keys">([^<]*)<\/span>/.exec(served)[1].replace(/&middot;/g, '\u00b7');
  assert.equal(hint, told.keys, 'the hint in index.html is not the one the page shows');
  await page.keyboard.press('z');
  await frames(page, 30);
  await page.keyboard.press('p');
  assert.equal(await page.evaluate(() => window.varleto.paused()), true);
  await state(page, 'desktop', 'paused', { minSize: 0 });
  await page.keyboard.press('p');
  await playToGameOver(page);
  await state(page, 'desktop', 'game over', { minSize: 0 });
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  // The end box takes the focus in its name field, and Tab goes on from there.
  await state(page, 'desktop', 'end box', { minSize: 0 });
  const order = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    order.push(await focus());
  }
  for (const id of ['again', 'save', 'name', 'send', 'watch', 'scores', 'daily', 'fullscreen', 'sound'])
    assert.ok(order.includes(id), id + ' is never reached by Tab: ' + order.join(' '));
  await page.focus('#name');
  await page.fill('#name', 'Keys');
  await page.keyboard.press('Enter');
  await until(page, () => /^(Verified|Already)/.test(document.getElementById('submitted').textContent));
  await state(page, 'desktop', 'submitted', { minSize: 0 });
  // The board by keys: it keeps the focus, Close gives it back to Scores.
  await page.focus('#scores');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#board-entries tr button');
  await state(page, 'desktop', 'board', { minSize: 0 });
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('board').contains(document.activeElement)), true,
                 'Tab left the board for ' + await focus());
  }
  const label = await page.$eval('#board-entries tr button', (b) => b.getAttribute('aria-label'));
  assert.match(label, /^Watch the game of (Keys|Walker), [0-9]+ points, rank 1$/);
  await page.focus('#board-close');
  await page.keyboard.press('Enter');
  assert.equal(await focus(), 'scores');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#board-entries tr button');
  await page.focus('#board-entries tr button');
  await page.keyboard.press('Enter');
  await until(page, () => window.varleto.mode() === 'watching');
  await frames(page, 20);
  await state(page, 'desktop', 'watching', { minSize: 0 });
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  assert.equal(await focus(), 'again');
  await page.keyboard.press('Enter');
  assert.equal(await mode(page), 'playing');
  const shift = await page.evaluate(() => window.__shift);
  assert.ok(shift <= 0.05, 'the layout shifted by ' + shift.toFixed(3) + ': ' +
            await page.evaluate(() => window.__shifted.join('; ')));
  t.diagnostic('the layout shift of a whole visit by keys: ' + shift.toFixed(3));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
