// The game's 60 Hz clock on the display's animation frames, as one decision:
// how many ticks an animation frame runs. Tick n of a schedule begun at t0
// runs not before t0 + n / 60 s; a frame runs every tick that is due by its
// time, so a 50 Hz display gets two in some frames and a 144 Hz one none in
// some. More than CATCH_UP ticks due at once is a stall (a hidden tab, a
// slow machine): the clock starts a new schedule there, nothing is caught
// up. The desktop keeps the same slots (desktop/pacing.cpp), with limits of
// its own.
export const TICK_MS = 1000 / 60;
// A frame this early is still taken for the tick's slot: the display's
// frames jitter by a fraction of a millisecond.
export const EARLY_MS = 1;
// The most ticks one frame runs.
export const CATCH_UP = 4;

// clock: null before the first tick of a schedule, else { t0, n }: n ticks
// of the schedule begun at t0 (ms) have run. now: the frame's time (ms).
// Returns the ticks to run in this frame and the clock after them.
export function ticksDue(clock, now) {
  if (clock === null) return { ticks: 1, clock: { t0: now, n: 1 } };
  // Ticks 0 .. k of the schedule are due by now.
  const k = Math.floor((now - clock.t0 + EARLY_MS) / TICK_MS);
  const due = k + 1 - clock.n;
  if (due <= 0) return { ticks: 0, clock };
  if (due > CATCH_UP) return { ticks: 1, clock: { t0: now, n: 1 } };
  return { ticks: due, clock: { t0: clock.t0, n: clock.n + due } };
}
