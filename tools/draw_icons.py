#!/usr/bin/env python3
"""Redraw the plug-in's PNG pictures into ../res/ (relative to this script).

Standard library only. Shapes are described as point predicates
(inside(x, y) -> bool) with a bounding box; a shape is painted by
supersampling every covered pixel and compositing the colour "over" what
is already there, which gives anti-aliased edges on a transparent
background.

Usage: python3 tools/draw_icons.py
"""

import math
import os
import struct
import sys
import zlib

SS = 5  # supersamples per pixel along each axis


# ---------------------------------------------------------------- canvas

class Canvas:
    """Straight (non-premultiplied) RGBA canvas with float channels 0..1."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def blend(self, x, y, rgb, a):
        """Composite colour rgb with alpha a over pixel (x, y)."""
        if a <= 0.0:
            return
        p = self.px[y * self.w + x]
        da = p[3]
        oa = a + da * (1.0 - a)
        if oa <= 0.0:
            return
        for i in range(3):
            p[i] = (rgb[i] * a + p[i] * da * (1.0 - a)) / oa
        p[3] = oa

    def erase(self, x, y, a):
        """Punch a hole: scale the pixel's alpha down by coverage a."""
        p = self.px[y * self.w + x]
        p[3] *= (1.0 - a)

    def rows(self):
        """Yield 8-bit RGBA rows as bytes."""
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes(max(0, min(255, int(round(c * 255.0))))
                             for c in (r, g, b, a))
            yield bytes(row)


class Shape:
    """A region given by a predicate and a bounding box (x0, y0, x1, y1)."""

    def __init__(self, inside, bbox):
        self.inside = inside
        self.bbox = bbox

    def __and__(self, other):
        a, b = self, other
        bb = (max(a.bbox[0], b.bbox[0]), max(a.bbox[1], b.bbox[1]),
              min(a.bbox[2], b.bbox[2]), min(a.bbox[3], b.bbox[3]))
        return Shape(lambda x, y: a.inside(x, y) and b.inside(x, y), bb)

    def __or__(self, other):
        a, b = self, other
        bb = (min(a.bbox[0], b.bbox[0]), min(a.bbox[1], b.bbox[1]),
              max(a.bbox[2], b.bbox[2]), max(a.bbox[3], b.bbox[3]))
        return Shape(lambda x, y: a.inside(x, y) or b.inside(x, y), bb)

    def __sub__(self, other):
        a, b = self, other
        return Shape(lambda x, y: a.inside(x, y) and not b.inside(x, y),
                     a.bbox)


def coverage(canvas, shape):
    """Yield (x, y, coverage) for every pixel the shape touches."""
    x0, y0, x1, y1 = shape.bbox
    x0 = max(0, int(math.floor(x0)))
    y0 = max(0, int(math.floor(y0)))
    x1 = min(canvas.w, int(math.ceil(x1)))
    y1 = min(canvas.h, int(math.ceil(y1)))
    offs = [(i + 0.5) / SS for i in range(SS)]
    total = float(SS * SS)
    inside = shape.inside
    for py in range(y0, y1):
        for px in range(x0, x1):
            n = 0
            for oy in offs:
                sy = py + oy
                for ox in offs:
                    if inside(px + ox, sy):
                        n += 1
            if n:
                yield px, py, n / total


def fill(canvas, shape, paint, alpha=1.0):
    """Paint a shape.  paint is an (r, g, b[, a]) tuple of 0..255 values or
    a function (x, y) -> such a tuple, evaluated at pixel centres."""
    for px, py, cov in coverage(canvas, shape):
        c = paint(px + 0.5, py + 0.5) if callable(paint) else paint
        a = (c[3] / 255.0 if len(c) > 3 else 1.0) * alpha * cov
        canvas.blend(px, py, (c[0] / 255.0, c[1] / 255.0, c[2] / 255.0), a)


def knockout(canvas, shape):
    """Make the area of a shape transparent (anti-aliased)."""
    for px, py, cov in coverage(canvas, shape):
        canvas.erase(px, py, cov)


# ------------------------------------------------------------ primitives

def polygon(pts):
    """Filled polygon, even-odd rule."""
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    edges = list(zip(pts, pts[1:] + pts[:1]))

    def inside(x, y):
        c = False
        for (ax, ay), (bx, by) in edges:
            if (ay > y) != (by > y):
                if x < ax + (y - ay) * (bx - ax) / (by - ay):
                    c = not c
        return c
    return Shape(inside, (min(xs), min(ys), max(xs), max(ys)))


def line(x0, y0, x1, y1, width, round_caps=True):
    """Thick line segment; round caps by default, else butt caps."""
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy or 1e-9
    r = width / 2.0
    r2 = r * r

    def inside(x, y):
        t = ((x - x0) * dx + (y - y0) * dy) / ll
        if t < 0.0 or t > 1.0:
            if not round_caps:
                return False
            t = 0.0 if t < 0.0 else 1.0
        ex = x - (x0 + t * dx)
        ey = y - (y0 + t * dy)
        return ex * ex + ey * ey <= r2
    return Shape(inside, (min(x0, x1) - r, min(y0, y1) - r,
                          max(x0, x1) + r, max(y0, y1) + r))


def ellipse(cx, cy, rx, ry=None):
    ry = rx if ry is None else ry

    def inside(x, y):
        u = (x - cx) / rx
        v = (y - cy) / ry
        return u * u + v * v <= 1.0
    return Shape(inside, (cx - rx, cy - ry, cx + rx, cy + ry))


def circle(cx, cy, r):
    return ellipse(cx, cy, r, r)


def ring(cx, cy, r_out, r_in):
    return circle(cx, cy, r_out) - circle(cx, cy, r_in)


def rounded_rect(x0, y0, x1, y1, radius):
    rad = min(radius, (x1 - x0) / 2.0, (y1 - y0) / 2.0)

    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        qx = max(x0 + rad - x, 0.0, x - (x1 - rad))
        qy = max(y0 + rad - y, 0.0, y - (y1 - rad))
        return qx * qx + qy * qy <= rad * rad
    return Shape(inside, (x0, y0, x1, y1))


def arc_stroke(cx, cy, rx, ry, width):
    """Outline of an axis-aligned ellipse, approximately width thick."""
    h = width / 2.0
    return (ellipse(cx, cy, rx + h, ry + h)
            - ellipse(cx, cy, max(rx - h, 1e-6), max(ry - h, 1e-6)))


def polyline(pts, width):
    s = None
    for a, b in zip(pts, pts[1:]):
        seg = line(a[0], a[1], b[0], b[1], width)
        s = seg if s is None else s | seg
    return s


def bezier(p0, p1, p2, p3, steps=24):
    pts = []
    for i in range(steps + 1):
        t = i / steps
        u = 1.0 - t
        pts.append((u * u * u * p0[0] + 3 * u * u * t * p1[0]
                    + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * p1[1]
                    + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return pts


def offset(shape, dx, dy):
    b = shape.bbox
    f = shape.inside
    return Shape(lambda x, y: f(x - dx, y - dy),
                 (b[0] + dx, b[1] + dy, b[2] + dx, b[3] + dy))


# ----------------------------------------------------------------- paints

def mix(c0, c1, t):
    t = max(0.0, min(1.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def vgradient(y0, y1, c0, c1):
    return lambda x, y: mix(c0, c1, (y - y0) / float(y1 - y0))


def radial(cx, cy, r, c0, c1):
    return lambda x, y: mix(c0, c1, math.hypot(x - cx, y - cy) / r)


# -------------------------------------------------------------- PNG writer

def _chunk(tag, data):
    body = tag + data
    return (struct.pack(">I", len(data)) + body
            + struct.pack(">I", zlib.crc32(body) & 0xffffffff))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_row(row, prev, bpp=4):
    """Pick the PNG filter with the smallest sum of absolute residuals."""
    n = len(row)
    best = None
    for ftype in range(5):
        out = bytearray(n)
        for i in range(n):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 0:
                p = 0
            elif ftype == 1:
                p = a
            elif ftype == 2:
                p = b
            elif ftype == 3:
                p = (a + b) // 2
            else:
                p = _paeth(a, b, c)
            out[i] = (row[i] - p) & 0xff
        score = sum(v if v < 128 else 256 - v for v in out)
        if best is None or score < best[0]:
            best = (score, ftype, out)
    return bytes([best[1]]) + bytes(best[2])


def write_png(path, canvas):
    raw = bytearray()
    prev = bytes(canvas.w * 4)
    for row in canvas.rows():
        raw += _filter_row(row, prev)
        prev = row
    ihdr = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + _chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def read_png_header(path):
    """Return (width, height, bit_depth, colour_type, interlace)."""
    with open(path, "rb") as f:
        data = f.read(33)
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("%s: not a PNG" % path)
    w, h, depth, ctype, _comp, _filt, lace = struct.unpack(
        ">IIBBBBB", data[16:29])
    return w, h, depth, ctype, lace


# ---------------------------------------------------------------- pictures

WHITE = (255, 255, 255)
BLUE_TOP = (86, 160, 240)
BLUE_BOT = (26, 98, 196)
RED_TOP = (240, 96, 88)
RED_BOT = (190, 30, 36)
GREEN_TOP = (120, 206, 96)
GREEN_BOT = (52, 150, 48)


def draw_close(tile_rgb):
    c = Canvas(14, 14)
    fill(c, rounded_rect(0, 0, 14, 14, 2.0), tile_rgb)
    k = 4.2
    fill(c, line(k, k, 14 - k, 14 - k, 1.9) | line(14 - k, k, k, 14 - k, 1.9),
         WHITE)
    return c


def hash_shape(w, h):
    """A bold, slightly slanted '#' filling a w x h box."""
    sx, sy = w / 48.0, h / 48.0
    bar = 6.4       # stroke thickness in 48-unit design space
    slant = 6.0     # horizontal shift of the vertical bars from top to bottom
    top, bot = 5.0, 43.0
    shape = None
    for xc in (19.5, 32.5):
        # parallelogram leaning right (top further right than bottom)
        pts = [(xc + slant / 2 - bar / 2, top), (xc + slant / 2 + bar / 2, top),
               (xc - slant / 2 + bar / 2, bot), (xc - slant / 2 - bar / 2, bot)]
        s = polygon([(x * sx, y * sy) for x, y in pts])
        shape = s if shape is None else shape | s
    for yc in (17.5, 30.5):
        pts = [(6.0, yc - bar / 2), (43.0, yc - bar / 2),
               (43.0, yc + bar / 2), (6.0, yc + bar / 2)]
        shape = shape | polygon([(x * sx, y * sy) for x, y in pts])
    # soften the outer corners a little
    return shape & rounded_rect(5.0 * sx, 5.0 * sy, 44.0 * sx, 43.0 * sy,
                                1.5 * sx)


def draw_hash(w, h, top, bot):
    c = Canvas(w, h)
    fill(c, hash_shape(w, h), vgradient(4, h - 4, top, bot))
    return c


def speech_bubble(x0, y0, x1, y1, radius, tail_left=True, tail=None):
    """Rounded rectangle with a small tail at the bottom."""
    body = rounded_rect(x0, y0, x1, y1, radius)
    hgt = y1 - y0
    wdt = x1 - x0
    tl = tail if tail is not None else max(2.0, hgt * 0.32)
    if tail_left:
        bx = x0 + wdt * 0.22
        pts = [(bx, y1 - 1.0), (bx + tl * 1.1, y1 - 1.0), (bx - tl * 0.35, y1 + tl)]
    else:
        bx = x1 - wdt * 0.22
        pts = [(bx, y1 - 1.0), (bx - tl * 1.1, y1 - 1.0), (bx + tl * 0.35, y1 + tl)]
    return body | polygon(pts)


def grow(shape, d):
    """Approximate outward offset of a shape by d pixels (for gaps)."""
    f = shape.inside
    dirs = [(d * math.cos(a * math.pi / 8), d * math.sin(a * math.pi / 8))
            for a in range(16)]
    b = shape.bbox

    def inside(x, y):
        if f(x, y):
            return True
        for ox, oy in dirs:
            if f(x + ox, y + oy):
                return True
        return False
    return Shape(inside, (b[0] - d, b[1] - d, b[2] + d, b[3] + d))


def two_bubbles(w, h, back_paint, front_paint, gap):
    """Back bubble top-left, front bubble bottom-right, separated by a gap."""
    c = Canvas(w, h)
    sx, sy = w / 77.0, h / 67.0
    r = 10.0 * min(sx, sy)
    back = speech_bubble(1.5 * sx, 1.5 * sy, 50.0 * sx, 34.0 * sy, r,
                         tail_left=True, tail=10.0 * sy)
    front = speech_bubble(24.0 * sx, 20.0 * sy, 75.5 * sx, 54.0 * sy, r,
                          tail_left=False, tail=11.0 * sy)
    fill(c, back, back_paint)
    knockout(c, grow(front, gap))
    fill(c, front, front_paint)
    # a few "text" dots on the front bubble
    cy = 37.0 * sy
    for i in (-1, 0, 1):
        fill(c, circle((49.75 + i * 11.0) * sx, cy, 3.6 * min(sx, sy)),
             WHITE, 0.95)
    return c


def draw_user():
    return two_bubbles(77, 67, vgradient(2, 40, BLUE_TOP, BLUE_BOT),
                       vgradient(20, 62, GREEN_TOP, GREEN_BOT), 2.6)


def draw_popup():
    c = Canvas(28, 25)
    back = speech_bubble(0.5, 0.5, 18.5, 12.5, 3.5, tail_left=True, tail=4.0)
    front = speech_bubble(8.5, 7.5, 27.5, 19.5, 3.5, tail_left=False, tail=4.5)
    fill(c, back, vgradient(0, 16, (150, 190, 236), (92, 140, 206)))
    knockout(c, grow(front, 1.2))
    fill(c, front, vgradient(7, 24, BLUE_TOP, BLUE_BOT))
    for i in (-1, 0, 1):
        fill(c, circle(18.0 + i * 4.0, 13.5, 1.25), WHITE, 0.95)
    return c


def draw_connection():
    c = Canvas(77, 77)
    cx, cy, r = 34.0, 34.0, 31.0
    globe = circle(cx, cy, r)
    fill(c, globe, radial(cx - 10, cy - 12, r * 1.6,
                          (110, 180, 248), (22, 84, 176)))
    lw = 2.2
    grid = None
    # meridians: ellipses squeezed horizontally, plus the central axis
    for rx in (r * 0.42, r * 0.80):
        s = arc_stroke(cx, cy, rx, r, lw)
        grid = s if grid is None else grid | s
    grid = grid | line(cx, cy - r, cx, cy + r, lw, round_caps=False)
    # parallels: horizontal chords
    for t in (-0.55, 0.0, 0.55):
        y = cy + t * r
        grid = grid | line(cx - r, y, cx + r, y, lw, round_caps=False)
    fill(c, grid & globe, (225, 240, 255), 0.85)
    fill(c, ring(cx, cy, r, r - 2.0), (16, 64, 140), 0.9)

    # network plug in the lower right, pointing up-left, with a cable
    ang = math.radians(-135.0)     # direction the prongs point
    ux, uy = math.cos(ang), math.sin(ang)
    vx, vy = -uy, ux               # perpendicular
    px, py = 57.0, 57.0            # centre of the plug body

    def pt(a, b):
        return (px + ux * a + vx * b, py + uy * a + vy * b)

    def box(a0, a1, b0, b1):
        return polygon([pt(a0, b0), pt(a1, b0), pt(a1, b1), pt(a0, b1)])

    body = box(-7.0, 7.0, -9.0, 9.0) & grow_round_box(pt, -7.0, 7.0, -9.0, 9.0)
    prongs = box(6.0, 16.0, -6.8, -3.2) | box(6.0, 16.0, 3.2, 6.8)
    neck = box(-12.0, -6.0, -4.0, 4.0)
    cable_pts = [pt(-11.0, 0.0)] + bezier(pt(-11.0, 0.0), (76.0, 70.0),
                                          (70.0, 78.0), (60.0, 76.0))[1:]
    cable = polyline(cable_pts, 4.0)
    knockout(c, grow(body | neck | cable, 2.2) | grow(prongs, 1.3))
    fill(c, cable, (70, 74, 82))
    fill(c, prongs, vgradient(40, 56, (236, 238, 242), (150, 156, 168)))
    fill(c, prongs - offset(prongs, 0.0, -0.9), (90, 96, 108), 0.7)
    fill(c, body | neck, radial(px - 5, py - 5, 16, (120, 126, 138),
                                 (52, 56, 66)))
    # small highlight on the body
    fill(c, line(*pt(-4.0, -6.5), *pt(4.5, -6.5), 1.4), WHITE, 0.35)
    return c


def grow_round_box(pt, a0, a1, b0, b1, rad=2.5):
    """Rounded version of a rotated box, built from the same frame."""
    corners = [pt(a0 + rad, b0 + rad), pt(a1 - rad, b0 + rad),
               pt(a1 - rad, b1 - rad), pt(a0 + rad, b1 - rad)]
    inner = polygon(corners)
    s = inner
    for i in range(4):
        a = corners[i]
        b = corners[(i + 1) % 4]
        s = s | line(a[0], a[1], b[0], b[1], 2 * rad)
    return s


def draw_player_on():
    c = Canvas(32, 32)
    cx, cy, r = 16.0, 16.0, 14.5
    # soft shadow-ish rim
    fill(c, circle(cx, cy + 0.6, r + 0.8), (0, 60, 80), 0.25)
    fill(c, circle(cx, cy, r), radial(cx - 4.0, cy - 5.0, r * 1.55,
                                      (150, 250, 255), (0, 120, 160)))
    # bright reflection at the bottom edge
    fill(c, circle(cx, cy, r) - circle(cx, cy - 2.2, r - 0.2),
         (140, 245, 255), 0.45)
    # glossy highlight
    hl = ellipse(cx - 1.0, cy - 7.2, 8.5, 5.0)
    fill(c, hl, lambda x, y: (255, 255, 255,
                              255 * max(0.0, min(1.0, 0.95 - (y - (cy - 12.2)) / 11.0))))
    return c


PICTURES = [
    ("close1.png", lambda: draw_close((0, 0, 0))),
    ("close2.png", lambda: draw_close((212, 40, 40))),
    ("close3.png", lambda: draw_close((64, 64, 68))),
    ("irc-hash.png", lambda: draw_hash(48, 48, BLUE_TOP, BLUE_BOT)),
    ("irc-hash-red.png", lambda: draw_hash(48, 48, RED_TOP, RED_BOT)),
    ("irc-popup.png", draw_popup),
    ("irc-connection.png", draw_connection),
    ("irc-user.png", draw_user),
    ("irc-chatlog.png", lambda: draw_hash(45, 46, BLUE_TOP, BLUE_BOT)),
    ("32x32_player_on.png", draw_player_on),
]

SIZES = {
    "close1.png": (14, 14), "close2.png": (14, 14), "close3.png": (14, 14),
    "irc-hash.png": (48, 48), "irc-hash-red.png": (48, 48),
    "irc-popup.png": (28, 25), "irc-connection.png": (77, 77),
    "irc-user.png": (77, 67), "irc-chatlog.png": (45, 46),
    "32x32_player_on.png": (32, 32),
}


def main():
    out_dir = os.path.normpath(os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "res"))
    os.makedirs(out_dir, exist_ok=True)
    ok = True
    for name, draw in PICTURES:
        path = os.path.join(out_dir, name)
        write_png(path, draw())
        w, h, depth, ctype, lace = read_png_header(path)
        good = ((w, h) == SIZES[name] and depth == 8 and ctype == 6
                and lace == 0)
        ok = ok and good
        print("%-22s %3dx%-3d %6d bytes %s" % (
            name, w, h, os.path.getsize(path), "ok" if good else "BAD"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
