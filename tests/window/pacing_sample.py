#!/usr/bin/env python3
"""Watches a trace being written and checks the pacing cap.

Every quarter of a second, for the given number of seconds, counts the
complete lines of the trace file (one per tick; the lock-step control flushes
each one as its tick ends). A cap of R ticks a second lets no tick start
before its slot t0 + n / R, so between any two samples taken d seconds apart
at most R * d + 1 ticks can have started, plus one more for the moment
between a tick's start and its line and for the sampling itself.

usage: pacing_sample.py TRACE SECONDS CAP MIN_TICKS
  CAP 0: no check, just print the ticks counted.
Prints the ticks counted, and the largest count within any one second;
exit status 1 with a FAIL line if the cap was broken or fewer than
MIN_TICKS ticks ran.
"""
import sys
import time

INTERVAL = 0.25


def main():
    path, seconds, cap, least = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    samples = []
    lines = 0
    with open(path, "rb") as f:
        start = time.monotonic()
        while True:
            now = time.monotonic()
            lines += f.read().count(b"\n")
            samples.append((now, lines))
            if now - start >= seconds:
                break
            time.sleep(max(0.0, start + len(samples) * INTERVAL - time.monotonic()))
    total = samples[-1][1] - samples[0][1]
    span = samples[-1][0] - samples[0][0]
    per_second = max((cj - ci for i, (ti, ci) in enumerate(samples)
                      for tj, cj in samples[i + 1:] if tj - ti <= 1.0), default=0)
    print(f"{total} ticks in {span:.2f} s, at most {per_second} within one second")
    if cap <= 0:
        return 0
    for i, (ti, ci) in enumerate(samples):
        for tj, cj in samples[i + 1:]:
            allowed = int(cap * (tj - ti)) + 2
            if cj - ci > allowed:
                print(f"FAIL: {cj - ci} ticks in {tj - ti:.3f} s, more than the cap of "
                      f"{cap:g} a second allows ({allowed})", file=sys.stderr)
                return 1
    if total < least:
        print(f"FAIL: only {total} ticks in {span:.2f} s, expected at least {least}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
