"""The title picture: the hero's rocket climbing past Mars above the word VARLETO.

The letters are our own shapes: each is a few thick strokes along a centre
line, drawn in layers (dark outline, blue extrusion to the lower right, red
fringe to the upper left, green face on top).
"""

import math

import cairo

from art_core import OUTLINE, cel_linear, cel_radial, ellipse_path, rgb
from art_things import flame, small_ship

LW, LH, STROKE = 56.0, 118.0, 18.5


def letter_strokes(ch):
    """Centre lines of one letter in a LW x LH box: a list of polylines and arcs."""
    t = STROKE / 2
    L, R, M, T, B = t, LW - t, LW / 2, t, LH - t
    if ch == "V":
        return [[(L, T), (M, B), (R, T)]]
    if ch == "A":
        return [[(L - 2, B), (M, T), (R + 2, B)], [(L + 6, B - 30), (R - 6, B - 30)]]
    if ch == "R":
        mid = T + 46
        return [[(L, B), (L, T), (R - 22, T)], ("arc", R - 22, (T + mid) / 2, (mid - T) / 2, -90, 90),
                [(R - 22, mid), (L, mid)], [(M - 2, mid), (R, B)]]
    if ch == "L":
        return [[(L, T), (L, B), (R + 2, B)]]
    if ch == "E":
        return [[(R + 2, T), (L, T), (L, B), (R + 2, B)], [(L, (T + B) / 2), (R - 6, (T + B) / 2)]]
    if ch == "T":
        return [[(L - 4, T), (R + 4, T)], [(M, T), (M, B)]]
    if ch == "O":
        return [("ellipse", M, LH / 2, M - t, LH / 2 - t)]
    raise ValueError(ch)


def stroke_letters(ctx, word, x0, y0, gap, dx, dy):
    for i, ch in enumerate(word):
        ox = x0 + i * (LW + gap) + dx
        for s in letter_strokes(ch):
            if isinstance(s, tuple) and s[0] == "arc":
                _, cx, cy, r, a0, a1 = s
                ctx.new_sub_path()
                ctx.arc(ox + cx, y0 + dy + cy, r, math.radians(a0), math.radians(a1))
            elif isinstance(s, tuple) and s[0] == "ellipse":
                _, cx, cy, rx, ry = s
                ellipse_path(ctx, ox + cx, y0 + dy + cy, rx, ry)
            else:
                ctx.move_to(ox + s[0][0], y0 + dy + s[0][1])
                for p in s[1:]:
                    ctx.line_to(ox + p[0], y0 + dy + p[1])


def word(ctx, text, x0, y0, gap=6.0):
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)

    def layer(dx, dy, width, source):
        stroke_letters(ctx, text, x0, y0, gap, dx, dy)
        ctx.set_source(source) if not isinstance(source, tuple) else ctx.set_source_rgba(*rgb(source))
        ctx.set_line_width(width)
        ctx.stroke()

    depth = 7
    # outlines of the whole stack
    for k in range(depth + 1):
        layer(k, k, STROKE + 5, OUTLINE)
    layer(-4, -4, STROKE + 5, OUTLINE)
    # blue extrusion, darker as it goes back
    for k in range(depth, 0, -1):
        c = (int(30 + 40 * (1 - k / depth)), int(60 + 60 * (1 - k / depth)), int(170 + 70 * (1 - k / depth)))
        layer(k, k, STROKE, c)
    # red fringe
    layer(-4, -4, STROKE, (236, 44, 48))
    layer(-3, -3, STROKE * 0.5, (255, 110, 100))
    # the green face
    layer(0, 0, STROKE + 2.4, OUTLINE)
    g = cel_linear(0, y0, 0, y0 + LH, ((150, 255, 120), (56, 214, 60), (22, 150, 48)), cuts=(0.3, 0.7))
    layer(0, 0, STROKE, g)
    # a shine along the upper left of every stroke, well inside the face
    layer(-STROKE * 0.27, -STROKE * 0.27, STROKE * 0.15, (206, 255, 188))


def logo(ctx, W=442, H=408):
    from art_things import star
    # Mars in the upper right, and a ring of small stars
    mx, my, mr = 334, 112, 70
    ctx.new_sub_path()
    ctx.arc(mx, my, mr, 0, 2 * math.pi)
    ctx.set_source(cel_radial(mx, my, mr, ((238, 140, 90), (196, 88, 54), (118, 48, 36)), cuts=(0.42, 0.86)))
    ctx.fill_preserve()
    ctx.set_source_rgba(*rgb(OUTLINE))
    ctx.set_line_width(2.2)
    ctx.stroke()
    for x, y, r in ((mx - 28, my + 18, 11), (mx + 22, my - 26, 8), (mx + 30, my + 30, 6), (mx - 8, my - 40, 5)):
        ellipse_path(ctx, x, y, r, r * 0.8)
        ctx.set_source_rgba(*rgb((150, 62, 40)))
        ctx.fill()
    for x, y, r in ((60, 40, 6), (230, 28, 4.5), (410, 230, 5), (30, 200, 4), (200, 232, 3.5), (420, 20, 3.5)):
        star(ctx, x, y, r, (255, 236, 120), 1.2)
    # the rocket, tilted as it climbs, with a long flame
    ctx.save()
    ctx.translate(168, 118)
    ctx.rotate(math.radians(32))
    ctx.scale(2.3, 2.3)
    ctx.translate(-29.5, -40)
    flame(ctx, 29.5, 66.0, 34, 8.5)
    small_ship(ctx, with_flame=False, lw=0.9)
    ctx.restore()
    # the word
    gap = 1.5
    total = 7 * LW + 6 * gap
    word(ctx, "VARLETO", (W - total) / 2 - 2, 266, gap)
