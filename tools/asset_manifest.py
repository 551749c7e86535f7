"""Reads and writes assets/manifest.txt, the one list of Varleto's pictures
and sounds: the build embeds what it names, the catalogue's tables are made
from it, tools/check_assets.py checks the files against it and
tools/gen_assets.py writes the files it names (and its byte counts and
content hashes).

One line an item, in list order; '#' lines are comments:

    LIST INDEX FILE KIND SIZE BYTES SHA256 NAME

LIST is icones, efeitos or varleto (the game's picture lists), sons (its
waves) or icons (the desktop icons, not embedded). KIND is sprite (white is
see-through), tile (opaque), none (an index without a picture: FILE, BYTES
and SHA256 are '-'), wave or icon. SIZE is WxH for a picture and
CHANNELSch/RATEHz/SECONDSs for a wave. NAME, the rest of the line, is the
item's name in its list.
"""

import hashlib
import os
import re

HEADER = """\
# Every picture and sound of Varleto, in the order of the game's lists: the
# one source for the embedding (cmake/embed_assets.cmake), the catalogue's
# tables, tools/check_assets.py and tools/gen_assets.py. BYTES and SHA256 are
# written by tools/gen_assets.py; the build stops on a missing file or one of
# another size, the asset tests on one with other contents.
#
# LIST     INDEX FILE                            KIND    SIZE               BYTES  SHA256                                                           NAME
"""

LISTS = ("icones", "efeitos", "varleto", "sons", "icons")
KINDS = ("sprite", "tile", "none", "wave", "icon")


class Item:
    def __init__(self, lst, index, file, kind, size, nbytes, sha256, name):
        self.list, self.index, self.file, self.kind = lst, index, file, kind
        self.size, self.bytes, self.sha256, self.name = size, nbytes, sha256, name

    @property
    def stem(self):
        """The file name without its folder and extension."""
        return os.path.splitext(os.path.basename(self.file))[0]

    def picture_size(self):
        w, h = self.size.split("x")
        return int(w), int(h)

    def wave_format(self):
        m = re.fullmatch(r"(\d+)ch/(\d+)Hz/([0-9.]+)s", self.size)
        return int(m.group(1)), int(m.group(2)), float(m.group(3))


def path():
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "assets",
                        "manifest.txt")


def read(manifest=None):
    manifest = manifest or path()
    items = []
    with open(manifest, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = line.split(None, 7)
            if len(words) != 8 or words[0] not in LISTS or words[3] not in KINDS:
                raise ValueError("%s:%d: not \"LIST INDEX FILE KIND SIZE BYTES SHA256 NAME\"" % (manifest, n))
            lst, index, file, kind, size, nbytes, sha, name = words
            items.append(Item(lst, int(index), file, kind, size,
                              None if nbytes == "-" else int(nbytes), sha, name.strip()))
    for lst in LISTS:
        indices = [i.index for i in items if i.list == lst]
        if indices != list(range(len(indices))):
            raise ValueError("%s: the items of %s are not numbered 0, 1, 2 ... in order" % (manifest, lst))
    return items


MADE_WITH = "# Made with "


def made_with(manifest):
    """The libraries the files were made with, as the manifest's "# Made with"
    line names them (write's made_with), or None where it names none."""
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            if line.startswith(MADE_WITH):
                return line[len(MADE_WITH):].strip().rstrip(".")
    return None


def write(items, manifest, made_with=None):
    lines = [HEADER]
    if made_with:
        lines.insert(0, "%s%s.\n" % (MADE_WITH, made_with))
    for i in items:
        lines.append("%-8s %-5d %-31s %-7s %-18s %-6s %-64s %s\n" % (
            i.list, i.index, i.file, i.kind, i.size, "-" if i.bytes is None else i.bytes,
            i.sha256, i.name))
    with open(manifest, "w", encoding="utf-8") as f:
        f.write("".join(lines))


def digest(data):
    return hashlib.sha256(data).hexdigest()
