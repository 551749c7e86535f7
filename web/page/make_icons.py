#!/usr/bin/python3
"""Draws the page's icons (the web app manifest's) into a folder, with the
asset generator's own desktop icon (tools/gen_assets.py):

    /usr/bin/python3 web/page/make_icons.py OUT_DIR

icon-32.png (the tab's), icon-192.png and icon-512.png are the desktop
icon drawn at those sizes;
icon-maskable-512.png is the same head on a full square of deep space, the
head inside the middle 80 %, so that any mask the system lays over it (a
circle, a squircle) keeps the whole head. Needs python3-cairo and
python3-numpy, like the asset generator.
"""

import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
sys.path.insert(0, TOOLS)

import gen_assets  # noqa: E402
from art_core import new, png_bytes, rgba_array, rgb  # noqa: E402
import art_hero as hero  # noqa: E402
import cairo  # noqa: E402


def maskable_icon(size):
    """The head on deep space filling the whole square; its safe zone is the
    circle of 40 % of the size around the middle."""
    surf, ctx = new(size, size)
    s = size / 64.0
    g = cairo.RadialGradient(26 * s, 22 * s, 2 * s, 32 * s, 32 * s, 46 * s)
    g.add_color_stop_rgba(0, *rgb((40, 44, 96)))
    g.add_color_stop_rgba(1, *rgb((8, 9, 24)))
    ctx.rectangle(0, 0, size, size)
    ctx.set_source(g)
    ctx.fill()
    gen_assets.icon_stars(ctx, s, ((14, 15, 1.0), (49, 13, 1.2), (47, 27, 0.7), (16, 40, 0.8),
                                   (51, 45, 0.9)))
    hero.draw_bust(ctx, 32 * s, 31.5 * s, 15.0 * s, 0.0, lw=max(1.0, 1.0 * s), shoulders=1.25)
    return rgba_array(surf)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("make_icons: usage: make_icons.py OUT_DIR\n")
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    icons = {
        "icon-32.png": gen_assets.desktop_icon(32),
        "icon-192.png": gen_assets.desktop_icon(192),
        "icon-512.png": gen_assets.desktop_icon(512),
        "icon-maskable-512.png": maskable_icon(512),
    }
    for name, arr in icons.items():
        path = os.path.join(out, name)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(png_bytes(arr))
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
