#!/usr/bin/env python3
"""Checks that every include of the game's code points down the layers.

    desktop, web, server, agents  ->  session  ->  formats  ->  game  ->  frame
                                                      |
                                                      v
                                                  sysfiles

A file may include its own layer and the layers below it; game and frame
include no platform header (SDL, fontconfig, stdio, files, the clock), and
sysfiles, the system's files, includes no layer of the game at all.
Prints one line per fault and exits 1 if there is any.
"""
import pathlib
import re
import sys

BELOW = {
    "frame": {"frame"},
    "game": {"game", "frame"},
    "sysfiles": {"sysfiles"},
    "formats": {"formats", "sysfiles", "game", "frame"},
    "session": {"session", "formats", "sysfiles", "game", "frame"},
}
# The programs over the session: each may include any layer below.
for program in ("desktop", "web", "server", "agents"):
    BELOW[program] = {program} | BELOW["session"]
# Headers the pure layers must not touch: the platform, files, streams, time.
PLATFORM = re.compile(
    r"^(SDL.*|fontconfig/.*|ft2build\.h|emscripten.*|cstdio|stdio\.h|fstream|iostream|filesystem"
    r"|chrono|ctime|thread|unistd\.h|sys/.*)$")
PURE = {"frame", "game"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def main(root):
    root = pathlib.Path(root)
    faults = []
    for layer, allowed in BELOW.items():
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for n, line in enumerate(path.read_text().splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                where = f"{path.relative_to(root)}:{n}"
                top = name.split("/")[0]
                if kind == '"' and top in BELOW and top not in allowed:
                    faults.append(f"{where}: {layer}/ includes {name}, a layer above it")
                if layer in PURE and PLATFORM.match(name):
                    faults.append(f"{where}: {layer}/ includes the platform header {name}")
    for f in faults:
        print(f"check_layers: {f}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))
