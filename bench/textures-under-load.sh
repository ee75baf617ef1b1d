#!/bin/bash
# The launcher's page latency and memory while it draws skin textures.
#
# usage: bench/textures-under-load.sh   (from anywhere; needs cmake and cc)
#   BENCH_BUILD_DIR  Release build folder (default build-bench in the repository)
#   BENCH_EXE        an already built executable to measure instead
#   BENCH_ROUNDS     rounds of each case (default 3)
#   BENCH_PASSES     passes over all textures per probe round (default 2)
#
# 1. Page latency: one client fetches every skin's texture one after another
#    (GET /skins/NAME.jpg, Host 127.0.0.1:PORT, each read whole), while
#    another asks for the page (GET /) every 10 ms on a new connection and
#    times it from the connect to the last byte. First the probe alone, then
#    BENCH_ROUNDS rounds of BENCH_PASSES passes over the 100 textures.
# 2. Memory: on a freshly started launcher, one client per skin asks for its
#    texture at the same moment and reads it whole (the page is probed
#    meanwhile too), BENCH_ROUNDS bursts one after another; the launcher's
#    VmRSS is sampled every 20 ms during them and its VmHWM read after.
# Every texture answer must be a whole image/png, or the run fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
rounds=${BENCH_ROUNDS:-3}
passes=${BENCH_PASSES:-2}

# shellcheck source=bench/release-launcher.sh
. "$root/bench/release-launcher.sh"
exe=${BENCH_EXE:-}
[ -n "$exe" ] || exe=$(release_launcher "$root" "$build")

work=$(mktemp -d)
launcher_pid=""
sampler_pid=""
cleanup() {
  [ -z "$sampler_pid" ] || kill "$sampler_pid" 2>/dev/null || true
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

${CC:-cc} -O2 -pthread -o "$work/texture_load" "$root/bench/texture_load.c"
"$exe" --skin > "$work/names"


# The launcher under test, started afresh for each case.
start_launcher() { start_launcher_from "$exe" "$work"; }

status_kb() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$launcher_pid/status"; }

echo "Machine: $(nproc) cores, $(uname -sr); $(wc -l < "$work/names") textures"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

echo "## One client fetching every texture, the page probed every 10 ms"
start_launcher
echo "probe alone:"
"$work/texture_load" probe "$port" "$work/names" 0 10
for round in $(seq "$rounds"); do
  echo "round $round, $passes passes over the textures:"
  "$work/texture_load" probe "$port" "$work/names" "$passes" 10
done
stop_launcher
echo

echo "## $(wc -l < "$work/names") clients at once, each reading one texture whole"
start_launcher
"$work/texture_load" probe "$port" "$work/names" 0 1 >/dev/null # the page's first answer
echo "before the bursts: VmRSS $(status_kb VmRSS) kB, VmHWM $(status_kb VmHWM) kB"
: > "$work/rss"
(while :; do awk '$1 == "VmRSS:" {print $2}' "/proc/$launcher_pid/status" >> "$work/rss"
  sleep 0.02; done) &
sampler_pid=$!
for round in $(seq "$rounds"); do
  echo "burst $round:"
  "$work/texture_load" burst "$port" "$work/names" 60
done
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
echo "during the bursts: VmRSS at most $(sort -n "$work/rss" | tail -1) kB" \
  "over $(wc -l < "$work/rss") samples"
echo "after the bursts: VmRSS $(status_kb VmRSS) kB, VmHWM $(status_kb VmHWM) kB"
stop_launcher
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
