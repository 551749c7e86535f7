// The page's pacing decision (web/page/pacing.mjs) under Node: displays of
// many rates driven through it frame by frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TICK_MS, EARLY_MS, CATCH_UP, ticksDue } from '../../web/page/pacing.mjs';

// Frames at the times given; each frame's ticks, and the time of each tick's
// frame beside the tick's number in its schedule.
function drive(times, clock = null) {
  const perFrame = [];
  const ticks = [];  // [frame time, t0 of its schedule, n]
  for (const now of times) {
    const due = ticksDue(clock, now);
    for (let i = 0; i < due.ticks; i++)
      ticks.push([now, due.clock.t0, due.clock.n - due.ticks + i]);
    perFrame.push(due.ticks);
    clock = due.clock;
  }
  return { perFrame, ticks, clock };
}

const every = (ms, seconds, from = 5000) =>
  Array.from({ length: Math.round((seconds * 1000) / ms) }, (_, i) => from + (i + 1) * ms);

test('60 ticks a second on every display from 15 Hz up; no tick before its slot; at most the limit a frame', () => {
  // [display rate, the most ticks one of its frames runs]
  const cases = [[15, 4], [20, 3], [24, 3], [30, 2], [50, 2], [59.94, 2], [60, 1], [61, 1], [75, 1],
                 [90, 1], [120, 1], [144, 1], [165, 1], [240, 1], [360, 1]];
  for (const [hz, most] of cases) {
    // The schedule's first frame, then twenty seconds of frames.
    const { perFrame, ticks } = drive([5000, ...every(1000 / hz, 20)]);
    const ran = perFrame.slice(1).reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(ran - 1200) <= 1, hz + ' Hz: ' + ran + ' ticks in 20 s');
    assert.equal(Math.max(...perFrame), most, hz + ' Hz: the most ticks in a frame');
    assert.ok(Math.max(...perFrame) <= CATCH_UP);
    // One schedule all along, each tick in a frame no earlier than its slot.
    assert.equal(new Set(ticks.map((t) => t[1])).size, 1, hz + ' Hz: the clock was reset');
    for (const [now, t0, n] of ticks)
      assert.ok(now >= t0 + n * TICK_MS - EARLY_MS, hz + ' Hz: tick ' + n + ' ran early');
  }
});

test('a frame that jitters around its slot runs its tick; displays slower than the limit run one a frame', () => {
  // 60 Hz frames landing up to half a millisecond either side of the slots.
  const jitter = every(TICK_MS, 10).map((t, i) => t + (i % 2 ? 0.5 : -0.5));
  const { perFrame } = drive(jitter);
  assert.deepEqual(new Set(perFrame), new Set([1]));
  // At 10 Hz six ticks are due a frame, more than the limit: every frame
  // starts a new schedule with one tick.
  assert.deepEqual(new Set(drive(every(100, 2)).perFrame), new Set([1]));
});

test('after a stall the clock starts again at the frame that ends it; a short hitch is caught up', () => {
  const steady = every(TICK_MS, 1);
  const before = drive(steady);
  const last = steady[steady.length - 1];
  // [how late the next frame comes (ms), its ticks, the schedule began again]
  const cases = [[TICK_MS, 1, false], [2 * TICK_MS, 2, false], [4 * TICK_MS, 4, false],
                 [5 * TICK_MS, 1, true], [700, 1, true], [3600e3, 1, true]];
  for (const [late, ticks, reset] of cases) {
    const due = ticksDue(before.clock, last + late);
    assert.equal(due.ticks, ticks, late + ' ms late');
    assert.equal(due.clock.t0 === last + late, reset, late + ' ms late: reset');
    // After it the display's frames run one tick each again.
    const after = drive(every(TICK_MS, 1, last + late), due.clock);
    assert.deepEqual(new Set(after.perFrame), new Set([1]), late + ' ms late: after it');
  }
  // The first frame of a schedule runs its first tick; a frame before the
  // next slot runs none.
  assert.deepEqual(ticksDue(null, 123.5), { ticks: 1, clock: { t0: 123.5, n: 1 } });
  assert.equal(ticksDue({ t0: 0, n: 1 }, TICK_MS - 2 * EARLY_MS).ticks, 0);
});
