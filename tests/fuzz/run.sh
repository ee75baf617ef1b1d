#!/bin/sh
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) in their own folder and runs each for SECONDS (default 60).
# New inputs are kept in the build folder's corpus, seeded from
# tests/fuzz/corpus; a crash leaves its input there as crash-*.
#
# usage: tests/fuzz/run.sh [SECONDS] [TARGET...]
#   TARGET: request, command_line (default: both, one after the other)
#   FUZZ_BUILD_DIR: build folder (default: build-fuzz in the repository)
#   FUZZ_JOBS: parallel fuzzing processes per target (default: 1)
set -eu

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-request command_line}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}
cxx=${FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}
[ -n "$cxx" ] || { echo "run.sh: clang++ is needed for fuzzing" >&2; exit 2; }

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
for target in $targets; do
  cmake --build "$build" --target "fuzz_$target"
done

status=0
for target in $targets; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  parallel=
  [ "$jobs" -gt 1 ] && parallel="-jobs=$jobs -workers=$jobs"
  echo "== fuzz_$target for ${seconds}s"
  # Parallel jobs write their logs (fuzz-N.log) into the current folder.
  (cd "$build" && "./fuzz_$target" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 $parallel \
    -artifact_prefix="$artifacts" "$corpus" "$root/tests/fuzz/corpus/$target") || status=1
done
exit $status
