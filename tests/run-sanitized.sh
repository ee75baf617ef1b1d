#!/bin/sh
# Builds the launcher and its native tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own and runs them: the
# unit, command-line, server and load suites and the fuzz targets' replays.
# The Windows, page and package suites are left to the normal test run.
#
#   tests/run-sanitized.sh [CMAKE_ARGUMENTS...]
#                               (from anywhere; after run-all.sh has
#                                installed what the tests need)
#   PELLAX_SANITIZE_BUILD_DIR   build folder (default: build-sanitize)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAX_SANITIZE_BUILD_DIR:-$root/build-sanitize}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# The caller's arguments first, so that the sanitizer settings win.
cmake -S "$root" -B "$build" -G Ninja "$@" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DPELLAX_BUILD_TESTS=ON -DPELLAX_WINDOWS_TESTS=OFF
cmake --build "$build"
cd "$build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --timeout 600 -E '^(page|windows|package)'
