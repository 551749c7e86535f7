#!/usr/bin/env python3
"""Plays the game headless until the ending and records the replay.

A simple turret pilot drives the game through its lock-step control: it
starts a game with all four buttons held (14 lives), stays near the centre,
turns towards the meteor it can reach soonest (aiming where the meteor will
be when the shot gets there), fires every other tick when lined up, and
thrusts away from a meteor about to hit it. The game is deterministic, so
the same seed gives the same replay on every run.

usage: ending_bot.py VARLETO SEED REPLAY_OUT [MAX_TICKS]
Prints the tick at which the ending began; exit status 1 if it never did.
"""
import json
import math
import subprocess
import sys

# The playfield wraps 30 pixels beyond each edge.
WRAP_W = 860.0
WRAP_H = 660.0
SHOT_SPEED = 20.0
SHOT_RANGE = 19 * SHOT_SPEED
METEORS = (2, 3, 4)
CENTRE = (400.0, 300.0)


def wrapped(d, size):
    d = math.fmod(d, size)
    if d > size / 2:
        d -= size
    if d < -size / 2:
        d += size
    return d


def angle_diff(a, b):
    d = math.fmod(a - b, 2 * math.pi)
    if d > math.pi:
        d -= 2 * math.pi
    if d < -math.pi:
        d += 2 * math.pi
    return d


def intercept(ship, m):
    """Where to aim at meteor m and how many ticks the shot takes."""
    vx = math.cos(m["direcao"]) * m["velocidade"]
    vy = -math.sin(m["direcao"]) * m["velocidade"]
    t = 0.0
    for _ in range(4):
        dx = wrapped(m["x"] + vx * (t + 1) - ship[0], WRAP_W)
        dy = wrapped(m["y"] + vy * (t + 1) - ship[1], WRAP_H)
        t = math.hypot(dx, dy) / SHOT_SPEED
    return dx, dy, t


def threat(ship, m, ticks=12):
    """Whether meteor m comes within reach of the ship in the next ticks."""
    vx = math.cos(m["direcao"]) * m["velocidade"]
    vy = -math.sin(m["direcao"]) * m["velocidade"]
    for k in range(ticks):
        dx = wrapped(m["x"] + vx * k - ship[0], WRAP_W)
        dy = wrapped(m["y"] + vy * k - ship[1], WRAP_H)
        if abs(dx) < 55 and abs(dy) < 50:
            return dx, dy
    return None


def decide(s, fired_last):
    ship = (s["navex"], s["navey"])
    heading = s["naveangulo"]
    meteors = [e for e in s["efeitos"] if e["tipo"] in METEORS]
    keys = ""
    # Aim at the meteor that takes the least turning and flying.
    best = None
    for m in meteors:
        dx, dy, t = intercept(ship, m)
        want = math.atan2(-dy, dx)
        turn = abs(angle_diff(want, heading)) / 0.1
        cost = turn + t
        if best is None or cost < best[0]:
            best = (cost, want, t)
    if best:
        _, want, t = best
        d = angle_diff(want, heading)
        if d > 0.05:
            keys += "L"
        elif d < -0.05:
            keys += "R"
        if abs(d) < 0.12 and t * SHOT_SPEED < SHOT_RANGE and not fired_last:
            keys += "1"
    # Dodge: thrust when a meteor is close and heading at us; otherwise brake
    # and drift back towards the centre.
    danger = None
    if s["invulneravel"] < 10:
        for m in meteors:
            danger = threat(ship, m)
            if danger:
                break
    speed = math.hypot(s["navevx"], s["navevy"])
    if danger:
        away = math.atan2(danger[1], -danger[0])
        if abs(angle_diff(away, heading)) < 1.2:
            keys += "U"
    else:
        cx = wrapped(CENTRE[0] - ship[0], WRAP_W)
        cy = wrapped(CENTRE[1] - ship[1], WRAP_H)
        if speed > 1.5 or (speed > 0.5 and math.hypot(cx, cy) < 100):
            keys += "D"
        elif math.hypot(cx, cy) > 150 and speed < 1:
            home = math.atan2(-cy, cx)
            if abs(angle_diff(home, heading)) < 0.3:
                keys += "U"
    order = "UDLR1234"
    return "".join(c for c in order if c in keys) or "-"


def main():
    varleto, seed, out = sys.argv[1], sys.argv[2], sys.argv[3]
    max_ticks = int(sys.argv[4]) if len(sys.argv) > 4 else 40000
    game = subprocess.Popen(
        [varleto, "--headless", "--stdio", "--seed", seed, "--record", out],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    # The first tick, on the title: start with every button held.
    line = "1234"
    fired = False
    ending = 0
    for tick in range(1, max_ticks + 1):
        game.stdin.write(line + "\n")
        game.stdin.flush()
        s = json.loads(game.stdout.readline())
        if s["modo"] == 3:
            ending = tick
            break
        if s["modo"] == 1:
            line = "1234"
            continue
        line = decide(s, fired)
        fired = "1" in line
    game.stdin.write("quit\n")
    game.stdin.close()
    game.wait()
    if not ending:
        print(f"no ending within {max_ticks} ticks: the pilot reached phase {s['fase']}"
              f" with {s['vidas']} lives in reserve", file=sys.stderr)
        return 1
    print(ending)
    return 0


if __name__ == "__main__":
    sys.exit(main())
