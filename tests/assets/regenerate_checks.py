#!/usr/bin/python3
"""The generator's check (gen_assets.py --check) on copies of assets/. With
the libraries the manifest names (files made here), one level of one pixel
is a change of the generator; with others (the committed files, their
manifest naming other libraries), a shade on a few pixels (what another
cairo does to an edge) passes, and a changed drawing, sound or manifest row
does not.

    regenerate_checks.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import wave

SRC = sys.argv[1]
sys.path.insert(0, os.path.join(SRC, "tools"))
from art_core import png_bytes, read_png  # noqa: E402


def other_libraries(root):
    path = os.path.join(root, "manifest.txt")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = [l for l in text.splitlines(True) if not l.startswith("# Made with ")]
    with open(path, "w", encoding="utf-8") as f:
        f.write("# Made with cairo 0.1.0, pycairo 0.1.0, numpy 0.1.0, Python 2.7.\n" + "".join(lines))


def shade(rel, share, by):
    """Moves the red of the first SHARE of the picture's pixels (at least one)
    BY levels towards the middle."""
    def change(root):
        path = os.path.join(root, rel)
        _, px = read_png(path)
        px = px.astype(int)
        flat = px.reshape(-1, px.shape[-1])
        count = max(1, int(share * len(flat)))
        red = flat[:count, 0]
        flat[:count, 0] = red + by * (red < 128) - by * (red >= 128)
        with open(path, "wb") as f:
            f.write(png_bytes(flat.reshape(px.shape)))
    return change


def shifted(rel):
    """Moves a stretch of the wave's samples by 30 levels."""
    def change(root):
        path = os.path.join(root, rel)
        with wave.open(path, "rb") as w:
            params, data = w.getparams(), bytearray(w.readframes(w.getnframes()))
        for i in range(len(data) // 3, len(data) // 2):
            data[i] = (data[i] + 30) % 256
        with wave.open(path, "wb") as w:
            w.setparams(params)
            w.writeframes(bytes(data))
    return change


def renamed(root):
    path = os.path.join(root, "manifest.txt")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(" Logo\n", " Logotipo\n", 1))


# (what, other libraries, changes, passes, words of the message)
CASES = [
    ("the assets as made here", False, [], True, ""),
    ("one level of one pixel, same libraries", False, [shade("icones/logo.png", 0, 1)], False,
     "icones/logo.png differs from what the generator makes; run"),
    ("the assets as committed, other libraries", True, [], True, "comparing within"),
    ("a shade on 0.5% of a picture, other libraries", True, [shade("icones/logo.png", 0.005, 5)],
     True, "comparing within"),
    ("a shade on 5% of a picture, other libraries", True, [shade("icones/logo.png", 0.05, 3)],
     False, "icones/logo.png differs from what the generator makes by more than another library"),
    ("a pixel 40 levels off, other libraries", True, [shade("efeitos/efeito10_bola.png", 0, 40)],
     False, "efeito10_bola.png differs from what the generator makes by more than"),
    ("a sound changed, other libraries", True, [shifted("sons/tiro.wav")], False,
     "sons/tiro.wav differs from what the generator makes by more than"),
    ("a manifest row changed, other libraries", True, [renamed], False,
     "manifest.txt differs from what the generator makes by more than"),
]

failed = 0
with tempfile.TemporaryDirectory() as work:
    for what, other, changes, passes, words in CASES:
        copy = os.path.join(work, "assets")
        shutil.rmtree(copy, ignore_errors=True)
        if other:
            # The committed files, said to be made with other libraries.
            shutil.copytree(os.path.join(SRC, "assets"), copy)
            other_libraries(copy)
        else:
            # Files made here: the libraries the manifest names are these,
            # whichever made the committed ones.
            subprocess.run([sys.executable, os.path.join(SRC, "tools", "gen_assets.py"),
                            "--out", copy], check=True, capture_output=True)
        for change in changes:
            change(copy)
        run = subprocess.run([sys.executable, os.path.join(SRC, "tools", "gen_assets.py"),
                              "--out", os.path.join(work, "made"), "--check", copy],
                             capture_output=True, text=True)
        if (run.returncode == 0) != passes or words not in run.stderr:
            print("FAIL: %s: exit %d, expected %s with %r; said: %s"
                  % (what, run.returncode, "a pass" if passes else "a failure", words,
                     run.stderr.strip()), file=sys.stderr)
            failed += 1
if failed:
    sys.exit(1)
print("PASS: %d cases of the generator's check" % len(CASES))
