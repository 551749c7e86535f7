#!/usr/bin/python3
"""Packs PNG pictures into one Windows icon file (.ico): the 256 px image as
PNG (as Windows stores its own), the smaller ones as 32-bit bitmaps with
their alpha (which every Windows and every resource tool reads).

    make_ico.py OUT.ico PICTURE.png...

The pictures are 8-bit RGB or RGBA PNG files, square, at most 256 px.
"""
import struct
import sys
import zlib


def decode(png, path):
    """(width, height, rows of RGBA bytes, top row first)."""
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise SystemExit(f"make_ico: {path} is not a PNG picture")
    pos, idat, header = 8, b"", None
    while pos < len(png):
        (n,) = struct.unpack(">I", png[pos:pos + 4])
        kind, body = png[pos + 4:pos + 8], png[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    w, h, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise SystemExit(f"make_ico: {path} is not an 8-bit RGB or RGBA PNG picture")
    ch = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), w * ch, [], bytearray(w * ch)
    for y in range(h):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = line[x - ch] if x >= ch else 0
            b = prev[x]
            c = prev[x - ch] if x >= ch else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if ch == 3:
            line = bytearray(b for i in range(w) for b in (*line[3 * i:3 * i + 3], 255))
        rows.append(bytes(line))
    return w, h, rows


def bitmap(w, h, rows):
    """The icon image as Windows' DIB: a BITMAPINFOHEADER of twice the height,
    BGRA rows bottom up, then the 1-bit mask (set where see-through)."""
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(b for i in range(w) for b in (r[4 * i + 2], r[4 * i + 1], r[4 * i], r[4 * i + 3]))
                      for r in reversed(rows))
    mask_stride = ((w + 31) // 32) * 4
    mask = b""
    for r in reversed(rows):
        bits = bytearray(mask_stride)
        for i in range(w):
            if r[4 * i + 3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bytes(bits)
    return header + pixels + mask


def main():
    if len(sys.argv) < 3:
        raise SystemExit("usage: make_ico.py OUT.ico PICTURE.png...")
    out, paths = sys.argv[1], sys.argv[2:]
    images = []
    for path in paths:
        with open(path, "rb") as f:
            png = f.read()
        w, h, rows = decode(png, path)
        if w > 256 or h > 256:
            raise SystemExit(f"make_ico: {path} is {w}x{h}, larger than an icon can be")
        images.append((w, h, png if w == 256 else bitmap(w, h, rows)))
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    offset = 6 + 16 * len(images)
    for w, h, data in images:
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(data for _, _, data in images))


if __name__ == "__main__":
    main()
