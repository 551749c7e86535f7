#!/usr/bin/python3
"""Writes every picture and sound of Varleto into assets/, deterministically.

    /usr/bin/python3 tools/gen_assets.py                 # assets/ and docs/art.png
    /usr/bin/python3 tools/gen_assets.py --out DIR       # another folder
    /usr/bin/python3 tools/gen_assets.py --out DIR --check assets
                                                         # regenerate, then compare

Everything is drawn here from shapes, gradients, seeded noise and synthesis;
the same code always gives the same bytes with the same libraries. Needs
pycairo and numpy (Debian's python3-cairo and python3-numpy).

The manifest names the libraries the files were made with ("# Made with").
--check compares byte for byte where they are the libraries here; with
others (another Debian release's cairo draws an edge a shade differently)
it tells the generator's changes from theirs: every picture and sound has
its size, format and length, no channel of a pixel and no sample is off by
more than CLOSE_MAX, at most CLOSE_SHARE of a file's pixels or samples are
off by more than CLOSE_NOISE, and the manifest is the same but for the
lengths and hashes. The committed files stay what they are either way.
"""

import argparse
import io
import math
import os
import sys
import tempfile
import wave

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

try:
    import cairo  # noqa: F401
    import numpy as np
except ImportError as e:  # pragma: no cover
    sys.stderr.write("gen_assets: cannot import %s; install python3-cairo and python3-numpy "
                     "and run with /usr/bin/python3\n" % e.name)
    sys.exit(2)

import art_hero as hero  # noqa: E402
import asset_manifest  # noqa: E402
import art_logo  # noqa: E402
import art_sound  # noqa: E402
import art_things as things  # noqa: E402
from art_core import new, opaque, png_bytes, read_png, resolve, rgba_array, rounded_rect_path, rgb, SKY  # noqa: E402

ROOT = os.path.dirname(HERE)

# What another release of cairo, pycairo or numpy may change (see --check):
# Debian 13's against Debian 12's changes at most 7 levels of a channel, in
# at most 0.22% of a picture's pixels by more than 2.
CLOSE_MAX = 16
CLOSE_NOISE = 2
CLOSE_SHARE = 0.01


def libraries():
    """The libraries the files' bytes depend on, with their versions."""
    return "cairo %s, pycairo %s, numpy %s, Python %d.%d" % (
        cairo.cairo_version_string(), cairo.version, np.__version__, *sys.version_info[:2])


def samples(rel, data):
    """A picture's pixels or a wave's samples as integers, with what must be
    equal besides them (format and size), or None for other files."""
    if rel.endswith(".png"):
        with tempfile.NamedTemporaryFile(suffix=".png") as f:
            f.write(data)
            f.flush()
            info, px = read_png(f.name)
        return info, None if px is None else px.astype(np.int32)
    if rel.endswith(".wav"):
        with wave.open(io.BytesIO(data), "rb") as w:
            params = (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
            return params, np.frombuffer(w.readframes(w.getnframes()), np.uint8).astype(np.int32)
    return None


def manifest_rows(data):
    """The manifest's rows without their lengths and hashes."""
    rows = []
    for line in data.decode("utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split(None, 7)
        rows.append(words[:5] + words[7:])
    return rows


def rendering_difference(rel, committed, made):
    """Why MADE is more than another library's rendering of COMMITTED, or
    None where it is within the tolerance above."""
    if rel == "manifest.txt":
        return None if manifest_rows(committed) == manifest_rows(made) else "its rows differ"
    a, b = samples(rel, committed), samples(rel, made)
    if a is None:
        return "its bytes differ"
    if a[0] != b[0] or a[1] is None or b[1] is None or a[1].shape != b[1].shape:
        return "its size or format differs"
    off = np.abs(a[1] - b[1])
    if off.max() > CLOSE_MAX:
        return "a value is off by %d, more than %d" % (off.max(), CLOSE_MAX)
    if rel.endswith(".png"):
        off = off.reshape(off.shape[0], -1, a[0][3] == 6 and 4 or 3).max(axis=-1)
    share = float(np.mean(off > CLOSE_NOISE))
    if share > CLOSE_SHARE:
        return "%.2f%% of it is off by more than %d, more than %.0f%%" % (
            100 * share, CLOSE_NOISE, 100 * CLOSE_SHARE)
    return None


def drawn(w, h, fn):
    surf, ctx = new(w, h)
    fn(ctx)
    return resolve(surf)


# ---------------------------------------------------------------- the catalogue


def pic_logo():
    return drawn(442, 408, art_logo.logo)


def pic_vidas():
    return drawn(54, 65, lambda c: hero.draw_bust(c, 27, 30.5, 21.5, 0.0, lw=1.5, shoulders=0.95))


def pic_space():
    return things.space_tile()


def pic_head_piece():
    return drawn(23, 26, lambda c: hero.draw_head(c, 11.5, 14.2, 9.6, 0.0, lw=1.0))


def pic_pose(i):
    return drawn(hero.POSE_WIDTHS[i], hero.POSE_HEIGHT, lambda c: hero.draw_pose(c, i))


# How each file is drawn, by its name. Which files there are, in which list,
# in what order and at what size, is assets/manifest.txt's to say; a drawing
# that comes out at another size than the manifest's is an error.
DRAWINGS = {
    "logo": pic_logo,
    "nave01": lambda: things.small_ship_picture(False),
    "nave02": lambda: things.small_ship_picture(True),
    "vidas": pic_vidas,
    "espaco": pic_space,
    "marte": things.mars,
    "chao_de_marte": things.mars_ground,
    "nave03": lambda: drawn(118, 136, lambda c: things.large_ship(c, False)),
    "nave04": lambda: drawn(118, 136, lambda c: things.large_ship(c, True)),
    "bandeira": lambda: drawn(76, 121, things.flag),
    "efeito01_bala": things.shot_pixels,
    "efeito02_estilhaco": things.spark_pixels,
    "efeito03_meteoro": lambda: drawn(63, 43, lambda c: things.meteor(c, 63, 43, 3, 5)),
    "efeito04_meteoro": lambda: drawn(34, 32, lambda c: things.meteor(c, 34, 32, 8, 3)),
    "efeito05_meteoro": lambda: drawn(18, 18, lambda c: things.meteor(c, 18, 18, 12, 2)),
    "efeito06_explosao": lambda: drawn(22, 29, lambda c: things.explosion(c, 0)),
    "efeito07_explosao": lambda: drawn(24, 25, lambda c: things.explosion(c, 1)),
    "efeito08_explosao": lambda: drawn(25, 31, lambda c: things.explosion(c, 2)),
    "efeito09_explosao": lambda: drawn(26, 32, lambda c: things.explosion(c, 3)),
    "efeito10_bola": lambda: drawn(32, 31, things.ball),
    "efeito11_patinete": lambda: drawn(38, 40, things.scooter),
    "efeito12_disco": lambda: drawn(47, 35, things.spinning_top),
    "efeito13_barril": lambda: drawn(32, 50, things.barrel),
    "efeito14_chapeu": lambda: drawn(35, 33, things.cap),
    "efeito16_cabeca": pic_head_piece,
    "efeito17_braco": lambda: drawn(14, 37, lambda c: hero.draw_arm_piece(c, 14, 37)),
    "efeito18_perna": lambda: drawn(17, 43, lambda c: hero.draw_leg_piece(c, 17, 43)),
}
DRAWINGS.update({"varleto%02d" % (i + 1): (lambda i=i: pic_pose(i))
                 for i in range(len(hero.POSE_WIDTHS))})
SOUNDS = dict(art_sound.SOUNDS)



def icon_stars(ctx, s, stars):
    """Pale stars (x, y, radius on a 64-unit square) scaled by s, behind an
    icon's head."""
    for x, y, r in stars:
        ctx.new_sub_path()
        ctx.arc(x * s, y * s, max(0.6, r * s), 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 0.85, 0.9)
        ctx.fill()


def desktop_icon(size):
    """The desktop icon: the hero's grinning head on a rounded square of deep space."""
    surf, ctx = new(size, size)
    s = size / 64.0
    rounded_rect_path(ctx, 1 * s, 1 * s, 62 * s, 62 * s, 13 * s)
    g = cairo.RadialGradient(22 * s, 18 * s, 2 * s, 32 * s, 32 * s, 48 * s)
    g.add_color_stop_rgba(0, *rgb((40, 44, 96)))
    g.add_color_stop_rgba(1, *rgb((8, 9, 24)))
    ctx.set_source(g)
    ctx.fill_preserve()
    ctx.set_source_rgba(*rgb((70, 200, 80)))
    ctx.set_line_width(2.2 * s)
    ctx.stroke()
    icon_stars(ctx, s, ((10, 12, 1.1), (53, 10, 1.4), (50, 26, 0.8), (12, 40, 0.9), (56, 46, 1.0)))
    ctx.save()
    rounded_rect_path(ctx, 2.2 * s, 2.2 * s, 59.6 * s, 59.6 * s, 12 * s)
    ctx.clip()
    hero.draw_bust(ctx, 32 * s, 31 * s, 19.0 * s, 0.0, lw=max(1.0, 1.3 * s), shoulders=1.25)
    ctx.restore()
    return rgba_array(surf)


# ---------------------------------------------------------------- the contact sheet


def contact_sheet(items, poses):
    """Every picture at 1:1 and at 3x on space, then the ending's poses in sequence.

    Pictures wider than 150 pixels are shown at 1:1 only. The pose strips put
    each pose where the ending draws it, x = heroix - offset, about a faint
    line at heroix, so a pose that would jump shows at once.
    """
    tile = things.space_tile()
    pad, label_h, W = 14, 15, 1400
    cells = []
    for idx, list_name, name, arr in items:
        h, w = arr.shape[:2]
        k = 3 if w <= 150 else 1
        cw = w if k == 1 else w + pad // 2 + w * k
        cells.append((idx, list_name, name, arr, k, cw, h * k))
    x, y, row_h, placed = pad, pad, 0, []
    for c in cells:
        cw, ch = max(c[5], 7 * (len(c[1]) + len(c[2]) + 4)), c[6] + label_h
        if x + cw + pad > W:
            x, y, row_h = pad, y + row_h + pad, 0
        placed.append((c, x, y))
        x += cw + pad
        row_h = max(row_h, ch)
    y += row_h + 2 * pad
    seq = [0, 1, 0, 2, 0, 1, 0, 2, 0, 3, 4, 5, 6, 7, 8, 7, 8]
    step = 80
    strip1_y = y + label_h
    strip2_y = strip1_y + 168 + pad + label_h
    H = strip2_y + 2 * 168 + pad
    sheet = np.tile(tile, (H // 50 + 1, W // 50 + 1, 1))[:H, :W].copy()

    def blit(arr, x0, y0, k=1):
        a = np.repeat(np.repeat(arr, k, 0), k, 1) if k > 1 else arr
        h, w = a.shape[:2]
        x1, y1 = min(W, x0 + w), min(H, y0 + h)
        a = a[:y1 - y0, :x1 - x0]
        reg = sheet[y0:y1, x0:x1]
        m = ~np.all(a == 255, axis=-1)
        reg[m] = a[m]

    labels = []
    for (idx, list_name, name, arr, k, cw, chh), x0, y0 in placed:
        if not np.all(arr == 255, axis=-1).any():  # the opaque tile: frame it so it shows
            h, w = arr.shape[:2]
            for kk, fx in ((1, x0), (k, x0 + w + pad // 2)):
                sheet[y0 + label_h - 1:y0 + label_h + h * kk + 1, fx - 1:fx + w * kk + 1] = (90, 110, 90)
        blit(arr, x0, y0 + label_h)
        if k > 1:
            blit(arr, x0 + arr.shape[1] + pad // 2, y0 + label_h, k)
        labels.append((x0, y0 + 11, "%s %d %s" % (list_name, idx, name)))
    # strip 1: the ending's sequence, each pose about its heroix line
    labels.append((pad, strip1_y - 4, "the ending: walk 0 1 0 2 ..., pole 3, bow 4, hips 5, look 6, dance 7 8 7 8 "
                   "(each drawn at x = heroix - offset; the faint line is heroix + 22)"))
    for n, i in enumerate(seq):
        hx = pad + 30 + n * step
        sheet[strip1_y:strip1_y + 168, hx + 22] = (40, 60, 40)
        blit(poses[i], hx - hero.POSE_OFFSETS[i], strip1_y)
    # strip 2: the nine poses at 2x, in order
    labels.append((pad, strip2_y - 4, "poses 0 to 8 at 2x"))
    x = pad
    for i in range(9):
        blit(poses[i], x, strip2_y, 2)
        labels.append((x, strip2_y + 12, str(i)))
        x += poses[i].shape[1] * 2 + 8
    # labels, drawn with cairo's own text onto the finished sheet
    data = np.zeros((H, W, 4), np.uint8)
    data[..., 0], data[..., 1], data[..., 2] = sheet[..., 2], sheet[..., 1], sheet[..., 0]
    surf = cairo.ImageSurface.create_for_data(memoryview(data), cairo.FORMAT_RGB24, W, H, W * 4)
    ctx = cairo.Context(surf)
    ctx.select_font_face("DejaVu Sans Mono", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(11)
    ctx.set_source_rgb(0.75, 0.92, 0.75)
    for lx, ly, text in labels:
        ctx.move_to(lx, ly)
        ctx.show_text(text)
    surf.flush()
    return np.stack([data[..., 2], data[..., 1], data[..., 0]], axis=-1)


# ---------------------------------------------------------------- main


def build():
    """All files as (relative path, bytes) in manifest order, the manifest
    itself last with every file's length and hash; also the pictures for the
    contact sheet."""
    items = asset_manifest.read()
    files, pictures, poses = [], [], []
    for item in items:
        if item.kind == "none":
            continue
        if item.kind == "wave":
            data = SOUNDS[item.stem]()
        elif item.kind == "icon":
            w, h = item.picture_size()
            arr = desktop_icon(w)
            data = png_bytes(arr)
        else:
            w, h = item.picture_size()
            arr = DRAWINGS[item.stem]()
            if arr.shape[:2] != (h, w):
                raise RuntimeError("%s came out %dx%d instead of the manifest's %dx%d"
                                   % (item.file, arr.shape[1], arr.shape[0], w, h))
            data = png_bytes(arr)
            pictures.append((item.index, item.list, item.stem, arr))
            if item.list == "varleto":
                poses.append(arr)
        if item.kind == "icon" and arr.shape[:2] != (h, w):
            raise RuntimeError("%s came out at another size than the manifest's" % item.file)
        item.bytes, item.sha256 = len(data), asset_manifest.digest(data)
        files.append((item.file, data))
    return files, items, pictures, poses


def main(argv=None):
    ap = argparse.ArgumentParser(description="Draw and synthesise every asset of Varleto.")
    ap.add_argument("--out", default=os.path.join(ROOT, "assets"), help="folder to write (default: assets/)")
    ap.add_argument("--sheet", default=None, help="also write the contact sheet to this PNG file")
    ap.add_argument("--check", default=None, metavar="DIR",
                    help="after writing, compare every file byte for byte with DIR and fail on a difference")
    args = ap.parse_args(argv)

    default_out = os.path.abspath(args.out) == os.path.abspath(os.path.join(ROOT, "assets"))
    sheet = args.sheet or (os.path.join(ROOT, "docs", "art.png") if default_out else None)

    files, items, pictures, poses = build()
    with tempfile.TemporaryDirectory() as tmp:
        asset_manifest.write(items, os.path.join(tmp, "manifest.txt"), libraries())
        with open(os.path.join(tmp, "manifest.txt"), "rb") as f:
            files.append(("manifest.txt", f.read()))
    for rel, data in files:
        path = os.path.join(args.out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    if sheet:
        os.makedirs(os.path.dirname(os.path.abspath(sheet)), exist_ok=True)
        with open(sheet, "wb") as f:
            f.write(png_bytes(contact_sheet(pictures, poses)))

    if args.check:
        committed_with = asset_manifest.made_with(os.path.join(args.check, "manifest.txt"))
        exact = committed_with == libraries()
        if not exact:
            sys.stderr.write("gen_assets: the assets were made with %s, this is %s: comparing "
                             "within another library's rendering (see tools/gen_assets.py)\n"
                             % (committed_with or "unnamed libraries", libraries()))
        for rel, data in files:
            path = os.path.join(args.check, rel)
            if not os.path.exists(path):
                sys.stderr.write("gen_assets: %s is missing; run tools/gen_assets.py and commit assets/\n" % path)
                return 1
            with open(path, "rb") as f:
                committed = f.read()
            if committed == data:
                continue
            if exact:
                sys.stderr.write("gen_assets: %s differs from what the generator makes; "
                                 "run tools/gen_assets.py and commit assets/\n" % path)
                return 1
            why = rendering_difference(rel, committed, data)
            if why:
                sys.stderr.write("gen_assets: %s differs from what the generator makes by more than "
                                 "another library's rendering would (%s); run tools/gen_assets.py "
                                 "and commit assets/\n" % (path, why))
                return 1
        expected = {rel for rel, _ in files}
        for dirpath, _, names in os.walk(args.check):
            for n in names:
                rel = os.path.relpath(os.path.join(dirpath, n), args.check).replace(os.sep, "/")
                if rel not in expected:
                    sys.stderr.write("gen_assets: %s is not made by the generator; remove it or add it "
                                     "to tools/gen_assets.py\n" % os.path.join(args.check, rel))
                    return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
