#!/usr/bin/env python3
"""The program under Node (or the Windows build under Wine) against the
native one: the same bytes out.

    node_matches_native.py NATIVE NODE_SCRIPT SOURCE_DIR CASE

NATIVE is build/varleto, NODE_SCRIPT build-web/varleto-cli.js (run with
node). CASE is one of:

  recorded   every game in docs/replays/: the same trace, and the same
             screenshot files at several ticks
  long       a long seeded game of random input (a replay of 24000 ticks),
             and a pilot's game through all ten phases into the ending: the
             same trace, the same screenshots at several ticks
  stdio      lock-step control, one line at a time through live pipes, and
             all at once; a bad line ends both alike
  messages   bad command lines and bad replays: the same message on
             standard error, the same exit status, nothing on standard
             output; --help and --version print the same text

Each program runs in a folder of its own, with the same relative names, so
that messages naming files are comparable. A missing Node build fails the
test (run tools/build-web first): it never passes by skipping.
"""
import glob
import hashlib
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

NATIVE, NODE_SCRIPT, SOURCE = (os.path.abspath(a) for a in sys.argv[1:4])
CASE = sys.argv[4]
NODE = shutil.which("node")
# The Windows build (tests/windows) is compared the same way: given its
# varleto.exe, the other program is that under Wine ($WINE, its prefix in
# $WINEPREFIX).
UNDER_WINE = NODE_SCRIPT.endswith(".exe")
WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
OTHER = "Wine" if UNDER_WINE else "Node"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def command(which, args):
    if which == "native":
        return [NATIVE] + args
    if UNDER_WINE:
        return [WINE, NODE_SCRIPT] + args
    return [NODE, NODE_SCRIPT] + args


class Runs:
    """A scratch folder per program, each with the same files."""

    def __init__(self, files=None):
        self.root = tempfile.mkdtemp(prefix="varleto-node-")
        self.dirs = {}
        for which in ("native", "node"):
            d = os.path.join(self.root, which)
            os.makedirs(d)
            for name, content in (files or {}).items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(content)
            self.dirs[which] = d

    def run(self, which, args, stdin=b"", hash_stdout=False):
        p = subprocess.Popen(command(which, args), cwd=self.dirs[which], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if hash_stdout:
            # Long traces are compared by hash, read as they come.
            p.stdin.write(stdin)
            p.stdin.close()
            h = hashlib.sha256()
            size = 0
            while True:
                block = p.stdout.read(1 << 20)
                if not block:
                    break
                h.update(block)
                size += len(block)
            err = p.stderr.read()
            return p.wait(), (h.hexdigest(), size), err
        out, err = p.communicate(stdin)
        return p.returncode, out, err

    def both(self, args, stdin=b"", hash_stdout=False):
        return {w: self.run(w, args, stdin, hash_stdout) for w in ("native", "node")}

    def file(self, which, name):
        path = os.path.join(self.dirs[which], name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def shell(self, which, script):
        """Runs a bash script in the program's folder, PROG standing for the
        program: its status (through pipes), standard error and files."""
        prog = " ".join(shlex.quote(a) for a in command(which, []))
        p = subprocess.run(["bash", "-o", "pipefail", "-c", script.replace("PROG", prog)],
                           cwd=self.dirs[which], stdin=subprocess.DEVNULL, capture_output=True)
        return p.returncode, p.stdout, p.stderr

    def done(self):
        shutil.rmtree(self.root, ignore_errors=True)


def same_run(what, results):
    (ns, no, ne), (js, jo, je) = results["native"], results["node"]
    if ns != js:
        fail(f"{what}: exit status {ns} natively, {js} under {OTHER}")
    if no != jo:
        fail(f"{what}: standard output differs ({describe(no)} natively, {describe(jo)} under {OTHER})")
    if ne != je:
        fail(f"{what}: standard error differs:\n  native: {ne!r}\n  {OTHER.lower()}:   {je!r}")
    return ns


def describe(out):
    if isinstance(out, tuple):
        return f"{out[1]} bytes, sha256 {out[0][:16]}"
    return f"{len(out)} bytes"


def same_files(what, runs, names):
    for name in names:
        a, b = runs.file("native", name), runs.file("node", name)
        if a is None or b is None:
            fail(f"{what}: {name} was not written (native {a is not None}, node {b is not None})")
        elif a != b:
            fail(f"{what}: {name} differs ({len(a)} bytes natively, {len(b)} under {OTHER})")


def game_case(what, replay_bytes, ticks_at, trace_file=False):
    runs = Runs({"game.rep": replay_bytes})
    shots = []
    for t in ticks_at:
        shots += ["--screenshot", f"{t}:shot-{t}.png"]
    args = ["--headless", "--replay", "game.rep", "--trace", "-"] + shots
    status = same_run(what, runs.both(args, hash_stdout=True))
    if status != 0:
        fail(f"{what}: exit status {status}")
    same_files(what, runs, [f"shot-{t}.png" for t in ticks_at])
    # A trace file holds the same bytes as the trace on standard output.
    if trace_file:
        runs.both(["--headless", "--replay", "game.rep", "--trace", "game.jsonl"])
        same_files(what + " (trace file)", runs, ["game.jsonl"])
    runs.done()


def recorded():
    games = sorted(glob.glob(os.path.join(SOURCE, "docs", "replays", "*.rep")))
    if not games:
        fail("no recorded games in docs/replays")
    for path in games:
        with open(path, "rb") as f:
            data = f.read()
        quit_tick = max(int(line.split()[0]) for line in data.decode().splitlines()
                        if line.endswith(" quit"))
        last = quit_tick - 1
        ticks = sorted({1, 2, 60, last // 3, last // 2, (2 * last) // 3, last - 1, last})
        game_case("docs/replays/" + os.path.basename(path), data, ticks, trace_file=True)


def random_replay(seed, ticks):
    """A replay of random play: the held set changes every 1 to 40 ticks,
    fire pressed and released often, and now and then the 14-lives start."""
    rng = random.Random(seed)
    lines = ["varleto-replay 1", f"seed {rng.randrange(1 << 32)}"]
    t = 1
    while t < ticks:
        if rng.random() < 0.02:
            states = "1234"
        else:
            states = "".join(c for c in "UDLR1" if rng.random() < (0.5 if c == "1" else 0.3))
        lines.append(f"{t} {states or '-'}")
        t += rng.randint(1, 40)
    lines.append(f"{ticks + 1} quit")
    return ("\n".join(lines) + "\n").encode()


def long_games():
    ticks = 24000
    game_case("random game", random_replay(2026, ticks),
              [1, 500, 3000, 7777, 12000, 18000, 23999, ticks])
    # A pilot's game through all ten phases (the window tests' headless
    # pilot, on the native program), then 3000 ticks of the ending.
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "pilot.rep")
        bot = os.path.join(SOURCE, "tests", "window", "ending_bot.py")
        got = subprocess.run([sys.executable, bot, NATIVE, "1", path], capture_output=True)
        if got.returncode != 0:
            fail(f"the pilot did not reach the ending: {got.stderr!r}")
            return
        ending = int(got.stdout.split()[0])
        with open(path, "rb") as f:
            lines = [l for l in f.read().decode().splitlines() if not l.endswith(" quit")]
    lines.append(f"{ending + 3000} quit")
    last = ending + 2999
    game_case("pilot's game to the ending", ("\n".join(lines) + "\n").encode(),
              [1, ending // 4, ending // 2, ending - 1, ending, ending + 600, ending + 1500, last])


def stdio():
    rng = random.Random(77)
    lines = []
    for _ in range(3000):
        lines.append("".join(c for c in "UDLR1234" if rng.random() < 0.3) or "-")
    # One line at a time through live pipes: each trace line comes back
    # before the next line is sent.
    runs = Runs()
    procs = {w: subprocess.Popen(command(w, ["--headless", "--stdio", "--seed", "99"]),
                                 cwd=runs.dirs[w], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
             for w in ("native", "node")}
    for i, line in enumerate(lines[:400]):
        got = {}
        for w, p in procs.items():
            p.stdin.write((line + "\n").encode())
            p.stdin.flush()
            got[w] = p.stdout.readline()
        if got["native"] != got["node"] or not got["node"].startswith(b'{"tick":%d,' % (i + 1)):
            fail(f"stdio: lock-step line {i + 1} differs or is missing")
            break
    for w, p in procs.items():
        out, err = p.communicate(b"quit\n")
        if p.returncode != 0 or out or err:
            fail(f"stdio: {w} after quit: status {p.returncode}, {len(out)} bytes out, {err!r}")
    runs.done()

    # All at once, ending by the end of input, with a trace file beside it.
    runs = Runs()
    script = ("\n".join(lines) + "\n").encode()
    same_run("stdio (all at once)",
             runs.both(["--headless", "--stdio", "--seed", "5", "--trace", "t.jsonl",
                        "--screenshot", "2999:s.png"], script))
    same_files("stdio (all at once)", runs, ["t.jsonl", "s.png"])
    # Bad lines end both alike.
    for bad in [b"1\nUUX\n", b"1\nu\n", b"-\n" + b"U" * 5000 + b"\n", b"1\nU D\n", b"1\r\n\r\n"]:
        same_run(f"stdio bad input {bad[:20]!r}", runs.both(["--headless", "--stdio", "--seed", "8"], bad))
    runs.done()


def messages():
    fuzz = os.path.join(SOURCE, "tests", "fuzz", "replay")
    files = {}
    for path in sorted(glob.glob(os.path.join(fuzz, "*.rep"))):
        with open(path, "rb") as f:
            files[os.path.basename(path)] = f.read()
    files["ok.rep"] = b"varleto-replay 1\nseed 7\n1 -\n30 U1\n40 quit\n"
    runs = Runs(files)
    cases = [
        ["--help"],
        ["--version"],
        ["--bogus"],
        ["stray"],
        ["--headless"],
        ["--headless", "--seed"],
        ["--headless", "--seed", "4294967296", "--ticks", "3"],
        ["--headless", "--seed", "-1", "--ticks", "3"],
        ["--headless", "--ticks", "0"],
        ["--headless", "--ticks", "x"],
        ["--headless", "--ticks", "3", "--ticks", "4"],
        ["--headless", "--tick-rate", "nan", "--ticks", "3"],
        ["--headless", "--tick-rate", "1e400", "--ticks", "3"],
        ["--headless", "--tick-rate", "0x10", "--ticks", "3"],
        ["--headless", "--tick-rate", "144.5", "--ticks", "3"],
        ["--headless", "--screenshot", "12", "--ticks", "3"],
        ["--headless", "--screenshot", "0:a.png", "--ticks", "3"],
        ["--headless", "--replay", "missing.rep"],
        ["--headless", "--replay", "."],
        ["--headless", "--replay", "ok.rep", "--seed", "8"],
        ["--headless", "--replay", "ok.rep", "--stdio"],
        ["--headless", "--replay", "ok.rep", "--trace", "ok.rep"],
        ["--headless", "--ticks", "3", "--trace", "no/such/folder/t.jsonl"],
        ["--headless", "--ticks", "3", "--trace", "."],
        ["--headless", "--ticks", "3", "--trace", "a", "--record", "a"],
        ["--headless", "--ticks", "3", "--screenshot", "9:late.png"],
        ["--headless", "--replay", "ok.rep", "--trace", "-", "--record", "rec.rep"],
        ["--headless", "--seed=12", "--ticks=5", "--trace=-"],
    ]
    for name in sorted(files):
        cases.append(["--headless", "--replay", name, "--ticks", "50", "--trace", "-"])
    for args in cases:
        results = runs.both(args)
        if UNDER_WINE and args == ["--help"]:
            # The help names where the record is kept, which differs.
            status, out, err = results["native"]
            out = out.replace(b"kept in $XDG_DATA_HOME/varleto (~/.local/share/varleto).",
                              b"kept in %APPDATA%\\Varleto.")
            results["native"] = (status, out, err)
        same_run("command line " + " ".join(args), results)
    same_files("--record under Node", runs, ["rec.rep"])
    # Outputs that the shell or /dev/stdout make one file: refused alike,
    # before anything is written (Node's standard output is the real one).
    for script in [
        "echo keep >k.rep; PROG --headless --ticks 2 --record k.rep --trace - >>k.rep",
        "PROG --headless --ticks 2 --record r.rep --trace - >r.rep",
        "PROG --headless --ticks 3000 --record /dev/stdout --trace - | cat >out",
        "printf '1\\n-\\n' | PROG --headless --stdio --trace /dev/stdout | cat >out",
        "PROG --headless --seed 4 --ticks 30 --record new.rep --trace t.jsonl | cat >out",
    ]:
        # /dev/stdout is a name of Linux (and of Node there) only.
        if UNDER_WINE and "/dev/stdout" in script:
            continue
        results = {w: runs.shell(w, script) for w in ("native", "node")}
        same_run("shell " + script, results)
        for name in ["k.rep", "r.rep", "out", "new.rep", "t.jsonl"]:
            if runs.file("native", name) != runs.file("node", name):
                fail(f"shell {script}: {name} differs or is missing on one side")
    for script, status in [("echo keep >k.rep; PROG --headless --ticks 2 --record k.rep --trace - >>k.rep", 2),
                           ("PROG --headless --ticks 2 --record r.rep --trace - >r.rep", 2)]:
        got = runs.shell("node", script)[0]
        if got != status:
            fail(f"node: {script}: status {got}, not {status}")
    # The Node program has no window: without --headless it says so.
    if not UNDER_WINE:
        status, out, err = runs.run("node", ["--seed", "3", "--ticks", "3"])
        if status != 2 or out or not err.startswith(b"varleto: ") or err.count(b"\n") != 1:
            fail(f"node without --headless: status {status}, {err!r}")
    runs.done()


def main():
    if UNDER_WINE and not os.path.isfile(WINE):
        fail(f"{WINE} is missing (tools/setup-debian installs wine64)")
    elif UNDER_WINE and not os.path.isfile(NODE_SCRIPT):
        fail(f"{NODE_SCRIPT} is missing: build it with tools/build-windows")
    elif not UNDER_WINE and not NODE:
        fail("node is not installed (tools/setup-debian installs nodejs)")
    elif not os.path.isfile(NODE_SCRIPT):
        fail(f"{NODE_SCRIPT} is missing: build it with tools/build-web")
    else:
        {"recorded": recorded, "long": long_games, "stdio": stdio, "messages": messages}[CASE]()
    if failures:
        print(f"{len(failures)} difference(s) between the native program and the one under {OTHER}",
              file=sys.stderr)
        return 1
    print(f"{CASE}: native and {OTHER} agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
