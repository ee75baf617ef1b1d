#!/bin/bash
# What readers that stop cost the system and the page: the system's TCP
# memory they pin, and how soon a page asked beside them comes.
#
# usage: bench/stopped-readers.sh   (from anywhere; needs cmake and cc)
#   BENCH_BUILD_DIR  Release build folder (default build-bench in the repository)
#   BENCH_EXE        an already built executable to measure instead
#   BENCH_ROUNDS     rounds (default 3)
#   BENCH_READERS    stopped readers (default 512)
#
# The launcher runs from a copy in a temporary folder with a skins folder
# beside it holding one photo of 32 MB (a sparse file) under the first
# skin's name; each round starts a fresh launcher. bench/stopped_readers.c
# connects the readers one after another, each with a 4 KB receive buffer
# set before its handshake, each asking for the photo and then reading
# nothing; 0.5 s after the last has connected it times a page ("/") from
# the connect to its last byte, then holds the readers 3 s more. The
# system's TCP memory ("TCP: ... mem", in pages, of /proc/net/sockstat) is
# sampled every 100 ms from before the readers connect until they close;
# the figure is the highest sample less the one taken before.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
rounds=${BENCH_ROUNDS:-3}
readers=${BENCH_READERS:-512}

# shellcheck source=bench/release-launcher.sh
. "$root/bench/release-launcher.sh"
exe=${BENCH_EXE:-}
[ -n "$exe" ] || exe=$(release_launcher "$root" "$build")

work=$(mktemp -d)
launcher_pid=""
sampler_pid=""
cleanup() {
  for pid in "$sampler_pid" "$launcher_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

${CC:-cc} -O2 -o "$work/stopped_readers" "$root/bench/stopped_readers.c"
mkdir -p "$work/bin/skins"
cp "$exe" "$work/bin/launcher"
photo_name=$("$exe" --skin | head -1)
truncate -s 32M "$work/bin/skins/$photo_name.jpg"
page_bytes=$(getconf PAGESIZE)

# The system's TCP memory now, in pages.
tcp_pages() { awk '$1 == "TCP:" { for (i = 2; i < NF; i++) if ($i == "mem") print $(i + 1) }' \
  /proc/net/sockstat; }

echo "Machine: $(nproc) cores, $(uname -sr); $readers readers, $rounds rounds"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  start_launcher_from "$work/bin/launcher" "$work"
  before=$(tcp_pages)
  (while :; do tcp_pages; sleep 0.1; done) > "$work/samples" &
  sampler_pid=$!
  "$work/stopped_readers" "$port" "/skins/$photo_name.jpg" "$readers" 3 > "$work/client"
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=""
  highest=$(sort -n "$work/samples" | tail -1)
  stop_launcher
  awk -v round="$round" -v before="$before" -v highest="$highest" -v size="$page_bytes" '
    $1 == "connected" { connected = $2 }
    $1 == "page" { ms = $2; bytes = $3 }
    END { printf "round %d: %d readers connected; TCP memory %.1f MB over the %.1f MB before;" \
                 " page %.1f ms (%d bytes)\n", round, connected,
                 (highest - before) * size / 1e6, before * size / 1e6, ms, bytes }' "$work/client"
  sleep 1 # what the stop left behind is gone before the next round
done
