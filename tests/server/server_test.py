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
import http.client
import json
import os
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
from support import (Failures, Server, finished_games, idle_game, parallel, pilot_game,
                     postgres, read, short_game)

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
        for name, data in [("index.html", page), ("page.js", script), ("icon.png", picture),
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
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = stalled.recv(65536)
                if not chunk:
                    break
                head += chunk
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
            full = {"index.html": page, "page.js": script, "icon.png": picture}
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
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(4096)
            if not chunk:
                break
            head += chunk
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


{"api": case_api, "hostile": case_hostile, "cost": case_cost, "stall": case_stall, "front": case_front, "crash": case_crash, "shared": case_shared,
 "shutdown": case_shutdown, "confined": case_confined}[CASE]()
F.exit()
