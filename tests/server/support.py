"""What the server's tests share: a real PostgreSQL in a folder of its own,
a real varleto-server on a free loopback port, and small HTTP helpers.
Traffic goes only to 127.0.0.1 (and 127.0.0.2 for a second address)."""
import contextlib
import http.client
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPLAYS = os.path.join(SOURCE, "docs", "replays")


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        if not ok:
            self.count += 1
            print(f"FAIL: {what}", file=sys.stderr, flush=True)
        return ok

    def exit(self):
        if self.count:
            print(f"{self.count} checks failed", file=sys.stderr)
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)


def pg_bindir():
    out = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True)
    for d in [out.stdout.strip(), "/usr/lib/postgresql/15/bin"]:
        if d and os.path.exists(os.path.join(d, "initdb")):
            return d
    return None


@contextlib.contextmanager
def postgres():
    """A PostgreSQL cluster in a temporary folder, on a Unix socket there,
    run as an unprivileged user when the tests run as root; stopped and
    removed at the end. Yields its URL."""
    bindir = pg_bindir()
    if not bindir:
        raise RuntimeError("PostgreSQL's initdb is missing: install postgresql (tools/setup-debian)")
    top = tempfile.mkdtemp(prefix="varleto-pg-")
    os.chmod(top, 0o755)
    data = os.path.join(top, "data")
    sock = os.path.join(top, "sock")
    os.mkdir(data)
    os.mkdir(sock)
    prefix = []
    if os.geteuid() == 0:
        user = pwd.getpwnam("nobody")
        for d in (data, sock):
            os.chown(d, user.pw_uid, user.pw_gid)
        prefix = ["runuser", "-u", "nobody", "--"]
    os.chmod(data, 0o700)
    log = os.path.join(sock, "log")
    try:
        subprocess.run(prefix + [os.path.join(bindir, "initdb"), "-D", data, "-U", "varleto",
                                 "--auth=trust", "-E", "UTF8", "--no-sync"],
                       check=True, capture_output=True)
        opts = f"-c listen_addresses='' -c unix_socket_directories={sock} -c fsync=off -c max_connections=200"
        subprocess.run(prefix + [os.path.join(bindir, "pg_ctl"), "-D", data, "-l", log, "-w",
                                 "-o", opts, "start"], check=True, capture_output=True)
        yield PgUrl(f"postgresql:///postgres?host={sock}&user=varleto", data)
    finally:
        subprocess.run(prefix + [os.path.join(bindir, "pg_ctl"), "-D", data, "-m", "fast", "-w",
                                 "stop"], capture_output=True)
        shutil.rmtree(top, ignore_errors=True)


class PgUrl(str):
    """A PostgreSQL URL that knows its cluster's folder (to stop and
    resume the database's processes)."""

    def __new__(cls, url, data):
        self = super().__new__(cls, url)
        self.data = data
        return self

    def processes(self):
        """The postmaster's pid and those of its children."""
        with open(os.path.join(self.data, "postmaster.pid")) as f:
            main = int(f.readline())
        try:
            with open(f"/proc/{main}/task/{main}/children") as f:
                children = [int(p) for p in f.read().split()]
        except OSError:
            children = []
        return main, children

    def stop(self):
        """Stops every process of the database (SIGSTOP): it takes
        connections and answers nothing."""
        main, children = self.processes()
        os.kill(main, signal.SIGSTOP)  # first, so that it starts no others
        for p in children:
            with contextlib.suppress(ProcessLookupError):
                os.kill(p, signal.SIGSTOP)

    def resume(self):
        main, children = self.processes()
        for p in children:
            with contextlib.suppress(ProcessLookupError):
                os.kill(p, signal.SIGCONT)
        os.kill(main, signal.SIGCONT)


class Server:
    """A real varleto-server; its address is read from its first line."""

    def __init__(self, binary, database, *args, site=None, prefix=()):
        command = [*prefix, binary, "--listen", "127.0.0.1:0", "--database", database, *args]
        if site:
            command += ["--site", site]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if "listening on http://" not in line and "listening on https://" not in line:
            err = self.proc.stderr.read()
            raise RuntimeError(f"the server did not start: {line!r} {err!r}")
        self.url = line.split("listening on ")[1].split()[0]
        parsed = urllib.parse.urlparse(self.url)
        self.host, self.port = parsed.hostname, parsed.port
        self.errors = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stderr:
            self.errors.append(line)

    def request(self, method, path, body=None, headers=None, timeout=120, source=None):
        """(status, headers dict with lowercase names, body bytes)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout,
                                          source_address=(source, 0) if source else None)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, **kw):
        status, headers, data = self.request(method, path, body, **kw)
        try:
            value = json.loads(data)
        except ValueError:
            value = None
        return status, headers, value

    def submit(self, name, body, **kw):
        return self.json("POST", "/api/games?name=" + urllib.parse.quote(name), body, **kw)

    def innermost(self):
        """The server's own process: under a prefix (bubblewrap) the last of
        the started process's line of children."""
        pid = self.proc.pid
        while True:
            try:
                with open(f"/proc/{pid}/task/{pid}/children") as f:
                    children = f.read().split()
            except OSError:
                return pid
            if not children:
                return pid
            pid = int(children[0])

    def stop(self, sig=signal.SIGTERM, timeout=60):
        if self.proc.poll() is None:
            os.kill(self.innermost(), sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def read(name):
    with open(os.path.join(REPLAYS, name), "rb") as f:
        return f.read()


def short_game(n, quit_tick=1510):
    """The first game of window-2-lives (445 points, over at tick 1507),
    cut short, with a comment that makes its bytes (its id) its own."""
    lines = []
    for line in read("window-2-lives.rep").decode().splitlines():
        parts = line.split()
        if parts and parts[0].isdigit() and int(parts[0]) >= quit_tick:
            break
        lines.append(line)
    lines.append(f"# copy {n}")
    lines.append(f"{quit_tick} quit")
    return ("\n".join(lines) + "\n").encode()


def idle_game(seed, quit_tick=6000):
    """A game started and left alone until the meteors end it."""
    return f"varleto-replay 1\nseed {seed}\n70 1\n72 -\n{quit_tick} quit\n".encode()


def finished_games(varleto, replay_bytes):
    """The games that left play, from the native program's trace: (score,
    phase, ending, first tick outside play)."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "r.rep")
        with open(path, "wb") as f:
            f.write(replay_bytes)
        out = subprocess.run([varleto, "--headless", "--replay", path, "--trace", "-"],
                             capture_output=True, text=True, check=True).stdout
    games, prev = [], None
    for line in out.splitlines():
        s = json.loads(line)
        if prev and prev["modo"] == 2 and s["modo"] != 2:
            games.append((prev["pontos"], prev["fase"], s["modo"] == 3, s["tick"]))
        prev = s
    return games


def pilot_game(varleto):
    """The pilot's full game to the ending, recorded through --stdio."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "pilot.rep")
        bot = os.path.join(SOURCE, "tests", "window", "ending_bot.py")
        subprocess.run([sys.executable, bot, varleto, "1", path], check=True, capture_output=True)
        with open(path, "rb") as f:
            return f.read()


def parallel(fn, items, workers=16):
    """fn over items on threads; results in the items' order."""
    results = [None] * len(items)
    it = iter(enumerate(items))
    lock = threading.Lock()

    def run():
        while True:
            with lock:
                try:
                    i, x = next(it)
                except StopIteration:
                    return
            try:
                results[i] = fn(x)
            except Exception as e:  # a failed request is a result too
                results[i] = e

    threads = [threading.Thread(target=run) for _ in range(min(workers, len(items)))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Nginx:
    """Debian's nginx with a configuration of its own in top: the given lines
    of its http block after the temporary folders, on a loopback port the
    caller chose; as nobody when the tests run as root. launcher goes before
    the command (taskset, for the benchmarks)."""

    def __init__(self, top, port, http, workers=1, connections=512, launcher=()):
        self.top, self.port = top, port
        for d in ("logs", "tmp"):
            os.makedirs(os.path.join(top, d), exist_ok=True)
        conf = os.path.join(top, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""daemon off;
master_process on;
worker_processes {workers};
pid {top}/nginx.pid;
error_log {top}/logs/error.log warn;
events {{ worker_connections {connections}; }}
http {{
  access_log off;
  client_body_temp_path {top}/tmp/body;
  proxy_temp_path {top}/tmp/proxy;
  fastcgi_temp_path {top}/tmp/fastcgi;
  uwsgi_temp_path {top}/tmp/uwsgi;
  scgi_temp_path {top}/tmp/scgi;
{http}
}}
""")
        prefix = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for dirpath, dirnames, filenames in os.walk(top):
                for name in dirnames + filenames:
                    os.chown(os.path.join(dirpath, name), nobody.pw_uid, nobody.pw_gid)
            os.chown(top, nobody.pw_uid, nobody.pw_gid)
            prefix = ["runuser", "-u", "nobody", "--"]
        self.proc = subprocess.Popen(
            prefix + list(launcher) + ["nginx", "-p", top, "-c", conf, "-e",
                                       f"{top}/logs/error.log"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError("nginx did not start: " + self.proc.stderr.read().decode())
                time.sleep(0.05)
        raise RuntimeError("nginx did not answer within 10 s")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
