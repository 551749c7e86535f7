#!/usr/bin/env bash
# Builds the fuzzers with clang++ as their own CMake project and runs each
# one for a fixed number of inputs over a copy of the seed corpus (the
# committed corpus is never changed). Exit 77 (skip) without clang++.
#   run.sh CMAKE SOURCE_DIR BUILD_DIR [GENERATOR]
set -euo pipefail
CMAKE=${1:?usage: $0 CMAKE SOURCE_DIR BUILD_DIR [GENERATOR]}
SRC=${2:?}
BUILD=${3:?}
GENERATOR=${4:-}

CXX_FUZZ=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$CXX_FUZZ" ]; then
  echo "SKIP: clang++ not found (install the Debian packages clang and libclang-rt-dev)"
  exit 77
fi

args=(-S "$SRC/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -n "$GENERATOR" ] && [ ! -e "$BUILD/CMakeCache.txt" ] && args+=(-G "$GENERATOR")
"$CMAKE" "${args[@]}" >"$BUILD.configure.log" 2>&1 || {
  cat "$BUILD.configure.log" >&2
  echo "FAIL: the fuzzers do not configure with $CXX_FUZZ" >&2
  exit 1
}
"$CMAKE" --build "$BUILD" >"$BUILD.build.log" 2>&1 || {
  cat "$BUILD.build.log" >&2
  # A clang++ without libFuzzer's runtime cannot link them.
  if grep -q 'libclang_rt.fuzzer' "$BUILD.build.log"; then
    echo "SKIP: clang++ has no libFuzzer runtime (install libclang-rt-dev)"
    exit 77
  fi
  echo "FAIL: the fuzzers do not build" >&2
  exit 1
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varleto-fuzz.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Crashing inputs are kept next to the build, where they outlive this run.
ARTIFACTS="$BUILD/artifacts"
mkdir -p "$ARTIFACTS"

status=0
# harness:corpus:dictionary; the PNG reader may take no more memory at once
# than a picture needs, whatever its header says.
for harness_inputs in fuzz_replay:replay:replay fuzz_stdio_line:stdio:replay fuzz_png:png:png; do
  IFS=: read -r harness corpus dict <<<"$harness_inputs"
  limits=()
  [ "$harness" = fuzz_png ] && limits=(-malloc_limit_mb=64)
  mkdir -p "$WORK/$corpus"
  cp "$SRC/tests/fuzz/$corpus/"* "$WORK/$corpus/"
  if "$BUILD/$harness" -runs=20000 -max_len=4096 -timeout=5 -rss_limit_mb=2048 "${limits[@]}" \
    -dict="$SRC/fuzz/$dict.dict" -artifact_prefix="$ARTIFACTS/$harness-" -print_final_stats=1 \
    "$WORK/$corpus" >"$WORK/$harness.log" 2>&1; then
    echo "PASS: $harness: $(grep -E '^stat::number_of_executed_units' "$WORK/$harness.log" | awk '{print $2}') inputs, $(grep -E '^stat::peak_rss_mb' "$WORK/$harness.log" | awk '{print $2}') MB peak"
  else
    tail -n 60 "$WORK/$harness.log" >&2
    echo "FAIL: $harness found a fault; the input is in $ARTIFACTS" >&2
    status=1
  fi
done
exit $status
