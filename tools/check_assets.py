#!/usr/bin/python3
"""Checks every file of Varleto's assets/ against the game's picture and sound lists
(assets/manifest.txt: sizes, formats, and each file's recorded content hash).

    /usr/bin/python3 tools/check_assets.py assets/

Pictures: the right size, 24-bit RGB, white as the see-through colour of every
sprite (each sprite has some), no pale fringe (no light pixel right next to a
see-through one), and no pure white in the opaque space tile. Sounds: 8-bit
PCM with the right channels and rate, the right length within 10 percent, and
starting and ending on the midpoint so they do not click. Desktop icons: square
RGBA PNGs of the listed sizes.
"""

import os
import sys
import wave

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402

from art_core import read_png  # noqa: E402

import asset_manifest  # noqa: E402

# Every list comes from assets/manifest.txt (or the one in the folder checked).


def lists(items):
    """(pictures, sounds, icon sizes) as the checks below take them."""
    pictures = [(os.path.dirname(i.file), i.stem) + i.picture_size() + (i.kind == "tile",)
                for i in items if i.kind in ("sprite", "tile")]
    sounds = [(i.stem,) + i.wave_format() for i in items if i.kind == "wave"]
    icons = tuple(i.picture_size()[0] for i in items if i.kind == "icon")
    return pictures, sounds, icons



# A pixel next to a see-through one may not be lighter than this on every channel.
FRINGE_LIMIT = 235


def check_picture(root, folder, name, w, h, is_opaque):
    path = os.path.join(root, folder, name + ".png")
    if not os.path.exists(path):
        return ["%s: missing; run tools/gen_assets.py" % path]
    try:
        info, px = read_png(path)
    except Exception as e:  # noqa: BLE001
        return ["%s: cannot be read as PNG (%s); regenerate it with tools/gen_assets.py" % (path, e)]
    pw, ph, depth, ctype = info[0], info[1], info[2], info[3]
    errs = []
    if (pw, ph) != (w, h):
        errs.append("%s: is %dx%d, the game needs %dx%d" % (path, pw, ph, w, h))
    if depth != 8 or ctype != 2:
        errs.append("%s: is not 24-bit RGB (bit depth %d, colour type %d)" % (path, depth, ctype))
    if errs or px is None:
        return errs
    white = np.all(px == 255, axis=-1)
    if is_opaque:
        if white.any():
            y, x = np.argwhere(white)[0]
            errs.append("%s: the opaque tile has a pure white pixel at (%d, %d); it would show as a hole"
                        % (path, x, y))
        return errs
    if not white.any():
        errs.append("%s: has no white (see-through) pixel; a sprite must be keyed on white" % path)
    if white.all():
        errs.append("%s: is all white, so nothing of it would be drawn" % path)
    light = np.all(px > FRINGE_LIMIT, axis=-1) & ~white
    near_white = np.zeros_like(white)
    near_white[1:, :] |= white[:-1, :]
    near_white[:-1, :] |= white[1:, :]
    near_white[:, 1:] |= white[:, :-1]
    near_white[:, :-1] |= white[:, 1:]
    fringe = light & near_white
    if fringe.any():
        y, x = np.argwhere(fringe)[0]
        errs.append("%s: pale fringe pixel %s at (%d, %d) next to the see-through white; "
                    "edges must be blended against the dark sky" % (path, tuple(px[y, x]), x, y))
    return errs


def check_sound(root, name, channels, rate, seconds):
    path = os.path.join(root, "sons", name + ".wav")
    if not os.path.exists(path):
        return ["%s: missing; run tools/gen_assets.py" % path]
    try:
        with wave.open(path, "rb") as w:
            ch, width, fr, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
            data = np.frombuffer(w.readframes(n), np.uint8)
    except Exception as e:  # noqa: BLE001
        return ["%s: cannot be read as a WAV file (%s); regenerate it" % (path, e)]
    errs = []
    if ch != channels:
        errs.append("%s: has %d channels, the game needs %d" % (path, ch, channels))
    if width != 1:
        errs.append("%s: has %d-byte samples, the game needs 8-bit unsigned PCM" % (path, width))
    if fr != rate:
        errs.append("%s: plays at %d Hz, the game needs %d Hz" % (path, fr, rate))
    if fr and abs(n / fr - seconds) > 0.1 * seconds:
        errs.append("%s: lasts %.3f s, the game needs about %.2f s" % (path, n / fr, seconds))
    if not errs and len(data):
        frames = data.reshape(-1, ch).astype(int)
        if np.any(np.abs(frames[0] - 128) > 2) or np.any(np.abs(frames[-1] - 128) > 2):
            errs.append("%s: does not start and end at the midpoint 128, so it would click" % path)
        if np.max(np.abs(frames - 128)) < 8:
            errs.append("%s: is nearly silent" % path)
    return errs


def check_icon(root, size):
    path = os.path.join(root, "icons", "varleto-%d.png" % size)
    if not os.path.exists(path):
        return ["%s: missing; run tools/gen_assets.py" % path]
    info, _ = read_png(path)
    if (info[0], info[1]) != (size, size) or info[3] not in (2, 6):
        return ["%s: is not a %dx%d RGB or RGBA PNG" % (path, size, size)]
    return []


def check_contents(root, items):
    """Each file's length and SHA-256 as the manifest records them: a picture
    swapped for another of the same size is found here."""
    errs = []
    for i in items:
        if i.kind == "none":
            continue
        path = os.path.join(root, i.file)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue  # reported as missing by its own check
        if len(data) != i.bytes or asset_manifest.digest(data) != i.sha256:
            errs.append("%s: its contents are not those assets/manifest.txt records for %s %d (%s); "
                        "regenerate it with tools/gen_assets.py" % (path, i.list, i.index, i.name))
    return errs


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_assets.py ASSETS_DIR (the folder holding icones/, efeitos/, "
                         "varleto/, sons/ and icons/)\n")
        return 2
    root = argv[1]
    if not os.path.isdir(root):
        sys.stderr.write("check_assets: %s is not a folder; pass the assets/ folder of the repository\n" % root)
        return 2
    manifest = os.path.join(root, "manifest.txt")
    try:
        items = asset_manifest.read(manifest if os.path.exists(manifest) else None)
    except (OSError, ValueError) as e:
        sys.stderr.write("check_assets: cannot read the manifest: %s\n" % e)
        return 1
    pictures, sounds, icon_sizes = lists(items)
    errs = check_contents(root, items)
    for item in pictures:
        errs += check_picture(root, *item)
    levels = {}
    for item in sounds:
        errs += check_sound(root, *item)
    try:
        for name, *_ in sounds:
            with wave.open(os.path.join(root, "sons", name + ".wav"), "rb") as w:
                d = np.frombuffer(w.readframes(w.getnframes()), np.uint8).astype(int) - 128
                levels[name] = np.max(np.abs(d))
        if levels["tiro"] > levels["explosao"]:
            errs.append("%s: the shot is louder than the explosion; lower it"
                        % os.path.join(root, "sons", "tiro.wav"))
    except (OSError, wave.Error, EOFError):
        pass
    for size in icon_sizes:
        errs += check_icon(root, size)
    for e in errs:
        sys.stderr.write("check_assets: " + e + "\n")
    if errs:
        return 1
    print("check_assets: %d pictures, %d sounds and %d icons are as the game needs them"
          % (len(pictures), len(sounds), len(icon_sizes)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
