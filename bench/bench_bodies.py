#!/usr/bin/env python3
"""Memory held by submissions' bodies in transit: 34 addresses x 30
connections (127.0.0.2 and on), each sending a body of 1,040,000 bytes over
about ten seconds, against a varleto-server on SQLite; the server's resident
memory before, at its peak, and five seconds after the last body (what it
gave back). Each connection's answer is counted by status (a body past the
server's --body-memory budget is refused with 503 before it is sent).
Traffic goes to 127.0.0.0/8 only.

usage: bench_bodies.py VARLETO_SERVER [--rounds N]"""
import argparse
import os
import resource
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server"))
from support import Server  # noqa: E402

SIZE = 1_040_000
CHUNK = 10_000


def rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def round_of(s, pid):
    socks = []
    for a in range(2, 36):
        for _ in range(30):
            c = socket.socket()
            c.bind((f"127.0.0.{a}", 0))
            c.settimeout(5)
            try:
                c.connect((s.host, s.port))
                c.sendall(b"POST /api/games?name=Mem HTTP/1.1\r\nHost: x\r\n"
                          b"Content-Length: %d\r\n\r\n" % SIZE)
                c.setblocking(False)
                socks.append([c, 0, b""])
            except OSError:
                c.close()
    peak = 0
    deadline = time.monotonic() + 60
    chunk = b"#" * CHUNK
    while time.monotonic() < deadline and any(x[1] < SIZE for x in socks):
        for x in socks:
            if x[1] < SIZE:
                try:
                    x[1] += x[0].send(chunk[:SIZE - x[1]])
                except BlockingIOError:
                    pass
                except OSError:
                    x[1] = SIZE
        peak = max(peak, rss(pid))
        time.sleep(0.1)
    statuses = {}
    end = time.monotonic() + 30
    for x in socks:
        x[0].setblocking(True)
        x[0].settimeout(max(0.1, end - time.monotonic()))
        try:
            head = x[0].recv(64)
            code = head[9:12].decode() if head.startswith(b"HTTP/1.1 ") else "closed"
        except OSError:
            code = "none"
        statuses[code] = statuses.get(code, 0) + 1
        peak = max(peak, rss(pid))
        x[0].close()
    return peak, statuses


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--rounds", type=int, default=2)
    a = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    with tempfile.TemporaryDirectory() as top:
        s = Server(a.server, "sqlite:" + os.path.join(top, "scores.db"), "--submit-rate", "0",
                   "--request-rate", "0", "--connections-per-address", "0",
                   "--max-connections", "2048", "--timeout", "30")
        try:
            pid = s.innermost()
            print(f"at start: {rss(pid)} MB resident", flush=True)
            for i in range(a.rounds):
                peak, statuses = round_of(s, pid)
                time.sleep(5)
                print(f"round {i + 1}: peak {peak} MB, 5 s after {rss(pid)} MB; answers {statuses}",
                      flush=True)
        finally:
            s.stop()


if __name__ == "__main__":
    main()
