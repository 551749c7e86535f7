#!/usr/bin/python3
"""Packs PNG pictures into one Windows icon file (.ico), each stored as PNG
(Windows Vista and later read them so).

    make_ico.py OUT.ico PICTURE.png...
"""
import struct
import sys


def size_of(png):
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise SystemExit(f"make_ico: not a PNG picture")
    return struct.unpack(">II", png[16:24])


def main():
    out, pictures = sys.argv[1], sys.argv[2:]
    images = []
    for path in pictures:
        with open(path, "rb") as f:
            images.append(f.read())
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    offset = 6 + 16 * len(images)
    for png in images:
        w, h = size_of(png)
        if w > 256 or h > 256:
            raise SystemExit(f"make_ico: {w}x{h} is larger than an icon can be")
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main()
