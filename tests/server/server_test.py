#!/usr/bin/env python3
"""The score server from outside: a real varleto-server on 127.0.0.1 with a
real SQLite file or a real PostgreSQL, driven over HTTP.

usage: server_test.py VARLETO_SERVER VARLETO CASE sqlite|postgres
CASE: api (submissions, boards, replays, daily), hostile (limits and bad
clients), front (connections kept, refusals, the site's files as a web server
serves them), crash (kill -9 under load, restart), shared (three servers on one
PostgreSQL), shutdown (bad command lines; SIGTERM while a submission is arriving)."""
import contextlib
import datetime
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import (Failures, Nginx, Server, finished_games, free_port, idle_game, parallel,
                     pilot_game, postgres, read, short_game)

SERVER, VARLETO, CASE, DB = sys.argv[1:5]
F = Failures()
ENTRY_KEYS = ["id", "name", "score", "phase", "ending", "ticks", "seed", "submitted"]


@contextlib.contextmanager
def database():
    """A fresh store of the kind asked for: its URL, and the SQLite file."""
    if DB == "sqlite":
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "sub", "scores.db")
            yield "sqlite:" + path, path
    else:
        with postgres() as url:
            yield url, None


def is_json(headers, what):
    F.check(headers.get("content-type") == "application/json",
            f"{what}: Content-Type {headers.get('content-type')!r}")


def with_check_changed(data):
    """The replay with its first check line's hash changed (drift)."""
    lines = data.decode().splitlines()
    for i, l in enumerate(lines):
        if " check " in l:
            t, _, h = l.split()
            lines[i] = f"{t} check {'0' if h[0] != '0' else '1'}{h[1:]}"
            break
    return ("\n".join(lines) + "\n").encode()


def without_quit(data):
    return ("\n".join(l for l in data.decode().splitlines() if not l.endswith(" quit")) +
            "\n").encode()


def case_api():
    two = read("window-2-lives.rep")
    pilot = pilot_game(VARLETO)
    # What the native program's trace shows for each recorded game.
    best_of = {}
    for label, data in [("two", two), ("pilot", pilot)]:
        games = finished_games(VARLETO, data)
        best = None
        for g in games:
            if best is None or g[0] > best[0]:
                best = g
        best_of[label] = best
    F.check(best_of["two"] == (445, 1, False, 1507), f"trace of window-2-lives: {best_of['two']}")
    F.check(best_of["pilot"][2], f"the pilot's game reaches the ending: {best_of['pilot']}")
    with database() as (url, _):
        s = Server(SERVER, url, "--submit-rate", "0")
        try:
            # name, body, status, what the answer holds (fields, or a part of the error)
            table = [
                ("Ana", two, 201, {"score": 445, "phase": 1, "ending": False, "ticks": 1507,
                                   "seed": 4242, "name": "Ana", "rank": 1}),
                ("Bob", two, 200, {"score": 445, "name": "Ana", "rank": 1}),
                ("  Pilot  ", pilot, 201, {"score": best_of["pilot"][0], "phase": best_of["pilot"][1],
                                           "ending": True, "ticks": best_of["pilot"][3],
                                           "name": "Pilot", "rank": 1}),
                ("Bobby DROP TABLE", short_game(1), 201, {"name": "Bobby DROP TABLE", "score": 445,
                                                          "rank": 3}),
                ("Fourteen", read("window-14-lives.rep"), 422, "no game in the replay finished"),
                ("Junk", b"hello\n", 422, "replay:1: not a replay"),
                ("Empty", b"", 422, "replay:1: not a replay: empty"),
                ("Drift", with_check_changed(two), 422, "drift before tick"),
                ("NoQuit", without_quit(two), 422, "runs past 216000 ticks"),
                ("Late", two.replace(b"4274 quit", b"216002 quit"), 422, "runs past 216000 ticks"),
                ("BadUtf8", b"varleto-replay 1\nseed \xc3\x28\n1 quit\n", 422, "replay:2"),
                ("", two, 400, "empty"),
                ("   ", two, 400, "empty"),
                ("ABCDEFGHIJKLMNOPQ", two, 400, "17 characters long"),
                ("<b>x</b>", two, 400, "may not hold '<'"),
                ("x'; DROP TABLE games;--", two, 400, "23 characters long"),
                ("x';DROP TABLE--", two, 400, "may not hold '''"),
                # Letters of any script are letters (these bytes were sent
                # before, as Ana's: her entry comes back).
                ("caf\u00e9", two, 200, {"name": "Ana"}),
                ("ab\u202ecd", two, 400, "may not hold U+202E"),
                ("a\x00b", two, 400, "may not hold U+0000"),
            ]
            ids = {}
            for name, body, status, want in table:
                got, headers, value = s.submit(name, body)
                what = f"submit {name!r}"
                F.check(got == status, f"{what}: status {got}, want {status}: {value}")
                is_json(headers, what)
                if isinstance(want, dict):
                    for k, v in want.items():
                        F.check(value and value.get(k) == v, f"{what}: {k} is {value and value.get(k)!r}, want {v!r}")
                    if value:
                        F.check(list(value)[:8] == ENTRY_KEYS, f"{what}: keys {list(value)}")
                        ids[name.strip()] = value["id"]
                else:
                    F.check(value and want in value.get("error", ""), f"{what}: error {value}")
            # A missing name.
            got, _, value = s.json("POST", "/api/games", two)
            F.check(got == 400 and "name" in value["error"], f"no name: {got} {value}")
            # The entry and its bytes.
            got, headers, value = s.json("GET", f"/api/games/{ids['Ana']}")
            F.check(got == 200 and value["name"] == "Ana" and list(value) == ENTRY_KEYS,
                    f"GET entry: {got} {value}")
            F.check(value["submitted"].endswith("Z") and len(value["submitted"]) == 20,
                    f"submitted {value['submitted']!r}")
            got, headers, data = s.request("GET", f"/api/games/{ids['Pilot']}/replay")
            F.check(got == 200 and data == pilot, f"GET replay: {got}, {len(data)} bytes")
            F.check(headers.get("content-type") == "text/plain", f"replay type {headers}")
            for path in ["/api/games/0123456789abcdef", "/api/games/0123456789abcdef/replay",
                         "/api/games/1' OR '1'='1", "/api/nothing", "/"]:
                got, headers, value = s.json("GET", urllib.parse.quote(path, safe="/"))
                F.check(got == 404 and "error" in value, f"GET {path}: {got} {value}")
                is_json(headers, path)
            # The board: best first, ranks in order, the limit.
            got, _, board = s.json("GET", "/api/scores")
            names = [e["name"] for e in board["entries"]]
            F.check(got == 200 and board["board"] == "all" and "date" not in board,
                    f"board: {got} {board}")
            F.check(names == ["Pilot", "Ana", "Bobby DROP TABLE"], f"board order {names}")
            F.check([e["rank"] for e in board["entries"]] == [1, 2, 3], "board ranks")
            got, _, board = s.json("GET", "/api/scores?board=all&limit=1")
            F.check(len(board["entries"]) == 1, f"limit 1: {board}")
            for q in ["limit=0", "limit=101", "limit=x", "board=week", "board=daily&date=2023-02-30",
                      "board=daily&date=yesterday"]:
                got, headers, value = s.json("GET", "/api/scores?" + q)
                F.check(got == 400 and "error" in value, f"scores?{q}: {got} {value}")
            # Methods.
            got, headers, _ = s.json("DELETE", "/api/games")
            F.check(got == 405 and "POST" in headers.get("allow", ""), f"DELETE: {got}")
            got, _, _ = s.json("POST", "/api/scores", b"")
            F.check(got == 405, f"POST scores: {got}")

            # Today's challenge: one seed for 50 first requests at once.
            today = datetime.datetime.now(datetime.timezone.utc).date()
            seeds = parallel(lambda _: s.json("GET", "/api/daily"), range(50), workers=50)
            got = {(r[0], r[2]["date"], r[2]["seed"]) for r in seeds if not isinstance(r, Exception)}
            F.check(len(got) == 1 and len(seeds) == 50, f"daily seeds: {got}")
            status, date, seed = next(iter(got))
            F.check(status == 200 and date == today.isoformat(), f"daily date {date}")
            got, _, value = s.submit("Daily", idle_game(seed))
            F.check(got == 201 and value["seed"] == seed, f"daily game: {got} {value}")
            got, _, board = s.json("GET", "/api/scores?board=daily")
            F.check(board.get("date") == today.isoformat() and
                    [e["name"] for e in board["entries"]] == ["Daily"], f"daily board {board}")
            got, _, board = s.json("GET", f"/api/scores?board=daily&date={today.isoformat()}")
            F.check([e["rank"] for e in board["entries"]] == [1], f"daily board by date {board}")
            yesterday = (today - datetime.timedelta(days=1)).isoformat()
            got, _, board = s.json("GET", f"/api/scores?board=daily&date={yesterday}")
            F.check(got == 200 and board["entries"] == [], f"yesterday's board {board}")
        finally:
            F.check(s.stop() == 0, "the server exits 0 on SIGTERM")
        # The store outlives the server.
        s = Server(SERVER, url)
        try:
            got, _, value = s.json("GET", f"/api/games/{ids['Ana']}")
            F.check(got == 200 and value["score"] == 445, f"after a restart: {got} {value}")
        finally:
            s.stop()


def _exchange(server, data, source, wait, done):
    """Sends bytes on a socket of its own and reads until done(bytes read)
    says the answer is in, or the server closes; returns what was read."""
    sock = socket.create_connection((server.host, server.port), timeout=wait,
                                    source_address=(source, 0))
    out = b""
    try:
        try:
            sock.sendall(data)
        except OSError:
            pass
        while not done(out):
            chunk = sock.recv(65536)
            if not chunk:
                break
            out += chunk
    except OSError:
        pass
    finally:
        sock.close()
    return out


def raw(server, data, source="127.0.0.1", wait=5.0):
    """The answer's head (what came back until its blank line, or until the
    server closed)."""
    return _exchange(server, data, source, wait, lambda out: b"\r\n\r\n" in out)


def _content_length(head):
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return length


def _whole(out):
    head, sep, body = out.partition(b"\r\n\r\n")
    return bool(sep) and len(body) >= _content_length(head)


def whole_answer(server, data, wait=5.0):
    """One answer: (head, body of its Content-Length, or what came before
    the server closed)."""
    out = _exchange(server, data, "127.0.0.1", wait, _whole)
    head, sep, body = out.partition(b"\r\n\r\n")
    if _whole(out):
        body = body[:_content_length(head)]
    return head, body


def read_head(sock, chunk=4096):
    """What arrives on sock up to the end of an answer's head (or until it closes)."""
    head = b""
    while b"\r\n\r\n" not in head:
        got = sock.recv(chunk)
        if not got:
            break
        head += got
    return head


def closed_within(sock, seconds):
    """Whether the server closes the socket within the time given."""
    sock.settimeout(0.5)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if sock.recv(65536) == b"":
                return True
        except socket.timeout:
            pass
        except (ConnectionResetError, BrokenPipeError):
            return True
    return False


def case_hostile():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    with database() as (url, _), tempfile.TemporaryDirectory() as top:
        site = os.path.join(top, "site")
        os.mkdir(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<p>the page</p>")
        with open(os.path.join(top, "secret.txt"), "w") as f:
            f.write("SECRET")
        os.symlink(os.path.join(top, "secret.txt"), os.path.join(site, "link.txt"))
        s = Server(SERVER, url, "--timeout", "2", "--submit-rate", "0", site=site)
        try:
            def answers(what):
                got, _, data = s.request("GET", "/index.html")
                F.check(got == 200 and data == b"<p>the page</p>", f"after {what}: {got} {data!r}")

            answers("start")
            # name, raw request bytes, the status line it must get (b"": closed
            # with no answer; None: closed, or 400)
            # An oversize body is refused from its length, before it is sent;
            # one of no stated length is dropped once past 1 MiB, and refused
            # at its end.
            table = [
                ("oversize, with its length",
                 b"POST /api/games?name=A HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (2 << 20),
                 b"HTTP/1.1 413"),
                ("oversize, chunked",
                 b"POST /api/games?name=A HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                 b"".join(b"%x\r\n" % 65536 + b"#" * 65536 + b"\r\n" for _ in range(20)) +
                 b"0\r\n\r\n",
                 b"HTTP/1.1 413"),
                ("garbage", b"\x00\xff\xfe GARBAGE \x01\x02\r\n\r\n", None),
                ("no method", b"\r\n\r\n\r\n", b""),
                ("huge header", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n",
                 b"HTTP/1.1 431"),
                ("traversal", b"GET /../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 400"),
                ("traversal, escaped", b"GET /%2e%2e/secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 400"),
                ("traversal, escaped slash", b"GET /..%2fsecret.txt HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 400"),
                ("link out of the site", b"GET /link.txt HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 404"),
                ("NUL in the path", b"GET /index.html%00.png HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 400"),
                ("bad escape", b"GET /index%zz HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 400"),
                ("NUL in the name", b"POST /api/games?name=a%00b HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                 b"HTTP/1.1 400"),
                ("invalid UTF-8 in the name", b"POST /api/games?name=%C3%28 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                 b"HTTP/1.1 400"),
                ("markup in the name", b"POST /api/games?name=%3Cscript%3E HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                 b"HTTP/1.1 400"),
                ("SQL in the name", b"POST /api/games?name=a'%20OR%201=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                 b"HTTP/1.1 400"),
                ("SQL in the id", b"GET /api/games/'%20OR%20''=' HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 404"),
                ("invalid UTF-8 in the body",
                 b"POST /api/games?name=A HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n\xff\xfe\xfd garbage",
                 b"HTTP/1.1 422"),
            ]
            for what, data, want in table:
                got = raw(s, data)
                F.check(got.startswith(want) if want else
                        (got == b"" or (want is None and got.startswith(b"HTTP/1.1 400"))),
                        f"{what}: got {got[:60]!r}, want {want!r}")
                F.check(b"SECRET" not in got, f"{what}: the secret came out")
                answers(what)

            # A client that sends a byte a second, in its headers and in its
            # body, holds nobody up and is cut off (--timeout 2: headers in
            # 2 s, a body in 6 s).
            for what, start, limit in [("headers", b"", 8),
                                       ("body", b"POST /api/games?name=A HTTP/1.1\r\nHost: x\r\n"
                                                b"Content-Length: 1000\r\n\r\n", 14)]:
                slow = socket.create_connection((s.host, s.port))
                slow.sendall(start)
                stop = threading.Event()

                def dribble(sock=slow):
                    for c in b"GET / HTTP/1.1\r\nHost: x\r\n" * 20:
                        if stop.wait(1.0):
                            return
                        try:
                            sock.send(bytes([c]))
                        except OSError:
                            return

                t = threading.Thread(target=dribble)
                t.start()
                answers(f"a slow client ({what})")
                F.check(closed_within(slow, limit), f"the slow client ({what}) is cut off")
                stop.set()
                t.join()
                slow.close()

            # 2000 connections from another address, held open: the server
            # still answers this one.
            held = []
            for _ in range(2000):
                try:
                    c = socket.socket()
                    c.bind(("127.0.0.2", 0))
                    c.settimeout(2)
                    c.connect((s.host, s.port))
                    held.append(c)
                except OSError:
                    c.close()
            F.check(len(held) > 100, f"opened {len(held)} connections")
            answers("2000 connections from 127.0.0.2")
            for c in held:
                c.close()
            answers("the 2000 connections closed")
        finally:
            F.check(s.stop() == 0, "hostile: the server exits 0")

        # Rate limits and a full queue, each on a server of its own.
        s = Server(SERVER, url, "--submit-rate", "2")
        try:
            got = [s.submit("A", b"x")[0] for _ in range(3)]
            status, headers, value = s.submit("A", b"x")
            F.check(got[:2] == [422, 422] and status == 429 and
                    int(headers.get("retry-after", "0")) >= 1, f"rate: {got} {status} {headers}")
            is_json(headers, "429")
        finally:
            s.stop()
        s = Server(SERVER, url, "--workers", "1", "--queue", "1", "--submit-rate", "0")
        try:
            long_game = idle_game(3, 20000)  # over at tick 2883, then the title till 20000
            results = parallel(lambda i: s.submit("Q", long_game + b"# %d\n" % i), range(6), workers=6)
            codes = sorted(r[0] for r in results if not isinstance(r, Exception))
            F.check(len(codes) == 6 and 503 in codes and 201 in codes and
                    set(codes) <= {201, 503}, f"full queue: {codes}")
            answers_ok = s.json("GET", "/api/scores")[0] == 200
            F.check(answers_ok, "the board answers while the queue is full")
        finally:
            s.stop()


def case_front():
    """The HTTP front as a web server is met: connections kept, refusals that
    reach a client still sending, JSON for every API answer, and the site's
    files as a browser and a cache ask for them."""
    import gzip
    import urllib.error
    import urllib.request
    with database() as (url, _), tempfile.TemporaryDirectory() as top:
        site = os.path.join(top, "site")
        os.makedirs(os.path.join(site, "sub"))
        page = b"<!doctype html><p>the page</p>" + b"<!-- padding -->" * 40
        script = b"'use strict';\n" + b"console.log('a line of the page');\n" * 60
        picture = bytes(range(256)) * 8
        # The game's sounds are plain 8-bit PCM: worth compressing, unlike pictures.
        sound = b"RIFF....WAVEfmt " + bytes([128, 129, 130, 129]) * 300
        for name, data in [("index.html", page), ("page.js", script), ("icon.png", picture),
                           ("sound.wav", sound),
                           ("sub/index.html", b"<p>below</p>")]:
            with open(os.path.join(site, name), "wb") as f:
                f.write(data)
        # A FIFO: opening it for reading waits for a writer that never comes.
        os.mkfifo(os.path.join(site, "fifo.js"))
        s = Server(SERVER, url, "--timeout", "2", "--submit-rate", "0", site=site)
        try:
            # A FIFO is no file of the site: five clients at once (more than the
            # event threads) get their 404, and the page is still served.
            got = parallel(lambda _: s.request("GET", "/fifo.js", timeout=5)[0], range(5), workers=5)
            F.check(got == [404] * 5, f"the FIFO: {got}")
            try:
                status, _, data = s.request("GET", "/index.html", timeout=5)
            except OSError as e:
                status, data = repr(e), b""
            F.check(status == 200 and data == page, f"the page after the FIFO: {status}")

            # A body too large, sent whole without waiting for 100 Continue (as
            # urllib and most scripts do): every client reads its 413.
            def upload(_):
                req = urllib.request.Request(s.url + "api/games?name=Big", data=b"#" * (3 << 19),
                                             method="POST")
                try:
                    with urllib.request.urlopen(req, timeout=30) as r:
                        return r.status, None
                except urllib.error.HTTPError as e:
                    return e.code, e.headers.get("content-type")
                except OSError as e:
                    return repr(e), None
            got = parallel(upload, range(12), workers=12)
            F.check(got == [(413, "application/json")] * 12, f"1.5 MiB uploads: {got}")
            # The body read on after the refusal is bounded in time: a client
            # that sends on has its refusal, and the connection is reset
            # once a body's time (three times --timeout, 6 s) is over.
            stalled = socket.create_connection((s.host, s.port), timeout=10)
            stalled.sendall(b"POST /api/games?name=Big HTTP/1.1\r\nHost: x\r\n"
                            b"Content-Length: %d\r\n\r\n" % (3 << 19) + b"#" * 100000)
            head = read_head(stalled, 65536)
            F.check(head.startswith(b"HTTP/1.1 413"), f"a stalled upload's refusal: {head[:40]!r}")
            start = time.monotonic()
            reset = False
            while not reset and time.monotonic() - start < 15:
                try:
                    stalled.send(b"#" * 1024)
                    time.sleep(0.25)
                except OSError:
                    reset = True
            F.check(reset and time.monotonic() - start > 1,
                    f"a refused upload read on for {time.monotonic() - start:.1f} s "
                    f"({'then reset' if reset else 'and still going'})")
            stalled.close()

            # Every answer under /api/ is JSON with its status, those the
            # HTTP library gives itself before any route too.
            big = "a" * 70000
            for what, data, status in [
                    ("a 70 KB header", b"GET /api/scores HTTP/1.1\r\nHost: x\r\nX-Big: %s\r\n\r\n"
                     % big.encode(), 431),
                    ("a 200 KB header", b"GET /api/scores HTTP/1.1\r\nHost: x\r\nX-Big: %s\r\n\r\n"
                     % (b"a" * 200000), 431),
                    ("400 headers", b"GET /api/scores HTTP/1.1\r\nHost: x\r\n" +
                     b"".join(b"X-Many-%d: %s\r\n" % (i, b"b" * 100) for i in range(400)) + b"\r\n",
                     431),
                    ("a 100 KB URL", b"GET /api/scores?limit=%s HTTP/1.1\r\nHost: x\r\n\r\n"
                     % (b"1" * 100000), 414),
                    ("a header line with no colon",
                     b"GET /api/scores HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400),
                    ("HTTP/2.0", b"GET /api/scores HTTP/2.0\r\nHost: x\r\n\r\n", 505),
                    ("a bad chunk", b"POST /api/games?name=A HTTP/1.1\r\nHost: x\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400),
                    ("a bad escape", b"GET /api/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400),
                    ("no such path", b"GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404)]:
                head, body = whole_answer(s, data)
                lines = head.decode("latin-1").split("\r\n")
                fields = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
                          for l in lines[1:] if ":" in l}
                try:
                    value = json.loads(body)
                except ValueError:
                    value = None
                F.check(lines[0].startswith(f"HTTP/1.1 {status}") and
                        fields.get("content-type") == "application/json" and
                        isinstance(value, dict) and "error" in value,
                        f"{what} under /api/: {lines[0]!r} {fields.get('content-type')!r} "
                        f"{body[:80]!r}")

            # Keep-alive: one connection for a page's files, the board, a
            # refusal and a submission.
            conn = http.client.HTTPConnection(s.host, s.port, timeout=10)
            conn.connect()
            port = conn.sock.getsockname()[1]
            for method, path, body, status in [("GET", "/", None, 200), ("GET", "/page.js", None, 200),
                                               ("GET", "/api/scores", None, 200),
                                               ("GET", "/api/daily", None, 200),
                                               ("GET", "/nothing.js", None, 404),
                                               ("HEAD", "/index.html", None, 200),
                                               ("POST", "/api/games?name=Junk", b"junk\n", 422),
                                               ("GET", "/api/scores?limit=1", None, 200)]:
                conn.request(method, path, body=body)
                r = conn.getresponse()
                r.read()
                F.check(r.status == status and r.getheader("connection") != "close" and
                        conn.sock is not None and conn.sock.getsockname()[1] == port,
                        f"{method} {path} on the kept connection: {r.status} "
                        f"Connection {r.getheader('connection')!r}")
            # Kept no longer than the idle timeout (--timeout 2).
            F.check(conn.sock is not None and closed_within(conn.sock, 8),
                    "an idle kept connection is closed")
            conn.close()

            # The site's files, as a browser and a cache ask for them.
            status, head, _ = s.request("GET", "/index.html")
            tag, modified = head.get("etag", ""), head.get("last-modified", "")
            F.check(status == 200 and tag.startswith('"') and modified.endswith("GMT"),
                    f"validators: {head}")
            policy = head.get("content-security-policy", "")
            F.check("default-src 'self'" in policy and "'unsafe-inline'" not in policy and
                    head.get("referrer-policy") and head.get("x-content-type-options") == "nosniff",
                    f"the page's policies: {head}")
            F.check(head.get("cache-control") == "no-cache", f"caching: {head.get('cache-control')}")
            _, jshead, _ = s.request("GET", "/page.js")
            jstag = jshead.get("etag", "")
            earlier = "Mon, 01 Jan 2001 00:00:00 GMT"
            full = {"index.html": page, "page.js": script, "icon.png": picture, "sound.wav": sound}
            # method, path, headers, status, the body wanted (None: empty), headers wanted
            table = [
                ("GET", "/index.html", {"If-None-Match": tag}, 304, None, {"etag": tag}),
                ("GET", "/index.html", {"If-None-Match": f'"x", W/{tag}'}, 304, None, {}),
                ("GET", "/index.html", {"If-None-Match": "*"}, 304, None, {}),
                ("GET", "/index.html", {"If-None-Match": '"other"'}, 200, page, {}),
                ("GET", "/index.html", {"If-Modified-Since": modified}, 304, None, {}),
                ("GET", "/index.html", {"If-Modified-Since": earlier}, 200, page, {}),
                ("GET", "/index.html", {"If-None-Match": '"other"', "If-Modified-Since": modified},
                 200, page, {}),
                ("GET", "/page.js", {"Accept-Encoding": "gzip, deflate"}, 200, "gzip",
                 {"content-encoding": "gzip", "vary": "Accept-Encoding"}),
                ("GET", "/page.js", {"Accept-Encoding": "gzip;q=0, deflate"}, 200, script,
                 {"content-encoding": None, "vary": "Accept-Encoding"}),
                ("GET", "/page.js", {"Accept-Encoding": "gzip", "If-None-Match": jstag}, 304, None, {}),
                ("GET", "/page.js", {}, 200, script, {"content-encoding": None}),
                ("GET", "/icon.png", {"Accept-Encoding": "gzip"}, 200, picture,
                 {"content-encoding": None, "content-type": "image/png"}),
                ("GET", "/sound.wav", {"Accept-Encoding": "gzip"}, 200, "gzip",
                 {"content-encoding": "gzip", "content-type": "audio/wav"}),
                ("HEAD", "/page.js", {}, 200, None, {"content-length": str(len(script))}),
                ("GET", "/sub/", {}, 200, b"<p>below</p>", {}),
                ("GET", "/sub", {}, 200, b"<p>below</p>", {}),
                ("GET", "/page.js", {"Range": "bytes=0-9"}, 206, script[:10],
                 {"content-range": f"bytes 0-9/{len(script)}"}),
                ("GET", "/page.js", {"Range": "bytes=-5"}, 206, script[-5:],
                 {"content-range": f"bytes {len(script) - 5}-{len(script) - 1}/{len(script)}"}),
                ("GET", "/page.js", {"Range": "bytes=100-", "Accept-Encoding": "gzip"}, 206,
                 script[100:], {"content-encoding": None}),
                ("GET", "/page.js", {"Range": "bytes=5-1000000"}, 206, script[5:], {}),
                ("GET", "/page.js", {"Range": f"bytes={len(script)}-"}, 416, None,
                 {"content-range": f"bytes */{len(script)}"}),
                ("GET", "/page.js", {"Range": "bytes=0-1,5-6"}, 200, script, {}),
                ("GET", "/page.js", {"Range": "bytes=0-9", "If-Range": jstag}, 206, script[:10], {}),
                ("GET", "/page.js", {"Range": "bytes=0-9", "If-Range": '"old"'}, 200, script, {}),
                ("GET", "/page.js", {"Range": "bytes=0-9", "If-Range": jshead.get("last-modified")},
                 206, script[:10], {}),
                ("GET", "/page.js", {"Range": "bytes=0-9", "If-Range": earlier}, 200, script, {}),
                ("GET", "/page.js", {"Range": "lines=1-2"}, 200, script, {}),
            ]
            for method, path, headers, status, want, fields in table:
                got, h, data = s.request(method, path, headers=headers)
                what = f"{method} {path} {headers}"
                F.check(got == status, f"{what}: {got}, want {status}")
                if want == "gzip":
                    F.check(gzip.decompress(data) == full[path[1:]], f"{what}: not the file gzipped")
                elif status == 416:
                    F.check(h.get("content-type") == "application/json", f"{what}: {h}")
                else:
                    F.check(data == (want or b""), f"{what}: {len(data)} bytes, want "
                                                   f"{len(want or b'')}")
                for k, v in fields.items():
                    F.check(h.get(k) == v, f"{what}: {k} is {h.get(k)!r}, want {v!r}")
        finally:
            F.check(s.stop() == 0, "front: the server exits 0")


def case_crash():
    with database() as (url, path):
        s = Server(SERVER, url, "--submit-rate", "0")
        acked, lock = [], threading.Lock()
        stop = threading.Event()

        def client(k):
            i = 0
            while not stop.is_set():
                try:
                    got, _, value = s.submit(f"C{k}", short_game(f"{k}-{i}"), timeout=30)
                except OSError:
                    return
                if got == 201:
                    with lock:
                        acked.append(value["id"])
                i += 1

        threads = [threading.Thread(target=client, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        deadline = time.monotonic() + 60
        while len(acked) < 12 and time.monotonic() < deadline:
            time.sleep(0.05)
        s.proc.kill()  # kill -9, under load
        s.proc.wait()
        stop.set()
        for t in threads:
            t.join()
        F.check(len(acked) >= 12, f"{len(acked)} games acknowledged before the kill")
        if path:
            con = sqlite3.connect(path)
            F.check(con.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity_check")
            con.close()
        s = Server(SERVER, url)
        try:
            _, _, board = s.json("GET", "/api/scores?limit=100")
            ids = [e["id"] for e in board["entries"]]
            F.check(len(ids) == len(set(ids)), "no entry twice")
            for i in acked:
                F.check(ids.count(i) == 1, f"acknowledged game {i} is there once")
                F.check(s.json("GET", f"/api/games/{i}")[0] == 200, f"GET {i}")
        finally:
            F.check(s.stop() == 0, "the restarted server exits 0")


def case_shared():
    with postgres() as url:
        servers = [Server(SERVER, url, "--submit-rate", "0") for _ in range(3)]
        try:
            # The day's seed: 50 first requests spread over the servers.
            seeds = parallel(lambda i: servers[i % 3].json("GET", "/api/daily")[2]["seed"],
                             range(50), workers=50)
            F.check(len(set(seeds)) == 1 and not isinstance(seeds[0], Exception),
                    f"daily seeds across servers: {set(map(str, seeds))}")
            # Concurrent submissions; each game also sent twice, to two servers.
            games = [short_game(f"shared-{i}", 1508 + i) for i in range(12)]
            jobs = [(i, k) for i in range(12) for k in (0, 1)]
            results = parallel(lambda j: servers[(j[0] + j[1]) % 3].submit(f"S{j[0]}", games[j[0]]),
                               jobs, workers=16)
            ok = {}
            for (i, k), r in zip(jobs, results):
                F.check(not isinstance(r, Exception) and r[0] in (200, 201),
                        f"game {i} copy {k}: {r if isinstance(r, Exception) else r[:1]}")
                if not isinstance(r, Exception):
                    ok.setdefault(i, []).append(r)
            for i, rs in ok.items():
                F.check(sorted(r[0] for r in rs) == [200, 201], f"game {i}: {[r[0] for r in rs]}")
                F.check(len({r[2]["id"] for r in rs}) == 1, f"game {i}: one id")
            boards = [srv.json("GET", "/api/scores?limit=100")[2]["entries"] for srv in servers]
            F.check(boards[0] == boards[1] == boards[2], "the three servers show one board")
            ids = [e["id"] for e in boards[0]]
            F.check(len(ids) == 12 == len(set(ids)), f"{len(ids)} entries, each once")
            F.check([e["rank"] for e in boards[0]] == list(range(1, 13)), "ranks 1 to 12")
            # Boards are served from memory: the server that accepts a game
            # shows it at once, another within a second or so (polled here,
            # bounded, not timed).
            before = servers[0].json("GET", "/api/scores?limit=100")[2]["entries"]
            got, _, late = servers[1].submit("Late", short_game("shared-late", 1530))
            F.check(got == 201, f"a late game: {got} {late}")
            now = servers[1].json("GET", "/api/scores?limit=100")[2]["entries"]
            F.check(late["id"] in [e["id"] for e in now], "the accepting server's board lacks its game")
            for _ in range(100):
                other = servers[0].json("GET", "/api/scores?limit=100")[2]["entries"]
                if late["id"] in [e["id"] for e in other]:
                    break
                time.sleep(0.1)
            F.check(late["id"] in [e["id"] for e in other] and len(other) == len(before) + 1,
                    "another server's board never showed the late game")
            # All score 445: the earlier submission ranks first.
            F.check([e["submitted"] for e in boards[0]] == sorted(e["submitted"] for e in boards[0]),
                    "ties in the order submitted")
        finally:
            for srv in servers:
                F.check(srv.stop() == 0, "each server exits 0")


IDLE_HOUR = b"varleto-replay 1\nseed 1\n216001 quit\n"  # 37 bytes: an hour of the title


def busy_hour(n):
    """An hour with button 1 held: game after game, every tick played."""
    return b"varleto-replay 1\nseed %d\n1 1\n216001 quit\n" % n


def case_cost():
    """What a submission may cost: the idle hour from four addresses at once,
    each as fast as its allowances let it, keeps no real game out; an hour
    of real play is charged to its address's ticks."""
    with database() as (url, _):
        s = Server(SERVER, url, "--workers", "2")
        try:
            attackers = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"]
            stop = threading.Event()
            answers, lock = [], threading.Lock()
            running = [0]

            def attack(source, body_of):
                with lock:
                    running[0] += 1
                try:
                    for i in range(300):
                        if stop.is_set():
                            return
                        try:
                            got, _, value = s.submit("Idle", body_of(i), source=source, timeout=60)
                        except OSError as e:
                            got, value = str(e), None
                        with lock:
                            answers.append((source, got, value))
                finally:
                    with lock:
                        running[0] -= 1

            threads = [threading.Thread(target=attack, args=(a, lambda i: IDLE_HOUR))
                       for a in attackers for _ in range(20)]
            for t in threads:
                t.start()
            # Every attacker has its first hour sent (more than the queue's
            # 64 places), and the server has had a moment to take them.
            while running[0] < len(threads) and any(t.is_alive() for t in threads):
                time.sleep(0.01)
            time.sleep(0.5)
            got, _, value = s.submit("Real", short_game("cost"), source="127.0.0.5", timeout=60)
            with lock:
                still = running[0]
            stop.set()
            for t in threads:
                t.join()
            F.check(got == 201 and value["score"] == 445,
                    f"a real game beside the idle hours: {got} {value}")
            F.check(still > 0, "the attackers had stopped before the real game was answered")
            codes = {a[1] for a in answers}
            F.check(codes <= {422, 429}, f"the idle hours got {codes}")
            idle = [a[2] for a in answers if a[1] == 422]
            F.check(idle and all("the replay stops at tick 216000" in v["error"] for v in idle),
                    f"the idle hour's verdict: {idle[:1]}")

        finally:
            F.check(s.stop() == 0, "cost: the server exits 0")
        # An hour of real play is verified, and is an address's minute of
        # ticks: its next hour waits (429 with Retry-After); another address
        # is not held up by it. (A server of its own: the first has counted
        # these addresses' submissions.)
        s = Server(SERVER, url, "--workers", "2")
        try:
            stop.clear()
            answers.clear()
            threads = [threading.Thread(target=attack, args=(a, lambda i, a=a: busy_hour(
                int(a.split(".")[-1]) * 1000 + i))) for a in attackers for _ in range(2)]
            for t in threads:
                t.start()
            while len(answers) < 4 and any(t.is_alive() for t in threads):
                time.sleep(0.01)
            got, _, value = s.submit("Real", short_game("cost-2"), source="127.0.0.5", timeout=60)
            stop.set()
            for t in threads:
                t.join()
            F.check(got == 201, f"a real game beside the busy hours: {got} {value}")
            played = [a for a in answers if a[1] == 201]
            refused = [a for a in answers if a[1] == 429]
            F.check(answers and {a[1] for a in answers} <= {201, 429},
                    f"the busy hours got {sorted({str(a[1]) for a in answers})}")
            per = {a: sum(1 for p in played if p[0] == a) for a in attackers}
            F.check(all(n <= 1 for n in per.values()), f"hours played per address: {per}")
            F.check(any("minute's worth" in r[2]["error"] for r in refused) and
                    all("minute's worth" in r[2]["error"] or "too many submissions" in r[2]["error"]
                        for r in refused), f"the busy hours refused: {refused[:3]}")
            F.check(played, "no busy hour was played")
        finally:
            F.check(s.stop() == 0, "cost: the server exits 0")
        # Bytes sent before are their entry again (200), even from an address
        # whose minute of ticks is spent: nothing is played for them.
        s = Server(SERVER, url, "--submit-rate", "0")
        try:
            first = s.submit("Hour", busy_hour(7))
            second = s.submit("Hour", busy_hour(8))
            again = s.submit("Hour", busy_hour(7))
            F.check(first[0] == 201, f"the first hour: {first[0]} {first[2]}")
            F.check(second[0] == 429 and "minute's worth" in second[2]["error"],
                    f"the second hour: {second[0]} {second[2]}")
            F.check(again[0] == 200 and again[2]["id"] == first[2]["id"],
                    f"the first hour again: {again[0]} {again[2]}")
        finally:
            F.check(s.stop() == 0, "cost: the server exits 0")


def case_stall():
    """The database stopped (SIGSTOP on every one of its processes) and
    resumed by the test: what needs no database is answered, what needs it
    gets 503 with Retry-After, SIGTERM ends the server with 0, and a server
    starting while the database does not answer still ends on SIGTERM."""
    with postgres() as url, tempfile.TemporaryDirectory() as site:
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<p>the page</p>")
        s = Server(SERVER, url, "--submit-rate", "0", site=site)
        stopped = False
        try:
            got, _, daily = s.json("GET", "/api/daily")
            F.check(got == 200, f"daily: {got}")
            got, _, entry = s.submit("Before", short_game("stall"))
            F.check(got == 201, f"a game before the stall: {got}")
            url.stop()
            stopped = True
            # Many at once: more than the store's threads.
            slow = parallel(lambda i: s.json("GET", f"/api/scores?limit={i + 1}", timeout=60),
                            range(24), workers=24)
            for r in slow:
                F.check(not isinstance(r, Exception) and r[0] == 503 and
                        int(r[1].get("retry-after", "0")) >= 1 and "error" in r[2],
                        f"a board while the store is stopped: {r if isinstance(r, Exception) else r[:2]}")
            got, _, data = s.request("GET", "/index.html", timeout=60)
            F.check(got == 200 and data == b"<p>the page</p>",
                    f"a file of the site while the store is stopped: {got}")
            got, _, value = s.json("GET", "/api/daily", timeout=60)
            F.check(got == 200 and value == daily, f"the day's seed while the store is stopped: {got}")
            got, headers, value = s.submit("During", short_game("stall-2"), timeout=60)
            F.check(got == 503 and int(headers.get("retry-after", "0")) >= 1,
                    f"a game while the store is stopped: {got} {value}")
            got, _, value = s.json("GET", f"/api/games/{entry['id']}", timeout=60)
            F.check(got == 503, f"a game's entry while the store is stopped: {got}")
            # The process answers; it is not ready while its store does not.
            got, _, value = s.json("GET", "/healthz", timeout=60)
            F.check(got == 200 and value == {"ok": True}, f"/healthz, the store stopped: {got} {value}")
            got, headers, value = s.json("GET", "/readyz", timeout=60)
            F.check(got == 503 and int(headers.get("retry-after", "0")) >= 1,
                    f"/readyz, the store stopped: {got} {value}")
            url.resume()
            stopped = False
            # The store is used again once it answers (a few seconds after
            # its last call was broken off).
            for _ in range(100):
                got, _, board = s.json("GET", "/api/scores")
                if got != 503:
                    break
                time.sleep(0.1)
            F.check(got == 200 and [e["name"] for e in board["entries"]] == ["Before"],
                    f"the board once the store is back: {got} {board}")
            got, _, value = s.json("GET", "/readyz")
            F.check(got == 200 and value.get("ok") is True, f"/readyz once the store is back: {got}")
            got, _, value = s.submit("After", short_game("stall-3"))
            F.check(got == 201, f"a game once the store is back: {got} {value}")
            # SIGTERM while the store is stopped, a request waiting for it.
            url.stop()
            stopped = True
            waiting = threading.Thread(target=lambda: s.request("GET", "/api/scores?limit=7",
                                                                timeout=60))
            waiting.start()
            time.sleep(0.2)
            F.check(s.stop(timeout=30) == 0, "SIGTERM while the store is stopped: exit 0")
            waiting.join()
            # Starting while the database does not answer: the server waits
            # for it, and SIGTERM still ends it, with 0.
            start = subprocess.Popen([SERVER, "--listen", "127.0.0.1:0", "--database", url],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(0.5)
            start.send_signal(signal.SIGTERM)
            try:
                code = start.wait(30)
            except subprocess.TimeoutExpired:
                start.kill()
                code = start.wait()
            F.check(code == 0, f"SIGTERM while the store opens: exit {code}")
        finally:
            if stopped:
                url.resume()
            s.stop()


def case_shutdown():
    with database() as (url, _):
        # A bad command line is 2, a port or database that cannot be opened 1,
        # each with one line. A bad command line leaves no default database
        # behind (it would be made in XDG_DATA_HOME).
        s = Server(SERVER, url)
        taken = f"127.0.0.1:{s.port}"
        for args, code in [(["--bogus"], 2), (["--listen", "127.0.0.1:99999"], 2),
                           (["--workers", "0"], 2), (["--database", "mysql://x"], 2),
                           (["--site", "/nonexistent"], 2),
                           (["--listen", "nosuch.invalid:80"], 2),
                           (["--listen", taken, "--database", url], 1),
                           (["--database", "sqlite:/proc/no/such.db"], 1)]:
            with tempfile.TemporaryDirectory() as data:
                got = subprocess.run([SERVER, *args], capture_output=True, text=True, timeout=30,
                                     env={**os.environ, "XDG_DATA_HOME": data})
                F.check(got.returncode == code and got.stderr.count("\n") == 1,
                        f"{args}: exit {got.returncode}, {got.stderr!r}")
                F.check(code != 2 or not os.listdir(data),
                        f"{args}: left {os.listdir(data)} in XDG_DATA_HOME")
        s.stop()
        # SIGTERM while a submission is still arriving: its headers are in
        # (the server has said 100 Continue), half its body sent. The
        # server stops taking connections but waits for the rest, plays the
        # game and answers it before it exits.
        s = Server(SERVER, url, "--submit-rate", "0")
        game = idle_game(1, 20000)
        half = len(game) // 2
        sock = socket.create_connection((s.host, s.port), timeout=30)
        sock.sendall(b"POST /api/games?name=Late HTTP/1.1\r\nHost: x\r\n"
                     b"Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % len(game))
        head = read_head(sock)
        F.check(head.startswith(b"HTTP/1.1 100"), f"before the body: {head!r}")
        sock.sendall(game[:half])
        os.kill(s.innermost(), signal.SIGTERM)
        # The server has taken the signal once it refuses new connections (a
        # connection caught in the backlog as the socket closes is reset).
        refused = False
        deadline = time.monotonic() + 20
        while not refused and time.monotonic() < deadline:
            try:
                socket.create_connection((s.host, s.port), timeout=5).close()
                time.sleep(0.05)
            except (ConnectionRefusedError, ConnectionResetError):
                refused = True
        F.check(refused, "after SIGTERM the server still takes connections")
        F.check(s.proc.poll() is None, f"the server exited with a submission in flight: "
                                       f"{s.proc.poll()}")
        answer = b""
        try:
            sock.sendall(game[half:])
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except OSError as e:
            F.check(False, f"the submission in flight was cut off: {e}")
        sock.close()
        head, _, body = answer.partition(b"\r\n\r\n")
        F.check(head.startswith(b"HTTP/1.1 201"), f"the game in flight got its answer: {answer!r}")
        try:
            entry = json.loads(body)
        except ValueError:
            entry = {}
        F.check(entry.get("name") == "Late", f"the answer to the game in flight: {body!r}")
        try:
            code = s.proc.wait(60)
        except subprocess.TimeoutExpired:
            s.proc.kill()
            code = s.proc.wait()
        F.check(code == 0, f"SIGTERM: exit {code}")
        s = Server(SERVER, url)
        try:
            F.check(s.json("GET", f"/api/games/{entry.get('id')}")[0] == 200,
                    "the game in flight was kept")
        finally:
            s.stop()
        # A body trickling in at a byte a second does not hold the stop past
        # --timeout (5 s here; a body may otherwise take three times it).
        s = Server(SERVER, url, "--timeout", "5")
        sock = socket.create_connection((s.host, s.port), timeout=30)
        sock.sendall(b"POST /api/games?name=Slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n")
        stop = threading.Event()

        def trickle():
            while not stop.wait(1.0):
                try:
                    sock.send(b"#")
                except OSError:
                    return

        t = threading.Thread(target=trickle)
        t.start()
        time.sleep(1.5)
        os.kill(s.innermost(), signal.SIGTERM)
        try:
            code = s.proc.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        stop.set()
        t.join()
        sock.close()
        F.check(code == 0, f"SIGTERM with a body trickling in: exit {code} within 10 s")
        s.stop()


def case_confined():
    """The server as its service unit runs it, as far as that can be had
    without systemd: writable only its state folder (bubblewrap binds the
    rest read-only), only the socket families and system calls the unit
    allows (confine.py). It answers, verifies, keeps what it acknowledged,
    and ends on SIGTERM as it does unconfined."""
    confine = os.path.join(os.path.dirname(os.path.abspath(__file__)), "confine.py")
    with database() as (url, path), tempfile.TemporaryDirectory() as state:
        if path is not None:  # SQLite: the state folder is its only place
            url = "sqlite:" + os.path.join(state, "scores.db")
        prefix = ["bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                  "--bind", state, state, "--die-with-parent", "--", "/usr/bin/python3", confine]
        # Nothing outside the state folder can be written: another place
        # for the database is refused at start, with the server's one line.
        if path is not None:
            elsewhere = os.path.join(os.path.dirname(state), "varleto-not-here.db")
            got = subprocess.run(prefix + [SERVER, "--listen", "127.0.0.1:0", "--database",
                                           "sqlite:" + elsewhere],
                                 capture_output=True, text=True, timeout=60)
            F.check(got.returncode == 1 and got.stderr.count("\n") == 1 and
                    not os.path.exists(elsewhere),
                    f"a database outside the state folder: exit {got.returncode}, {got.stderr!r}")
        s = Server(SERVER, url, prefix=prefix)
        try:
            status, _, daily = s.json("GET", "/api/daily")
            F.check(status == 200 and "seed" in daily, f"/api/daily confined: {status} {daily}")
            status, _, entry = s.submit("Boxed", read("window-2-lives.rep"))
            F.check(status == 201 and entry["score"] == 445,
                    f"a game verified confined: {status} {entry}")
            status, _, board = s.json("GET", "/api/scores?board=all")
            F.check(status == 200 and [e["name"] for e in board["entries"]] == ["Boxed"],
                    f"the board confined: {status} {board}")
        finally:
            code = s.stop()
        F.check(code == 0, f"SIGTERM confined: exit {code}")
        F.check(not s.errors, f"the confined server complained: {s.errors}")


def read_until_closed(sock, wait):
    """Everything the server sends until it closes (b"" and False if it
    does not within wait seconds)."""
    sock.settimeout(wait)
    out = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return out, True
            out += chunk
    except socket.timeout:
        return out, False
    except OSError:
        return out, True


def case_faults():
    """Faults found from outside: heads that can be read two ways, heads
    near the limit, connection slots and body memory held by many clients,
    a store file removed under the server. Each is answered at once, with
    one answer, and the server goes on serving."""
    with database() as (url, path), tempfile.TemporaryDirectory() as site:
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<p>the page</p>")
        s = Server(SERVER, url, "--submit-rate", "0", "--request-rate", "0", site=site)
        try:
            post = b"POST /api/games?name=A HTTP/1.1\r\nHost: x\r\n"
            get = b"GET /api/daily HTTP/1.1\r\nHost: x\r\n"
            # what, bytes, the statuses it may get, and whether the connection
            # must be closed after the answer. Each gets exactly one answer at
            # once; after a head read two ways the connection is closed (what
            # follows could be a request of its own). A head too large for the
            # library's memory is answered at once too, but libmicrohttpd 1.0
            # then keeps the connection until the client goes or its timeout.
            table = [
                ("two Content-Length", post + b"Content-Length: 5\r\nContent-Length: 6\r\n\r\n"
                 b"hello" + get + b"\r\n", {400}),
                ("Content-Length and chunked", post + b"Content-Length: 5\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {400}),
                ("a blank before the colon", post + b"Content-Length : 46\r\n\r\n" + get + b"\r\n",
                 {400}),
                ("Content-Length 0x10", post + b"Content-Length: 0x10\r\n\r\n" + b"#" * 16, {400}),
                ("Content-Length +5", post + b"Content-Length: +5\r\n\r\nhello", {400}),
                ("Content-Length 5, 5", post + b"Content-Length: 5, 5\r\n\r\nhello", {400}),
                ("Content-Length abc", post + b"Content-Length: abc\r\n\r\n", {400}),
                ("Content-Length of 23 digits", post + b"Content-Length: " + b"9" * 23 + b"\r\n\r\n",
                 {400, 413}),
                ("Transfer-Encoding gzip", post + b"Transfer-Encoding: gzip\r\n\r\nhello", {400, 501}),
                ("gzip, chunked", post + b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
                 {400, 501}),
                ("chunked, identity", post + b"Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
                 {400, 501}),
                ("two Transfer-Encoding", post + b"Transfer-Encoding: chunked\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {400, 501}),
                ("no Host", b"GET /api/daily HTTP/1.1\r\n\r\n", {400}),
                ("two Host", get + b"Host: y\r\n\r\n", {400}),
                ("a NUL in a header", get + b"X-A: a\x00b\r\n\r\n", {400}),
                ("a NUL in a header before another", get + b"X-A: a\x00b\r\nX-B: c\r\n\r\n", {400}),
            ]
            # Whole requests near the library's memory for a connection, and
            # URLs near it: 414 or 431, never silence.
            table = [(what, data, want, True) for what, data, want in table]
            for n in (65233, 65300, 65398, 65450):
                table.append((f"a head of {n} bytes",
                              get + b"X-Big: " + b"a" * (n - len(get) - 11) + b"\r\n\r\n", {431},
                              False))
            for n in (65463, 65500, 65537):
                table.append((f"a URL of {n} bytes",
                              b"GET /" + b"a" * n + b" HTTP/1.1\r\nHost: x\r\n\r\n", {414, 431},
                              False))
            for what, data, want, must_close in table:
                sock = socket.create_connection((s.host, s.port), timeout=5)
                try:
                    sock.sendall(data)
                except OSError:
                    pass
                out, closed = read_until_closed(sock, 3)
                sock.close()
                heads = len(re.findall(rb"HTTP/1\.1 \d\d\d ", out))
                status = int(out[9:12]) if out.startswith(b"HTTP/1.1 ") else None
                F.check(status in want and heads == 1 and (closed or not must_close),
                        f"{what}: {heads} answers, status {status}, closed {closed}: {out[:80]!r}")
                head, _, body = out.partition(b"\r\n\r\n")
                F.check(b"application/json" in head and b"error" in body,
                        f"{what}: the answer is the API's JSON: {out[:200]!r}")
            got, _, _ = s.request("GET", "/api/daily")
            F.check(got == 200, f"after the heads: {got}")

            # Several If-None-Match fields are one list.
            status, head, _ = s.request("GET", "/index.html")
            tag = head.get("etag", "")
            sock = socket.create_connection((s.host, s.port), timeout=5)
            sock.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\nIf-None-Match: \"other\"\r\n"
                         b"If-None-Match: " + tag.encode() + b"\r\nConnection: close\r\n\r\n")
            out, _ = read_until_closed(sock, 5)
            sock.close()
            F.check(out.startswith(b"HTTP/1.1 304"), f"two If-None-Match fields: {out[:40]!r}")
        finally:
            F.check(s.stop() == 0, "faults: the server exits 0")

        # Connection slots: clients that hold idle connections, or send half
        # their headers, from several addresses, fill every slot; an
        # ordinary client is still answered at once.
        s = Server(SERVER, url, "--max-connections", "100", "--timeout", "30", site=site)
        held = []
        try:
            for source, half in [("127.0.0.2", False), ("127.0.0.3", False), ("127.0.0.4", True)]:
                for _ in range(60):
                    c = socket.socket()
                    c.bind((source, 0))
                    c.settimeout(2)
                    try:
                        c.connect((s.host, s.port))
                        if half:
                            c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Part: ")
                    except OSError:
                        pass
                    held.append(c)
            time.sleep(0.3)
            answered = 0
            for i in range(5):
                try:
                    got, _, data = s.request("GET", "/index.html", timeout=2, source="127.0.0.5")
                    answered += got == 200
                except OSError:
                    pass
            F.check(answered == 5, f"an ordinary client beside 180 idle connections: {answered} of 5")
        finally:
            for c in held:
                c.close()
            F.check(s.stop() == 0, "slots: the server exits 0")

        # The memory bodies hold at once: past the budget (4 MiB here), a
        # submission is refused with 503 and Retry-After before its body is
        # sent; once the bodies are gone, their memory is free again.
        s = Server(SERVER, url, "--submit-rate", "0", "--body-memory", "4", "--timeout", "30")
        held = []
        try:
            refused = 0
            for i in range(6):
                c = socket.create_connection((s.host, s.port), timeout=5)
                c.sendall(b"POST /api/games?name=B HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                          b"Content-Length: 1000000\r\n\r\n")
                head = read_head(c)
                if head.startswith(b"HTTP/1.1 503"):
                    refused += 1
                    F.check(b"Retry-After:" in head, f"the refused body's answer: {head!r}")
                else:
                    F.check(head.startswith(b"HTTP/1.1 100"), f"a body within the budget: {head!r}")
                    c.sendall(b"#" * 1000)
                held.append(c)
            F.check(refused == 2, f"bodies past the budget refused: {refused} of 6, want 2")
            for c in held:
                c.close()
            held = []
            got = 503
            for _ in range(50):
                got, _, value = s.submit("After", short_game("budget"))
                if got != 503:
                    break
                time.sleep(0.1)
            F.check(got == 201, f"a game once the bodies are gone: {got}")
        finally:
            for c in held:
                c.close()
            F.check(s.stop() == 0, "budget: the server exits 0")

        if path is None:
            return
        # The store's file removed under the server: no more 201 (the games
        # would be in a file that no restart finds), 503 and a line logged.
        s = Server(SERVER, url, "--submit-rate", "0")
        try:
            got, _, first = s.submit("Kept", short_game("kept"))
            F.check(got == 201, f"before the file is removed: {got}")
            for name in os.listdir(os.path.dirname(path)):
                os.remove(os.path.join(os.path.dirname(path), name))
            codes = [s.submit("Lost", short_game(f"lost-{i}"))[0] for i in range(3)]
            got, headers, value = s.submit("Lost", short_game("lost-r"))
            F.check(codes == [503] * 3 and got == 503 and int(headers.get("retry-after", "0")) >= 1,
                    f"submissions once the file is removed: {codes} {got} {value}")
            got, _, _ = s.json("GET", f"/api/games/{first['id']}")
            F.check(got == 503, f"an entry once the file is removed: {got}")
        finally:
            F.check(s.stop() == 0, "removed store: the server exits 0")
        F.check(any("removed or replaced" in e for e in s.errors),
                f"the removed store is logged: {s.errors[-3:]}")


def make_pki(top):
    """A test CA of its own (openssl), two server pairs it signed for
    localhost and 127.0.0.1 (the second as a renewal would be), and a key
    of no certificate. Returns their paths."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=top)

    with open(os.path.join(top, "ext"), "w") as f:
        # As strict verifiers (Python 3.13's ssl among them) want them: the
        # keys' identifiers and what each key may do.
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Varleto test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name in ("first", "second", "stray"):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN=localhost {name}")
        run("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", "ext")
    return {n: os.path.join(top, n) for n in
            ("ca.pem", "first.pem", "first.key", "second.pem", "second.key", "stray.key")}


def s_client(port, ca, *args):
    """openssl s_client's handshake with the server: (ok, what it printed)."""
    got = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername",
                          "localhost", "-CAfile", ca, "-verify_return_error", *args],
                         input="", capture_output=True, text=True, timeout=20)
    out = got.stdout + got.stderr
    return got.returncode == 0 and "Verify return code: 0 (ok)" in out, out


def case_tls():
    """HTTPS through the library's GnuTLS, met by curl, openssl s_client and
    Python's ssl: TLS 1.2 and 1.3 only, Strict-Transport-Security, the plain
    redirect, bad pairs refused at start, and SIGHUP reading a renewed pair
    while connections stay open."""
    import ssl
    with database() as (url, _), tempfile.TemporaryDirectory() as top:
        pki = make_pki(top)
        site = os.path.join(top, "site")
        os.mkdir(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<p>the page</p>")
        big = os.urandom(3 << 20)
        with open(os.path.join(site, "big.wasm"), "wb") as f:
            f.write(big)
        cert, key = os.path.join(top, "cert.pem"), os.path.join(top, "key.pem")
        shutil.copy(pki["first.pem"], cert)
        shutil.copy(pki["first.key"], key)
        # Pairs that cannot be used: the server does not start, in one line.
        for what, c, k in [("no such certificate", os.path.join(top, "none.pem"), key),
                           ("a key that is not the certificate's", cert, pki["stray.key"]),
                           ("a certificate for a key", key, key)]:
            got = subprocess.run([SERVER, "--listen", "127.0.0.1:0", "--database", url,
                                  "--tls-cert", c, "--tls-key", k],
                                 capture_output=True, text=True, timeout=30)
            F.check(got.returncode == 1 and got.stderr.count("\n") == 1,
                    f"{what}: exit {got.returncode}, {got.stderr!r}")
        plain = socket.socket()
        plain.bind(("127.0.0.1", 0))
        redirect_port = plain.getsockname()[1]
        plain.close()
        s = Server(SERVER, url, "--submit-rate", "0", "--tls-cert", cert, "--tls-key", key,
                   "--redirect-http", f"127.0.0.1:{redirect_port}", site=site)
        try:
            F.check(s.url.startswith("https://"), f"the address is HTTPS: {s.url}")
            base = f"https://localhost:{s.port}"
            tls_answers(s.port, pki["ca.pem"], big)

            def curl(*args):
                got = subprocess.run(["curl", "-sS", "-i", "--cacert", pki["ca.pem"],
                                      "--resolve", f"localhost:{s.port}:127.0.0.1", *args],
                                     capture_output=True, text=True, timeout=30)
                return got.returncode, got.stdout, got.stderr

            for path, want in [("/api/daily", "200"), ("/index.html", "200"),
                               ("/api/nothing", "404")]:
                code, out, err = curl(base + path)
                F.check(code == 0 and out.startswith(f"HTTP/1.1 {want}") and
                        "strict-transport-security: max-age=" in out.lower(),
                        f"curl {path} over TLS: {code} {out[:200]!r} {err!r}")
            body = read("window-2-lives.rep")
            with open(os.path.join(top, "game.rep"), "wb") as f:
                f.write(body)
            code, out, err = curl("--data-binary", "@" + os.path.join(top, "game.rep"),
                                  base + "/api/games?name=Secure")
            F.check(code == 0 and out.startswith("HTTP/1.1 201") and '"score":445' in out,
                    f"a game submitted over TLS: {code} {out[-200:]!r} {err!r}")
            # Below TLS 1.2 nothing is spoken; 1.2 and 1.3 are.
            for flag, ok in [("-tls1", False), ("-tls1_1", False), ("-tls1_2", True),
                             ("-tls1_3", True)]:
                got, out = s_client(s.port, pki["ca.pem"], flag)
                F.check(got == ok, f"openssl s_client {flag}: {'taken' if got else 'refused'}, "
                                   f"want {'taken' if ok else 'refused'}: {out[-300:]!r}")
            # Plain HTTP on the redirect's address: 308 to the same URL over HTTPS.
            got = subprocess.run(["curl", "-sS", "-i", "-H", f"Host: localhost:{redirect_port}",
                                  f"http://127.0.0.1:{redirect_port}/api/scores?limit=3"],
                                 capture_output=True, text=True, timeout=30)
            F.check(got.stdout.startswith("HTTP/1.1 308") and
                    f"Location: https://localhost:{s.port}/api/scores?limit=3" in got.stdout,
                    f"the plain redirect: {got.stdout[:300]!r}")
            code, out, err = curl("-L", f"http://localhost:{redirect_port}/api/daily",
                                  "--resolve", f"localhost:{redirect_port}:127.0.0.1")
            F.check(code == 0 and "HTTP/1.1 200" in out, f"curl -L through the redirect: {out[-200:]!r}")

            # SIGHUP with a renewed pair: a connection open before goes on,
            # new ones get the new certificate.
            context = ssl.create_default_context(cafile=pki["ca.pem"])
            held = context.wrap_socket(socket.create_connection(("127.0.0.1", s.port), timeout=10),
                                       server_hostname="localhost")
            ask = b"GET /api/daily HTTP/1.1\r\nHost: localhost\r\n\r\n"

            def answer():
                out = b""
                while not _whole(out):
                    chunk = held.recv(65536)
                    if not chunk:
                        break
                    out += chunk
                return out

            held.sendall(ask)
            first = answer()
            shutil.copy(pki["second.pem"], cert)
            shutil.copy(pki["second.key"], key)
            os.kill(s.innermost(), signal.SIGHUP)
            subject = ""
            for _ in range(50):
                _, out = s_client(s.port, pki["ca.pem"])
                subject = next((l for l in out.splitlines() if "subject=" in l), "")
                if "second" in subject:
                    break
                time.sleep(0.1)
            F.check("second" in subject, f"after SIGHUP the new certificate: {subject!r}")
            held.sendall(ask)
            again = answer()
            F.check(first.startswith(b"HTTP/1.1 200") and again.startswith(b"HTTP/1.1 200"),
                    f"a connection across SIGHUP: {first[:20]!r} {again[:20]!r}")
            held.close()
            # A broken pair on SIGHUP: logged, and the pair in use is kept.
            with open(key, "w") as f:
                f.write("not a key\n")
            os.kill(s.innermost(), signal.SIGHUP)
            for _ in range(50):
                if any("kept" in e for e in s.errors):
                    break
                time.sleep(0.1)
            F.check(any("the certificate in use is kept" in e for e in s.errors),
                    f"a broken pair on SIGHUP is logged: {s.errors[-2:]}")
            got, out = s_client(s.port, pki["ca.pem"])
            F.check(got and "second" in out, "after a broken pair the renewed one is still used")
        finally:
            F.check(s.stop() == 0, "tls: the server exits 0")


def tls_answers(port, ca, big):
    """Over one TLS connection, requests sent at once and read slowly: every
    answer whole and in order, those without a body (HEAD, 304) too, and a
    file larger than the socket holds while the client does not read."""
    import ssl
    context = ssl.create_default_context(cafile=ca)
    c = context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10),
                            server_hostname="localhost")
    try:
        tag = None
        c.sendall(b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
        got = c.recv(65536)
        while not _whole(got):
            got += c.recv(65536)
        for line in got.split(b"\r\n\r\n")[0].split(b"\r\n"):
            if line.lower().startswith(b"etag:"):
                tag = line.split(b":", 1)[1].strip()
        F.check(tag is not None, f"the page has an ETag: {got[:300]!r}")
        asks = [("GET", "/index.html", b"", 200, b"<p>the page</p>"),
                ("HEAD", "/index.html", b"", 200, b""),
                ("GET", "/index.html", b"If-None-Match: " + (tag or b"x") + b"\r\n", 304, b""),
                ("GET", "/big.wasm", b"", 200, big),
                ("HEAD", "/big.wasm", b"", 200, b""),
                ("GET", "/api/daily", b"", 200, None),
                ("GET", "/big.wasm", b"Range: bytes=5-9\r\n", 206, big[5:10])]
        c.sendall(b"".join(f"{m} {p} HTTP/1.1\r\nHost: localhost\r\n".encode() + extra +
                           b"\r\n" for m, p, extra, _, _ in asks))
        time.sleep(1)  # the big file fills the socket's buffers meanwhile
        data = b""
        for method, path, _, status, body in asks:
            while b"\r\n\r\n" not in data:
                chunk = c.recv(65536)
                F.check(chunk, f"{method} {path} over TLS: the connection ended before the head")
                if not chunk:
                    return
                data += chunk
            head, _, data = data.partition(b"\r\n\r\n")
            length = 0 if method == "HEAD" or status == 304 else _content_length(head)
            while len(data) < length:
                chunk = c.recv(1 << 20)
                F.check(chunk, f"{method} {path} over TLS: the connection ended in the body")
                if not chunk:
                    return
                data += chunk
            got, data = data[:length], data[length:]
            F.check(head.startswith(f"HTTP/1.1 {status}".encode()) and
                    (body is None or got == body),
                    f"{method} {path} over TLS, sent at once with others: {head[:60]!r}, "
                    f"{len(got)} bytes")
        F.check(data == b"", f"nothing after the last answer: {data[:60]!r}")
    finally:
        c.close()


def nginx_block():
    """The nginx configuration docs/scaling.md gives, as written there."""
    with open(os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.abspath(__file__)))), "docs", "scaling.md")) as f:
        text = f.read()
    block = text.split("<!-- nginx-begin -->")[1].split("<!-- nginx-end -->")[0]
    return block.split("```nginx")[1].split("```")[0]


def documented_nginx(top, port, upstreams, cert, key):
    """Debian's nginx around the block of docs/scaling.md, its addresses and
    certificate replaced by the test's."""
    block = nginx_block()
    for name, value in [("127.0.0.1:8081", upstreams[0]), ("127.0.0.1:8082", upstreams[1]),
                        ("listen 443 ssl;", f"listen 127.0.0.1:{port} ssl;"),
                        ("/etc/letsencrypt/live/scores.example.org/fullchain.pem", cert),
                        ("/etc/letsencrypt/live/scores.example.org/privkey.pem", key)]:
        F.check(name in block, f"the documented nginx configuration names {name}")
        block = block.replace(name, value)
    return Nginx(top, port, block)


def case_proxy():
    """Debian's nginx ending TLS in front of two servers that trust it
    (--trusted-proxy 127.0.0.1/32, the configuration of docs/scaling.md):
    two clients behind it are limited apart, what a client writes in its
    own X-Forwarded-For counts for nothing, through the proxy or not."""
    import ssl
    with database() as (url, _), tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        pki = make_pki(top)
        for name in ("first.pem", "first.key"):
            os.chmod(pki[name], 0o644)
        args = ["--request-rate", "10", "--submit-rate", "0", "--trusted-proxy", "127.0.0.1/32"]
        a = Server(SERVER, url, *args)
        b = Server(SERVER, url, *args)
        port = free_port()
        proxy = None
        try:
            proxy = documented_nginx(os.path.join(top, "nginx"), port,
                          [f"127.0.0.1:{a.port}", f"127.0.0.1:{b.port}"],
                          pki["first.pem"], pki["first.key"])
            context = ssl.create_default_context(cafile=pki["ca.pem"])

            def through(source, n, headers=None):
                codes = []
                for i in range(n):
                    conn = http.client.HTTPSConnection("localhost", port, timeout=20,
                                                       context=context, source_address=(source, 0))
                    conn._create_connection = (lambda addr, timeout=None, source_address=None:
                                               socket.create_connection(("127.0.0.1", port),
                                                                        timeout, source_address))
                    try:
                        conn.request("GET", "/api/daily", headers=headers(i) if headers else {})
                        r = conn.getresponse()
                        r.read()
                        codes.append(r.status)
                    finally:
                        conn.close()
                return codes

            # 40 requests from 127.0.0.2 through nginx: each server lets 10
            # a minute through for it (a few more as its allowance refills).
            first = through("127.0.0.2", 40)
            F.check(set(first) <= {200, 429} and 20 <= first.count(200) <= 24 and 429 in first,
                    f"127.0.0.2 through nginx: {first.count(200)} answered, "
                    f"{first.count(429)} refused")
            # Another client behind the same proxy has its own allowance.
            other = through("127.0.0.3", 6)
            F.check(other == [200] * 6, f"127.0.0.3 through nginx after 127.0.0.2: {other}")
            # A client that writes its own X-Forwarded-For through nginx is
            # still itself (nginx appends the address it saw).
            spoofed = through("127.0.0.2", 6,
                              lambda i: {"X-Forwarded-For": f"198.51.100.{i}"})
            F.check(spoofed.count(429) >= 5, f"127.0.0.2 with its own X-Forwarded-For: {spoofed}")
            # Straight to a server, from an address it does not trust: the
            # header is ignored.
            direct = []
            for i in range(14):
                got, _, _ = a.request("GET", "/api/daily", source="127.0.0.4",
                                      headers={"X-Forwarded-For": f"203.0.113.{i}"})
                direct.append(got)
            F.check(direct.count(429) >= 3 and direct[:10] == [200] * 10,
                    f"127.0.0.4 writing its own X-Forwarded-For: {direct}")
        finally:
            if proxy:
                proxy.stop()
            a.stop()
            b.stop()


def case_metrics():
    """/metrics on its own address, in Prometheus's text format: checked by
    promtool and scraped by a real Prometheus, which answers a query on the
    submissions counted; the request log, its names' values left out, and
    bounded under a flood."""
    import urllib.request
    with database() as (url, _), tempfile.TemporaryDirectory() as top:
        mport = free_port()
        s = Server(SERVER, url, "--submit-rate", "0", "--request-rate", "0", "--log-format", "text",
                   "--metrics-listen", f"127.0.0.1:{mport}")
        try:
            kept = [s.submit("Metric", short_game(f"metrics-{i}"))[0] for i in range(3)]
            refused = s.submit("Secretname", b"junk")[0]
            F.check(kept == [201] * 3 and refused == 422, f"the submissions: {kept} {refused}")
            for _ in range(2):
                s.json("GET", "/api/scores")
            got, _, _ = s.request("GET", "/metrics")
            F.check(got == 404, f"/metrics on the public address: {got}")

            def scrape(path):
                with urllib.request.urlopen(f"http://127.0.0.1:{mport}{path}", timeout=10) as r:
                    return r.status, r.headers.get("Content-Type", ""), r.read().decode()

            status, kind, text = scrape("/metrics")
            F.check(status == 200 and kind.startswith("text/plain; version=0.0.4"),
                    f"/metrics: {status} {kind}")
            check = subprocess.run(["promtool", "check", "metrics"], input=text,
                                   capture_output=True, text=True, timeout=30)
            F.check(check.returncode == 0, f"promtool check metrics: {check.stdout} {check.stderr}")
            for line in ['varleto_requests_total{route="submit",status="201"} 3',
                         'varleto_requests_total{route="submit",status="422"} 1',
                         'varleto_submissions_refused_total{reason="unplayable",status="422"} 1',
                         'varleto_boards_answered_total{from="memory"} 1',
                         'varleto_store_calls_total{kind="add"} 3', "varleto_games_waiting 0",
                         'varleto_build_info{version="']:
                F.check(line in text, f"/metrics says {line}")
            F.check(scrape("/readyz")[0] == 200 and scrape("/healthz")[0] == 200,
                    "/readyz and /healthz on the metrics address")

            # A real Prometheus scrapes it and answers a query on it.
            pport = free_port()
            with open(os.path.join(top, "prometheus.yml"), "w") as f:
                f.write(f"global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: varleto\n"
                        f"    static_configs:\n      - targets: ['127.0.0.1:{mport}']\n")
            prom = subprocess.Popen(["prometheus", f"--config.file={top}/prometheus.yml",
                                     f"--storage.tsdb.path={top}/data",
                                     f"--web.listen-address=127.0.0.1:{pport}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                value = None
                query = urllib.parse.quote('sum(varleto_requests_total{route="submit",status="201"})')
                for _ in range(150):
                    try:
                        with urllib.request.urlopen(
                                f"http://127.0.0.1:{pport}/api/v1/query?query={query}",
                                timeout=5) as r:
                            result = json.loads(r.read())["data"]["result"]
                        if result:
                            value = result[0]["value"][1]
                            break
                    except (OSError, ValueError, KeyError):
                        pass
                    time.sleep(0.2)
                F.check(value == "3", f"Prometheus's count of the games kept: {value}")
            finally:
                prom.terminate()
                try:
                    prom.wait(20)
                except subprocess.TimeoutExpired:
                    prom.kill()
                    prom.wait()

            # The request log: a line a request, no value of the query.
            lines = [e for e in s.errors if " POST /api/games" in e]
            F.check(len(lines) == 4 and all("?name " in l for l in lines) and
                    not any("Secretname" in e or "Metric" in e for e in s.errors),
                    f"the request log of the submissions: {lines}")
            F.check(any(" 201 " in l and " id=" in l for l in lines), f"an entry's id is logged: {lines}")
            # A flood: the log is bounded, and says what it dropped.
            before = len(s.errors)
            parallel(lambda _: s.request("GET", "/api/daily"), range(3000), workers=16)
            time.sleep(1.2)
            s.request("GET", "/api/daily")
            flood = s.errors[before:]
            F.check(len(flood) < 2500 and any("log lines dropped" in e for e in flood),
                    f"the log under a flood: {len(flood)} lines for 3001 requests")
        finally:
            F.check(s.stop() == 0, "metrics: the server exits 0")


def case_backup():
    """A backup taken under steady submissions holds every game acknowledged
    before it began, and a fresh store restored from it serves them: SQLite
    through --backup and --restore (the server's own, SQLite's online backup
    API), PostgreSQL through pg_dump and pg_restore as docs/scaling.md
    gives them."""
    from support import pg_bindir
    with database() as (url, path), tempfile.TemporaryDirectory() as top:
        s = Server(SERVER, url, "--submit-rate", "0", "--request-rate", "0")
        acked = []  # (id, when its 201 came)
        stop = threading.Event()

        def submit(worker):
            i = 0
            while not stop.is_set():
                got, _, value = s.submit("Steady", short_game(f"steady-{worker}-{i}"))
                if got == 201:
                    acked.append((value["id"], time.monotonic()))
                i += 1

        threads = [threading.Thread(target=submit, args=(w,)) for w in range(3)]
        for t in threads:
            t.start()
        try:
            while len(acked) < 20:
                time.sleep(0.05)
            copy = os.path.join(top, "copy")
            began = time.monotonic()
            if path is not None:
                got = subprocess.run([SERVER, "--database", url, "--backup", copy],
                                     capture_output=True, text=True, timeout=60)
                F.check(got.returncode == 0, f"--backup while serving: {got.returncode} {got.stderr!r}")
                got = subprocess.run([SERVER, "--database", url, "--restore", copy],
                                     capture_output=True, text=True, timeout=60)
                F.check(got.returncode == 1 and "stop the server" in got.stderr and
                        got.stderr.count("\n") == 1,
                        f"--restore while a server serves: {got.returncode} {got.stderr!r}")
            else:
                sock = url.split("host=")[1].split("&")[0]
                got = subprocess.run([os.path.join(pg_bindir(), "pg_dump"), "-h", sock, "-U",
                                      "varleto", "-d", "postgres", "-Fc", "-f", copy],
                                     capture_output=True, text=True, timeout=60)
                F.check(got.returncode == 0, f"pg_dump while serving: {got.stderr!r}")
            ended = time.monotonic()
            time.sleep(0.5)  # submissions go on after the backup
        finally:
            stop.set()
            for t in threads:
                t.join()
            F.check(s.stop() == 0, "backup: the server exits 0")
        before = [i for i, when in acked if when < began]
        after = [i for i, when in acked if when > ended]
        F.check(len(before) >= 20 and after, f"games acknowledged: {len(before)} before, {len(after)} after")
        if path is not None:
            fresh = os.path.join(top, "fresh", "scores.db")
            os.makedirs(os.path.dirname(fresh))
            restored = "sqlite:" + fresh
            got = subprocess.run([SERVER, "--database", restored, "--restore", copy],
                                 capture_output=True, text=True, timeout=60)
            F.check(got.returncode == 0, f"--restore into a fresh store: {got.stderr!r}")
        else:
            sock = url.split("host=")[1].split("&")[0]
            for command in (["createdb", "-h", sock, "-U", "varleto", "restored"],
                            ["pg_restore", "-h", sock, "-U", "varleto", "-d", "restored", copy]):
                got = subprocess.run([os.path.join(pg_bindir(), command[0]), *command[1:]],
                                     capture_output=True, text=True, timeout=60)
                F.check(got.returncode == 0, f"{command[0]}: {got.stderr!r}")
            restored = url.replace("/postgres?", "/restored?")
        s = Server(SERVER, restored)
        try:
            missing = [i for i in before if s.json("GET", f"/api/games/{i}")[0] != 200]
            F.check(not missing, f"games acknowledged before the backup missing: {missing[:5]}")
            got, _, board = s.json("GET", "/api/scores?limit=100")
            F.check(got == 200 and board["entries"], f"the restored store's board: {got}")
        finally:
            F.check(s.stop() == 0, "restored: the server exits 0")


class Namespace:
    """A network namespace of the test's own, joined to this one through
    VDE (vde2): a switch here with a tap (10.231.N.1), a switch there with a
    tap (10.231.N.2), and between them a wirefilter, which delays their
    packets when told to; and an nftables table of its own to cut or thin
    the link. Made here, removed at the end."""

    def __init__(self):
        n = os.getpid() % 250 + 1
        self.name, self.table = f"vt{os.getpid()}", f"vt{os.getpid()}"
        self.here, self.there = f"10.231.{n}.1", f"10.231.{n}.2"
        tap = f"vt{os.getpid() % 100000}"
        self.top = tempfile.mkdtemp(prefix="varleto-vde-")
        self.wire = os.path.join(self.top, "wire")
        self.daemons = []
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True)
        try:
            # The switches' consoles read standard input: a pipe kept open.
            for side, prefix in (("h", []), ("n", ["ip", "netns", "exec", self.name])):
                self.daemons.append(subprocess.Popen(
                    prefix + ["vde_switch", "-s", os.path.join(self.top, side), "-t", tap + side],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            self._wait(lambda: all(os.path.exists(os.path.join(self.top, side, "ctl"))
                                   for side in "hn"), "the VDE switches")
            self.daemons.append(subprocess.Popen(
                ["wirefilter", "-v", f"{self.top}/h:{self.top}/n", "-M", self.wire],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            self._wait(lambda: os.path.exists(self.wire), "the wirefilter")
            for command in (["ip", "addr", "add", f"{self.here}/30", "dev", tap + "h"],
                            ["ip", "link", "set", tap + "h", "up"],
                            ["ip", "netns", "exec", self.name, "ip", "addr", "add",
                             f"{self.there}/30", "dev", tap + "n"],
                            ["ip", "netns", "exec", self.name, "ip", "link", "set", tap + "n", "up"],
                            ["ip", "netns", "exec", self.name, "ip", "link", "set", "lo", "up"],
                            ["nft", "add", "table", "inet", self.table]):
                subprocess.run(command, check=True, capture_output=True)
            for hook in ("input", "output"):
                subprocess.run(["nft", "add", "chain", "inet", self.table, hook,
                                f"{{ type filter hook {hook} priority 0; }}"], check=True,
                               capture_output=True)
        except BaseException:
            self.close()
            raise

    def _wait(self, ready, what):
        for _ in range(100):
            if ready():
                return
            for d in self.daemons:
                if d.poll() is not None:
                    raise RuntimeError(f"{what}: {d.args[-4:]} ended: {d.stderr.read()!r}")
            time.sleep(0.05)
        raise RuntimeError(f"{what} did not start within 5 s")

    def rules(self, rule):
        """Drops, both ways, the packets to and from the namespace that the
        rule's start picks ("" for all); None: lets all through."""
        for hook in ("input", "output"):
            subprocess.run(["nft", "flush", "chain", "inet", self.table, hook], check=True,
                           capture_output=True)
        if rule is None:
            return
        for hook, side in (("input", "saddr"), ("output", "daddr")):
            subprocess.run(["nft", "add", "rule", "inet", self.table, hook, "ip", side, self.there,
                            *rule.split(), "drop"], check=True, capture_output=True)

    def delay(self, ms):
        """Every packet of the link held ms milliseconds, each way (the
        wirefilter's management socket)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            c.settimeout(5)
            c.connect(self.wire)
            c.sendall(f"delay {ms}\n".encode())
            said = b""
            while b"Success" not in said and b"Error" not in said.title():
                chunk = c.recv(4096)
                if not chunk:
                    break
                said += chunk
        F.check(b"1000 Success" in said, f"the wirefilter took delay {ms}: {said[-120:]!r}")

    def close(self):
        subprocess.run(["nft", "delete", "table", "inet", self.table], capture_output=True)
        for d in reversed(self.daemons):
            d.terminate()
            try:
                d.wait(10)
            except subprocess.TimeoutExpired:
                d.kill()
                d.wait()
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
        shutil.rmtree(self.top, ignore_errors=True)


@contextlib.contextmanager
def postgres_there(ns):
    """A PostgreSQL cluster listening in the namespace, on TCP."""
    import pwd
    from support import pg_bindir
    bindir = pg_bindir()
    top = tempfile.mkdtemp(prefix="varleto-pgns-")
    os.chmod(top, 0o755)
    data = os.path.join(top, "data")
    os.mkdir(data)
    user = pwd.getpwnam("nobody")
    os.chown(data, user.pw_uid, user.pw_gid)
    os.chmod(data, 0o700)
    prefix = ["ip", "netns", "exec", ns.name, "runuser", "-u", "nobody", "--"]
    try:
        subprocess.run(prefix + [os.path.join(bindir, "initdb"), "-D", data, "-U", "varleto",
                                 "--auth=trust", "-E", "UTF8", "--no-sync"],
                       check=True, capture_output=True)
        with open(os.path.join(data, "pg_hba.conf"), "a") as f:
            f.write(f"host all all {ns.here}/32 trust\n")
        opts = (f"-c listen_addresses={ns.there} -c unix_socket_directories= -c fsync=off "
                f"-c max_connections=200")
        subprocess.run(prefix + [os.path.join(bindir, "pg_ctl"), "-D", data, "-l",
                                 os.path.join(data, "log"), "-w", "-o", opts, "start"],
                       check=True, capture_output=True)
        yield f"postgresql://varleto@{ns.there}:5432/postgres"
    finally:
        subprocess.run(prefix + [os.path.join(bindir, "pg_ctl"), "-D", data, "-m", "immediate",
                                 "-w", "stop"], capture_output=True)
        shutil.rmtree(top, ignore_errors=True)


def case_netfault():
    """Two servers on one PostgreSQL in a network namespace of the test's
    own, under steady submissions from several clients: the link cut
    (nftables drops every packet) for 10 s, then one packet in ten dropped
    for 10 s, then every packet delayed 200 ms each way (vde's wirefilter)
    for 10 s. What needs the store answers 503 with Retry-After during the
    cut, the day's seed and /healthz as ever; within 10 s of the end of
    each fault both answer again; afterwards every game answered 201 is
    stored once, every game answered 5xx and sent again is its entry (200)
    or new (201), never a second one; the boards of both servers agree."""
    if os.geteuid() != 0:
        print("netfault: needs root for a network namespace (CI runs as root)")
        return
    ns = Namespace()
    try:
        with postgres_there(ns) as url:
            args = ["--submit-rate", "0", "--request-rate", "0", "--verify-rate", "0"]
            a = Server(SERVER, url, *args)
            b = Server(SERVER, url, *args)
            servers = [a, b]
            results = []  # (body, status)
            errors = {}  # body: the error its answer said
            phase = ["steady"]
            by_phase = {}  # fault: {status: count}
            lock = threading.Lock()
            stop = threading.Event()

            def client(k):
                i = 0
                while not stop.is_set():
                    body = short_game(f"net-{k}-{i}")
                    said = ""
                    try:
                        got, _, value = servers[i % 2].submit("Net", body, timeout=30)
                        said = (value or {}).get("error", "")
                    except OSError:
                        got = "lost"
                    with lock:
                        results.append((body, got))
                        errors[body] = said
                        counts = by_phase.setdefault(phase[0], {})
                        counts[got] = counts.get(got, 0) + 1
                    i += 1
                    if got != 201:
                        time.sleep(0.2)  # a client that waits a little before it tries again

            daily = [srv.json("GET", "/api/daily")[2] for srv in servers]
            threads = [threading.Thread(target=client, args=(k,)) for k in range(4)]
            for t in threads:
                t.start()
            try:
                time.sleep(1)
                ns.rules("")  # the cut
                phase[0] = "cut"
                time.sleep(4)  # the store's calls have run out of time
                for srv in servers:
                    got, headers, _ = srv.json("GET", "/api/scores?limit=77", timeout=30)
                    F.check(got == 503 and int(headers.get("retry-after", "0")) >= 1,
                            f"a board during the cut: {got}")
                    got, _, value = srv.json("GET", "/api/daily", timeout=30)
                    F.check(got == 200 and value == daily[0], f"the day's seed during the cut: {got}")
                    F.check(srv.json("GET", "/healthz")[0] == 200, "/healthz during the cut")
                    F.check(srv.json("GET", "/readyz", timeout=30)[0] == 503, "/readyz during the cut")
                time.sleep(6)

                def both_answer(what):
                    back = time.monotonic()
                    ready = [False, False]
                    while not all(ready) and time.monotonic() - back < 10:
                        for j, srv in enumerate(servers):
                            ready[j] = ready[j] or srv.json("GET", "/readyz", timeout=10)[0] == 200
                        time.sleep(0.2)
                    F.check(all(ready), f"both servers answer within 10 s of {what}: {ready}")

                ns.rules(None)
                phase[0] = "after the cut"
                both_answer("the link's return")
                ns.rules("numgen random mod 10 0")  # one packet in ten dropped
                phase[0] = "loss"
                time.sleep(10)
                ns.rules(None)
                phase[0] = "after the loss"
                both_answer("the end of the loss")
                ns.delay(200)  # every packet 200 ms late, each way
                phase[0] = "delay"
                time.sleep(5)
                for srv in servers:
                    F.check(srv.json("GET", "/api/daily", timeout=5)[0] == 200,
                            "the day's seed while the store's packets are late")
                time.sleep(5)
                ns.delay(0)
                phase[0] = "after the delay"
                both_answer("the end of the delay")
                time.sleep(2)
            finally:
                stop.set()
                for t in threads:
                    t.join()
            codes = {}
            for _, got in results:
                codes[got] = codes.get(got, 0) + 1
            F.check(codes.get(201, 0) > 20 and any(c == 503 for c in codes),
                    f"the submissions' answers: {codes}")
            F.check(set(codes) <= {201, 503, "lost"}, f"answers other than 201 and 503: {codes}")
            # Every 201 is there once; every 5xx sent again is its entry or new.
            kept = [hashlib.sha256(body).hexdigest()[:16] for body, got in results if got == 201]
            refused = [body for body, got in results if got != 201]
            again = [a.submit("Net", body, timeout=30)[0] for body in refused]
            F.check(set(again) <= {200, 201}, f"the refused games sent again: {sorted(set(again))}")
            # A 503 for a game that had been kept said that it may have been.
            kept_anyway = [errors[b] for b, g in zip(refused, again) if g == 200 and errors[b]]
            F.check(all("may have been" in e for e in kept_anyway),
                    f"the 503s of games that were kept: {kept_anyway[:2]}")
            print(f"netfault: answers {codes} ({by_phase}); sent again: {again.count(200)} were "
                  f"kept (200), {again.count(201)} new (201)", flush=True)
            _, _, board = a.json("GET", "/api/scores?limit=100")
            count = subprocess.run(["psql", url, "-At", "-c",
                                    "SELECT count(*), count(DISTINCT id) FROM games"],
                                   capture_output=True, text=True, timeout=30).stdout.split("|")
            F.check(len(count) == 2 and count[0].strip() == count[1].strip() and
                    int(count[0]) == len(kept) + again.count(200) + again.count(201),
                    f"entries stored: {count}, want {len(kept)} answered 201 + "
                    f"{again.count(200)} kept despite their 503 + {again.count(201)} sent again")
            missing = [i for i in kept[:50] if a.json("GET", f"/api/games/{i}")[0] != 200]
            F.check(not missing, f"games answered 201 missing: {missing[:3]}")
            time.sleep(1.1)
            boards = [srv.json("GET", "/api/scores?limit=50")[2] for srv in servers]
            F.check(boards[0] == boards[1], "the boards of both servers agree")
            for srv in servers:
                F.check(srv.stop() == 0, "netfault: a server exits 0")
    finally:
        ns.close()


{"netfault": case_netfault, "backup": case_backup, "metrics": case_metrics, "proxy": case_proxy, "tls": case_tls, "faults": case_faults, "api": case_api, "hostile": case_hostile, "cost": case_cost, "stall": case_stall, "front": case_front, "crash": case_crash, "shared": case_shared,
 "shutdown": case_shutdown, "confined": case_confined}[CASE]()
F.exit()
