#!/usr/bin/env python3
"""Compares the sound a game sent to its device with its video's sound.

Both are signed 16-bit little-endian stereo frames at 48 kHz: what SDL's disk
driver wrote while the game played in the window, and the sound track of the
video of the same replay, decoded. The device started before the game's
first tick, so the window's sound is the video's, frame for frame, shifted by
as many frames as came before: the shift is found from the first frame that
is not silent in each, and everything from there on must be equal, up to
where the shorter one ends (the window's ends when the program does, within
the last second of the video).

usage: live_sound_check.py LIVE.raw VIDEO.raw
       live_sound_check.py pace PIPE LIVE.raw

The second form is the sound card: it takes what the disk driver writes
into the named pipe at 48000 frames a second by the steady clock (the disk
driver's own pace drifts by several per cent), and keeps it in LIVE.raw.
Exit status 0 when they agree; 1 with a FAIL line when they do not; 2 when
they agree for over a second and then differ (the sound moved within the
run, as a tick run late by more than the device's lead makes it).
"""
import array
import os
import sys
import time

RATE = 48000


def frames(path):
    """The samples, left and right interleaved, as a whole number of frames."""
    a = array.array("h")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    if sys.byteorder == "big":
        a.byteswap()
    return a[: len(a) // 2 * 2]


def first_sound(a):
    k = next((i for i, v in enumerate(a) if v != 0), None)
    return None if k is None else k // 2


def pace(pipe, out):
    """Reads the pipe to its end at the sound card's pace."""
    fd = os.open(pipe, os.O_RDONLY)
    taken = 0
    start = time.monotonic()
    with open(out, "wb") as f:
        while True:
            # 10 ms of sound a read, each due when the ones before have played.
            wait = start + taken / (4 * RATE) - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            data = os.read(fd, 4 * RATE // 100)
            if not data:
                break
            f.write(data)
            taken += len(data)
    os.close(fd)
    return 0


def main():
    if sys.argv[1] == "pace":
        return pace(sys.argv[2], sys.argv[3])
    live, video = frames(sys.argv[1]), frames(sys.argv[2])
    live_n, video_n = len(live) // 2, len(video) // 2
    at_live, at_video = first_sound(live), first_sound(video)
    if at_video is None:
        print("FAIL: the video is silent", file=sys.stderr)
        return 1
    if at_live is None:
        print(f"FAIL: the {live_n / RATE:.2f} s the device took are silent", file=sys.stderr)
        return 1
    shift = at_live - at_video
    if shift < 0:
        print(f"FAIL: the window sounds {-shift} frames before the video does", file=sys.stderr)
        return 1
    n = min(video_n, live_n - shift)
    if n < video_n - RATE:
        print(f"FAIL: the device took {n / RATE:.2f} s of the video's {video_n / RATE:.2f} s",
              file=sys.stderr)
        return 1
    mine, theirs = live[2 * shift:2 * (shift + n)], video[:2 * n]
    same = mine == theirs
    print(f"the window's sound is the video's {shift} frames ({shift / RATE * 1000:.1f} ms) later; "
          f"{n / RATE:.2f} s compared, {'all equal' if same else 'not equal'}")
    if same:
        return 0
    k = next(i for i in range(2 * n) if mine[i] != theirs[i]) // 2
    print(f"FAIL: first at the video's frame {k} ({k / RATE:.3f} s): "
          f"{theirs[2 * k:2 * k + 2].tolist()} in the video, "
          f"{mine[2 * k:2 * k + 2].tolist()} in the window", file=sys.stderr)
    return 2 if k - at_video > RATE else 1


if __name__ == "__main__":
    sys.exit(main())
