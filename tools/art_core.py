"""Drawing helpers shared by every picture of Varleto.

Pictures are drawn with cairo on a transparent canvas, anti-aliased, and then
resolved into the game's 24-bit form: white (255, 255, 255) is the colour the
game leaves undrawn, so every pixel of a sprite is either exactly white or an
opaque colour. An edge pixel covered less than half becomes white; the others
take their colour composited over the dark sky, so that no pale fringe shows
when the sprite is drawn over space.

PNG files are written here by hand (zlib + struct) so that no time stamp or
other metadata ever changes the bytes between two runs.
"""

import math
import struct
import zlib

import cairo
import numpy as np

# The sky the edges are blended against: the average tone of the space tile.
SKY = (8, 9, 17)
# One outline colour for the whole game: a very dark violet-brown.
OUTLINE = (26, 18, 30)
# Light comes from the upper left.
LIGHT = (-0.6, -0.8)


def rgb(col, a=1.0):
    """Cairo colour from a 0..255 triple."""
    return (col[0] / 255.0, col[1] / 255.0, col[2] / 255.0, a)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def tones(base, light=0.35, dark=0.35):
    """Three cel-shading tones (light, base, dark) from one base colour."""
    return (mix(base, (255, 255, 235), light), tuple(base), mix(base, (20, 10, 40), dark))


def new(w, h):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    return surf, ctx


def surface_rgba(surf):
    """The surface as a float array (h, w, 4) of premultiplied r, g, b, a in 0..1."""
    surf.flush()
    h, w, stride = surf.get_height(), surf.get_width(), surf.get_stride()
    raw = np.frombuffer(bytes(surf.get_data()), np.uint8).reshape(h, stride // 4, 4)[:, :w]
    # cairo keeps ARGB32 as native-endian words: B, G, R, A bytes on x86.
    b, g, r, a = (raw[..., i].astype(np.float64) / 255.0 for i in range(4))
    return np.stack([r, g, b, a], axis=-1)


def resolve(surf, sky=SKY, threshold=0.5, pinholes=12):
    """Turn an anti-aliased transparent drawing into a white-keyed RGB picture."""
    px = surface_rgba(surf)
    a = px[..., 3]
    out = px[..., :3] * 255.0 + (1.0 - a)[..., None] * np.array(sky, np.float64)
    out = np.clip(np.rint(out), 0, 255).astype(np.uint8)
    hole = a < threshold
    out[hole] = 255
    # Never leave an accidental pure white pixel inside a sprite.
    pure = (~hole) & np.all(out == 255, axis=-1)
    out[pure] = 250
    fill_pinholes(out, pinholes)
    return out


def fill_pinholes(out, largest):
    """Close see-through specks of up to `largest` pixels enclosed by the sprite.

    Two outlined parts that almost touch leave a pixel or two of white between
    them, which would flicker as a hole; real gaps (between an arm and the
    body, inside a letter) are bigger and stay.
    """
    white = np.all(out == 255, axis=-1)
    outside = np.zeros_like(white)
    outside[0, :], outside[-1, :], outside[:, 0], outside[:, -1] = (
        white[0, :], white[-1, :], white[:, 0], white[:, -1])
    while True:
        grown = outside.copy()
        grown[1:, :] |= outside[:-1, :]
        grown[:-1, :] |= outside[1:, :]
        grown[:, 1:] |= outside[:, :-1]
        grown[:, :-1] |= outside[:, 1:]
        grown &= white
        if (grown == outside).all():
            break
        outside = grown
    enclosed = white & ~outside
    seen = np.zeros_like(enclosed)
    h, w = enclosed.shape
    dark = np.array(OUTLINE, np.uint8)
    for y0, x0 in np.argwhere(enclosed):
        if seen[y0, x0]:
            continue
        comp, stack = [], [(y0, x0)]
        seen[y0, x0] = True
        while stack:
            y, x = stack.pop()
            comp.append((y, x))
            for yy, xx in ((y + 1, x), (y - 1, x), (y, x + 1), (y, x - 1)):
                if 0 <= yy < h and 0 <= xx < w and enclosed[yy, xx] and not seen[yy, xx]:
                    seen[yy, xx] = True
                    stack.append((yy, xx))
        if len(comp) <= largest:
            for y, x in comp:
                out[y, x] = dark


def opaque(surf):
    """An opaque picture (the space tile): no white, straight colour."""
    px = surface_rgba(surf)
    out = np.clip(np.rint(px[..., :3] * 255.0), 0, 255).astype(np.uint8)
    pure = np.all(out == 255, axis=-1)
    out[pure] = 250
    return out


def rgba_array(surf):
    """Straight (not premultiplied) RGBA bytes, for the desktop icons."""
    px = surface_rgba(surf)
    a = px[..., 3]
    safe = np.where(a > 0, a, 1.0)
    col = np.where(a[..., None] > 0, px[..., :3] / safe[..., None], 0.0)
    out = np.concatenate([col, a[..., None]], axis=-1)
    return np.clip(np.rint(out * 255.0), 0, 255).astype(np.uint8)


def png_bytes(arr):
    """PNG file bytes for an (h, w, 3) RGB or (h, w, 4) RGBA uint8 array."""
    arr = np.ascontiguousarray(arr, dtype=np.uint8)
    h, w, ch = arr.shape
    colour_type = {3: 2, 4: 6}[ch]
    rows = np.zeros((h, 1 + w * ch), np.uint8)
    rows[:, 1:] = arr.reshape(h, w * ch)
    raw = rows.tobytes()

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def read_png(path):
    """Read back a PNG written by png_bytes (8-bit RGB or RGBA, filter 0..4)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, info = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            info = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    w, h, depth, ctype, _, _, interlace = info
    if depth != 8 or ctype not in (2, 6) or interlace:
        return info, None
    ch = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * ch
    out = np.zeros((h, stride), np.int32)
    prev = np.zeros(stride, np.int32)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, np.int32)
        if ft == 0:
            out[y] = prev = line
            continue
        for x in range(stride):
            a = cur[x - ch] if x >= ch else 0
            b = prev[x]
            c = prev[x - ch] if x >= ch else 0
            if ft == 0:
                p = 0
            elif ft == 1:
                p = a
            elif ft == 2:
                p = b
            elif ft == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[x] = (line[x] + p) & 255
        out[y] = cur
        prev = cur
    return info, out.reshape(h, w, ch).astype(np.uint8)


def write_png(path, arr):
    with open(path, "wb") as f:
        f.write(png_bytes(arr))


# ---------------------------------------------------------------- shading


def _hard_stops(pat, cols, cuts, soft=0.03):
    """Add colour stops giving flat bands (cel shading) with a soft seam."""
    pat.add_color_stop_rgba(0.0, *rgb(cols[0]))
    for i, cut in enumerate(cuts):
        pat.add_color_stop_rgba(max(0.0, cut - soft), *rgb(cols[i]))
        pat.add_color_stop_rgba(min(1.0, cut + soft), *rgb(cols[i + 1]))
    pat.add_color_stop_rgba(1.0, *rgb(cols[-1]))
    return pat


def cel_linear(x0, y0, x1, y1, tns, cuts=(0.3, 0.72), soft=0.03):
    return _hard_stops(cairo.LinearGradient(x0, y0, x1, y1), tns, cuts, soft)


def cel_radial(cx, cy, r, tns, cuts=(0.38, 0.78), soft=0.03, focus=0.38):
    """Round cel shading: the light spot sits up and to the left of the centre."""
    fx, fy = cx + LIGHT[0] * r * focus, cy + LIGHT[1] * r * focus
    pat = cairo.RadialGradient(fx, fy, 0, fx, fy, r * (1.0 + focus))
    return _hard_stops(pat, tns, cuts, soft)


def cel_box(ctx, tns, cuts=(0.3, 0.72), soft=0.03):
    """Linear cel shading across the current path's box, light to the upper left."""
    x0, y0, x1, y1 = ctx.path_extents()
    return cel_linear(x0, y0, x1, y1, tns, cuts, soft)


def paint_path(ctx, fill, lw=1.2, outline=OUTLINE):
    """Fill the current path (a colour triple or a pattern) and outline it."""
    if isinstance(fill, tuple):
        ctx.set_source_rgba(*rgb(fill))
    else:
        ctx.set_source(fill)
    if lw > 0:
        ctx.fill_preserve()
        ctx.set_source_rgba(*rgb(outline))
        ctx.set_line_width(lw)
        ctx.stroke()
    else:
        ctx.fill()


# ---------------------------------------------------------------- shapes


def capsule_path(ctx, p, q, r1, r2=None):
    """A limb: two circles joined by their common tangents (tapered if r1 != r2)."""
    if r2 is None:
        r2 = r1
    dx, dy = q[0] - p[0], q[1] - p[1]
    d = math.hypot(dx, dy)
    if d < 1e-6 or d <= abs(r1 - r2):
        ctx.new_sub_path()
        ctx.arc(p[0], p[1], max(r1, r2), 0, 2 * math.pi)
        ctx.close_path()
        return
    a = math.atan2(dy, dx)
    th = math.acos((r1 - r2) / d)
    ctx.new_sub_path()
    ctx.arc(q[0], q[1], r2, a - th, a + th)
    ctx.arc(p[0], p[1], r1, a + th, a + 2 * math.pi - th)
    ctx.close_path()


def limb_shade(p, q, r, tns, cuts=(0.32, 0.74)):
    """A gradient across a limb, lit on the side that faces the light."""
    dx, dy = q[0] - p[0], q[1] - p[1]
    d = math.hypot(dx, dy) or 1.0
    nx, ny = -dy / d, dx / d
    if nx * LIGHT[0] + ny * LIGHT[1] < 0:
        nx, ny = -nx, -ny
    mx, my = (p[0] + q[0]) / 2, (p[1] + q[1]) / 2
    return cel_linear(mx + nx * r, my + ny * r, mx - nx * r, my - ny * r, tns, cuts)


def limb(ctx, p, q, r1, tns, r2=None, lw=1.2):
    capsule_path(ctx, p, q, r1, r2)
    paint_path(ctx, limb_shade(p, q, max(r1, r2 or r1), tns), lw)


def ellipse_path(ctx, cx, cy, rx, ry, angle=0.0):
    ctx.save()
    ctx.translate(cx, cy)
    ctx.rotate(angle)
    ctx.scale(max(rx, 1e-3), max(ry, 1e-3))
    ctx.new_sub_path()
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.close_path()
    ctx.restore()


def poly_path(ctx, pts, close=True):
    ctx.move_to(*pts[0])
    for p in pts[1:]:
        ctx.line_to(*p)
    if close:
        ctx.close_path()


def smooth_path(ctx, pts, close=True, tension=0.5):
    """A closed Catmull-Rom curve through the points."""
    n = len(pts)
    ctx.move_to(*pts[0])
    rng = range(n) if close else range(n - 1)
    for i in rng:
        p0 = pts[(i - 1) % n] if close or i > 0 else pts[i]
        p1 = pts[i]
        p2 = pts[(i + 1) % n]
        p3 = pts[(i + 2) % n] if close or i + 2 < n else pts[(i + 1) % n]
        k = tension / 3.0 * 2.0
        c1 = (p1[0] + (p2[0] - p0[0]) * k / 2, p1[1] + (p2[1] - p0[1]) * k / 2)
        c2 = (p2[0] - (p3[0] - p1[0]) * k / 2, p2[1] - (p3[1] - p1[1]) * k / 2)
        ctx.curve_to(c1[0], c1[1], c2[0], c2[1], p2[0], p2[1])
    if close:
        ctx.close_path()


def rounded_rect_path(ctx, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def blob_points(cx, cy, rx, ry, rnd, n=24, rough=0.12, harmonics=5, rot=0.0):
    """An irregular closed outline: an ellipse with random low harmonics."""
    amps = [(rnd.uniform(-1, 1) * rough / (k ** 0.8), rnd.uniform(0, 2 * math.pi))
            for k in range(2, 2 + harmonics)]
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        f = 1.0 + sum(a * math.sin((k + 2) * t + ph) for k, (a, ph) in enumerate(amps))
        x, y = math.cos(t) * rx * f, math.sin(t) * ry * f
        pts.append((cx + x * math.cos(rot) - y * math.sin(rot), cy + x * math.sin(rot) + y * math.cos(rot)))
    return pts
