// The page's pure decisions under Node, without a page: the latch that lets
// a tick see a short press, the sound's setting, where the touch controls
// go on every screen from the smallest phone to tablets, how long a run may
// go, and what a kept record stands for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { B1, B2, Latch, UP, padStates, soundAction, stateOfKey } from '../../web/page/keymap.mjs';
import { DEFAULT_SOUND, applySoundAction, gainOf, parseSound, soundText } from '../../web/page/volume.mjs';
import { PANEL, controlPlaces, frameSize, stageBox } from '../../web/page/letterbox.mjs';
import { MAX_TICKS, TITLE_LIMIT, runLimit } from '../../web/page/run.mjs';
import { recordOf } from '../../web/page/storage.mjs';

test('a press that begins and ends between two ticks is read by the next tick and released in the one after', () => {
  // [what happens before each tick read: the states held set in turn], what each tick reads
  const cases = [
    [[[B1, 0]], [B1, 0]],              // a tap between two ticks
    [[[B1, 0, B1, 0]], [B1, 0]],       // two taps: one press, as the tick sees it
    [[[B1], [], [0]], [B1, B1, 0]],    // held across ticks: held, no more
    [[[UP, UP | B1, UP]], [UP | B1]],  // a tap of fire while steering
    [[[B1], [B1 | B2, B1]], [B1, B1 | B2]],
  ];
  for (const [before, reads] of cases) {
    const l = new Latch();
    const got = [];
    for (let i = 0; i < reads.length; i++) {
      for (const bits of before[i] || []) l.set(bits);
      got.push(l.take());
    }
    // What the ticks past the plan read: what is held.
    assert.deepEqual(got, reads, JSON.stringify(before));
  }
  const l = new Latch();
  l.set(B1);
  l.set(0);
  l.clear();
  assert.equal(l.take(), 0, 'a pause or a new run forgets a press not yet read');
});

test('the game\'s keys and pads; the sound\'s keys are none of the game\'s', () => {
  assert.equal(stateOfKey('z', 'KeyZ'), B1);
  assert.equal(stateOfKey('8', 'Numpad8'), UP);
  const pad = { mapping: 'standard', axes: [0, -0.6], buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: i === 1 })) };
  assert.equal(padStates(pad), UP | B2);
  for (const [key, action] of [['s', 'mute'], ['S', 'mute'], ['-', 'down'], ['=', 'up'], ['+', 'up'], ['z', null]]) {
    assert.equal(soundAction(key), action, key);
    if (action) assert.equal(stateOfKey(key, ''), 0, key + ' is a game key');
  }
});

test('the sound: level 0 to 10 in steps, 10 at first; mute apart from the level; - and + unmute; kept as text', () => {
  assert.deepEqual(DEFAULT_SOUND, { level: 10, muted: false });
  let s = { ...DEFAULT_SOUND };
  const seen = [];
  for (const a of ['up', 'down', 'down', 'mute', 'mute', 'mute', 'up', 'down', 'down', 'down', 'down',
                   'down', 'down', 'down', 'down', 'down', 'down']) {
    s = applySoundAction(s, a);
    seen.push(soundText(s));
  }
  assert.deepEqual(seen, ['10', '9', '8', 'm8', '8', 'm8', '9', '8', '7', '6', '5', '4', '3', '2', '1', '0', '0']);
  // The gain: the level's part of the whole, as the desktop's mixer; none muted or at 0.
  assert.deepEqual([10, 5, 1, 0].map((level) => gainOf({ level, muted: false })), [1, 0.5, 0.1, 0]);
  assert.equal(gainOf({ level: 7, muted: true }), 0);
  for (const [text, setting] of [['7', { level: 7, muted: false }], ['m3', { level: 3, muted: true }],
                                 ['10', { level: 10, muted: false }], [null, DEFAULT_SOUND],
                                 ['11', DEFAULT_SOUND], ['-1', DEFAULT_SOUND], ['loud', DEFAULT_SOUND]]) {
    assert.deepEqual(parseSound(text), setting, String(text));
  }
});

// Screens from the smallest phone in use to tablets, both ways round (CSS
// px, the screen's pixels to each), and the bar's height there with touch
// (it wraps on a narrow screen).
const SCREENS = [
  [320, 568, 2], [360, 640, 3], [375, 667, 2], [390, 844, 3], [412, 839, 2.625], [428, 926, 3],
  [600, 960, 2], [768, 1024, 2], [810, 1080, 2], [834, 1194, 2], [1024, 1366, 2],
];
test('every touch control wholly on the screen, at least 44 px, none over another, from 320 px wide to tablets', () => {
  for (const [a, b, dpr] of SCREENS) {
    for (const [w, h] of [[a, b], [b, a]]) {
      for (const barH of [32, 64, 110]) {
        const screen = { x: 0, y: 0, w, h };
        const { box, overlay, landscape } = stageBox(screen, barH, true, dpr);
        const f = frameSize(box.w, box.h, dpr);
        const places = controlPlaces(screen, box, f, landscape, overlay, barH);
        const what = w + ' x ' + h + ' (bar ' + barH + ')';
        assert.deepEqual(Object.keys(places).sort(), ['b2', 'b3', 'b4', 'fire', 'pause', 'sound', 'stick']);
        const boxes = Object.entries(places).map(([n, c]) => [n, { x: c.x - c.half, y: c.y - c.half, s: c.half * 2 }]);
        // Pause and sound never on the panel: the score, the record, the lives.
        const fx = box.x + (box.w - f.w) / 2;
        const fy = box.y + (box.h - f.h) / 2;
        for (const [n, r] of boxes.filter(([n]) => n === 'pause' || n === 'sound')) {
          for (const [px, py, pw, ph] of PANEL) {
            const q = { x: fx + px * f.w, y: fy + py * f.h, w: pw * f.w, h: ph * f.h };
            assert.ok(!(r.x < q.x + q.w && q.x < r.x + r.s && r.y < q.y + q.h && q.y < r.y + r.s),
                      what + ': ' + n + ' on the panel at ' + JSON.stringify(r));
          }
        }
        for (const [n, r] of boxes) {
          assert.ok(r.s >= 44, what + ': ' + n + ' is ' + r.s + ' px');
          assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.s <= w && r.y + r.s <= h,
                    what + ': ' + n + ' off the screen at ' + JSON.stringify(r));
          for (const [m, q] of boxes) {
            if (m !== n) assert.ok(!(r.x < q.x + q.s && q.x < r.x + r.s && r.y < q.y + q.s && q.y < r.y + r.s),
                                   what + ': ' + n + ' over ' + m);
          }
        }
      }
    }
  }
});

test('a run ends at its title once near the server\'s hour, and at the hour itself in play; never past it', () => {
  // The server's own limit, read from its source so the two cannot drift.
  const verify = readFileSync(new URL('../../server/verify.h', import.meta.url), 'utf8');
  assert.equal(MAX_TICKS, Number(/kMaxTicks = (\d+)/.exec(verify)[1]));
  assert.ok(TITLE_LIMIT < MAX_TICKS);
  // [tick, on the title, what happens]
  const cases = [[1, true, null], [TITLE_LIMIT - 1, true, null], [TITLE_LIMIT, true, 'title'],
                 [TITLE_LIMIT, false, null], [MAX_TICKS - 1, false, null], [MAX_TICKS, false, 'cap'],
                 [MAX_TICKS, true, 'cap']];
  for (const [tick, onTitle, expected] of cases)
    assert.equal(runLimit(tick, () => onTitle), expected, tick + ' ' + onTitle);
  // Ended after tick MAX_TICKS, the replay's quit is at MAX_TICKS + 1: the
  // server plays MAX_TICKS ticks of it, as many as it takes.
});

test('a kept record: a number from 5000 up, else 5000 (said for a text that is not one)', () => {
  for (const [text, record, bad] of [[null, 5000, false], ['5000', 5000, false], ['30000', 30000, false],
                                     ['4999', 5000, true], ['12x', 5000, true], ['4294967296', 5000, true]]) {
    assert.deepEqual(recordOf(text), { record, bad }, String(text));
  }
});

test('every module the page imports is asked for at once by the page itself, and the program with them', () => {
  const dir = new URL('../../web/page/', import.meta.url);
  const html = readFileSync(new URL('index.html', dir), 'utf8');
  const preloaded = new Set([...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]));
  const imported = new Set();
  const visit = (f) => {
    if (imported.has(f)) return;
    imported.add(f);
    for (const m of readFileSync(new URL(f, dir), 'utf8').matchAll(/from '\.\/([a-z_]+\.mjs)'/g)) visit(m[1]);
  };
  visit('main.mjs');
  assert.deepEqual([...preloaded].sort(), [...imported].sort());
  assert.match(html, /<link rel="preload" href="varleto\.wasm" as="fetch" type="application\/wasm" crossorigin/);
});
