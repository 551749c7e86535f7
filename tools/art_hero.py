"""Varleto himself: one description of the hero, drawn in every view.

The hero has a big round head with a mop of dark brown hair (a jagged fringe
and one cowlick sticking up), a yellow T-shirt, blue jeans and red sneakers
with pale soles. Every picture that shows him (the cockpit of the small ship,
the life icon, the flying pieces, the dome of the large ship, the flag and the
nine poses of the ending) is drawn from the palette and proportions below.

The body is an articulated figure: a torso that can lean, two arms (upper arm,
forearm, fist) and two legs (thigh, shin, shoe). Limb directions are angles in
degrees measured from straight down, positive towards +x (to the right on
screen): 0 hangs down, 90 points right, 180 points up, -90 points left.
"""

import math

import cairo

from art_core import (OUTLINE, capsule_path, cel_box, cel_radial, ellipse_path, limb,
                      limb_shade, mix, paint_path, rgb, smooth_path)

# ---------------------------------------------------------------- the design

PALETTE = {
    "skin": ((255, 219, 178), (242, 180, 130), (198, 122, 86)),
    "hair": ((132, 80, 42), (92, 52, 26), (54, 28, 16)),
    "shirt": ((255, 232, 110), (250, 188, 34), (206, 118, 18)),
    "jeans": ((118, 160, 236), (64, 104, 200), (36, 60, 142)),
    "shoe": ((250, 96, 84), (212, 42, 42), (140, 20, 32)),
    "sole": (226, 224, 220),
    "eye": (250, 250, 250),
    "pupil": (28, 26, 64),
    "mouth": (140, 34, 44),
    "cheek": (246, 150, 130),
    "belt": (96, 58, 30),
}

# Proportions of the standing figure, in pixels of the 168-pixel poses.
BODY = {
    "head_r": 18.0,  # head radius (face height is twice this)
    "neck": 5.0,  # from the shoulder line to the bottom of the head
    "torso": 44.0,  # from the hip joints to the shoulder line
    "upper_arm": 23.0,
    "forearm": 20.0,
    "thigh": 34.0,
    "shin": 32.0,
    "shoulder_front": 15.0,  # half the shoulder width, seen from the front
    "hip_front": 7.5,  # half the distance between the hip joints, from the front
}


def far_tones(tns, t=0.3):
    """The limb further from the viewer is a little darker."""
    return tuple(mix(c, (20, 10, 40), t) for c in tns)


def _deg_dir(a):
    r = math.radians(a)
    return math.sin(r), math.cos(r)


def _add(p, d, k=1.0):
    return (p[0] + d[0] * k, p[1] + d[1] * k)


# ---------------------------------------------------------------- the head


def draw_head(ctx, hx, hy, R, turn=0.0, lw=None, smile=True):
    """The hero's head centred at (hx, hy) with radius R.

    turn is -1 (profile facing left) .. 0 (facing the viewer) .. 1 (profile
    facing right). Features sit on a sphere and slide round as the head turns.
    """
    P = PALETTE
    if lw is None:
        lw = max(1.0, R * 0.075)
    rx, ry = 0.86 * R, R
    phi = turn * math.pi / 2

    def fx(theta, k=1.0):
        return hx + rx * k * math.sin(theta + phi)

    def vis(theta):
        return math.cos(theta + phi)

    back_dx = -0.16 * R * math.sin(phi)
    top_cx, top_cy, top_rx, top_ry = hx + back_dx, hy - 0.1 * R, rx * 1.1, ry * 1.02

    # The cowlick, sticking up behind the top of the mop.
    base = 0.3 + phi
    if math.cos(base) > -0.2:
        bx = hx + rx * 0.8 * math.sin(base)
        ctx.move_to(bx - 0.22 * R, hy - 0.9 * R)
        ctx.curve_to(bx - 0.1 * R, hy - 1.3 * R, bx + 0.2 * R, hy - 1.42 * R, bx + 0.42 * R, hy - 1.36 * R)
        ctx.curve_to(bx + 0.2 * R, hy - 1.25 * R, bx + 0.16 * R, hy - 1.1 * R, bx + 0.24 * R, hy - 0.88 * R)
        ctx.close_path()
        paint_path(ctx, cel_box(ctx, P["hair"]), lw)

    # Hair behind the head: gives the mop its volume and covers the back.
    ellipse_path(ctx, top_cx, top_cy, top_rx, top_ry)
    paint_path(ctx, P["hair"][1], lw)

    # Ears half hidden at the side of the face are drawn before it.
    ears = []
    for th in (-math.pi / 2, math.pi / 2):
        v = vis(th)
        ex, ey = fx(th, 1.0), hy + 0.1 * R
        if v > 0.3:
            ears.append((ex - 0.06 * R * math.copysign(1, turn or 1), ey))
        elif v > -0.3:
            ellipse_path(ctx, ex + 0.05 * R * math.copysign(1, math.sin(th + phi)), ey, 0.2 * R, 0.26 * R)
            paint_path(ctx, cel_radial(ex, ey, 0.26 * R, P["skin"]), lw)

    # Face and, turned, the nose poking out of its outline: outlined as one.
    def face_path():
        ellipse_path(ctx, hx + 0.04 * R * math.sin(phi), hy + 0.02 * R, rx, ry)
        if abs(turn) > 0.25:
            s = math.copysign(1, turn)
            nx = fx(0.0, 1.0) + s * 0.06 * R * abs(math.sin(phi))
            ellipse_path(ctx, nx, hy + 0.14 * R, 0.17 * R, 0.15 * R)

    face_path()
    ctx.set_source_rgba(*rgb(OUTLINE))
    ctx.set_line_width(lw * 2)
    ctx.stroke()
    face_path()
    ctx.set_source(cel_radial(hx, hy, R * 1.05, P["skin"], cuts=(0.42, 0.86)))
    ctx.fill()

    # Hair cap: everything of the head above the fringe, which runs round the
    # visible half of the head; a profile so gets hair down to the nape.
    fringe = [(math.pi, 0.42), (2.5, 0.42), (1.8, 0.26), (1.5, 0.02), (1.22, -0.32),
              (0.98, -0.22), (0.72, -0.5), (0.46, -0.3), (0.2, -0.56), (-0.06, -0.32),
              (-0.32, -0.52), (-0.6, -0.3), (-0.86, -0.46), (-1.16, -0.2), (-1.5, 0.02),
              (-1.8, 0.26), (-2.5, 0.42), (-math.pi, 0.42)]
    edge = []
    for th, y in fringe:
        a = th + phi
        a = (a + math.pi) % (2 * math.pi) - math.pi
        if -math.pi / 2 - 0.05 <= a <= math.pi / 2 + 0.05:
            edge.append((hx + rx * 1.06 * math.sin(max(-math.pi / 2, min(math.pi / 2, a))), hy + y * R, a))
    edge.sort(key=lambda e: e[2])
    if len(edge) >= 2:
        def window():
            ctx.move_to(edge[0][0] - 0.5 * R, edge[0][1])
            for x, y, _ in edge:
                ctx.line_to(x, y)
            ctx.line_to(edge[-1][0] + 0.5 * R, edge[-1][1])
            ctx.line_to(edge[-1][0] + 0.5 * R, hy + 2.5 * R)
            ctx.line_to(edge[0][0] - 0.5 * R, hy + 2.5 * R)
            ctx.close_path()

        ctx.save()
        face_path()
        ellipse_path(ctx, top_cx, top_cy, top_rx, top_ry)
        ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
        ctx.clip()
        ctx.rectangle(hx - 3 * R, hy - 3 * R, 6 * R, 6 * R)
        window()
        ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        ctx.set_source(cel_radial(hx, hy - 0.35 * R, R * 1.05, P["hair"], cuts=(0.34, 0.8)))
        ctx.fill()
        ctx.move_to(*edge[0][:2])
        for x, y, _ in edge[1:]:
            ctx.line_to(x, y)
        ctx.set_source_rgba(*rgb(OUTLINE))
        ctx.set_line_width(lw)
        ctx.stroke()
        ctx.restore()
    # a shine on the hair
    if R >= 9:
        ctx.save()
        ctx.set_source_rgba(*rgb(P["hair"][0]))
        ctx.set_line_width(max(1.0, 0.1 * R))
        ctx.arc(top_cx - 0.1 * R, hy - 0.32 * R, 0.62 * R, math.radians(205), math.radians(250))
        ctx.stroke()
        ctx.restore()

    for ex, ey in ears:
        ellipse_path(ctx, ex, ey, 0.16 * R, 0.24 * R)
        paint_path(ctx, P["skin"][1], lw)
        ellipse_path(ctx, ex, ey + 0.02 * R, 0.06 * R, 0.11 * R)
        ctx.set_source_rgba(*rgb(P["skin"][2]))
        ctx.fill()

    # Eyes: white with a dark pupil looking the way the head is turned.
    for th in (-0.42, 0.42):
        v = vis(th)
        if v < 0.25:
            continue
        ex, ey = fx(th, 1.0 - 0.2 * abs(turn)), hy + 0.02 * R
        erx, ery = max(0.75, 0.17 * R * (0.35 + 0.65 * v)), max(1.0, 0.23 * R)
        if R < 14:  # small heads: a dark oval per eye with a glint
            ellipse_path(ctx, ex, ey, max(0.55, 0.11 * R * (0.4 + 0.6 * v)), max(0.8, 0.17 * R))
            ctx.set_source_rgba(*rgb(P["pupil"]))
            ctx.fill()
            if R >= 9:
                ctx.new_sub_path()
                ctx.arc(ex - 0.03 * R, ey - 0.07 * R, 0.05 * R, 0, 2 * math.pi)
                ctx.set_source_rgba(*rgb(P["eye"], 0.9))
                ctx.fill()
            continue
        ellipse_path(ctx, ex, ey, erx, ery)
        if abs(turn) > 0.5:
            # seen from the side, or small: no ring round the eye: no ring round the eye, just an upper lid
            ctx.set_source_rgba(*rgb(P["eye"]))
            ctx.fill()
        else:
            paint_path(ctx, P["eye"], max(0.8, lw * 0.7))
        px = ex + (0.02 + 0.07 * turn) * R
        ellipse_path(ctx, min(max(px, ex - erx * 0.4), ex + erx * 0.45), ey + 0.03 * R,
                     max(0.6, 0.1 * R * (0.4 + 0.6 * v)), max(0.7, 0.12 * R))
        ctx.set_source_rgba(*rgb(P["pupil"]))
        ctx.fill()
        if abs(turn) > 0.5:
            ctx.save()
            ctx.translate(ex, ey)
            ctx.scale(erx * 1.15, ery * 1.05)
            ctx.arc(0, 0, 1, math.radians(195), math.radians(345))
            ctx.restore()
            ctx.set_source_rgba(*rgb(OUTLINE))
            ctx.set_line_width(max(0.9, lw * 0.9))
            ctx.stroke()

    # Nose seen from the front: a small shaded curve.
    if abs(turn) <= 0.25 and R >= 7:
        nx = fx(0.0)
        ctx.set_source_rgba(*rgb(P["skin"][2]))
        ctx.set_line_width(max(0.8, 0.08 * R))
        ctx.arc(nx + 0.02 * R, hy + 0.16 * R, 0.1 * R, math.radians(-20), math.radians(160))
        ctx.stroke()

    # Cheeks.
    if R >= 12:
        for th in (-0.75, 0.75):
            if vis(th) > 0.35:
                ellipse_path(ctx, fx(th, 0.92), hy + 0.34 * R, 0.12 * R * vis(th), 0.07 * R)
                ctx.set_source_rgba(*rgb(P["cheek"]))
                ctx.fill()

    # The grin.
    mx = fx(0.0, 0.82 if abs(turn) > 0.25 else 1.0) - (0.05 * R * math.copysign(1, turn) if abs(turn) > 0.25 else 0)
    wide = 0.28 * R * (0.55 + 0.45 * math.cos(phi))
    ctx.set_source_rgba(*rgb(P["mouth"]))
    ctx.set_line_width(max(0.9, 0.085 * R))
    if smile:
        ctx.save()
        ctx.translate(mx, hy + 0.34 * R)
        ctx.scale(wide, 0.2 * R)
        ctx.arc(0, 0, 1, math.radians(25), math.radians(155))
        ctx.restore()
        ctx.stroke()


def draw_bust(ctx, cx, hy, R, turn=0.0, lw=None, shoulders=1.0):
    """Head, neck and the top of the yellow shirt: the hero seen in a window."""
    P = PALETTE
    if lw is None:
        lw = max(1.0, R * 0.075)
    if shoulders:
        sy = hy + R * 1.05
        w = R * 1.25 * shoulders
        ctx.new_sub_path()
        ctx.move_to(cx - w, sy + R * 1.2)
        ctx.curve_to(cx - w, sy + 0.1 * R, cx - 0.5 * w, sy - 0.05 * R, cx, sy - 0.05 * R)
        ctx.curve_to(cx + 0.5 * w, sy - 0.05 * R, cx + w, sy + 0.1 * R, cx + w, sy + R * 1.2)
        ctx.close_path()
        paint_path(ctx, cel_box(ctx, P["shirt"]), lw)
    # neck
    capsule_path(ctx, (cx, hy + 0.6 * R), (cx, hy + 1.05 * R), 0.32 * R)
    paint_path(ctx, P["skin"][2], lw)
    draw_head(ctx, cx, hy, R, turn, lw)


# ---------------------------------------------------------------- the body


def _ik(s, target, l1, l2, bend):
    """Elbow (or knee) for a two-bone limb reaching from s to target."""
    dx, dy = target[0] - s[0], target[1] - s[1]
    d = min(math.hypot(dx, dy), l1 + l2 - 1e-3)
    d = max(d, abs(l1 - l2) + 1e-3)
    a = math.atan2(dy, dx)
    cosb = (l1 * l1 + d * d - l2 * l2) / (2 * l1 * d)
    b = math.acos(max(-1.0, min(1.0, cosb)))
    a1 = a + bend * b
    return (s[0] + l1 * math.cos(a1), s[1] + l1 * math.sin(a1))


def shoe(ctx, ankle, facing, tns, lw, front=False):
    """A red sneaker with a pale sole; facing +1 points the toe right."""
    P = PALETTE
    ax, ay = ankle
    if front:
        ellipse_path(ctx, ax, ay + 5.5, 7.0, 3.6)
        paint_path(ctx, P["sole"], lw)
        ellipse_path(ctx, ax, ay + 3.0, 6.4, 4.6)
        paint_path(ctx, cel_box(ctx, tns), lw)
        return
    s = facing
    heel, toe = (ax - 3.0 * s, ay + 4.0), (ax + 11.0 * s, ay + 5.0)
    capsule_path(ctx, (heel[0] - 0.5 * s, heel[1] + 1.8), (toe[0] + 0.8 * s, toe[1] + 1.2), 3.4, 2.9)
    paint_path(ctx, P["sole"], lw)
    capsule_path(ctx, heel, toe, 4.6, 3.6)
    paint_path(ctx, cel_box(ctx, tns), lw)
    # laces
    ctx.set_source_rgba(*rgb(P["sole"]))
    ctx.set_line_width(1.0)
    for k in (0.35, 0.55):
        x = heel[0] + (toe[0] - heel[0]) * k
        ctx.move_to(x, heel[1] - 2.8)
        ctx.line_to(x + 1.6 * s, heel[1] - 1.2)
    ctx.stroke()


class Figure:
    """A pose of the hero: joint positions worked out from angles."""

    def __init__(self, view, hip, lean=0.0, head_turn=None, head_tilt=0.0, near=None, far=None,
                 legs=None, arms=None, pole=None, facing=1, raised=None):
        self.view = view  # "side" (facing right) or "front"
        self.hip = hip
        self.lean = lean
        self.facing = facing
        self.head_turn = head_turn if head_turn is not None else (facing if view == "side" else 0.0)
        self.head_tilt = head_tilt
        self.arms = arms or {}  # name -> ("angles", upper, fore) or ("reach", (x, y), bend)
        self.legs = legs or {}  # name -> (thigh, shin, foot)
        self.pole = pole
        # a knee lifted towards the viewer: (leg name, how much the thigh is foreshortened)
        self.raised = raised

    def T(self, u, v):
        a = math.radians(self.lean)
        return (self.hip[0] + u * math.cos(a) + v * math.sin(a),
                self.hip[1] + u * math.sin(a) - v * math.cos(a))

    def joints(self):
        B = BODY
        side = self.view == "side"
        out = {}
        names = ("near", "far") if side else ("left", "right")
        for name in names:
            su = 1.0 if side else (-B["shoulder_front"] if name == "left" else B["shoulder_front"])
            s = self.T(su, B["torso"] - 2)
            how = self.arms.get(name, ("angles", 0, 0))
            if how[0] == "angles":
                e = _add(s, _deg_dir(how[1]), B["upper_arm"])
                w = _add(e, _deg_dir(how[2]), B["forearm"])
            else:
                e = _ik(s, how[1], B["upper_arm"], B["forearm"], how[2])
                w = how[1]
            out["arm_" + name] = (s, e, w)
            hu = 0.0 if side else (-B["hip_front"] if name == "left" else B["hip_front"])
            h = self.T(hu, 0.0)
            th, sh, foot = self.legs.get(name, (0, 0, 90))
            short = self.raised[1] if self.raised and self.raised[0] == name else 1.0
            k = _add(h, _deg_dir(th), B["thigh"] * short)
            a = _add(k, _deg_dir(sh), B["shin"])
            out["leg_" + name] = (h, k, a, foot)
        neck = self.T(1.0 if side else 0.0, B["torso"])
        ha = math.radians(self.lean + self.head_tilt)
        dist = B["neck"] + B["head_r"] * 0.92
        fwd = 2.0 * self.facing if side else 0.0
        out["neck"] = neck
        out["head"] = (neck[0] + dist * math.sin(ha) + fwd * math.cos(ha),
                       neck[1] - dist * math.cos(ha) + fwd * math.sin(ha))
        return out

    def lowest(self):
        """The lowest point of the shoes, to stand the figure on the ground."""
        j = self.joints()
        ys = []
        for k, v in j.items():
            if k.startswith("leg_"):
                ys.append(v[2][1] + (9.5 if self.view == "side" else 9.8))
        return max(ys)

    # -- drawing

    def _arm(self, ctx, name, dark, lw):
        P = PALETTE
        s, e, w = self.joints()["arm_" + name]
        skin = far_tones(P["skin"]) if dark else P["skin"]
        shirt = far_tones(P["shirt"]) if dark else P["shirt"]
        limb(ctx, s, e, 4.9, skin, 4.4, lw)
        limb(ctx, e, w, 4.4, skin, 3.9, lw)
        d = (w[0] - e[0], w[1] - e[1])
        n = math.hypot(*d) or 1.0
        hand = (w[0] + d[0] / n * 3.0, w[1] + d[1] / n * 3.0)
        ctx.new_sub_path()
        ctx.arc(hand[0], hand[1], 5.2, 0, 2 * math.pi)
        paint_path(ctx, cel_radial(hand[0], hand[1], 5.2, skin), lw)
        # short sleeve
        mid = (s[0] + (e[0] - s[0]) * 0.45, s[1] + (e[1] - s[1]) * 0.45)
        capsule_path(ctx, s, mid, 6.6, 6.0)
        paint_path(ctx, limb_shade(s, mid, 6.6, shirt), lw)

    def _leg(self, ctx, name, dark, lw):
        P = PALETTE
        h, k, a, foot = self.joints()["leg_" + name]
        jeans = far_tones(P["jeans"]) if dark else P["jeans"]
        shoes = far_tones(P["shoe"]) if dark else P["shoe"]
        front = self.view == "front" and foot is None
        limb(ctx, k, a, 6.8, jeans, 5.8, lw)
        limb(ctx, h, k, 8.2, jeans, 7.0, lw)
        # the turn-up of the jeans above the shoe
        limb(ctx, _add(a, (0, 1), 0.0), _add(a, (0, 1), 1.5), 6.2, jeans, None, lw)
        shoe(ctx, a, self.facing if foot is None or foot >= 0 else -1, shoes, lw, front=front)

    def _pelvis(self, ctx, lw):
        P = PALETTE
        if self.view == "side":
            pts = [self.T(u, v) for u, v in ((-9.5, 9), (-10, -2), (-5, -8), (6, -8), (10.5, -2), (10, 9))]
        else:
            pts = [self.T(u, v) for u, v in ((-15, 10), (-15.5, -3), (-9, -8), (9, -8), (15.5, -3), (15, 10))]
        smooth_path(ctx, pts)
        paint_path(ctx, cel_box(ctx, P["jeans"]), lw)

    def _torso(self, ctx, lw):
        P = PALETTE
        if self.view == "side":
            uv = ((-9, 5), (-10.5, 22), (-9.5, 38), (-5, 45.5), (4, 46), (9.5, 40), (12, 27), (10.5, 5))
        else:
            uv = ((-14.5, 5), (-15.5, 24), (-18, 40), (-13, 46.5), (13, 46.5), (18, 40), (15.5, 24), (14.5, 5))
        pts = [self.T(u, v) for u, v in uv]
        smooth_path(ctx, pts)
        paint_path(ctx, cel_box(ctx, P["shirt"], cuts=(0.25, 0.7)), lw)
        # belt line peeking under the hem, and a collar
        c = self.T(0, 45.5)
        ctx.save()
        ctx.set_source_rgba(*rgb(P["shirt"][2]))
        ctx.set_line_width(1.2)
        a = math.radians(self.lean)
        ctx.translate(*c)
        ctx.rotate(a)
        ctx.scale(5.5 if self.view == "front" else 3.5, 3.0)
        ctx.arc(0, 0, 1, 0.15 * math.pi, 0.85 * math.pi)
        ctx.restore()
        ctx.stroke()

    def _pole(self, ctx, lw):
        x, top, bottom = self.pole
        draw_pole(ctx, x, top, bottom, lw)

    def draw(self, ctx, lw=1.3):
        P = PALETTE
        j = self.joints()
        if self.view == "side":
            self._arm(ctx, "far", True, lw)
            if self.pole:
                self._pole(ctx, lw)
            self._leg(ctx, "far", True, lw)
            self._pelvis(ctx, lw)
            self._leg(ctx, "near", False, lw)
            self._torso(ctx, lw)
            capsule_path(ctx, j["neck"], j["head"], 4.6)
            paint_path(ctx, P["skin"][2], lw)
            hx, hy = j["head"]
            draw_head(ctx, hx, hy, BODY["head_r"], self.head_turn, lw)
            self._arm(ctx, "near", False, lw)
        else:
            lifted = self.raised[0] if self.raised else None
            for name in ("left", "right"):
                if name != lifted:
                    self._leg(ctx, name, False, lw)
            self._pelvis(ctx, lw)
            self._torso(ctx, lw)
            if lifted:
                self._leg(ctx, lifted, False, lw)
            capsule_path(ctx, j["neck"], j["head"], 4.8)
            paint_path(ctx, P["skin"][2], lw)
            hx, hy = j["head"]
            draw_head(ctx, hx, hy, BODY["head_r"], self.head_turn, lw)
            self._arm(ctx, "left", False, lw)
            self._arm(ctx, "right", False, lw)


def draw_pole(ctx, x, top, bottom, lw=1.2):
    """The flag pole: a silver rod with a golden knob on top."""
    ctx.rectangle(x - 1.8, top, 3.6, bottom - top)
    paint_path(ctx, cel_box(ctx, ((235, 238, 245), (176, 182, 196), (108, 112, 130)), cuts=(0.3, 0.65)), lw)
    ctx.new_sub_path()
    ctx.arc(x, top - 1.5, 3.4, 0, 2 * math.pi)
    paint_path(ctx, cel_radial(x, top - 1.5, 3.4, ((255, 240, 140), (236, 182, 40), (170, 110, 20))), lw)


# ---------------------------------------------------------------- poses

POSE_WIDTHS = (45, 98, 99, 59, 74, 68, 72, 72, 72)
POSE_HEIGHT = 168
# Where the ending draws each pose: x = heroix - offset.
POSE_OFFSETS = (0, 30, 20, 20, 20, 20, 20, 20, 20)


def _mirror_figure(f, cx):
    """The same pose seen in a mirror about x = cx (front view only)."""
    def mir_arm(how):
        if how[0] == "angles":
            return ("angles", -how[1], -how[2])
        return ("reach", (2 * cx - how[1][0], how[1][1]), -how[2])

    arms = {"left": mir_arm(f.arms["right"]), "right": mir_arm(f.arms["left"])}
    legs = {"left": tuple(-a if a is not None and i < 2 else a for i, a in enumerate(f.legs["right"])),
            "right": tuple(-a if a is not None and i < 2 else a for i, a in enumerate(f.legs["left"]))}
    raised = None
    if f.raised:
        raised = ({"left": "right", "right": "left"}[f.raised[0]], f.raised[1])
    return Figure("front", (2 * cx - f.hip[0], f.hip[1]), -f.lean, -f.head_turn, -f.head_tilt,
                  arms=arms, legs=legs, raised=raised)


def pose_figures():
    """The nine poses of the ending, before they are stood on the ground."""
    figs = []
    # 0: standing in profile, facing right.
    figs.append(Figure("side", (19, 95), lean=1,
                       arms={"near": ("angles", 6, 14), "far": ("angles", -6, 4)},
                       legs={"near": (3, -1, 90), "far": (-3, -3, 90)}))
    # 1: a stride, the near leg forward and the far arm forward.
    figs.append(Figure("side", (50, 95), lean=5,
                       arms={"near": ("angles", -30, -14), "far": ("angles", 28, 58)},
                       legs={"near": (26, 14, 90), "far": (-22, -34, 90)}))
    # 2: the other stride.
    figs.append(Figure("side", (41, 95), lean=5,
                       arms={"near": ("angles", 28, 58), "far": ("angles", -30, -14)},
                       legs={"near": (-22, -34, 90), "far": (26, 14, 90)}))
    # 3: holding the flag pole upright in front of him with both hands.
    figs.append(Figure("side", (35, 95), lean=-3, head_tilt=-8,
                       arms={"near": ("reach", (51, 86), -1), "far": ("reach", (51, 101), -1)},
                       legs={"near": (6, 0, 90), "far": (-8, -6, 90)}, pole=(51, 43, 166)))
    # 4: bending forward, arms hanging.
    figs.append(Figure("side", (17, 95), lean=34, head_tilt=-12,
                       arms={"near": ("angles", 8, 2), "far": ("angles", 2, -3)},
                       legs={"near": (14, -4, 90), "far": (10, -10, 90)}))
    # 5: facing the viewer, hands on the hips.
    figs.append(Figure("front", (35, 95),
                       arms={"left": ("reach", (35 - 14, 95 - 6), 1), "right": ("reach", (35 + 14, 95 - 6), -1)},
                       legs={"left": (-6, -2, None), "right": (6, 2, None)}))
    # 6: facing the viewer, head turned towards the ship that is leaving.
    figs.append(Figure("front", (37, 95), head_turn=-0.62, head_tilt=-4,
                       arms={"left": ("angles", -10, -4), "right": ("angles", 10, 4)},
                       legs={"left": (-5, -2, None), "right": (5, 2, None)}))
    # 7: dancing: the right knee up high, the left fist up in the air.
    dance = Figure("front", (36, 95), lean=-5,
                   arms={"left": ("angles", -160, -178), "right": ("angles", 24, 12)},
                   legs={"left": (-4, -1, None), "right": (158, -8, None)}, raised=("right", 0.55))
    figs.append(dance)
    # 8: the mirror of 7.
    figs.append(_mirror_figure(dance, 36))
    return figs


def draw_pose(ctx, index, lw=1.3):
    f = pose_figures()[index]
    drop = POSE_HEIGHT - f.lowest()
    ctx.save()
    ctx.translate(0, drop)
    f.draw(ctx, lw)
    ctx.restore()
    return f


# ---------------------------------------------------------------- pieces


def draw_arm_piece(ctx, w, h, lw=1.0):
    """A flying arm: short yellow sleeve, bare arm and a fist."""
    P = PALETTE
    s, e, wr = (6.0, 6.0), (7.0, 19.5), (7.8, 29.0)
    limb(ctx, s, e, 3.6, P["skin"], 3.2, lw)
    limb(ctx, e, wr, 3.2, P["skin"], 2.9, lw)
    ctx.new_sub_path()
    ctx.arc(7.8, 32.0, 3.8, 0, 2 * math.pi)
    paint_path(ctx, cel_radial(7.8, 32.0, 3.8, P["skin"]), lw)
    capsule_path(ctx, (6.2, 5.5), (6.6, 11.5), 5.2, 4.6)
    paint_path(ctx, limb_shade((6.2, 5.5), (6.6, 11.5), 5.2, P["shirt"]), lw)


def draw_leg_piece(ctx, w, h, lw=1.0):
    """A flying leg: jeans and a red sneaker."""
    P = PALETTE
    hp, k, a = (7.0, 6.5), (7.5, 21.0), (6.5, 33.5)
    # the sneaker
    capsule_path(ctx, (3.4, 39.6), (13.6, 40.0), 2.4, 2.1)
    paint_path(ctx, P["sole"], lw)
    capsule_path(ctx, (4.2, 37.0), (12.8, 37.6), 3.6, 2.9)
    paint_path(ctx, cel_box(ctx, P["shoe"]), lw)
    limb(ctx, k, a, 4.6, P["jeans"], 4.0, lw)
    limb(ctx, hp, k, 5.8, P["jeans"], 4.8, lw)
