"""The five sounds of Varleto, synthesised: tones, envelopes and filtered noise.

Every sound starts and ends on the 8-bit midpoint (128) with a short fade, so
nothing clicks. Peak levels are chosen so the sounds sit together: the shot,
heard most often, is the quietest; the explosion is the loudest.
"""

import io
import math
import wave

import numpy as np

TWO_PI = 2 * math.pi


def lowpass(x, cutoff, rate):
    """One-pole low-pass filter; cutoff may be a number or an array per sample."""
    cut = np.broadcast_to(np.asarray(cutoff, np.float64), x.shape)
    k = 1.0 - np.exp(-TWO_PI * cut / rate)
    y = np.empty_like(x)
    acc = 0.0
    for i in range(len(x)):
        acc += k[i] * (x[i] - acc)
        y[i] = acc
    return y


def highpass(x, cutoff, rate):
    return x - lowpass(x, cutoff, rate)


def fade(x, rate, t_in=0.003, t_out=0.012):
    n_in, n_out = max(1, int(t_in * rate)), max(1, int(t_out * rate))
    env = np.ones(len(x))
    env[:n_in] = np.linspace(0.0, 1.0, n_in) ** 2
    env[-n_out:] = np.linspace(1.0, 0.0, n_out) ** 2
    y = x * env
    y[0] = 0.0
    y[-1] = 0.0
    return y


def normalise(x, peak):
    m = np.max(np.abs(x))
    return x * (peak / m) if m > 0 else x


def osc(freq, rate, n, shape="sine", phase0=0.0):
    """An oscillator following a frequency curve (array or number)."""
    f = np.broadcast_to(np.asarray(freq, np.float64), (n,))
    ph = phase0 + np.cumsum(f) / rate
    frac = ph - np.floor(ph)
    if shape == "sine":
        return np.sin(TWO_PI * ph)
    if shape == "square":
        return np.where(frac < 0.5, 1.0, -1.0)
    if shape == "saw":
        return 2.0 * frac - 1.0
    if shape == "triangle":
        return 4.0 * np.abs(frac - 0.5) - 1.0
    raise ValueError(shape)


def note_hz(name):
    names = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semis = names[name[0]]
    rest = name[1:]
    if rest.startswith("#"):
        semis += 1
        rest = rest[1:]
    octave = int(rest)
    return 440.0 * 2 ** ((semis + (octave - 4) * 12) / 12.0)


def to_bytes(chans, rate):
    """A WAV file (PCM, 8-bit unsigned) from one or two float channels in -1..1."""
    frames = np.stack(chans, axis=-1)
    data = np.clip(np.rint(128.0 + 127.0 * frames), 1, 255).astype(np.uint8)
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(len(chans))
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(data.tobytes())
    return buf.getvalue()


# ---------------------------------------------------------------- the sounds


def tiro():
    """The shot: a short laser 'pew', a square wave sweeping down fast."""
    rate, n = 11025, int(0.16 * 11025)
    t = np.arange(n) / rate
    f = 300.0 + 1700.0 * np.exp(-t / 0.035)
    # a band-limited square: odd harmonics, each only while it stays below 4.5 kHz
    ph = np.cumsum(f) / rate
    x = np.zeros(n)
    for k in (1, 3, 5, 7):
        x += np.sin(TWO_PI * k * ph) / k * np.clip((4500.0 - k * f) / 500.0, 0.0, 1.0)
    x += 0.3 * np.sin(TWO_PI * 1.5 * ph)
    env = np.minimum(1.0, t / 0.004) * np.exp(-t / 0.05)
    x = fade(x * env, rate, 0.002, 0.01)
    return to_bytes([normalise(x, 0.36)], rate)


def pedra_quebrando():
    """A rock cracking: a sharp bright snap, then gritty crumbling bits."""
    rate, n = 22050, int(0.34 * 22050)
    t = np.arange(n) / rate
    rs = np.random.RandomState(31)
    common = rs.uniform(-1, 1, n)
    chans = []
    for side in range(2):
        own = rs.uniform(-1, 1, n)
        noise = 0.8 * common + 0.2 * own
        snap = highpass(noise, 1800.0, rate) * np.exp(-t / 0.018)
        crunch = lowpass(highpass(noise, 300.0, rate), 2400.0, rate)
        grains = np.zeros(n)
        g = np.random.RandomState(41 + side)
        for _ in range(26):
            at = g.uniform(0.01, 0.28)
            i = int(at * rate)
            length = int(g.uniform(0.004, 0.018) * rate)
            seg = np.exp(-np.arange(length) / (length / 3.0)) * g.uniform(0.3, 1.0) * math.exp(-at / 0.12)
            grains[i:i + length] += seg[:max(0, min(length, n - i))]
        crunch = crunch * (0.5 * np.exp(-t / 0.09) + grains)
        thud = np.sin(TWO_PI * np.cumsum(140.0 - 60.0 * t / 0.34) / rate) * np.exp(-t / 0.05)
        x = 1.0 * snap + 1.6 * crunch + 0.3 * thud
        x = fade(x, rate, 0.001, 0.02)
        chans.append(x)
    m = max(np.max(np.abs(c)) for c in chans)
    return to_bytes([c * 0.6 / m for c in chans], rate)


def _voice(freq, dur, rate, kind):
    n = int(dur * rate)
    t = np.arange(n) / rate
    if kind == "brass":
        vib = 1.0 + 0.006 * np.sin(TWO_PI * 5.5 * t) * np.minimum(1.0, t / 0.1)
        f = freq * vib
        x = 0.55 * osc(f, rate, n, "saw") + 0.45 * osc(f, rate, n, "square") * 0.5
        bright = 900.0 + 2400.0 * np.exp(-t / 0.12)
        x = lowpass(x, bright, rate)
        env = np.minimum(1.0, t / 0.012) * (0.75 + 0.25 * np.exp(-t / 0.08))
    else:  # bell: a bright sine with a fading octave
        x = np.sin(TWO_PI * freq * t) + 0.35 * np.sin(TWO_PI * 2 * freq * t) * np.exp(-t / 0.05)
        env = np.minimum(1.0, t / 0.003) * np.exp(-t / 0.16)
    return x * env


def _sequence(notes, total, rate, kind, pans):
    """Notes (name, start, length) mixed into two channels with a little panning."""
    n = int(total * rate)
    left, right = np.zeros(n), np.zeros(n)
    for k, (name, start, dur) in enumerate(notes):
        v = _voice(note_hz(name), dur, rate, kind)
        rel = int(0.02 * rate)
        v[-rel:] *= np.linspace(1, 0, rel)
        i = int(start * rate)
        seg = v[:max(0, n - i)]
        p = pans[k % len(pans)]
        left[i:i + len(seg)] += seg * (1.0 - p)
        right[i:i + len(seg)] += seg * (1.0 + p)
    return left, right


def inicio_da_fase():
    """The start of a phase: a rising fanfare, three short notes and a long one."""
    rate = 22050
    notes = [("G4", 0.00, 0.14), ("C5", 0.15, 0.14), ("E5", 0.30, 0.14), ("G5", 0.45, 0.52),
             ("C4", 0.45, 0.52), ("E4", 0.45, 0.52)]
    left, right = _sequence(notes, 0.99, rate, "brass", (-0.25, 0.0, 0.25, 0.0, -0.3, 0.3))
    chans = [fade(lowpass(c, 5000.0, rate), rate, 0.002, 0.06) for c in (left, right)]
    m = max(np.max(np.abs(c)) for c in chans)
    return to_bytes([c * 0.5 / m for c in chans], rate)


def ganhando_vidas():
    """An extra life: a quick cheerful arpeggio climbing twice."""
    rate = 22050
    run = ["C5", "E5", "G5", "C6", "E5", "G5", "C6", "E6", "G5", "C6", "E6", "G6"]
    notes = [(name, i * 0.065, 0.28) for i, name in enumerate(run)]
    notes.append(("C7", len(run) * 0.065, 0.13))
    left, right = _sequence(notes, 0.93, rate, "bell", (-0.35, 0.35))
    chans = [fade(c, rate, 0.002, 0.05) for c in (left, right)]
    m = max(np.max(np.abs(c)) for c in chans)
    return to_bytes([c * 0.5 / m for c in chans], rate)


def explosao():
    """The ship blowing up: a deep rumbling boom dying away."""
    rate, n = 22050, int(0.83 * 22050)
    t = np.arange(n) / rate
    rs = np.random.RandomState(53)
    common = rs.uniform(-1, 1, n)
    chans = []
    for side in range(2):
        noise = 0.75 * common + 0.25 * rs.uniform(-1, 1, n)
        cutoff = 160.0 + 2400.0 * np.exp(-t / 0.12)
        rumble = lowpass(lowpass(noise, cutoff, rate), cutoff * 1.2, rate)
        rumble /= np.max(np.abs(rumble))
        body = np.sin(TWO_PI * np.cumsum(70.0 * np.exp(-t / 0.4) + 30.0) / rate)
        crack = highpass(noise, 2000.0, rate) * np.exp(-t / 0.02)
        env = np.minimum(1.0, t / 0.004) * np.exp(-t / 0.3)
        x = (1.0 * rumble + 0.35 * body) * env + 0.25 * crack
        chans.append(fade(x, rate, 0.002, 0.08))
    m = max(np.max(np.abs(c)) for c in chans)
    return to_bytes([c * 0.9 / m for c in chans], rate)


SOUNDS = [("tiro", tiro), ("pedra_quebrando", pedra_quebrando), ("inicio_da_fase", inicio_da_fase),
          ("ganhando_vidas", ganhando_vidas), ("explosao", explosao)]
