#!/bin/bash
# What texture drawing costs everyone else: the page's latency, whole
# answers and the second start, while many clients ask for skin textures.
#
# usage: bench/serving-budget.sh   (from anywhere; needs cmake, cc and ss)
#   BENCH_BUILD_DIR  Release build folder (default build-bench in the repository)
#   BENCH_EXE        an already built executable to measure instead
#   BENCH_ROUNDS     rounds of each case (default 3)
#   BENCH_SECONDS    length of each loaded case (default 10)
#
# The launcher runs from a copy in a temporary folder with a skins folder
# beside it that holds one photo (the first skin's, the capture's bytes);
# every other skin gets its drawn texture. Each case starts a fresh launcher.
# In every case the page ("/") is asked for every 10 ms on a new connection
# and timed from the connect to its last byte (bench/texture_load.c):
# 1. alone: 300 page requests and nothing else;
# 2. with 250 texture readers: 250 clients read textures as fast as they
#    come, each asking again as soon as an answer ends;
# 3. with 8 clients that ask for a texture and reset 2 ms later, in a loop;
#    the same with the photo for comparison. The listener's queue (ss Recv-Q)
#    is sampled every 100 ms meanwhile;
# 4. 300 readers at full speed, one texture each, and how many of those
#    answers are whole (a cut one ends short or with a reset);
# 5. with 400 texture readers at work, a second start on the same port
#    (it finds the running launcher and exits), timed 5 times per round.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
rounds=${BENCH_ROUNDS:-3}
seconds=${BENCH_SECONDS:-10}

# shellcheck source=bench/release-launcher.sh
. "$root/bench/release-launcher.sh"
exe=${BENCH_EXE:-}
[ -n "$exe" ] || exe=$(release_launcher "$root" "$build")

work=$(mktemp -d)
launcher_pid=""
sampler_pid=""
load_pid=""
cleanup() {
  for pid in "$sampler_pid" "$load_pid" "$launcher_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

${CC:-cc} -O2 -pthread -o "$work/texture_load" "$root/bench/texture_load.c"
mkdir -p "$work/bin/skins"
cp "$exe" "$work/bin/launcher"
"$exe" --skin > "$work/all-names"
photo_name=$(head -1 "$work/all-names")
tail -n +2 "$work/all-names" > "$work/names"
cp "$root/assets/screenshot.png" "$work/bin/skins/$photo_name.jpg"

# Nanoseconds on the monotonic clock of the shell's date.
now_ns() { date +%s%N; }

# The launcher under test, started afresh for each case.
start_launcher() { start_launcher_from "$work/bin/launcher" "$work"; }

# Runs texture_load with the given mode and arguments against the launcher;
# a failed check (a cut answer, say) is reported in its output, not fatal.
load() {
  local mode=$1
  shift
  "$work/texture_load" "$mode" "$port" "$work/names" "$@" || true
}

# Samples the listen queue of the launcher's port every 100 ms into a file
# until stopped; prints nothing.
sample_queue() {
  : > "$work/queue"
  (while :; do
     ss -Hltn "sport = :$port" | awk '{print $2}' >> "$work/queue"
     sleep 0.1
   done) &
  sampler_pid=$!
}
stop_sampling() {
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=""
  echo "listen queue: at most $(sort -n "$work/queue" | tail -1) waiting" \
    "over $(wc -l < "$work/queue") samples"
}

median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Machine: $(nproc) cores, $(uname -sr); $(wc -l < "$work/names") textures," \
  "$rounds rounds, loaded cases of $seconds s"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

for round in $(seq "$rounds"); do
  echo "## Round $round"
  start_launcher
  echo "page alone:"
  load probe 0 10
  stop_launcher

  start_launcher
  echo "page with 250 texture readers:"
  load readers 250 "$seconds"
  stop_launcher

  start_launcher
  echo "page with 8 clients asking for a texture and resetting 2 ms later:"
  sample_queue
  load resetters 8 2 "$seconds" "/skins/$(head -1 "$work/names").jpg"
  stop_sampling
  stop_launcher

  start_launcher
  echo "page with 8 clients asking for the photo and resetting 2 ms later:"
  sample_queue
  load resetters 8 2 "$seconds" "/skins/$photo_name.jpg"
  stop_sampling
  stop_launcher

  start_launcher
  echo "300 texture readers at full speed, one answer each:"
  load readers 300 0
  stop_launcher

  start_launcher
  echo "second start with 400 texture readers at work:"
  "$work/texture_load" readers "$port" "$work/names" 400 $(( seconds + 10 )) \
    > "$work/readers.out" 2>&1 &
  load_pid=$!
  sleep 2
  : > "$work/second"
  for _ in 1 2 3 4 5; do
    started=$(now_ns)
    "$work/bin/launcher" --no-open --port "$port" > "$work/second.out" 2>&1 ||
      echo "second start failed: $(cat "$work/second.out")"
    echo $(( ($(now_ns) - started) / 1000000 )) >> "$work/second"
    sleep 1
  done
  echo "second start: $(tr '\n' ' ' < "$work/second")ms (median $(median < "$work/second") ms)"
  kill "$load_pid" 2>/dev/null || true
  wait "$load_pid" 2>/dev/null || true
  load_pid=""
  stop_launcher
  echo
done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
