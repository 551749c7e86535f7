#!/usr/bin/python3
"""Checks every file of Varleto's assets/ against the game's picture and sound lists.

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

# (folder, file, width, height, opaque)
PICTURES = [
    ("icones", "logo", 442, 408, False), ("icones", "nave01", 59, 79, False),
    ("icones", "nave02", 59, 79, False), ("icones", "vidas", 54, 65, False),
    ("icones", "espaco", 50, 50, True), ("icones", "marte", 221, 225, False),
    ("icones", "chao_de_marte", 142, 129, False), ("icones", "nave03", 118, 136, False),
    ("icones", "nave04", 118, 136, False), ("icones", "bandeira", 76, 121, False),
    ("efeitos", "efeito01_bala", 5, 5, False), ("efeitos", "efeito02_estilhaco", 5, 5, False),
    ("efeitos", "efeito03_meteoro", 63, 43, False), ("efeitos", "efeito04_meteoro", 34, 32, False),
    ("efeitos", "efeito05_meteoro", 18, 18, False), ("efeitos", "efeito06_explosao", 22, 29, False),
    ("efeitos", "efeito07_explosao", 24, 25, False), ("efeitos", "efeito08_explosao", 25, 31, False),
    ("efeitos", "efeito09_explosao", 26, 32, False), ("efeitos", "efeito10_bola", 32, 31, False),
    ("efeitos", "efeito11_patinete", 38, 40, False), ("efeitos", "efeito12_disco", 47, 35, False),
    ("efeitos", "efeito13_barril", 32, 50, False), ("efeitos", "efeito14_chapeu", 35, 33, False),
    ("efeitos", "efeito16_cabeca", 23, 26, False), ("efeitos", "efeito17_braco", 14, 37, False),
    ("efeitos", "efeito18_perna", 17, 43, False),
] + [("varleto", "varleto%02d" % (i + 1), w, 168, False)
     for i, w in enumerate((45, 98, 99, 59, 74, 68, 72, 72, 72))]

# (file, channels, rate, seconds)
SOUNDS = [("tiro", 1, 11025, 0.16), ("pedra_quebrando", 2, 22050, 0.34),
          ("inicio_da_fase", 2, 22050, 0.99), ("ganhando_vidas", 2, 22050, 0.93),
          ("explosao", 2, 22050, 0.83)]

ICON_SIZES = (32, 64, 128, 256)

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


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_assets.py ASSETS_DIR (the folder holding icones/, efeitos/, "
                         "varleto/, sons/ and icons/)\n")
        return 2
    root = argv[1]
    if not os.path.isdir(root):
        sys.stderr.write("check_assets: %s is not a folder; pass the assets/ folder of the repository\n" % root)
        return 2
    errs = []
    for item in PICTURES:
        errs += check_picture(root, *item)
    levels = {}
    for item in SOUNDS:
        errs += check_sound(root, *item)
    try:
        for name, *_ in SOUNDS:
            with wave.open(os.path.join(root, "sons", name + ".wav"), "rb") as w:
                d = np.frombuffer(w.readframes(w.getnframes()), np.uint8).astype(int) - 128
                levels[name] = np.max(np.abs(d))
        if levels["tiro"] > levels["explosao"]:
            errs.append("%s: the shot is louder than the explosion; lower it"
                        % os.path.join(root, "sons", "tiro.wav"))
    except (OSError, wave.Error, EOFError):
        pass
    for size in ICON_SIZES:
        errs += check_icon(root, size)
    for e in errs:
        sys.stderr.write("check_assets: " + e + "\n")
    if errs:
        return 1
    print("check_assets: %d pictures, %d sounds and %d icons are as the game needs them"
          % (len(PICTURES), len(SOUNDS), len(ICON_SIZES)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
