#!/usr/bin/env python3
"""The score server under load, on SQLite and on PostgreSQL: verified
submissions a second with their p50 and p99 latency at 1, 4 and 16
concurrent clients, and board reads a second. Each submission is a distinct
copy of the first game of docs/replays/window-2-lives.rep (1510 ticks, 445
points), so every one is played. Traffic goes to 127.0.0.1 only.

usage: bench_server.py VARLETO_SERVER [--workers N] [--seconds S]"""
import argparse
import multiprocessing
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server"))
from support import Server, postgres, short_game  # noqa: E402


def percentile(values, p):
    # None answered in a round (every one refused): no figure, and the
    # errors below say why.
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def submissions(server, clients, seconds, tag):
    latencies, lock, stop = [], threading.Lock(), threading.Event()
    errors = []

    def client(k):
        i = 0
        while not stop.is_set():
            body = short_game(f"{tag}-{clients}-{k}-{i}")
            t = time.perf_counter()
            status, _, _ = server.submit(f"B{k}", body)
            dt = time.perf_counter() - t
            with lock:
                (latencies if status == 201 else errors).append(dt if status == 201 else status)
            i += 1

    threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    return len(latencies) / elapsed, percentile(latencies, 50), percentile(latencies, 99), errors


def _reader(args):
    host, port, seconds = args
    import http.client
    conn = http.client.HTTPConnection(host, port, timeout=30)
    n, end = 0, time.perf_counter() + seconds
    while time.perf_counter() < end:
        conn.request("GET", "/api/scores?board=all&limit=10")
        r = conn.getresponse()
        r.read()
        if r.status == 200:
            n += 1
    conn.close()
    return n


def board_reads(server, processes, seconds):
    with multiprocessing.Pool(processes) as pool:
        start = time.perf_counter()
        counts = pool.map(_reader, [(server.host, server.port, seconds)] * processes)
        return sum(counts) / (time.perf_counter() - start)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=float, default=8)
    a = ap.parse_args()
    print(f"machine: {os.cpu_count()} cores; server --workers {a.workers}; "
          f"each submission a distinct 1510-tick game")
    with tempfile.TemporaryDirectory() as d, postgres() as pg:
        for label, url in [("sqlite", "sqlite:" + os.path.join(d, "scores.db")), ("postgres", pg)]:
            s = Server(a.server, url, "--workers", str(a.workers), "--submit-rate", "0",
                       "--verify-rate", "0", "--request-rate", "0", "--queue", "1000")
            try:
                for clients in (1, 4, 16):
                    rate, p50, p99, errors = submissions(s, clients, a.seconds, label)
                    print(f"{label:8} {clients:2} clients: {rate:6.1f} verified submissions/s, "
                          f"p50 {p50 * 1000:7.0f} ms, p99 {p99 * 1000:7.0f} ms"
                          + (f", {len(errors)} not 201: {sorted(set(errors))}" if errors else ""),
                          flush=True)
                reads = board_reads(s, 8, a.seconds / 2)
                print(f"{label:8} board reads (8 clients, top 10 of the board): {reads:7.0f}/s",
                      flush=True)
            finally:
                s.stop()


if __name__ == "__main__":
    main()
