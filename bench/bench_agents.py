#!/usr/bin/python3
"""Steps a second of the Python module: one environment on one core, with
and without frames, and the vector environment on 1 to 8 threads (the
machine is shared: 8 at most).

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_agents.py [--seconds 3] [--json]

One environment plays random inputs held a few ticks, each step's
observation and info built as a training loop gets them; games that end are
reset (the reset's time counts). The vector environment has 64 games a
thread, autoreset, copy=False (the arrays a training loop reads in place);
once more on the most threads with copy=True (new arrays every step).
The frames as pixel learners take them (84 x 84 grey, stacked by 4, the
maximum of the last two ticks of a skip of 4) against the run that only
draws, every tick (RGB, copy=False, a tick a step), in ticks a second; and what an RGB environment costs:
the memory of 64 of them reset, and the time to make 512.
"""
import argparse
import json
import os
import time

import numpy as np

import varleto


def actions(count, seed=1):
    rng = np.random.default_rng(seed)
    a = np.repeat(rng.integers(0, 256, count), rng.integers(1, 8, count))[:count]
    return [int(v) for v in a]


def one_env(seconds, frames=None, copy=True, **options):
    env = varleto.Env(seed=1, frames=frames, copy=copy, full_action_space=True, **options)
    env.reset()
    todo = actions(200_000)
    steps, start = 0, time.perf_counter()
    while True:
        for a in todo[:2000]:
            _, _, terminated, truncated, _ = env.step(a)
            if terminated or truncated:
                env.reset()
        steps += 2000
        elapsed = time.perf_counter() - start
        if elapsed > seconds:
            return steps / elapsed
        todo = todo[2000:] + todo[:2000]


def vector(seconds, threads, frames=None, copy=False):
    n = 64 * threads
    venv = varleto.VectorEnv(n, seed=1, threads=threads, frames=frames, copy=copy,
                             full_action_space=True)
    venv.reset()
    rng = np.random.default_rng(2)
    batch = rng.integers(0, 256, (64, n)).astype(np.uint8)
    steps, start = 0, time.perf_counter()
    while True:
        for a in batch:
            venv.step(a)
        steps += 64 * n
        elapsed = time.perf_counter() - start
        if elapsed > seconds:
            venv.close()
            return steps / elapsed


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def rgb_costs():
    """Bytes one RGB environment holds once reset, and seconds to make 512."""
    before = resident()
    envs = [varleto.Env(seed=i, frames="rgb") for i in range(64)]
    for e in envs:
        e.reset()
    per_env = (resident() - before) / len(envs)
    start = time.perf_counter()
    made = [varleto.Env(seed=i, frames="rgb") for i in range(512)]
    seconds = time.perf_counter() - start
    del made, envs
    return per_env, seconds


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seconds", type=float, default=3.0)
    p.add_argument("--max-threads", type=int, default=min(8, os.cpu_count() or 1))
    p.add_argument("--json", action="store_true")
    args = p.parse_args()
    r = {}
    r["env_no_frames"] = one_env(args.seconds)
    r["env_grey"] = one_env(args.seconds, "grey")
    r["env_rgb"] = one_env(args.seconds, "rgb")
    r["env_rgb_in_place"] = one_env(args.seconds, "rgb", copy=False)
    r["env_learner_ticks"] = 4 * one_env(args.seconds, "grey", frame_size=(84, 84),
                                         frame_stack=4, frame_max=True, frame_skip=4)
    # One tick a step: every tick drawn (with a skip only the ticks whose
    # frames are handed out are drawn).
    r["env_drawing_ticks"] = one_env(args.seconds, "rgb", copy=False)
    r["rgb_env_bytes"], r["make_512_rgb_seconds"] = rgb_costs()
    threads = [t for t in (1, 2, 4, 8) if t <= args.max_threads]
    for t in threads:
        r[f"vector_{t}_threads"] = vector(args.seconds, t)
    r[f"vector_{threads[-1]}_threads_copied"] = vector(args.seconds, threads[-1], copy=True)
    r["vector_rgb_1_thread"] = vector(args.seconds, 1, "rgb")
    if args.json:
        print(json.dumps(r, indent=1))
        return
    print(f"one environment, no frames:   {r['env_no_frames']:10.0f} steps/s")
    print(f"one environment, grey frames: {r['env_grey']:10.0f} steps/s")
    print(f"one environment, RGB frames:  {r['env_rgb']:10.0f} steps/s (copied)")
    print(f"one environment, RGB frames:  {r['env_rgb_in_place']:10.0f} steps/s (copy=False: in place)")
    print(f"84 x 84 grey, stack 4, max:   {r['env_learner_ticks']:10.0f} ticks/s "
          f"({r['env_learner_ticks'] / r['env_drawing_ticks']:.2f} of the drawing run's "
          f"{r['env_drawing_ticks']:.0f})")
    print(f"an RGB environment:           {r['rgb_env_bytes'] / 2**20:10.2f} MB; 512 made in "
          f"{r['make_512_rgb_seconds']:.2f} s")
    one = r["vector_1_threads"]
    for t in threads:
        v = r[f"vector_{t}_threads"]
        print(f"VectorEnv, {t} thread(s):       {v:10.0f} steps/s  ({v / (t * one):.2f} of linear)")
    v = r[f"vector_{threads[-1]}_threads_copied"]
    print(f"VectorEnv, {threads[-1]} thread(s), copy=True: {v:10.0f} steps/s")
    print(f"VectorEnv, RGB, 1 thread:     {r['vector_rgb_1_thread']:10.0f} steps/s")


if __name__ == "__main__":
    main()
