#!/usr/bin/env python3
"""The score server's HTTP front against a web server on the same machine:
the board (/api/scores?board=all&limit=10, ten entries) and the page's
/index.html from varleto-server, and the very same bytes served as files by
nginx (Debian's, started here with a configuration of its own in a
temporary folder, as nobody when run as root), side by side in one run.
Each is measured by wrk (-t4 -c50 by default, keep-alive, no compression
asked for) for answers a second and the 99th percentile of latency. Both
servers get the same four cores, wrk four others where the machine has
them; the rate limits are off, as behind a proxy. Traffic goes to 127.0.0.1
only.

With --tls both answer HTTPS on the same certificate (a test CA and a
certificate made here with openssl): varleto-server through its own
--tls-cert/--tls-key, nginx with ssl on; wrk's connections are kept, so
this measures the encrypted answers more than the handshakes.

usage: bench_http.py VARLETO_SERVER [--site DIR] [--seconds S] [--rounds N]
                     [--database sqlite|postgres] [--tls]"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server"))
from support import Nginx, Server, free_port, postgres, short_game  # noqa: E402

BOARD = "/api/scores?board=all&limit=10"


def cores():
    """(the servers' cores, wrk's): four each where there are eight."""
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) >= 8:
        return mine[:4], mine[4:8]
    return mine, mine


def taskset(cpus):
    return ["taskset", "-c", ",".join(map(str, cpus))] if shutil.which("taskset") else []


def start_nginx(root, top, cpus, tls=None):
    """nginx with a configuration of its own, serving root on a free port."""
    port = free_port()
    listen = f"127.0.0.1:{port}" + (" ssl" if tls else "")
    ssl = (f"ssl_certificate {tls[0]}; ssl_certificate_key {tls[1]}; "
           "ssl_protocols TLSv1.2 TLSv1.3; ssl_session_cache shared:tls:1m;" if tls else "")
    return Nginx(top, port, f"""  types {{ application/json json; text/html html; }}
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server {{
    listen {listen};
    {ssl}
    root {root};
  }}""", workers=len(cpus), connections=1024, launcher=taskset(cpus))


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def wrk(url, seconds, threads, connections, cpus):
    """(answers a second, p99 in ms, answers that were not 2xx or 3xx)."""
    out = subprocess.run(taskset(cpus) + ["wrk", f"-t{threads}", f"-c{connections}",
                                          f"-d{seconds}s", "--latency", url],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    rate = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    p99 = re.search(r"^\s+99%\s+([0-9.]+)(us|ms|s)\s*$", out, re.M)
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)
    if not rate or not p99:
        raise RuntimeError("wrk said: " + out)
    return (float(rate.group(1)), to_ms(p99.group(1), p99.group(2)),
            int(bad.group(1)) if bad else 0, errors.group(0) if errors else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--site", default=os.path.join(HERE, "..", "build-web", "site"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--connections", type=int, default=50)
    ap.add_argument("--database", choices=["sqlite", "postgres"], default="sqlite")
    ap.add_argument("--tls", action="store_true", help="both over HTTPS, on one certificate")
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.site, "index.html")):
        sys.exit(f"bench_http: no page in {a.site}; build it with tools/build-web")
    for tool in ("nginx", "wrk"):
        if not shutil.which(tool):
            sys.exit(f"bench_http: no {tool} on PATH; install nginx-light and wrk")
    serving, loading = cores()
    print(f"servers on cores {serving}, wrk on {loading}; wrk -t{a.threads} -c{a.connections} "
          f"-d{a.seconds}s, best of {a.rounds} rounds; database {a.database}", flush=True)
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        with (postgres() if a.database == "postgres" else _sqlite(top)) as url:
            tls = make_certificate(top) if a.tls else None
            s = Server(a.server, url, "--submit-rate", "0", "--request-rate", "0",
                       "--connections-per-address", "0",
                       *(["--tls-cert", tls[0], "--tls-key", tls[1]] if tls else []),
                       site=a.site, prefix=taskset(serving))
            nginx = None
            try:
                # Ten games on the board.
                for i in range(10):
                    status = post(s, f"/api/games?name=Bench%20{i}", short_game(f"bench-{i}"),
                                  bool(tls))
                    if status not in (200, 201):
                        sys.exit(f"bench_http: a game for the board got {status}")
                root = os.path.join(top, "root")
                os.makedirs(os.path.join(root, "api"))
                files = {}
                for path, name in [(BOARD, "api/board.json"), ("/index.html", "index.html")]:
                    status, _, data = fetch(s, path, bool(tls))
                    if status != 200:
                        sys.exit(f"bench_http: GET {path} got {status}")
                    with open(os.path.join(root, name), "wb") as f:
                        f.write(data)
                    files[path] = (name, len(data))
                nginx = start_nginx(root, os.path.join(top, "nginx"), serving, tls)
                results = {}
                for _ in range(a.rounds):
                    for path, (name, size) in files.items():
                        for who, target in [("varleto-server", s.url.rstrip("/") + path),
                                            ("nginx", f"{'https' if tls else 'http'}://127.0.0.1:"
                                                      f"{nginx.port}/{name}")]:
                            r = wrk(target, a.seconds, a.threads, a.connections, loading)
                            best = results.get((path, who))
                            if best is None or r[0] > best[0]:
                                results[(path, who)] = r
                for path, (name, size) in files.items():
                    mine, theirs = results[(path, "varleto-server")], results[(path, "nginx")]
                    for who, r in [("varleto-server", mine), ("nginx", theirs)]:
                        extra = (f", {r[2]} not 2xx/3xx" if r[2] else "") + (f", {r[3]}" if r[3] else "")
                        print(f"{path:32} {size:6} B  {who:14} {r[0]:9.0f} answers/s  "
                              f"p99 {r[1]:7.2f} ms{extra}")
                    print(f"{path:32} varleto-server / nginx: {mine[0] / theirs[0]:.2f}x", flush=True)
            finally:
                if nginx:
                    nginx.stop()
                s.stop()


def make_certificate(top):
    """A certificate for 127.0.0.1 and its key, signed by a CA made here."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=top)
    with open(os.path.join(top, "ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        "tls.key", "-out", "tls.csr", "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", "tls.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "tls.pem", "-days", "2", "-extfile", "ext")
    for name in ("tls.pem", "tls.key"):
        os.chmod(os.path.join(top, name), 0o644)
    return os.path.join(top, "tls.pem"), os.path.join(top, "tls.key")


def _connection(s, tls):
    import http.client
    import ssl
    if not tls:
        return http.client.HTTPConnection(s.host, s.port, timeout=60)
    return http.client.HTTPSConnection(s.host, s.port, timeout=60,
                                       context=ssl._create_unverified_context())


def fetch(s, path, tls):
    conn = _connection(s, tls)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        return r.status, None, r.read()
    finally:
        conn.close()


def post(s, path, body, tls):
    conn = _connection(s, tls)
    try:
        conn.request("POST", path, body=body)
        r = conn.getresponse()
        r.read()
        return r.status
    finally:
        conn.close()


class _sqlite:
    def __init__(self, top):
        self.url = "sqlite:" + os.path.join(top, "scores.db")

    def __enter__(self):
        return self.url

    def __exit__(self, *exc):
        return False


if __name__ == "__main__":
    main()
