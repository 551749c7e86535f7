#!/usr/bin/python3
"""What Windows reads from a program's resources, for the tests:

    pe_resources.py icons PROGRAM.exe     the images of its first icon group
                                          (WIDTHxHEIGHT SHA256, one a line)
    pe_resources.py icons FILE.ico        the same of an icon file
    pe_resources.py level PROGRAM.exe     its manifest's requestedExecutionLevel
"""
import hashlib
import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


def resources(data):
    """{type: {id: bytes}} of a PE file's resource section (first language)."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("pe_resources: not a PE file")
    sections, optional = struct.unpack_from("<H12xH", data, pe + 6)
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (112 if magic == 0x20B else 96)
    rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = pe + 24 + optional
    base = None
    for i in range(sections):
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if vaddr <= rva < vaddr + max(vsize, rawsize):
            base, delta = rawptr + (rva - vaddr), rawptr - vaddr
    if base is None:
        return {}

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    out = {}
    for kind, t in entries(0):
        for ident, n in entries(t & 0x7FFFFFFF):
            lang = next(entries(n & 0x7FFFFFFF))[1] if n & 0x80000000 else n
            at, size = struct.unpack_from("<II", data, base + lang)
            out.setdefault(kind, {})[ident] = data[at + delta:at + delta + size]
    return out


def icon_images(path):
    with open(path, "rb") as f:
        data = f.read()
    images = []
    if data[:4] == b"\0\0\1\0":
        (count,) = struct.unpack_from("<H", data, 4)
        for i in range(count):
            w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            images.append((w or 256, h or 256, data[offset:offset + size]))
        return images
    res = resources(data)
    group = res[RT_GROUP_ICON][min(res[RT_GROUP_ICON])]
    (count,) = struct.unpack_from("<H", group, 4)
    for i in range(count):
        w, h, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images.append((w or 256, h or 256, res[RT_ICON][ident]))
    return images


def main(what, path):
    if what == "icons":
        for w, h, image in sorted(icon_images(path), key=lambda i: (i[0], i[2])):
            print("%dx%d %s" % (w, h, hashlib.sha256(image).hexdigest()))
    elif what == "level":
        with open(path, "rb") as f:
            manifests = resources(f.read()).get(RT_MANIFEST, {})
        for text in manifests.values():
            m = re.search(rb'requestedExecutionLevel\s+level="(\w+)"', text)
            if m:
                print(m.group(1).decode())
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(*sys.argv[1:3])
