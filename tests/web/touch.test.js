// The page by touch, in Debian's chromium with touch emulation: on a phone
// in portrait and landscape and on a tablet (profiles.js), fingers put down
// through the DevTools protocol's touch events, several at once.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Fingers, Session, frames, runTo, padStub, endAndReplayNatively } = require('./support.js');
const { PROFILES, SCREENS } = require('./profiles.js');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

// A control's box on the page, and points on it: its centre, or (dx, dy)
// of its half-size away from it.
const box = (page, name) => page.evaluate(
  (n) => document.querySelector('[data-control="' + n + '"]').getBoundingClientRect().toJSON(), name);
async function at(page, name, dx = 0, dy = 0) {
  const r = await box(page, name);
  return [r.x + (r.width / 2) * (1 + dx), r.y + (r.height / 2) * (1 + dy)];
}
const traceLines = async (page) =>
  (await page.evaluate(() => window.varleto.trace())).trim().split('\n').map((l) => JSON.parse(l));
const lastInput = async (page) => (await traceLines(page)).pop().input;
// One tick more, and the states the game read in it.
async function nextInput(page) {
  await page.evaluate(() => window.varleto.stopAt(null));
  await frames(page, 1);
  return lastInput(page);
}
const controlsShown = (page) => page.evaluate(() => !document.getElementById('touch').hidden);

function overlap(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The controls over the frame (see-through) on each profile: a phone's
// screen leaves room beside (landscape) and below (portrait) the frame, a
// tablet's portrait one below it; a tablet's landscape one has none.
const OVERLAY = { 'phone-portrait': false, 'phone-landscape': false, 'tablet-portrait': false,
                  'tablet-landscape': true };

test('on a phone in portrait and landscape and on a tablet: the frame fills the screen, the controls around it', async () => {
  assert.deepEqual(Object.keys(OVERLAY).sort(), Object.keys(PROFILES).sort());
  for (const [name, device] of Object.entries(PROFILES)) {
    const page = await s.page('?seed=4', { device });
    assert.ok(await controlsShown(page), name + ': no controls on a touch screen');
    const L = await page.evaluate(() => {
      const r = (el) => el.getBoundingClientRect().toJSON();
      return {
        vw: window.innerWidth, vh: window.innerHeight, frame: r(document.getElementById('frame')),
        overlay: document.body.classList.contains('overlay'),
        rendering: getComputedStyle(document.getElementById('frame')).imageRendering,
        controls: [...document.querySelectorAll('[data-control]')].map((e) => [e.dataset.control, r(e)]),
      };
    });
    assert.equal(L.overlay, OVERLAY[name], name + ': the controls ' + (L.overlay ? '' : 'not ') + 'over the frame');
    const portrait = L.vh > L.vw;
    // The limiting side: the width in portrait, the height in landscape.
    const filled = portrait ? L.frame.width / L.vw : L.frame.height / L.vh;
    assert.ok(filled >= 0.9, name + ': the frame fills ' + (filled * 100).toFixed(1) + ' % of the limiting side');
    assert.ok(Math.abs(L.frame.width * 3 - L.frame.height * 4) < 1, name + ': the frame is not 4:3');
    assert.equal(L.rendering, 'pixelated');
    assert.deepEqual(L.controls.map(([c]) => c).sort(), ['b2', 'b3', 'b4', 'fire', 'pause', 'sound', 'stick']);
    for (const [c, r] of L.controls) {
      assert.ok(r.width >= 48 && r.height >= 48, name + ': ' + c + ' is ' + r.width + ' x ' + r.height);
      assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.width <= L.vw && r.y + r.height <= L.vh,
                name + ': ' + c + ' off the screen');
      if (!L.overlay) assert.ok(!overlap(r, L.frame), name + ': ' + c + ' over the frame, with room beside it');
      for (const [d, q] of L.controls) {
        if (d !== c) assert.ok(!overlap(r, q), name + ': ' + c + ' over ' + d);
      }
    }
    const stick = L.controls.find(([c]) => c === 'stick')[1];
    const fire = L.controls.find(([c]) => c === 'fire')[1];
    assert.ok(stick.x + stick.width / 2 < L.vw / 2 && fire.x + fire.width / 2 > L.vw / 2,
              name + ': the stick is not under the left thumb, fire under the right');
    if (portrait) assert.ok(stick.y >= L.frame.y + L.frame.height, name + ': the stick is not below the frame');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('every control wholly on the screen and at least 44 px, from the smallest phone (320 px wide) to tablets, both ways round', async () => {
  for (const [name, device] of Object.entries(SCREENS)) {
    const page = await s.page('?seed=4', { device });
    const L = await page.evaluate(() => ({
      vw: window.innerWidth, vh: window.innerHeight,
      controls: [...document.querySelectorAll('#touch [data-control], #bar button')].filter(
        (e) => e.getClientRects().length > 0).map(
        (e) => [e.dataset.control || e.id, e.getBoundingClientRect().toJSON()]),
    }));
    for (const [c, r] of L.controls) {
      assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.width <= L.vw + 0.01 && r.y + r.height <= L.vh + 0.01,
                name + ': ' + c + ' off the screen: ' + JSON.stringify(r) + ' in ' + L.vw + ' x ' + L.vh);
      assert.ok(r.width >= 44 && r.height >= 44, name + ': ' + c + ' is ' + r.width + ' x ' + r.height);
      for (const [d, q] of L.controls) {
        if (d !== c) assert.ok(!overlap(r, q), name + ': ' + c + ' over ' + d);
      }
    }
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('fire starts a game; steering and firing in one tick, each finger its own; the stick\'s dead zone', async () => {
  for (const [name, device] of Object.entries(PROFILES)) {
    const page = await s.page('?seed=31&trace=1', { device });
    const f = await Fingers.on(page);
    await runTo(page, 5);
    await f.down(0, await at(page, 'fire'));
    assert.equal(await nextInput(page), '1', name);
    await f.up(0);
    assert.equal((await traceLines(page))[5].modo, 2, name + ': fire did not start the game');
    await runTo(page, 40);
    // [the stick's finger, as a part of its half-size from its centre; the
    // states with fire held by a second finger]
    const cases = [[[-0.8, -0.8], 'UL1'], [[0.9, 0], 'R1'], [[0.45, 0.45], '1'], [[0, 0.7], 'D1'],
                   [[-0.55, 0.6], 'DL1'], [[0.6, -0.2], 'R1']];
    await f.down(1, await at(page, 'fire'));
    // Down on the stick's middle (its round face: not its box's corners).
    await f.down(0, await at(page, 'stick'));
    for (const [[dx, dy], expected] of cases) {
      await f.move(0, await at(page, 'stick', dx, dy));
      assert.equal(await nextInput(page), expected, name + ': the stick at ' + dx + ', ' + dy);
    }
    // Fire let go, the stick held; then the stick too.
    await f.up(1);
    assert.equal(await nextInput(page), 'R', name);
    await f.up(0);
    assert.equal(await nextInput(page), '-', name);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('buttons 2, 3 and 4 held and fire tapped on the title: the 14-lives start, by touch', async () => {
  const page = await s.page('?seed=12&trace=1', { device: PROFILES['phone-landscape'] });
  const f = await Fingers.on(page);
  await runTo(page, 3);
  await f.down(2, await at(page, 'b2'));
  await f.down(3, await at(page, 'b3'));
  await f.down(4, await at(page, 'b4'));
  assert.equal(await nextInput(page), '234');
  await f.down(1, await at(page, 'fire'));
  assert.equal(await nextInput(page), '1234');
  await f.cancel();
  assert.equal(await nextInput(page), '-');
  const lines = await traceLines(page);
  assert.equal(lines[4].modo, 2);
  assert.equal(lines[5].vidas, 14, 'not the 14-lives start');
  assert.deepEqual(page.problems, []);
});

test('a finger that slides off its control, a cancelled touch, a lost focus and a hidden page let go', async () => {
  const page = await s.page('?seed=8&trace=1', { device: PROFILES['phone-portrait'] });
  const f = await Fingers.on(page);
  await runTo(page, 5);
  const hold = async () => {
    await f.down(0, await at(page, 'stick', -0.9, 0));
    await f.down(1, await at(page, 'fire'));
    assert.equal(await nextInput(page), 'L1');
  };
  await hold();
  // Fire's finger slides off fire (onto the empty band), the stick's off the
  // stick; each lets go of its own alone.
  const fire = await box(page, 'fire');
  await f.move(1, [fire.x - 20, fire.y + fire.height / 2]);
  assert.equal(await nextInput(page), 'L');
  const stick = await box(page, 'stick');
  await f.move(0, [stick.x + stick.width / 2, stick.y - 10]);
  assert.equal(await nextInput(page), '-');
  // Back onto the stick the same finger does not steer: it left it.
  await f.move(0, await at(page, 'stick', -0.9, 0));
  assert.equal(await nextInput(page), '-');
  await f.up(0);
  await f.up(1);
  // [what happens while two fingers hold, what the game reads next]
  const losses = [
    ['cancel', () => f.cancel()],
    ['blur', () => page.evaluate(() => {
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
    })],
    ['hidden', () => page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    })],
  ];
  for (const [what, lose] of losses) {
    await hold();
    await lose();
    assert.equal(await nextInput(page), '-', what + ' did not let go');
    await f.upAll();
  }
  assert.deepEqual(page.problems, []);
});

test('on a screen with a fine pointer the controls come with the first touch and go with a key or a pad', async () => {
  const page = await s.page('?seed=3&trace=1', { init: [padStub] });
  assert.equal(await page.evaluate(() => window.matchMedia('(pointer: fine)').matches), true);
  assert.equal(await controlsShown(page), false);
  assert.match(await page.textContent('#keys'), /^Z fire and start/);
  const f = await Fingers.on(page);
  // The first touch, on the frame: the controls show, the hint tells of them.
  await f.down(0, [500, 300]);
  await f.up(0);
  assert.equal(await controlsShown(page), true);
  assert.match(await page.textContent('#keys'), /^Left thumb flies/);
  await f.down(0, await at(page, 'fire'));
  await runTo(page, 3);
  assert.equal(await lastInput(page), '1');
  await f.up(0);
  // A game key hides them.
  await page.keyboard.down('ArrowLeft');
  assert.equal(await controlsShown(page), false);
  assert.equal(await nextInput(page), 'L');
  await page.keyboard.up('ArrowLeft');
  // Touch again, then the pad: hidden again.
  await f.down(0, [500, 300]);
  await f.up(0);
  assert.equal(await controlsShown(page), true);
  await page.evaluate(() => { window.__pad.buttons[1].pressed = true; });
  assert.equal(await nextInput(page), '2');
  assert.equal(await controlsShown(page), false);
  assert.deepEqual(page.problems, []);
});

test('the game\'s gestures neither scroll nor zoom the page: drags, a pinch, a double tap, a long press', async () => {
  for (const name of ['phone-portrait', 'phone-landscape']) {
    const page = await s.page('?seed=6', { device: PROFILES[name] });
    const f = await Fingers.on(page);
    const view = () => page.evaluate(() => ({ x: window.scrollX, y: window.scrollY,
                                              scale: window.visualViewport.scale,
                                              selected: String(window.getSelection()) }));
    const still = { x: 0, y: 0, scale: 1, selected: '' };
    const stick = await at(page, 'stick');
    const frame = await page.evaluate(() => document.getElementById('frame').getBoundingClientRect().toJSON());
    const mid = [frame.x + frame.width / 2, frame.y + frame.height / 2];
    // A drag up the stick and off the screen's top, one down the frame.
    for (const [from, to] of [[stick, [stick[0], 5]], [mid, [mid[0], mid[1] + 200]], [stick, [stick[0] + 150, stick[1]]]]) {
      await f.down(0, from);
      for (let i = 1; i <= 8; i++) {
        await f.move(0, [from[0] + ((to[0] - from[0]) * i) / 8, from[1] + ((to[1] - from[1]) * i) / 8]);
      }
      await f.up(0);
      assert.deepEqual(await view(), still, name + ': a drag moved the page');
    }
    // Two fingers spreading apart on the frame.
    await f.down(0, [mid[0] - 10, mid[1]]);
    await f.down(1, [mid[0] + 10, mid[1]]);
    for (let i = 1; i <= 8; i++) {
      await f.move(0, [mid[0] - 10 - 15 * i, mid[1]]);
      await f.move(1, [mid[0] + 10 + 15 * i, mid[1]]);
    }
    await f.up(1);
    await f.up(0);
    assert.deepEqual(await view(), still, name + ': a pinch zoomed the page');
    // A double tap on fire and on the frame; a long press on the hint.
    for (const p of [await at(page, 'fire'), mid]) {
      for (let i = 0; i < 2; i++) {
        await f.down(0, p);
        await f.up(0);
      }
    }
    const hint = await page.evaluate(() => document.getElementById('keys').getBoundingClientRect().toJSON());
    await f.down(0, [hint.x + 10, hint.y + hint.height / 2]);
    await new Promise((r) => setTimeout(r, 900));
    await f.up(0);
    assert.deepEqual(await view(), still, name + ': a tap zoomed the page or selected text');
    const styles = await page.evaluate(() => {
      const c = getComputedStyle(document.body);
      return [c.touchAction, c.userSelect, c.overscrollBehaviorY,
              document.querySelector('meta[name=viewport]').content];
    });
    assert.deepEqual(styles.slice(0, 3), ['none', 'none', 'none']);
    // The game's own gestures are kept by touch-action alone: the page may
    // still be zoomed by those who need it.
    assert.doesNotMatch(styles[3], /user-scalable=no|maximum-scale/);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('a game played by touch, saved as a replay, replays natively to the same trace and frames', async () => {
  const page = await s.page('?seed=77&trace=1', { device: PROFILES['phone-landscape'] });
  const f = await Fingers.on(page);
  // [tick, finger, where (a control, a point on it) or null to lift it]
  const plan = [
    [5, 1, ['fire']], [7, 1, null], [20, 0, ['stick', -0.9, 0]], [40, 0, ['stick', -0.9, -0.9]],
    [55, 1, ['fire']], [57, 1, null], [60, 0, ['stick', 0, -0.95]], [80, 1, ['fire']],
    [81, 0, ['stick', 0.95, 0.1]], [95, 1, null], [110, 0, ['stick', 0.1, 0.9]], [130, 0, null],
    [140, 1, ['fire']], [141, 1, null], [150, 0, ['stick', -0.7, 0.7]], [170, 0, null],
  ];
  const held = new Set();
  for (const [t, id, where] of plan) {
    await runTo(page, t);
    if (where === null) {
      await f.up(id);
      held.delete(id);
    } else if (held.has(id)) {
      await f.move(id, await at(page, ...where));
    } else {
      await f.down(id, await at(page, ...where));
      held.add(id);
    }
  }
  await runTo(page, 200);
  const states = ['1', 'L', 'UL', 'U', 'R1', 'D', 'DL'];
  const { nativeTrace } = await endAndReplayNatively(page, s, { name: 'touched.rep', held: states });
  assert.equal(nativeTrace.trim().split('\n').length, 200);
  assert.deepEqual(page.problems, []);
});
