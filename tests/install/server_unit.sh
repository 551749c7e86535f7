#!/usr/bin/env bash
# The score server's systemd unit: `systemd-analyze verify` says nothing about
# it, and `systemd-analyze security` rates its sandbox at an exposure of 2.0
# or less. verify wants the program and the manual page the unit names: it is
# given a copy of the unit whose ExecStart names PROGRAM (the built server, or
# a stand-in script while the tree has none), and the built manual page.
#
# Usage: server_unit.sh UNIT SETTINGS MANUAL_PAGE_GZ [PROGRAM]
set -uo pipefail
unit=$1
settings=$2
manpage=$3
program=${4:-}
here=$(dirname "$0")
. "$here/common.sh"

if ! command -v systemd-analyze >/dev/null; then
  echo "FAIL: systemd-analyze is missing; install systemd (tools/setup-debian)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [ -z "$program" ]; then
  program=$scratch/varleto-server
  printf '#!/bin/sh\nexit 0\n' >"$program"
  chmod 755 "$program"
fi
mkdir -p "$scratch/man/man1"
cp "$manpage" "$scratch/man/man1/"
grep -q '^ExecStart=/usr/bin/varleto-server ' "$unit" || fail "the unit does not start /usr/bin/varleto-server"
sed "s|^ExecStart=/usr/bin/varleto-server |ExecStart=$program |" "$unit" >"$scratch/varleto-server.service"

out=$(MANPATH=$scratch/man systemd-analyze verify "$scratch/varleto-server.service" 2>&1)
rc=$?
[ $rc -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (exit $rc): $out"

out=$(systemd-analyze security --offline=true --no-pager "$scratch/varleto-server.service" 2>&1)
level=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for varleto-server.service: \([0-9.]*\).*/\1/p')
if [ -z "$level" ]; then
  fail "systemd-analyze security gave no exposure level: $out"
elif ! awk -v l="$level" 'BEGIN { exit !(l <= 2.0) }'; then
  fail "the unit's exposure is $level, over 2.0: $(printf '%s\n' "$out" | grep '✗' | tr -s ' ' | tr '\n' ';')"
else
  echo "exposure $level"
fi

# Every setting of the settings file is one that the unit's ExecStart uses,
# with a default of the unit's own for when the file is gone.
keys=$(sed -n 's/^\([A-Z_][A-Z0-9_]*\)=.*/\1/p' "$settings")
[ -n "$keys" ] || fail "$settings sets nothing"
for key in $keys; do
  grep -Eq "^ExecStart=.*\\\$(\{$key\}|$key\b)" "$unit" ||
    fail "$settings sets $key, which the unit's ExecStart does not use"
  grep -q "^Environment=$key=" "$unit" || fail "the unit has no default for $key"
done

finish
