#!/usr/bin/env python3
"""Finds the start of a new game in the sound the game sent to its device.

Reads what SDL's disk audio driver wrote (signed 16-bit little-endian stereo
frames at 48000 Hz, the format the game opens its sound device with) and checks:
the stream is silent up to the frame at which Z was pressed and starts to
sound within two seconds after it; the phase start sound is there (the mix
matches it once the shot is over), and once the phase sound is taken out,
what is left at the start is the shot.

usage: sound_check.py AUDIO.raw PRESS_FRAME SOUNDS_DIR
Prints what it found; exit status 1 with a FAIL line if a check fails.
"""
import array
import math
import operator
import sys
import wave

RATE = 48000
MIN_CORRELATION = 0.9


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def read_mix(path):
    """The stream as one value a frame (the mean of left and right)."""
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder == "big":
        samples.byteswap()
    n = len(samples) // 2
    return [(samples[2 * i] + samples[2 * i + 1]) / 2 for i in range(n)], n


def read_wave(path):
    """A wave of 8-bit unsigned samples, channels averaged, brought to the
    mixer's rate by linear interpolation."""
    with wave.open(path) as w:
        channels, rate, width = w.getnchannels(), w.getframerate(), w.getsampwidth()
        data = w.readframes(w.getnframes())
    if width != 1:
        fail(f"{path}: expected 8-bit samples")
    frames = [sum(data[i:i + channels]) / channels - 128 for i in range(0, len(data), channels)]
    out = []
    for k in range(len(frames) * RATE // rate):
        t = k * rate / RATE
        i = int(t)
        a = frames[i]
        b = frames[i + 1] if i + 1 < len(frames) else a
        out.append((a + (b - a) * (t - i)) * 256)
    return out


def placed(ref, start, length, at):
    """The stretch [start, start + length) of ref put at frame `at`."""
    return [ref[k - at] if 0 <= k - at < len(ref) else 0.0 for k in range(start, start + length)]


def best_placement(sig, start, length, ref, places):
    """The place of ref at which it correlates best with sig over the
    stretch [start, start + length), and that correlation."""
    window = sig[start:start + length]
    n = len(window)
    mean = sum(window) / n
    window = [v - mean for v in window]
    sxx = sum(map(operator.mul, window, window))
    # ref with zeros around it, and running sums for each stretch's mean and
    # spread.
    lo, hi = min(places), max(places)
    pad = max(0, hi - start) + length
    padded = [0.0] * pad + list(ref) + [0.0] * (pad + max(0, start - lo))
    s1, s2 = [0.0], [0.0]
    for v in padded:
        s1.append(s1[-1] + v)
        s2.append(s2[-1] + v * v)
    best = (-2.0, None)
    for at in places:
        i = pad + start - at
        part = padded[i:i + length]
        sum_y = s1[i + length] - s1[i]
        syy = s2[i + length] - s2[i] - sum_y * sum_y / n
        if sxx <= 0 or syy <= 1e-9:
            continue
        # The window's mean is 0, so the stretch's own mean drops out.
        c = sum(map(operator.mul, window, part)) / math.sqrt(sxx * syy)
        if c > best[0]:
            best = (c, at)
    return best


def main():
    raw, press, sounds = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    mix, frames = read_mix(raw)
    onset = next((i for i, v in enumerate(mix) if v != 0), None)
    if onset is None:
        fail(f"the {frames / RATE:.2f} s of sound are all silent")
    if onset < press:
        fail(f"sound at {onset / RATE:.3f} s, before Z was pressed at {press / RATE:.3f} s")
    if onset > press + 2 * RATE:
        fail(f"the first sound comes {(onset - press) / RATE:.2f} s after Z")
    phase = read_wave(f"{sounds}/inicio_da_fase.wav")
    shot = read_wave(f"{sounds}/tiro.wav")
    if frames < onset + len(phase):
        fail("the stream ends before the phase start sound could")

    # The phase sound alone: from after the shot's end to near its own end.
    start = onset + len(shot) + 1000
    length = min(8192, len(phase) - len(shot) - 2000)
    c, at = best_placement(mix, start, length, phase, range(onset - 200, onset + 200))
    if c < MIN_CORRELATION:
        fail(f"the sound after Z is not the phase start sound (correlation {c:.3f})")
    print(f"phase start sound at {at / RATE:.3f} s (Z at {press / RATE:.3f} s), correlation {c:.4f}")

    # Take it out, at its level in the mix, and find the shot in what is left.
    ref = placed(phase, start, length, at)
    gain = sum(map(operator.mul, mix[start:start + length], ref)) / sum(map(operator.mul, ref, ref))
    span = len(shot) + 1000
    rest = [0.0] * onset + [mix[k] - gain * p for k, p in
                            zip(range(onset, onset + span), placed(phase, onset, span, at))]
    # The shot is started in the same tick: at the same frame (the search
    # allows for a mixer that started it in its next round).
    c2, at2 = best_placement(rest, onset, span, shot, range(at - 200, at + 1300))
    if c2 < MIN_CORRELATION:
        fail(f"no shot in the sound of the new game (correlation {c2:.3f})")
    print(f"shot at {at2 / RATE:.3f} s, correlation {c2:.4f}")


if __name__ == "__main__":
    main()
