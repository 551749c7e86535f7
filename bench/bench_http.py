#!/usr/bin/env python3
"""The score server's HTTP front against a web server on the same machine:
the board (/api/scores?board=all&limit=10, ten entries) and the page's
/index.html from varleto-server, and the very same bytes served as files by
nginx (Debian's, started here with a configuration of its own in a
temporary folder, as nobody when run as root), side by side in one run.
Each is measured by wrk (-t4 -c50 by default, keep-alive, no compression
asked for) for answers a second and the 99th percentile of latency, and by
the CPU time its processes spent for each answer (user and system, from
/proc: on a machine that others share this varies far less than the rate).
The servers take turns, round after round; each line gives the median of
the rounds and their best, and the ratio is the median of the rounds'
ratios. Both servers get the same four cores, wrk four others where the
machine has them; the rate limits are off, as behind a proxy. Traffic goes
to 127.0.0.1 only.

--against OTHER_SERVER adds another varleto-server binary (an earlier
build, say) to every round, on its own database with the same games.

With --tls both answer HTTPS on the same certificate (a test CA and a
certificate made here with openssl): varleto-server through its own
--tls-cert/--tls-key, nginx with ssl on; wrk's connections are kept, so
this measures the encrypted answers more than the handshakes.

usage: bench_http.py VARLETO_SERVER [--site DIR] [--seconds S] [--rounds N]
                     [--database sqlite|postgres] [--tls] [--against OTHER_SERVER]"""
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


def tree(pid):
    """pid and every process under it."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def cpu_seconds(pids):
    """User and system time of the processes so far."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def wrk(url, seconds, threads, connections, cpus, pids):
    """(answers a second, p99 in ms, answers that were not 2xx or 3xx, socket
    errors, CPU microseconds of the server's processes per answer)."""
    before = cpu_seconds(pids)
    out = subprocess.run(taskset(cpus) + ["wrk", f"-t{threads}", f"-c{connections}",
                                          f"-d{seconds}s", "--latency", url],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    spent = cpu_seconds(pids) - before
    rate = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    count = re.search(r"(\d+) requests in", out)
    p99 = re.search(r"^\s+99%\s+([0-9.]+)(us|ms|s)\s*$", out, re.M)
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)
    if not rate or not p99 or not count:
        raise RuntimeError("wrk said: " + out)
    return (float(rate.group(1)), to_ms(p99.group(1), p99.group(2)),
            int(bad.group(1)) if bad else 0, errors.group(0) if errors else "",
            1e6 * spent / max(1, int(count.group(1))))


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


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
    ap.add_argument("--against", help="another varleto-server binary to measure beside")
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.site, "index.html")):
        sys.exit(f"bench_http: no page in {a.site}; build it with tools/build-web")
    for tool in ("nginx", "wrk"):
        if not shutil.which(tool):
            sys.exit(f"bench_http: no {tool} on PATH; install nginx-light and wrk")
    serving, loading = cores()
    print(f"servers on cores {serving}, wrk on {loading}; wrk -t{a.threads} -c{a.connections} "
          f"-d{a.seconds}s, {a.rounds} rounds; database {a.database}", flush=True)
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        with (postgres() if a.database == "postgres" else _sqlite(top)) as url:
            tls = make_certificate(top) if a.tls else None

            def start(binary, database):
                return Server(binary, database, "--submit-rate", "0", "--request-rate", "0",
                              "--connections-per-address", "0",
                              *(["--tls-cert", tls[0], "--tls-key", tls[1]] if tls else []),
                              site=a.site, prefix=taskset(serving))

            s = start(a.server, url)
            other = None
            nginx = None
            try:
                if a.against:
                    other = start(a.against, url if a.database == "postgres"
                                  else "sqlite:" + os.path.join(top, "other.db"))
                # Ten games on the board.
                for i in range(10):
                    for server in [s] + ([other] if other and a.database != "postgres" else []):
                        status = post(server, f"/api/games?name=Bench%20{i}",
                                      short_game(f"bench-{i}"), bool(tls))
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
                scheme = "https" if tls else "http"
                servers = [("varleto-server", lambda path, name: s.url.rstrip("/") + path,
                            tree(s.proc.pid))]
                if other:
                    servers.append(("against", lambda path, name: other.url.rstrip("/") + path,
                                    tree(other.proc.pid)))
                servers.append(("nginx", lambda path, name: f"{scheme}://127.0.0.1:{nginx.port}/"
                                f"{name}", tree(nginx.proc.pid)))
                results = {}
                for _ in range(a.rounds):
                    for path, (name, size) in files.items():
                        for who, target, pids in servers:
                            r = wrk(target(path, name), a.seconds, a.threads, a.connections,
                                    loading, pids)
                            results.setdefault((path, who), []).append(r)
                for path, (name, size) in files.items():
                    theirs = results[(path, "nginx")]
                    for who, _, _ in servers:
                        rounds = results[(path, who)]
                        r = max(rounds, key=lambda x: x[0])
                        bad = sum(x[2] for x in rounds)
                        extra = (f", {bad} not 2xx/3xx" if bad else "") + (f", {r[3]}" if r[3] else "")
                        print(f"{path:32} {size:6} B  {who:14} {median([x[0] for x in rounds]):9.0f} "
                              f"answers/s (best {r[0]:.0f})  p99 {median([x[1] for x in rounds]):6.2f} ms  "
                              f"{median([x[4] for x in rounds]):5.1f} us CPU/answer{extra}")
                    for who, _, _ in servers[:-1]:
                        rounds = results[(path, who)]
                        rate = median([m[0] / t[0] for m, t in zip(rounds, theirs)])
                        cpu = median([t[4] / m[4] for m, t in zip(rounds, theirs)])
                        print(f"{path:32} {who} / nginx: {rate:.2f}x the answers a second, "
                              f"{cpu:.2f}x the answers per CPU second", flush=True)
            finally:
                if nginx:
                    nginx.stop()
                if other:
                    other.stop()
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
