#!/usr/bin/env python3
"""Ticks per second of a whole headless game, natively and under Node.

    bench/bench_node.py [NATIVE] [NODE_SCRIPT] [REPLAY] [RUNS]

Defaults: build/varleto, build-web/varleto-cli.js (tools/build-web),
docs/replays/window-14-lives.rep, 5 runs. The same recorded game runs in
both programs, alternately, in this one run of the script: once drawing
every frame only, once also writing the trace (to /dev/null). The best of
the runs counts; a run of one tick measures the start-up (Node compiling
the WebAssembly), which is also shown taken off. Not a test: it only
measures.
"""
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
native = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "varleto")
script = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build-web", "varleto-cli.js")
replay = sys.argv[3] if len(sys.argv) > 3 else os.path.join(root, "docs", "replays",
                                                            "window-14-lives.rep")
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
node = shutil.which("node")
for path, what in ((native, "the native program"), (script, "the Node program (tools/build-web)")):
    if not os.path.isfile(path):
        sys.exit(f"bench_node: {path} is missing: build {what} first")
if not node:
    sys.exit("bench_node: node is not installed")

with open(replay) as f:
    ticks = max(int(l.split()[0]) for l in f if l.rstrip().endswith(" quit")) - 1

programs = {"native": [native], "node": [node, script]}


def best(args):
    times = {}
    for _ in range(runs):
        for name, cmd in programs.items():
            start = time.perf_counter()
            subprocess.run(cmd + args, check=True, stdout=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            times[name] = min(times.get(name, elapsed), elapsed)
    return times


startup = best(["--headless", "--seed", "1", "--ticks", "1"])
print(f"game: {os.path.relpath(replay, root)}, {ticks} ticks; best of {runs} runs each")
print(f"start-up (one tick): native {startup['native'] * 1000:.0f} ms, "
      f"node {startup['node'] * 1000:.0f} ms")
for label, extra in (("frames only", []), ("with the trace", ["--trace", "/dev/null"])):
    t = best(["--headless", "--replay", replay] + extra)
    rate = {n: ticks / t[n] for n in t}
    game = {n: ticks / max(t[n] - startup[n], 1e-9) for n in t}
    print(f"{label:15s} native {rate['native']:8.0f} ticks/s   node {rate['node']:8.0f} ticks/s   "
          f"node/native time {t['node'] / t['native']:.2f}x "
          f"(without start-up {game['native'] / game['node']:.2f}x)")
