#!/usr/bin/env bash
# Looks at Debian packages made by deb_package.sh the way Debian would:
# lintian must report no error and no warning (the information-level tags it
# finds are printed), and each program in them must pass hardening-check.
#
# Usage: deb_lint.sh PACKAGE_DIR VERSION PACKAGE:PROGRAM|PACKAGE...
#   e.g. varleto:usr/games/varleto python3-varleto
set -uo pipefail
dir=$1
version=$2
shift 2
here=$(dirname "$0")
. "$here/common.sh"

for tool in lintian hardening-check objdump readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing; install lintian, devscripts and binutils (tools/setup-debian)" >&2
    exit 1
  fi
done

arch=$(dpkg --print-architecture)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Control-flow protection is marked in a program only when every object in it
# is marked, the C library's start files too. Where the C library's are not
# (Debian 12), no program can show the mark: the check is left to our own
# code, which must carry the x86 landing pads at its functions' entries.
cfprotection=()
start_file=$(gcc -print-file-name=Scrt1.o 2>/dev/null)
if [ "$arch" = amd64 ] && ! readelf -n "$start_file" 2>/dev/null | grep -q 'x86 feature: IBT'; then
  echo "note: $start_file carries no IBT/SHSTK mark, so no program linked here can;" \
    "checking the landing pads of our own code instead of hardening-check's control-flow test"
  cfprotection=(--nocfprotection)
fi

# Branch protection (BTI and PAC) is arm64's: Debian 13's hardening-check
# asks for it on every processor, so elsewhere it is left out (x86's
# counterpart is the control-flow check above). Its stack clash check says
# "unknown" for a program with no frame larger than a page, where GCC has no
# probe to put (the flag is on wherever the compiler has it, see
# CMakeLists.txt): only a "no" fails.
branchprotection=()
if [ "$arch" != arm64 ] && grep -q -- nobranchprotection "$(command -v hardening-check)"; then
  branchprotection=(--nobranchprotection)
fi

for item in "$@"; do
  package=${item%%:*}
  program=${item#*:}
  deb=$dir/${package}_${version}_${arch}.deb
  if [ ! -f "$deb" ]; then
    fail "$deb is missing; the deb_package test makes it"
    continue
  fi

  # lintian: E: and W: lines fail; I: lines are shown.
  out=$(lintian --display-info --no-tag-display-limit "$deb" 2>&1)
  rc=$?
  printf '%s\n' "$out" | grep '^I: ' || true
  bad=$(printf '%s\n' "$out" | grep -E '^[EW]: ')
  [ -z "$bad" ] || fail "lintian on $package: $bad"
  if [ $rc -ne 0 ] && [ -z "$bad" ]; then
    fail "lintian on $package exits with $rc: $out"
  fi

  # PACKAGE alone: a package without a program (a library, a module).
  [ "$program" != "$item" ] || continue
  mkdir -p "$scratch/$package"
  dpkg-deb -x "$deb" "$scratch/$package"
  binary=$scratch/$package/$program
  if [ ! -x "$binary" ]; then
    fail "$package has no program $program"
    continue
  fi
  out=$(hardening-check "${cfprotection[@]}" "${branchprotection[@]}" "$binary" 2>&1) ||
    fail "hardening-check on $package's $program: $(printf '%s\n' "$out" | grep -E ': no' | tr -s ' \n' ' ')"
  printf '%s\n' "$out"
  if [ ${#cfprotection[@]} -ne 0 ]; then
    pads=$(objdump -d --no-show-raw-insn "$binary" | grep -c 'endbr64')
    # The C library's start files bring two; code built with -fcf-protection
    # has one at every function that may be called indirectly.
    [ "$pads" -gt 10 ] || fail "$package's $program has $pads endbr64 landing pads: built without -fcf-protection"
  fi
done

finish
