"""Everything in Varleto that is not the hero: ships, rocks, fire, toys, Mars."""

import math
import random

import cairo
import numpy as np

from art_core import (OUTLINE, SKY, capsule_path, cel_box, cel_linear, cel_radial, ellipse_path,
                      limb, mix, paint_path, poly_path, rgb, rounded_rect_path, smooth_path,
                      blob_points, tones)
from art_hero import PALETTE, draw_bust, draw_head, draw_pole

METAL = ((240, 242, 248), (192, 198, 214), (112, 120, 146))
RED = ((255, 110, 96), (220, 44, 44), (142, 22, 36))
GLASS = ((120, 170, 230), (46, 78, 140), (20, 30, 70))

# ---------------------------------------------------------------- rockets


def flame(ctx, cx, top, length, width):
    """Exhaust flame hanging from (cx, top): red-orange outside, pale core."""
    layers = (((255, 120, 30), (228, 60, 20)), ((255, 190, 40), (255, 150, 30)), ((255, 246, 170), (255, 226, 90)))
    for i, (c0, c1) in enumerate(layers):
        k = 1.0 - i * 0.3
        w, L = width * k, length * (1.0 - i * 0.22)
        ctx.move_to(cx - w, top)
        ctx.curve_to(cx - w, top + L * 0.45, cx - w * 0.25, top + L * 0.8, cx, top + L)
        ctx.curve_to(cx + w * 0.25, top + L * 0.8, cx + w, top + L * 0.45, cx + w, top)
        ctx.close_path()
        g = cairo.LinearGradient(0, top, 0, top + L)
        g.add_color_stop_rgba(0, *rgb(c0))
        g.add_color_stop_rgba(1, *rgb(c1))
        ctx.set_source(g)
        ctx.fill()


def small_ship(ctx, cx=29.5, y0=0.0, s=1.0, with_flame=False, lw=1.2, hero=True):
    """The small rocket, nose up, with the hero in its round cockpit window."""
    def P(x, y):
        return (cx + x * s, y0 + y * s)

    if with_flame:
        flame(ctx, cx, y0 + 66.0 * s, 12.6 * s, 7.6 * s)
    # nozzle
    poly_path(ctx, [P(-7, 60), P(7, 60), P(9, 68), P(-9, 68)])
    paint_path(ctx, cel_box(ctx, ((150, 154, 170), (96, 100, 118), (56, 58, 74))), lw)
    # side fins
    for sgn in (-1, 1):
        pts = [P(sgn * 9, 40), P(sgn * 22, 53), P(sgn * 26, 67), P(sgn * 19, 66), P(sgn * 11, 60)]
        smooth_path(ctx, pts, tension=0.25)
        paint_path(ctx, cel_box(ctx, RED), lw)
    # body
    def body():
        ctx.move_to(*P(0, 3))
        ctx.curve_to(*P(9, 8), *P(14, 22), *P(14, 36))
        ctx.curve_to(*P(14, 48), *P(12, 56), *P(10.5, 62))
        ctx.line_to(*P(-10.5, 62))
        ctx.curve_to(*P(-12, 56), *P(-14, 48), *P(-14, 36))
        ctx.curve_to(*P(-14, 22), *P(-9, 8), *P(0, 3))
        ctx.close_path()

    body()
    x0, _ = P(-14, 0)
    x1, _ = P(14, 0)
    paint_path(ctx, cel_linear(x0, 0, x1, 0, METAL, cuts=(0.26, 0.7)), lw)
    # red nose cone and a red band
    ctx.save()
    body()
    ctx.clip()
    ctx.move_to(*P(-20, 13.5))
    ctx.curve_to(*P(-5, 16.5), *P(5, 16.5), *P(20, 13.5))
    ctx.line_to(*P(20, -5))
    ctx.line_to(*P(-20, -5))
    ctx.close_path()
    paint_path(ctx, cel_linear(x0, 0, x1, 0, RED, cuts=(0.3, 0.7)), lw)
    ctx.rectangle(*P(-20, 50), 40 * s, 4 * s)
    paint_path(ctx, cel_linear(x0, 0, x1, 0, RED, cuts=(0.3, 0.7)), lw)
    ctx.restore()
    # centre fin, seen edge on
    capsule_path(ctx, P(0, 52), P(0, 66), 2.2 * s, 2.6 * s)
    paint_path(ctx, cel_box(ctx, RED), lw)
    # cockpit
    wx, wy = P(0, 29)
    r = 9.6 * s
    ctx.new_sub_path()
    ctx.arc(wx, wy, r + 1.6 * s, 0, 2 * math.pi)
    paint_path(ctx, cel_radial(wx, wy, r + 1.6 * s, METAL), lw)
    ctx.new_sub_path()
    ctx.arc(wx, wy, r, 0, 2 * math.pi)
    paint_path(ctx, cel_radial(wx, wy, r, GLASS, cuts=(0.3, 0.85)), lw)
    if hero:
        ctx.save()
        ctx.new_sub_path()
        ctx.arc(wx, wy, r - 0.5, 0, 2 * math.pi)
        ctx.clip()
        draw_bust(ctx, wx, wy + 0.2 * s, 6.2 * s, 0.0, lw=max(0.8, 0.8 * s), shoulders=1.15)
        ctx.restore()
    # glint on the glass
    ctx.set_source_rgba(1, 1, 1, 0.55)
    ctx.set_line_width(1.3 * s)
    ctx.arc(wx, wy, r - 2.2 * s, math.radians(200), math.radians(245))
    ctx.stroke()


def small_ship_picture(with_flame):
    from art_core import new, resolve
    surf, ctx = new(59, 79)
    small_ship(ctx, with_flame=with_flame)
    return resolve(surf)


def large_ship(ctx, with_hero, lw=1.6):
    """The large ship of the landing: a fat rocket with a glass dome and three legs."""
    cx = 59.0
    # landing legs (behind the body), pads on the bottom row
    for sgn in (-1, 1):
        limb(ctx, (cx + sgn * 20, 92), (cx + sgn * 44, 128), 2.6, METAL, 2.2, lw)
        capsule_path(ctx, (cx + sgn * 38, 132), (cx + sgn * 50, 132), 2.6)
        paint_path(ctx, cel_box(ctx, METAL), lw)
    limb(ctx, (cx, 110), (cx, 128), 3.0, METAL, 2.6, lw)
    capsule_path(ctx, (cx - 6, 132), (cx + 6, 132), 2.6)
    paint_path(ctx, cel_box(ctx, METAL), lw)
    # nozzle
    poly_path(ctx, [(cx - 13, 108), (cx + 13, 108), (cx + 17, 120), (cx - 17, 120)])
    paint_path(ctx, cel_box(ctx, ((150, 154, 170), (96, 100, 118), (56, 58, 74))), lw)
    # fins
    for sgn in (-1, 1):
        pts = [(cx + sgn * 22, 62), (cx + sgn * 42, 84), (cx + sgn * 47, 112), (cx + sgn * 36, 110),
               (cx + sgn * 22, 102)]
        smooth_path(ctx, pts, tension=0.25)
        paint_path(ctx, cel_box(ctx, RED), lw)

    def body():
        ctx.move_to(cx, 10)
        ctx.curve_to(cx + 16, 16, cx + 27, 38, cx + 27, 62)
        ctx.curve_to(cx + 27, 82, cx + 24, 98, cx + 21, 110)
        ctx.line_to(cx - 21, 110)
        ctx.curve_to(cx - 24, 98, cx - 27, 82, cx - 27, 62)
        ctx.curve_to(cx - 27, 38, cx - 16, 16, cx, 10)
        ctx.close_path()

    body()
    paint_path(ctx, cel_linear(cx - 27, 0, cx + 27, 0, METAL, cuts=(0.25, 0.7)), lw)
    ctx.save()
    body()
    ctx.clip()
    for y in (86, 96):
        ctx.rectangle(cx - 40, y, 80, 5)
        paint_path(ctx, cel_linear(cx - 27, 0, cx + 27, 0, RED, cuts=(0.3, 0.7)), lw)
    # rivets
    ctx.set_source_rgba(*rgb(METAL[2]))
    for i in range(-3, 4):
        ctx.arc(cx + i * 6.5, 78, 0.9, 0, 2 * math.pi)
        ctx.fill()
    ctx.restore()
    # nose tip
    ctx.move_to(cx, 2)
    ctx.curve_to(cx + 5, 5, cx + 7, 10, cx + 7, 14)
    ctx.line_to(cx - 7, 14)
    ctx.curve_to(cx - 7, 10, cx - 5, 5, cx, 2)
    ctx.close_path()
    paint_path(ctx, cel_box(ctx, RED), lw)
    # the glass dome
    dx, dy, r = cx, 50, 19.5
    ctx.new_sub_path()
    ctx.arc(dx, dy, r + 2.5, 0, 2 * math.pi)
    paint_path(ctx, cel_radial(dx, dy, r + 2.5, METAL), lw)
    ctx.new_sub_path()
    ctx.arc(dx, dy, r, 0, 2 * math.pi)
    paint_path(ctx, cel_radial(dx, dy, r, GLASS, cuts=(0.3, 0.85)), lw)
    ctx.save()
    ctx.new_sub_path()
    ctx.arc(dx, dy, r - 0.6, 0, 2 * math.pi)
    ctx.clip()
    if with_hero:
        draw_bust(ctx, dx, dy - 1.0, 11.5, 0.0, lw=1.2, shoulders=1.1)
    else:
        # the empty seat
        rounded_rect_path(ctx, dx - 11, dy - 6, 22, 30, 6)
        paint_path(ctx, cel_box(ctx, ((90, 100, 130), (60, 66, 96), (36, 40, 64))), 1.2)
    ctx.restore()
    ctx.set_source_rgba(1, 1, 1, 0.55)
    ctx.set_line_width(2.2)
    ctx.arc(dx, dy, r - 4, math.radians(195), math.radians(250))
    ctx.stroke()
    ctx.set_source_rgba(1, 1, 1, 0.35)
    ctx.set_line_width(1.4)
    ctx.arc(dx, dy, r - 4, math.radians(262), math.radians(275))
    ctx.stroke()


# ---------------------------------------------------------------- flag


def flag(ctx, lw=1.3):
    """The flag he plants on Mars: a blue cloth with his own grinning face."""
    draw_pole(ctx, 4.5, 5, 119.5, lw)

    def edge_y(x, base):
        return base + 2.6 * math.sin((x - 7) / 67 * 2.2 * math.pi) * (x - 7) / 67

    def cloth():
        xs = [7 + i * 67 / 24 for i in range(25)]
        ctx.move_to(7, 8)
        for x in xs:
            ctx.line_to(x, edge_y(x, 8))
        for x in reversed(xs):
            ctx.line_to(x, edge_y(x, 58))
        ctx.close_path()

    cloth()
    ctx.set_source_rgba(*rgb((60, 150, 240)))
    ctx.fill_preserve()
    ctx.save()
    ctx.clip()
    # folds: light and shaded vertical bands that follow the wave
    for i in range(24):
        x = 7 + i * 67 / 24
        t = math.cos((x - 7) / 67 * 2.2 * math.pi)
        col = (120, 196, 255) if t > 0.45 else ((32, 96, 184) if t < -0.45 else (60, 150, 240))
        ctx.rectangle(x, 0, 67 / 24 + 0.6, 70)
        ctx.set_source_rgba(*rgb(col))
        ctx.fill()
    ctx.restore()
    cloth()
    ctx.set_source_rgba(*rgb(OUTLINE))
    ctx.set_line_width(lw)
    ctx.stroke()
    # yellow stars at the corners, his head in the middle
    for (sx, sy) in ((15, 17), (15, 49), (66, 17), (66, 49)):
        star(ctx, sx, sy + edge_y(sx, 0), 3.6, (255, 220, 60), lw * 0.8)
    draw_head(ctx, 40.5, 34 + edge_y(40, 0), 13.0, 0.0, lw=1.1)


def star(ctx, x, y, r, col, lw=1.0):
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.45
        pts.append((x + rr * math.cos(a), y + rr * math.sin(a)))
    poly_path(ctx, pts)
    paint_path(ctx, col, lw)


# ---------------------------------------------------------------- meteors

ROCK = ((176, 168, 158), (122, 116, 112), (70, 66, 72))


def meteor(ctx, w, h, seed, n_craters):
    """A grey space rock: a lumpy, slightly angular outline, craters and grit."""
    rnd = random.Random(seed)
    cx, cy = w / 2, h / 2
    pts = blob_points(cx, cy, w / 2 - 1.8, h / 2 - 1.8, rnd, n=18, rough=0.1, harmonics=5)
    # knock a few corners in and out so the outline is not a smooth egg
    pts = [(cx + (x - cx) * f, cy + (y - cy) * f)
           for (x, y), f in zip(pts, [rnd.uniform(0.9, 1.04) for _ in pts])]
    pts = [(min(max(x, 1.3), w - 1.3), min(max(y, 1.3), h - 1.3)) for x, y in pts]
    r = max(w, h) / 2

    def shape():
        smooth_path(ctx, pts, tension=0.2)

    shape()
    ctx.set_source(cel_radial(cx, cy, r * 0.92, ROCK, cuts=(0.34, 0.76), soft=0.06))
    ctx.fill()
    ctx.save()
    shape()
    ctx.clip()
    # grit: dark and light specks
    for _ in range(int(w * h / 6)):
        x, y = rnd.uniform(0, w), rnd.uniform(0, h)
        c = ROCK[2] if rnd.random() < 0.55 else ROCK[0]
        ctx.set_source_rgba(*rgb(c, 0.45))
        ctx.arc(x, y, rnd.uniform(0.4, 0.9), 0, 2 * math.pi)
        ctx.fill()
    # craters: a hollow with its shadow on the upper-left wall and a lit rim
    placed = []
    for i in range(n_craters):
        for _ in range(40):
            rr = rnd.uniform(0.06, 0.11) * min(w, h) * (1.6 if i == 0 else 1.0) + 0.6
            x = rnd.uniform(cx - w * 0.34, cx + w * 0.34)
            y = rnd.uniform(cy - h * 0.32, cy + h * 0.32)
            inside = ((x - cx) / (w / 2 - rr)) ** 2 + ((y - cy) / (h / 2 - rr)) ** 2 < 0.62
            apart = all(math.hypot(x - px, y - py) > rr + pr + 1.0 for px, py, pr in placed)
            if inside and apart:
                break
        placed.append((x, y, rr))
        ellipse_path(ctx, x, y, rr, rr * 0.86)
        ctx.set_source_rgba(*rgb(mix(ROCK[2], (20, 16, 24), 0.2)))
        ctx.fill()
        ellipse_path(ctx, x + rr * 0.28, y + rr * 0.26, rr * 0.72, rr * 0.6)
        ctx.set_source_rgba(*rgb(mix(ROCK[1], ROCK[2], 0.45)))
        ctx.fill()
        ctx.set_source_rgba(*rgb(ROCK[0]))
        ctx.set_line_width(max(0.9, rr * 0.16))
        ctx.save()
        ctx.translate(x, y)
        ctx.scale(rr * 1.08, rr * 0.94)
        ctx.arc(0, 0, 1, math.radians(-15), math.radians(105))
        ctx.restore()
        ctx.stroke()
    ctx.restore()
    shape()
    ctx.set_source_rgba(*rgb(OUTLINE))
    ctx.set_line_width(1.3)
    ctx.stroke()


# ---------------------------------------------------------------- explosions

FIRE_OUT = (226, 62, 22)
FIRE_MID = (255, 156, 28)
FIRE_IN = (255, 232, 110)
FIRE_CORE = (255, 250, 200)


def blobs(ctx, items, col):
    for x, y, r in items:
        ctx.new_sub_path()
        ctx.arc(x, y, r, 0, 2 * math.pi)
    ctx.set_source_rgba(*rgb(col))
    ctx.fill()


def tongue(ctx, bx, by, tx, ty, w):
    ctx.move_to(bx - w, by)
    ctx.curve_to(bx - w, by - (by - ty) * 0.5, tx - w * 0.3, ty + (by - ty) * 0.25, tx, ty)
    ctx.curve_to(tx + w * 0.3, ty + (by - ty) * 0.25, bx + w, by - (by - ty) * 0.5, bx + w, by)
    ctx.arc(bx, by, w, 0, math.pi)
    ctx.close_path()


def explosion(ctx, frame):
    rnd = random.Random(100 + frame)
    if frame == 0:  # a yellow flame bursting upward
        tips = [(11, 1.5, 5.5), (4, 7, 3.6), (18, 6, 3.6), (7.5, 3.5, 3.8), (15, 3, 4.0)]
        for k, col in ((1.0, FIRE_OUT), (0.72, FIRE_MID), (0.46, FIRE_IN)):
            for tx, ty, w in tips:
                tongue(ctx, 11, 22, 11 + (tx - 11) * (0.6 + 0.4 * k), 22 - (22 - ty) * k, w * k)
                ctx.set_source_rgba(*rgb(col))
                ctx.fill()
            blobs(ctx, [(11, 22, 6.2 * k)], col)
        blobs(ctx, [(11, 21, 2.5)], FIRE_CORE)
        # sparks
        for x, y in ((2.5, 16), (19.5, 15), (5, 26), (17, 26.5)):
            blobs(ctx, [(x, y, 1.1)], FIRE_MID)
    elif frame == 1:  # a yellow and orange fireball
        ring = [(12 + 8 * math.cos(a), 12.5 + 8 * math.sin(a), rnd.uniform(3.5, 4.5))
                for a in [i * math.pi / 4 for i in range(8)]]
        blobs(ctx, ring + [(12, 12.5, 9)], FIRE_OUT)
        blobs(ctx, [(x * 0.8 + 12 * 0.2, y * 0.8 + 12.5 * 0.2, r * 0.8) for x, y, r in ring] + [(12, 12.5, 7.8)], FIRE_MID)
        blobs(ctx, [(11, 11.5, 5.6), (14, 13.5, 4.0), (9.5, 14, 3.5)], FIRE_IN)
        blobs(ctx, [(10.5, 11, 2.6)], FIRE_CORE)
    elif frame == 2:  # a dark red fireball with black smoke
        smoke = [(6, 8, 5.2), (12.5, 5.5, 5.5), (19, 8, 5.0), (9, 3.8, 3.2), (16, 3.8, 3.4)]
        blobs(ctx, [(x, y, r + 0.1) for x, y, r in smoke], (40, 34, 38))
        blobs(ctx, [(x - 0.8, y - 0.8, r * 0.6) for x, y, r in smoke], (72, 64, 66))
        ball = [(12.5, 19, 8.5), (6, 21, 4.5), (19, 21, 4.5), (12.5, 26, 4.5), (8, 15, 4), (17, 15, 4)]
        blobs(ctx, ball, (150, 32, 22))
        blobs(ctx, [(12, 19.5, 6.0), (16, 22, 3)], (196, 58, 26))
        blobs(ctx, [(11.5, 19, 3.0)], (238, 128, 34))
        blobs(ctx, [(11, 18.5, 1.3)], (255, 210, 90))
    else:  # brown smoke with falling debris
        cloud = [(7, 9, 6.0), (14, 6, 6.5), (20, 10, 5.5), (11, 14, 5.5), (18, 15, 4.5), (5, 15, 3.8)]
        blobs(ctx, cloud, (104, 76, 54))
        blobs(ctx, [(x - 1.2, y - 1.4, r * 0.62) for x, y, r in cloud], (146, 112, 80))
        blobs(ctx, [(x - 2, y - 2.2, r * 0.25) for x, y, r in cloud[:3]], (176, 140, 104))
        for x, y, r in ((5, 23, 1.3), (10, 27, 1.1), (15, 24.5, 1.4), (21, 26, 1.1), (8, 30.5, 1.0),
                        (18, 30, 1.1), (13, 21.5, 0.9), (23, 21, 0.9)):
            ctx.rectangle(x - r, y - r, 2 * r, 2 * r)
            ctx.set_source_rgba(*rgb((58, 44, 40)))
            ctx.fill()


# ---------------------------------------------------------------- bonus objects


def shade_over(ctx, cx, cy, r):
    """Soft round shading laid over a flat-coloured object (light upper left)."""
    g = cairo.RadialGradient(cx - r * 0.35, cy - r * 0.4, 0, cx - r * 0.35, cy - r * 0.4, r * 1.45)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.45)
    g.add_color_stop_rgba(0.25, 1, 1, 1, 0.0)
    g.add_color_stop_rgba(0.62, 0, 0, 0, 0.0)
    g.add_color_stop_rgba(1.0, 0.05, 0, 0.12, 0.55)
    ctx.set_source(g)
    ctx.paint()


def ball(ctx, lw=1.3):
    """A beach ball: red, white, blue and yellow segments."""
    cx, cy, r = 16, 15.5, 14.2
    ctx.save()
    ctx.new_sub_path()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.clip()
    ctx.set_source_rgba(*rgb((244, 242, 236)))
    ctx.paint()
    for dx, w, col in ((-11.5, 6.5, (228, 40, 40)), (11.5, 6.5, (40, 96, 226)), (0, 3.6, (252, 204, 34))):
        ellipse_path(ctx, cx + dx, cy, w, r + 3, 0.0)
        ctx.set_source_rgba(*rgb(col))
        ctx.fill()
    ctx.new_sub_path()
    ctx.arc(cx, cy - r + 1.5, 3.0, 0, 2 * math.pi)
    ctx.set_source_rgba(*rgb((252, 204, 34)))
    ctx.fill()
    shade_over(ctx, cx, cy, r)
    ctx.restore()
    ctx.new_sub_path()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source_rgba(*rgb(OUTLINE))
    ctx.set_line_width(lw)
    ctx.stroke()
    ctx.new_sub_path()
    ellipse_path(ctx, cx - 6, cy - 7, 2.6, 1.6, -0.6)
    ctx.set_source_rgba(1, 1, 1, 0.8)
    ctx.fill()


def scooter(ctx, lw=1.3):
    """A kick scooter seen from the side, handlebar up, facing right."""
    teal = tones((34, 186, 196))
    # stem and handlebar
    limb(ctx, (30.5, 32), (27, 6), 1.9, METAL, 1.7, lw)
    limb(ctx, (21, 5), (33.5, 5), 1.9, METAL, None, lw)
    for x0, x1 in ((19.5, 23.5), (31.5, 35.5)):
        capsule_path(ctx, (x0, 5), (x1, 5), 2.4)
        paint_path(ctx, (40, 40, 48), lw)
    # fork guard and deck
    capsule_path(ctx, (27, 27.5), (32, 27.5), 2.4)
    paint_path(ctx, cel_box(ctx, teal), lw)
    poly_path(ctx, [(3, 31), (5, 28.5), (28, 28.5), (30, 31), (28, 33.5), (5, 33.5)])
    paint_path(ctx, cel_box(ctx, teal), lw)
    # rear brake
    capsule_path(ctx, (2, 30.5), (6.5, 30.5), 1.6)
    paint_path(ctx, (60, 60, 70), lw)
    # wheels
    for x in (7.5, 31):
        ctx.new_sub_path()
        ctx.arc(x, 35, 4.4, 0, 2 * math.pi)
        paint_path(ctx, cel_radial(x, 35, 4.4, ((96, 96, 110), (46, 46, 56), (22, 20, 28))), lw)
        ctx.new_sub_path()
        ctx.arc(x, 35, 1.7, 0, 2 * math.pi)
        paint_path(ctx, cel_radial(x, 35, 1.7, METAL), 0.8)


def spinning_top(ctx, lw=1.3):
    """A red and white spinning top: handle on top, tip below."""
    cx = 23.5
    # handle
    capsule_path(ctx, (cx, 2.5), (cx, 9), 2.3)
    paint_path(ctx, cel_box(ctx, ((220, 200, 160), (176, 136, 84), (116, 80, 44))), lw)
    # tip
    poly_path(ctx, [(cx - 5, 27), (cx + 5, 27), (cx + 0.8, 33.5), (cx - 0.8, 33.5)])
    paint_path(ctx, cel_box(ctx, METAL), lw)

    def body():
        ctx.move_to(cx - 21.5, 18)
        ctx.curve_to(cx - 21.5, 11, cx - 10, 8, cx, 8)
        ctx.curve_to(cx + 10, 8, cx + 21.5, 11, cx + 21.5, 18)
        ctx.curve_to(cx + 21.5, 23, cx + 10, 29, cx, 29)
        ctx.curve_to(cx - 10, 29, cx - 21.5, 23, cx - 21.5, 18)
        ctx.close_path()

    body()
    ctx.set_source_rgba(*rgb((244, 242, 238)))
    ctx.fill()
    ctx.save()
    body()
    ctx.clip()
    # stripes like meridians of the spinning body
    n = 10
    for i in range(n):
        if i % 2:
            continue
        a0, a1 = -math.pi / 2 + i * math.pi / n, -math.pi / 2 + (i + 1) * math.pi / n
        x0, x1 = cx + 21.5 * math.sin(a0), cx + 21.5 * math.sin(a1)
        ctx.move_to(cx + (x0 - cx) * 0.2, 8)
        ctx.curve_to(x0, 12, x0, 24, cx + (x0 - cx) * 0.25, 29)
        ctx.line_to(cx + (x1 - cx) * 0.25, 29)
        ctx.curve_to(x1, 24, x1, 12, cx + (x1 - cx) * 0.2, 8)
        ctx.close_path()
        ctx.set_source_rgba(*rgb((222, 34, 40)))
        ctx.fill()
    # a rim band round the widest part
    ctx.rectangle(0, 16.5, 47, 3)
    ctx.set_source_rgba(*rgb((252, 204, 34)))
    ctx.fill()
    g = cel_linear(cx - 18, 10, cx + 18, 28, ((255, 255, 255), (128, 128, 128), (0, 0, 20)), cuts=(0.25, 0.7))
    ctx.set_source(g)
    ctx.paint_with_alpha(0.32)
    ctx.restore()
    body()
    ctx.set_source_rgba(*rgb(OUTLINE))
    ctx.set_line_width(lw)
    ctx.stroke()


def barrel(ctx, lw=1.3):
    """A wooden barrel with iron hoops, standing upright."""
    wood = ((214, 150, 84), (168, 104, 52), (108, 62, 30))
    L, R_, T, B = 4.0, 28.0, 4.0, 46.5

    def side(y):  # half width at height y: bulging in the middle
        t = (y - (T + B) / 2) / ((B - T) / 2)
        return 12.0 + 3.2 * (1 - t * t)

    def body():
        ys = [T + i * (B - T) / 16 for i in range(17)]
        ctx.move_to(16 - side(T), T)
        for y in ys:
            ctx.line_to(16 - side(y), y)
        for y in reversed(ys):
            ctx.line_to(16 + side(y), y)
        ctx.close_path()

    body()
    ctx.set_source(cel_linear(1, 0, 31, 0, wood, cuts=(0.3, 0.72)))
    ctx.fill()
    ctx.save()
    body()
    ctx.clip()
    # staves
    ctx.set_source_rgba(*rgb(wood[2]))
    ctx.set_line_width(0.9)
    for k in (-0.62, -0.22, 0.2, 0.6):
        ctx.move_to(16 + k * side(T), T)
        ctx.curve_to(16 + k * side(16), 16, 16 + k * side(34), 34, 16 + k * side(B), B)
        ctx.stroke()
    # iron hoops, curved as they go round
    for y in (10.5, 22.0, 31.5, 42.0):
        ctx.move_to(0, y - 1.6)
        ctx.curve_to(10, y + 0.2, 22, y + 0.2, 32, y - 1.6)
        ctx.line_to(32, y + 1.4)
        ctx.curve_to(22, y + 3.2, 10, y + 3.2, 0, y + 1.4)
        ctx.close_path()
        paint_path(ctx, cel_linear(1, 0, 31, 0, ((170, 172, 186), (104, 106, 122), (52, 52, 66)), cuts=(0.3, 0.7)), 0.9)
    ctx.restore()
    body()
    ctx.set_source_rgba(*rgb(OUTLINE))
    ctx.set_line_width(lw)
    ctx.stroke()
    # the lid
    ellipse_path(ctx, 16, T + 0.5, side(T) - 0.5, 2.6)
    paint_path(ctx, cel_box(ctx, ((190, 130, 70), (140, 86, 42), (96, 56, 28))), lw)


def cap(ctx, lw=1.3):
    """A baseball cap, red like his sneakers, with a yellow star, seen from the side."""
    red = PALETTE["shoe"]
    # the visor, reaching out to the right
    ctx.move_to(19, 21)
    ctx.curve_to(25, 19.5, 31, 21, 34, 25.5)
    ctx.curve_to(30, 27.5, 24, 27.5, 18, 26.5)
    ctx.close_path()
    paint_path(ctx, cel_box(ctx, ((196, 44, 44), (146, 24, 34), (96, 14, 28))), lw)
    # the crown: a low dome
    ctx.move_to(1.5, 26.5)
    ctx.curve_to(1, 14, 7, 8, 13.5, 8)
    ctx.curve_to(20.5, 8, 25, 14, 25, 25)
    ctx.curve_to(17, 27.8, 9, 28, 1.5, 26.5)
    ctx.close_path()
    paint_path(ctx, cel_radial(12, 16, 13, red), lw)
    # panel seams, the button and the band
    ctx.set_source_rgba(*rgb(red[2]))
    ctx.set_line_width(1.0)
    ctx.move_to(13.5, 8.5)
    ctx.curve_to(10, 13, 9.5, 20, 10.5, 27)
    ctx.stroke()
    ctx.new_sub_path()
    ctx.arc(13.5, 7.5, 1.8, 0, 2 * math.pi)
    paint_path(ctx, red[1], 1.0)
    capsule_path(ctx, (1.8, 25.5), (24.5, 24.6), 1.4)
    paint_path(ctx, red[2], 0.8)
    star(ctx, 18.2, 17.5, 4.4, (255, 214, 50), 0.9)


# ---------------------------------------------------------------- shots


def shot_pixels():
    """The shot: a dark red dot with one bright red pixel, 5 x 5."""
    W = (255, 255, 255)
    d, m, b = (120, 18, 18), (176, 24, 24), (255, 40, 40)
    rows = [[W, d, d, d, W],
            [d, m, m, m, d],
            [d, m, b, m, d],
            [d, m, m, m, d],
            [W, d, d, d, W]]
    return np.array(rows, np.uint8)


def spark_pixels():
    """The shot's last tick: a few light grey specks flying apart."""
    W = (255, 255, 255)
    g1, g2 = (214, 214, 220), (160, 160, 170)
    rows = [[g1, W, W, W, g2],
            [W, W, g2, W, W],
            [W, g1, W, W, W],
            [W, W, W, g1, W],
            [g2, W, W, W, g1]]
    return np.array(rows, np.uint8)


# ---------------------------------------------------------------- pixel-built pictures


def _value_noise(h, w, cells_y, cells_x, rnd, wrap_x=True, wrap_y=False):
    """Smooth value noise on a lattice; periodic across the picture when wrapped."""
    gy, gx = cells_y + 1, cells_x + 1
    grid = rnd.rand(gy, gx)
    if wrap_x:
        grid[:, -1] = grid[:, 0]
    if wrap_y:
        grid[-1, :] = grid[0, :]
    ys = (np.arange(h) + 0.5) / h * cells_y
    xs = (np.arange(w) + 0.5) / w * cells_x
    y0 = np.floor(ys).astype(int)
    x0 = np.floor(xs).astype(int)
    fy = ys - y0
    fx = xs - x0
    fy = fy * fy * (3 - 2 * fy)
    fx = fx * fx * (3 - 2 * fx)
    a = grid[y0][:, x0]
    b = grid[y0][:, x0 + 1]
    c = grid[y0 + 1][:, x0]
    d = grid[y0 + 1][:, x0 + 1]
    top = a + (b - a) * fx[None, :]
    bot = c + (d - c) * fx[None, :]
    return top + (bot - top) * fy[:, None]


def _periodic_waves(n, rs, terms=16, max_k=4):
    """Smooth noise made of a few waves that repeat exactly across an n x n tile."""
    y, x = np.mgrid[0:n, 0:n].astype(np.float64)
    acc = np.zeros((n, n))
    for _ in range(terms):
        kx, ky = rs.randint(-max_k, max_k + 1), rs.randint(-max_k, max_k + 1)
        if kx == 0 and ky == 0:
            ky = 1
        acc += rs.uniform(0.3, 1.0) / math.hypot(kx, ky) * np.cos(2 * math.pi * (kx * x + ky * y) / n + rs.uniform(0, 2 * math.pi))
    acc -= acc.min()
    return acc / acc.max()


def space_tile():
    """Near-black space with a faint coloured shimmer; seamless when tiled."""
    rs = np.random.RandomState(7)
    n1, n2, n3 = (_periodic_waves(50, rs) for _ in range(3))
    grain = rs.rand(50, 50)
    r = 5.5 + 4.0 * n1 + 1.0 * n3 + 1.2 * grain
    g = 6.0 + 2.0 * n2 + 1.5 * n3 + 1.2 * grain
    b = 12.0 + 5.0 * n2 + 2.0 * n1 + 1.5 * grain
    out = np.stack([r, g, b], axis=-1)
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def _finish(col, cover, outline_w=None):
    """Premultiplied picture from straight colour and coverage, resolved on the sky."""
    a = np.clip(cover, 0, 1)
    out = col * a[..., None] + (1 - a[..., None]) * np.array(SKY, np.float64)
    out = np.clip(np.rint(out), 0, 255).astype(np.uint8)
    out[a < 0.5] = 255
    pure = (a >= 0.5) & np.all(out == 255, axis=-1)
    out[pure] = 250
    return out


def mars():
    """The planet Mars: a red-brown globe lit from the upper left, with craters."""
    W, H, SS = 221, 225, 3
    cx, cy, rx, ry = 110.5, 112.5, 109.3, 111.3
    rs = np.random.RandomState(11)
    n_big = _value_noise(H * SS, W * SS, 6, 6, rs, False, False)
    n_mid = _value_noise(H * SS, W * SS, 16, 16, rs, False, False)
    n_fine = _value_noise(H * SS, W * SS, 48, 48, rs, False, False)
    ys = (np.arange(H * SS) + 0.5) / SS
    xs = (np.arange(W * SS) + 0.5) / SS
    X, Y = np.meshgrid(xs, ys)
    u, v = (X - cx) / rx, (Y - cy) / ry
    d2 = u * u + v * v
    inside = d2 < 1.0
    z = np.sqrt(np.clip(1 - d2, 0, 1))
    light = np.array([-0.68, -0.62, 0.42])
    light /= np.linalg.norm(light)
    lam = np.clip(u * light[0] + v * light[1] + z * light[2], 0, 1)
    # surface colour: rusty plains and darker highlands
    t = np.clip(0.55 * n_big + 0.3 * n_mid + 0.15 * n_fine, 0, 1)
    c_light = np.array([236, 134, 86], np.float64)
    c_base = np.array([194, 86, 52], np.float64)
    c_dark = np.array([120, 50, 36], np.float64)
    base = np.where((t > 0.56)[..., None], c_dark * 0.5 + c_base * 0.5, c_base)
    base = np.where((t < 0.36)[..., None], c_light * 0.45 + c_base * 0.55, base)
    col = base * (1.0 + 0.12 * (n_fine[..., None] - 0.5))
    # craters
    crs = random.Random(5)
    for _ in range(16):
        ccx, ccy = crs.uniform(-0.7, 0.7), crs.uniform(-0.7, 0.7)
        if ccx * ccx + ccy * ccy > 0.6:
            continue
        rr = crs.uniform(0.04, 0.12)
        du, dv = (u - ccx) / rr, (v - ccy) / rr
        dd = np.sqrt(du * du + dv * dv)
        hollow = dd < 1.0
        # inside the crater: shadow on the upper-left wall, light on the lower right
        facing = (du * 0.6 + dv * 0.7)
        col = np.where((hollow & (facing < -0.15))[..., None], col * 0.62, col)
        col = np.where((hollow & (facing >= -0.15))[..., None], col * 0.86, col)
        rim = (dd >= 1.0) & (dd < 1.25) & (facing > 0.2)
        col = np.where(rim[..., None], np.minimum(col * 1.18, 255), col)
    # polar cap
    cap = (v < -0.86 + 0.04 * np.sin(u * 9)) & inside
    col = np.where(cap[..., None], np.array([244, 226, 214], np.float64), col)
    # cel-like lighting: three steps, with a soft seam
    def step(x, at, width=0.07):
        return np.clip((x - at + width) / (2 * width), 0, 1)

    shade = 0.5 + 0.42 * step(lam, 0.3, 0.1) + 0.2 * step(lam, 0.7, 0.06) + 0.14 * step(lam, 0.93, 0.03)
    shade = shade * (0.82 + 0.18 * lam)
    col = col * shade[..., None]
    # dark outline at the limb
    dist_edge = (1 - np.sqrt(d2)) * min(rx, ry)
    col = np.where((dist_edge < 1.5)[..., None], np.array(OUTLINE, np.float64), col)
    col = np.clip(col, 0, 250)
    cover = inside.astype(np.float64)
    colp = col * cover[..., None]
    colp = colp.reshape(H, SS, W, SS, 3).mean(axis=(1, 3))
    cover = cover.reshape(H, SS, W, SS).mean(axis=(1, 3))
    straight = colp / np.maximum(cover, 1e-6)[..., None]
    return _finish(straight, cover)


def mars_ground():
    """A tile of pink-red rocky ground; its left and right edges meet seamlessly."""
    W, H, SS = 142, 129, 3
    rs = np.random.RandomState(23)
    ys = (np.arange(H * SS) + 0.5) / SS
    xs = (np.arange(W * SS) + 0.5) / SS
    X, Y = np.meshgrid(xs, ys)
    k = 2 * math.pi / W
    top = (7.0 + 2.2 * np.sin(k * 2 * xs + 0.7) + 1.4 * np.sin(k * 5 * xs + 2.1)
           + 0.7 * np.sin(k * 11 * xs + 0.4))
    n1 = _value_noise(H * SS, W * SS, 8, 12, rs, True, False)
    n2 = _value_noise(H * SS, W * SS, 24, 36, rs, True, False)
    c_light = np.array([232, 136, 122], np.float64)
    c_base = np.array([204, 100, 88], np.float64)
    c_dark = np.array([150, 64, 62], np.float64)
    t = 0.6 * n1 + 0.4 * n2
    col = np.where((t > 0.6)[..., None], c_dark * 0.4 + c_base * 0.6, c_base)
    col = np.where((t < 0.38)[..., None], c_light * 0.5 + c_base * 0.5, col)
    # ground further away (nearer the horizon) is a touch paler
    depth = np.clip((Y - top[None, :]) / (H - 8), 0, 1)
    col = col * (1.04 - 0.1 * depth[..., None])
    # rocks and pebbles, wrapped round the tile's sides
    prs = random.Random(29)
    for _ in range(34):
        px, py = prs.uniform(0, W), prs.uniform(16, H - 3)
        rr = prs.uniform(1.6, 5.0) * (0.6 + 0.6 * (py / H))
        ar = prs.uniform(0.55, 0.8)
        for off in (-W, 0, W):
            du, dv = (X - px - off) / rr, (Y - py) / (rr * ar)
            dd = du * du + dv * dv
            shadow = ((X - px - off - rr * 0.35) / rr) ** 2 + ((Y - py - rr * 0.3) / (rr * ar)) ** 2 < 1.0
            col = np.where((shadow & (dd >= 1.0))[..., None], col * 0.72, col)
            rock = dd < 1.0
            lit = (du * -0.6 + dv * -0.8) > 0.25
            rc = np.where(lit[..., None], c_light * 1.02, c_base * 0.86)
            col = np.where(rock[..., None], rc, col)
            rim = (dd >= 0.78) & (dd < 1.0) & ~lit
            col = np.where(rim[..., None], c_dark * 0.7, col)
    # craterlets
    for _ in range(5):
        px, py = prs.uniform(0, W), prs.uniform(30, H - 12)
        rr = prs.uniform(5, 10)
        for off in (-W, 0, W):
            du, dv = (X - px - off) / rr, (Y - py) / (rr * 0.42)
            dd = np.sqrt(du * du + dv * dv)
            hollow = dd < 1.0
            col = np.where((hollow & (dv < 0.15))[..., None], col * 0.74, col)
            col = np.where((hollow & (dv >= 0.15))[..., None], col * 0.9, col)
            rim = (dd >= 1.0) & (dd < 1.3) & (dv > 0.2)
            col = np.where(rim[..., None], np.minimum(col * 1.15, 250), col)
    # the horizon: a lit crest with a dark outline above it
    below = Y - top[None, :]
    col = np.where(((below >= 0) & (below < 3.0))[..., None], c_light * 1.05, col)
    col = np.where((below < 1.3)[..., None], np.array(OUTLINE, np.float64), col)
    col = np.clip(col, 0, 250)
    cover = (below >= 0).astype(np.float64)
    colp = (col * cover[..., None]).reshape(H, SS, W, SS, 3).mean(axis=(1, 3))
    cover = cover.reshape(H, SS, W, SS).mean(axis=(1, 3))
    straight = colp / np.maximum(cover, 1e-6)[..., None]
    return _finish(straight, cover)
