#!/usr/bin/env bash
# Installs the Debian packages made by deb_package.sh into this system with
# apt-get, runs the installed game (and, with "server", the installed score
# server the way its unit starts it), and purges the packages again, also
# when a check fails or the test is interrupted; nothing of theirs may stay. It changes the machine, so
# it runs only when asked: VARLETO_TEST_INSTALL_PACKAGE=1 (.ci/run sets it);
# skipped (exit 77) otherwise, and without root or apt. A varleto package
# that was installed before the test started is never removed: the test then
# refuses to run. Runs one at a time on a machine, whatever the build tree,
# behind a lock.
#
# Usage: deb_install.sh VERSION PACKAGE_DIR [server]
set -uo pipefail
version=$1
dir=$2
with_server=${3:-}
here=$(dirname "$0")
. "$here/common.sh"

if [ "${VARLETO_TEST_INSTALL_PACKAGE:-}" != 1 ]; then
  echo "skipped: installing the package into this system is asked for with VARLETO_TEST_INSTALL_PACKAGE=1 (CI sets it)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package into the system needs root"
  exit 77
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg >/dev/null; then
  echo "skipped: apt-get and dpkg are needed to install the package"
  exit 77
fi

arch=$(dpkg --print-architecture)
packages=(varleto)
if [ -n "$with_server" ]; then
  if [ -f "$dir/varleto-server_${version}_${arch}.deb" ]; then
    packages+=(varleto-server)
  else
    # deb_package made the game's package only (it says why).
    echo "note: no server package in $dir: installing the game only"
    with_server=
  fi
fi
debs=()
for p in "${packages[@]}"; do
  deb=$dir/${p}_${version}_${arch}.deb
  if [ ! -f "$deb" ]; then
    echo "FAIL: $deb is missing; the deb_package test makes it" >&2
    exit 1
  fi
  debs+=("$(realpath "$deb")")
done

# Several build trees on one machine share one /usr: one install at a time.
exec 9>/run/lock/varleto-deb-install.lock
if ! flock -w 600 9; then
  echo "FAIL: another run holds /run/lock/varleto-deb-install.lock since 10 minutes; wait for it or remove it" >&2
  exit 1
fi

status() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null; }
absent() { [ -z "$(status "$1")" ] || [ "$(status "$1")" = "unknown ok not-installed" ]; }

# A package already there belongs to whoever installed it: this test would
# replace it and then remove it, so it stops instead.
for p in "${packages[@]}"; do
  if ! absent "$p"; then
    echo "FAIL: a $p package is installed ($(status "$p"), version $(dpkg-query -W -f='${Version}' "$p")); this test installs and purges its own, so purge that one first or run the test elsewhere" >&2
    exit 1
  fi
done

# Never overwrite programs that some other way put into the system.
for f in /usr/games/varleto /usr/bin/varleto-server /etc/default/varleto-server; do
  if [ -e "$f" ] && ! dpkg-query -S "$f" >/dev/null 2>&1; then
    echo "FAIL: $f exists and belongs to no package; move it away before this test" >&2
    exit 1
  fi
done

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)

server_pid=
purge() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null
  local installed=()
  for p in "${packages[@]}"; do absent "$p" || installed+=("$p"); done
  [ ${#installed[@]} -eq 0 ] && return 0
  "${apt[@]}" purge "${installed[@]}" >"$scratch/purge.log" 2>&1 || {
    cat "$scratch/purge.log" >&2
    echo "FAIL: apt-get purge ${installed[*]} failed (above); purge them by hand" >&2
    return 1
  }
}
scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'purge; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

if ! "${apt[@]}" install --no-install-recommends "${debs[@]}" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: apt-get install of ${debs[*]##*/} failed (above)" >&2
  exit 1
fi
for p in "${packages[@]}"; do
  [ "$(status "$p")" = "install ok installed" ] || fail "after installing, dpkg says $p is \"$(status "$p")\""
  got=$(dpkg-query -W -f='${Version}' "$p")
  [ "$got" = "$version" ] || fail "the installed $p is version $got, not $version"
done
# What the packages put into the system, to look for after purging.
owned=$(dpkg-query -L "${packages[@]}" 2>/dev/null | sort -u)

# The installed game, from a folder of its own, with a bare environment: it
# carries its pictures and sounds and needs nothing from the build tree.
mkdir "$scratch/run"
run() { (cd "$scratch/run" && env -i PATH=/usr/bin:/bin:/usr/games HOME="$scratch/run" "$@"); }

out=$(run /usr/games/varleto --version 2>"$scratch/err")
rc=$?
[ $rc -eq 0 ] || fail "/usr/games/varleto --version exits with $rc: $(cat "$scratch/err")"
[ "$out" = "varleto $version" ] || fail "/usr/games/varleto --version prints \"$out\", expected \"varleto $version\""

run /usr/games/varleto --headless --ticks 10 --screenshot 10:shot.png >"$scratch/out" 2>"$scratch/err"
rc=$?
[ $rc -eq 0 ] || fail "/usr/games/varleto --headless --ticks 10 exits with $rc: $(cat "$scratch/err")"
[ -s "$scratch/run/shot.png" ] || fail "the installed game wrote no screenshot"
# Found by name as the desktop entry's PATH finds it.
run varleto --version >/dev/null 2>&1 || fail "varleto is not found on a PATH with /usr/games"

if [ -n "$with_server" ]; then
  # The server as its unit starts it: the unit's command line with the
  # settings of /etc/default/varleto-server, as a user with no privilege.
  # Only the port (one that is free) and the database (a scratch file, not
  # the system's state directory) differ.
  unit=/usr/lib/systemd/system/varleto-server.service
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  listen=$(sed -n 's/^VARLETO_LISTEN=//p' /etc/default/varleto-server)
  [ -n "$listen" ] || fail "/etc/default/varleto-server sets no VARLETO_LISTEN"
  mkdir "$scratch/state"
  chown 65534:65534 "$scratch/state"
  VARLETO_LISTEN=127.0.0.1:$port VARLETO_DATABASE=sqlite:$scratch/state/scores.db
  cmd=${exec_start//'${VARLETO_LISTEN}'/$VARLETO_LISTEN}
  cmd=${cmd//'${VARLETO_DATABASE}'/$VARLETO_DATABASE}
  options=$(sed -n 's/^VARLETO_OPTIONS=//p' /etc/default/varleto-server)
  cmd=${cmd//'$VARLETO_OPTIONS'/$options}
  read -r -a argv <<<"$cmd"
  (cd / && exec env -i PATH=/usr/bin:/bin setpriv --reuid=65534 --regid=65534 --clear-groups \
    "${argv[@]}") >"$scratch/server.out" 2>"$scratch/server.err" &
  server_pid=$!
  daily=
  for _ in $(seq 100); do
    daily=$(python3 - "$port" <<'PY' 2>/dev/null
import json, sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/api/daily", timeout=5) as r:
    d = json.load(r)
    print(r.headers.get_content_type(), d["date"], d["seed"])
PY
    ) && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$daily" ]; then
    fail "the installed server did not answer /api/daily on port $port: $(cat "$scratch/server.err")"
  else
    read -r type date seed <<<"$daily"
    [ "$type" = application/json ] || fail "/api/daily answers $type, not application/json"
    [ "$date" = "$(date -u +%F)" ] || fail "/api/daily gives the date $date, not today"
    [[ $seed =~ ^[0-9]+$ ]] || fail "/api/daily gives the seed \"$seed\""
  fi
  # The page is served at the same address.
  python3 -c "import urllib.request, sys; urllib.request.urlopen('http://127.0.0.1:$port/', timeout=5).read()" \
    2>/dev/null || fail "the installed server does not serve the page at /"
  kill -TERM "$server_pid"
  wait "$server_pid"
  rc=$?
  server_pid=
  [ $rc -eq 0 ] || fail "the installed server exits with $rc on SIGTERM: $(cat "$scratch/server.err")"
fi

purge || fail "purging the packages failed"
for p in "${packages[@]}"; do
  absent "$p" || fail "after purging, dpkg says $p is \"$(status "$p")\""
done
left=$(printf '%s\n' "$owned" | while read -r f; do
  [ -n "$f" ] && [ ! -d "$f" ] && [ -e "$f" ] && echo "$f"; done)
[ -z "$left" ] || fail "still there after purging: $(echo $left)"
[ ! -e /etc/default/varleto-server ] || fail "/etc/default/varleto-server is still there after purging"

finish
