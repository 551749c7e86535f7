#!/usr/bin/env bash
# Installs the Debian package made by deb_package.sh into this system with
# apt-get, runs the installed program, and removes the package again, also
# when a check fails or the test is interrupted. It changes the machine, so
# it runs only when asked: VARLETO_TEST_INSTALL_PACKAGE=1 (.ci/run sets it);
# skipped (exit 77) otherwise, and without root or apt. A varleto package
# that was installed before the test started is never removed: the test then
# refuses to run. Runs one at a time on a machine, whatever the build tree,
# behind a lock.
#
# Usage: deb_install.sh VERSION PACKAGE_DIR
set -uo pipefail
version=$1
dir=$2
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
deb=$dir/varleto_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  echo "FAIL: $deb is missing; the deb_package test makes it" >&2
  exit 1
fi

# Several build trees on one machine share one /usr: one install at a time.
exec 9>/run/lock/varleto-deb-install.lock
if ! flock -w 600 9; then
  echo "FAIL: another run holds /run/lock/varleto-deb-install.lock since 10 minutes; wait for it or remove it" >&2
  exit 1
fi

status() { dpkg-query -W -f='${Status}' varleto 2>/dev/null; }

# A varleto package already there belongs to whoever installed it: this test
# would replace it and then remove it, so it stops instead.
before=$(status)
if [ -n "$before" ] && [ "$before" != "unknown ok not-installed" ] &&
  [ "$before" != "deinstall ok config-files" ]; then
  echo "FAIL: a varleto package is installed ($before, version $(dpkg-query -W -f='${Version}' varleto)); this test installs and removes its own, so remove that one first or run the test elsewhere" >&2
  exit 1
fi

# Never overwrite a varleto that some other way put into /usr/bin.
if [ -e /usr/bin/varleto ] && ! dpkg-query -S /usr/bin/varleto >/dev/null 2>&1; then
  echo "FAIL: /usr/bin/varleto exists and belongs to no package; move it away before this test" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)

remove() {
  if [ -n "$(status)" ] && [ "$(status)" != "unknown ok not-installed" ]; then
    "${apt[@]}" remove varleto >"$scratch/remove.log" 2>&1 || {
      cat "$scratch/remove.log" >&2
      echo "FAIL: apt-get remove varleto failed (above); remove it by hand" >&2
      return 1
    }
  fi
}
scratch=$(mktemp -d)
trap 'remove; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

if ! "${apt[@]}" install --no-install-recommends "$(realpath "$deb")" \
  >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: apt-get install of $deb failed (above)" >&2
  exit 1
fi
[ "$(status)" = "install ok installed" ] || fail "after installing, dpkg says \"$(status)\""
got=$(dpkg-query -W -f='${Version}' varleto)
[ "$got" = "$version" ] || fail "the installed version is $got, not $version"

# The installed program, from a folder of its own, with a bare environment:
# it carries its pictures and sounds and needs nothing from the build tree.
mkdir "$scratch/run"
run() { (cd "$scratch/run" && env -i PATH=/usr/bin:/bin HOME="$scratch/run" "$@"); }

out=$(run /usr/bin/varleto --version 2>"$scratch/err")
rc=$?
[ $rc -eq 0 ] || fail "/usr/bin/varleto --version exits with $rc: $(cat "$scratch/err")"
[ "$out" = "varleto $version" ] || fail "/usr/bin/varleto --version prints \"$out\", expected \"varleto $version\""

run /usr/bin/varleto --headless --ticks 10 >"$scratch/out" 2>"$scratch/err"
rc=$?
[ $rc -eq 0 ] || fail "/usr/bin/varleto --headless --ticks 10 exits with $rc: $(cat "$scratch/err")"

remove || fail "removing the package failed"
[ "$(status)" = "unknown ok not-installed" ] || [ -z "$(status)" ] ||
  fail "after removing, dpkg says \"$(status)\""
[ ! -e /usr/bin/varleto ] || fail "/usr/bin/varleto is still there after removing the package"

finish
