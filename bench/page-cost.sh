#!/bin/bash
# What the player page costs the browser: CPU of the whole browser's process
# tree, idle (video paused) and playing a 720p clip against a bare <video>
# page with the same clip, in Chromium and Firefox; the renderer's memory
# over the 100 skins and after a memory-pressure signal in Chromium. Method
# and figures: bench/PAGE.md.
#
# usage: bench/page-cost.sh [options of bench/page-cost.mjs]   (from anywhere)
#   --seconds N  --rounds N  --cases LIST  --headful
#   BENCH_BUILD_DIR  Release build folder (default build-bench in the repository)
#   BENCH_EXE        an already built executable to measure instead
#   BENCH_XVFB       1: with --headful and no DISPLAY, run on a fresh Xvfb
#   BENCH_CPUS       CPUs (as taskset takes them) the browsers are held to
# Needs node 20, chromium, firefox-esr and ffmpeg (and Xvfb for BENCH_XVFB).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

# shellcheck source=bench/release-launcher.sh
. "$root/bench/release-launcher.sh"
exe=${BENCH_EXE:-}
[ -n "$exe" ] || exe=$(release_launcher "$root" "$build")
"$root/tests/npm-install.sh"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A 60 s 1280x720 H.264 clip at 30 frames a second, moving throughout.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=60 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -movflags +faststart "$work/clip720.mp4"

if [ "${BENCH_XVFB:-0}" = 1 ] && [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:77
  sleep 1
fi
node "$root/bench/page-cost.mjs" "$exe" "$work/clip720.mp4" "$@"
