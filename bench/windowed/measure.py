#!/usr/bin/env python3
"""Measures one windowed run of the game driven through its lock-step control.

Starts the command with its standard input from INPUT (one line a tick) and
reads its trace lines as they come. Reports the time from the start of the
program to its first trace line (written once the first frame has been
presented), then, after a settling second, over SECONDS of wall time: the
CPU time of the whole process (all its threads, from /proc/PID/stat) per
second, the ticks per second, and at the end the peak resident memory
(VmHWM). Ends the game with SIGTERM, which SDL turns into closing the window.

With --xserver PID, also the CPU time of the X server (the process PID)
over the same seconds: the game's share of the work of showing its frames.
With --window NAME, the command is another program (no trace): its first
frame is taken to be the moment a window of that name is mapped, and no
ticks are counted.

usage: measure.py [--xserver PID] [--window NAME] LABEL SECONDS INPUT -- COMMAND...
Prints one line: LABEL first_frame_ms cpu_per_s xserver_cpu_per_s ticks_per_s peak_MiB
"""
import os
import signal
import subprocess
import sys
import threading
import time

SETTLE = 1.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def window_mapped(name):
    out = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True).stdout
    return "IsViewable" in out


def main():
    args = sys.argv[1:sys.argv.index("--")]
    command = sys.argv[sys.argv.index("--") + 1:]
    xserver = window = None
    while args and args[0].startswith("--"):
        if args[0] == "--xserver":
            xserver = int(args[1])
        elif args[0] == "--window":
            window = args[1]
        args = args[2:]
    label, seconds, input_path = args[0], float(args[1]), args[2]
    lines = [0]
    first = threading.Event()
    start = time.monotonic()
    game = subprocess.Popen(command, stdin=open(input_path, "rb"),
                            stdout=subprocess.DEVNULL if window else subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    first_at = [None]

    def reader():
        for _ in game.stdout:
            if lines[0] == 0:
                first_at[0] = time.monotonic()
                first.set()
            lines[0] += 1

    if window:
        def watcher():
            while game.poll() is None and not window_mapped(window):
                time.sleep(0.01)
            first_at[0] = time.monotonic()
            first.set()
        threading.Thread(target=watcher, daemon=True).start()
    else:
        threading.Thread(target=reader, daemon=True).start()
    if not first.wait(30):
        game.kill()
        sys.exit(f"{label}: no first frame within 30 s")
    first_ms = (first_at[0] - start) * 1000
    cpu_s = x_s = ticks_s = 0.0
    if seconds > 0:
        time.sleep(SETTLE)
        x0 = cpu_seconds(xserver) if xserver else 0
        c0, n0, t0 = cpu_seconds(game.pid), lines[0], time.monotonic()
        time.sleep(seconds)
        c1, n1, t1 = cpu_seconds(game.pid), lines[0], time.monotonic()
        x1 = cpu_seconds(xserver) if xserver else 0
        cpu_s = (c1 - c0) / (t1 - t0)
        x_s = (x1 - x0) / (t1 - t0)
        ticks_s = (n1 - n0) / (t1 - t0)
    peak = peak_kib(game.pid) / 1024
    game.send_signal(signal.SIGTERM)
    try:
        game.wait(10)
    except subprocess.TimeoutExpired:
        game.kill()
        game.wait()
    ticks = "-" if window else f"{ticks_s:.1f}"
    print(f"{label} {first_ms:.0f} {cpu_s:.3f} {x_s:.3f} {ticks} {peak:.1f}")


if __name__ == "__main__":
    main()
