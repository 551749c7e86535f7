#!/usr/bin/env python3
"""Runs the shell commands the pages show, as they are written.

A page marks a block that can run on the test machine with the info string
"sh test" (```sh test). Every marked block of a page runs in order, in one
scratch folder of the page's own that looks like the top of the tree to the
commands: `build` is the build, `docs/replays` the recorded games, `examples`
the examples; the build's programs are on PATH, and HOME and XDG_DATA_HOME
are inside the folder, so that nothing of the user's is read or written. A
block fails when its shell fails (bash -e -o pipefail).

A block marked "python test" runs the same way through /usr/bin/python3 (the
system's Python, for which the module is built), with the build's module on
PYTHONPATH.

A marked block may be followed by a block with the info string "text output":
then what the commands write on standard output must be that text exactly.

Every link of a page to another file of the tree, and to a heading, must
lead somewhere: a page that moved or a heading renamed fails here too.

"needs=PATH" in the info string skips the block, saying so, when PATH (in the
scratch folder) is not there: a part the build was configured without.

Usage: run_page_commands.py SOURCE_DIR BUILD_DIR PAGE...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")
LINK = re.compile(r"\]\(([^)#\s]*)(?:#([^)\s]+))?\)")
HEADING = re.compile(r"^#+ (.*)$", re.M)
# A marked block is bounded, never timed: a block that hangs is a fault.
BLOCK_LIMIT_SECONDS = 600


def blocks(path):
    """(line, info words, text) of every fenced block of the page."""
    found = []
    info = None
    start = 0
    body = []
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            m = FENCE.match(line.rstrip("\n"))
            if info is None:
                if m:
                    info, start, body = m.group(1).split(), number, []
            elif m and not m.group(1).strip():
                found.append((start, info, "".join(body)))
                info = None
            else:
                body.append(line)
    if info is not None:
        sys.exit(f"{path}:{start}: a block that is never closed; close it with ```")
    return found


def anchor(heading):
    """The anchor a heading gets where the page is shown (GitHub's rule)."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def check_links(source, page):
    name = os.path.relpath(page, source)
    with open(page, encoding="utf-8") as f:
        text = f.read()
    for m in LINK.finditer(text):
        target, heading = m.group(1), m.group(2)
        if re.match(r"^[a-z]+:", target):
            continue  # an address elsewhere
        path = os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page
        if not os.path.exists(path):
            sys.exit(f"{name}: the link to {target} leads nowhere: no such file in the tree")
        if heading and path.endswith(".md"):
            with open(path, encoding="utf-8") as f:
                anchors = {anchor(h) for h in HEADING.findall(f.read())}
            if heading not in anchors:
                sys.exit(f"{name}: the link to {target}#{heading} names no heading of that page")


def scratch_tree(source, build, folder):
    os.symlink(os.path.abspath(build), os.path.join(folder, "build"))
    os.symlink(os.path.join(source, "examples"), os.path.join(folder, "examples"))
    shutil.copytree(os.path.join(source, "docs", "replays"),
                    os.path.join(folder, "docs", "replays"))
    os.makedirs(os.path.join(folder, "home"))


def run_page(source, build, page):
    """The number of blocks run; exits with a message at the first failure."""
    name = os.path.relpath(page, source)
    check_links(source, page)
    ran = 0
    found = blocks(page)
    with tempfile.TemporaryDirectory(prefix="varleto-page-") as folder:
        scratch_tree(source, build, folder)
        env = dict(os.environ)
        env["PATH"] = os.pathsep.join(
            [os.path.join(folder, "build"), os.path.join(folder, "build", "server"),
             env.get("PATH", "/usr/bin:/bin")])
        env["HOME"] = os.path.join(folder, "home")
        env["XDG_DATA_HOME"] = os.path.join(folder, "home", ".local", "share")
        env["PYTHONPATH"] = os.path.join(folder, "build", "python")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for i, (line, info, text) in enumerate(found):
            if info[1:2] != ["test"] or info[0] not in ("sh", "python"):
                continue
            needs = [w[len("needs="):] for w in info[2:] if w.startswith("needs=")]
            missing = [p for p in needs if not os.path.exists(os.path.join(folder, p))]
            if missing:
                print(f"{name}:{line}: skipped: {', '.join(missing)} not built")
                continue
            expected = None
            if i + 1 < len(found) and found[i + 1][1] == ["text", "output"]:
                expected = found[i + 1][2]
            try:
                command = (["bash", "-e", "-o", "pipefail", "-c", text] if info[0] == "sh" else
                           ["/usr/bin/python3", "-c", text])
                done = subprocess.run(command, cwd=folder,
                                      env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                      text=True, timeout=BLOCK_LIMIT_SECONDS)
            except subprocess.TimeoutExpired:
                sys.exit(f"{name}:{line}: the block did not end within {BLOCK_LIMIT_SECONDS} s")
            if done.returncode != 0:
                sys.exit(f"{name}:{line}: the block failed with status {done.returncode}:\n"
                         f"{text}--- standard error:\n{done.stderr[-4000:]}")
            if expected is not None and done.stdout != expected:
                sys.exit(f"{name}:{line}: the block's output is not the page's:\n"
                         f"--- the page says:\n{expected}--- the program wrote:\n{done.stdout}")
            print(f"{name}:{line}: ran" + (", output as shown" if expected is not None else ""))
            ran += 1
    return ran


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: run_page_commands.py SOURCE_DIR BUILD_DIR PAGE...")
    source, build, pages = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    ran = sum(run_page(source, build, os.path.join(source, p)) for p in pages)
    if ran == 0:
        sys.exit("no page has a block marked ```sh test or ```python test: nothing was run")
    print(f"{ran} blocks ran as the pages show them")


if __name__ == "__main__":
    main()
