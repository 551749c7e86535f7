#!/usr/bin/env python3
"""Watches a trace being written and checks the pacing cap.

Every quarter of a second, for the given number of seconds, counts the
complete lines of the trace file (one per tick; the lock-step control flushes
each one as its tick ends). A cap of R ticks a second lets no tick start
before its slot t0 + n / R, so between any two samples taken d seconds apart
at most R * d + 1 ticks can have started, plus one more for the moment
between a tick's start and its line and for the sampling itself, plus those
of the last 0.1 s before the window that ran late (the clock catches up
that much, and starts a new schedule after a longer stall).

usage: pacing_sample.py TRACE SECONDS CAP MIN_TICKS
  CAP 0: no check, just print the ticks counted.
Prints the ticks counted, and the largest count within any one second;
exit status 1 with a FAIL line if the cap was broken or fewer than
MIN_TICKS ticks ran.
"""
import sys
import time

INTERVAL = 0.25
# A tick late by less than this is caught up (the clock keeps its schedule;
# later than this it starts a new one): the ticks of a window may include as
# many as ran late for slots just before it.
CATCH_UP = 0.1


def main():
    path, seconds, cap, least = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    samples = []
    lines = 0
    # Each sample is the time just before the file is read, the time just
    # after, and the lines counted: every line counted was written by the
    # second time, and every line written before the first was counted. A
    # busy machine may hold the sampler up in between; the check allows for
    # exactly that time, so that a late read is never taken for a burst.
    with open(path, "rb") as f:
        start = time.monotonic()
        while True:
            before = time.monotonic()
            lines += f.read().count(b"\n")
            after = time.monotonic()
            samples.append((before, after, lines))
            if before - start >= seconds:
                break
            time.sleep(max(0.0, start + len(samples) * INTERVAL - time.monotonic()))
    total = samples[-1][2] - samples[0][2]
    span = samples[-1][0] - samples[0][0]
    per_second = max((cj - ci for i, (ti, _, ci) in enumerate(samples)
                      for tj, _, cj in samples[i + 1:] if tj - ti <= 1.0), default=0)
    print(f"{total} ticks in {span:.2f} s, at most {per_second} within one second")
    if cap <= 0:
        return 0
    for i, (ti, _, ci) in enumerate(samples):
        for _, uj, cj in samples[i + 1:]:
            # The lines between the two reads were written between the first
            # read's start and the second read's end.
            allowed = int(cap * (uj - ti + CATCH_UP)) + 2
            if cj - ci > allowed:
                print(f"FAIL: {cj - ci} ticks in {uj - ti:.3f} s, more than the cap of "
                      f"{cap:g} a second allows ({allowed})", file=sys.stderr)
                return 1
    if total < least:
        print(f"FAIL: only {total} ticks in {span:.2f} s, expected at least {least}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
