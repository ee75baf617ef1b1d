#!/bin/bash
# What answers from memory cost everyone else: the page's latency while
# many clients read the capture (2.4 MB from memory) at full speed, with the
# launcher on one core.
#
# usage: bench/capture-budget.sh [EXE...]   (from anywhere; needs cmake, cc)
#   EXE              launchers to measure in turn (default: a Release build
#                    of this tree, see bench/release-launcher.sh)
#   BENCH_BUILD_DIR  Release build folder (default build-bench in the repository)
#   BENCH_ROUNDS     rounds of each case (default 3)
#   BENCH_SECONDS    length of each loaded case (default 10)
#   BENCH_SERVER_CPU the launcher's one core (default 12)
#   BENCH_CLIENT_CPUS the clients' cores (default 13-14)
#
# Each case starts a fresh launcher. The page ("/") is asked for every
# 10 ms on a new connection and timed from the connect to its last byte
# (bench/texture_load.c): alone, and beside 250 and 500 clients that each
# read the capture as fast as it comes and ask again as soon as it ends.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
rounds=${BENCH_ROUNDS:-3}
seconds=${BENCH_SECONDS:-10}
server_cpu=${BENCH_SERVER_CPU:-12}
client_cpus=${BENCH_CLIENT_CPUS:-13-14}

# shellcheck source=bench/release-launcher.sh
. "$root/bench/release-launcher.sh"
exes=("$@")
[ "${#exes[@]}" -gt 0 ] || exes=("$(release_launcher "$root" "$build")")

work=$(mktemp -d)
launcher_pid=""
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

${CC:-cc} -O2 -pthread -o "$work/texture_load" "$root/bench/texture_load.c"
echo "/screenshot.png" > "$work/names"

echo "Machine: $(nproc) cores, $(uname -sr); launcher on core $server_cpu," \
  "clients on $client_cpus; $rounds rounds, loaded cases of $seconds s"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for exe in "${exes[@]}"; do
  echo
  echo "## $exe"
  # The launcher on its one core, its pid the launcher's own (exec).
  printf '#!/bin/sh\nexec taskset -c %s "%s" "$@"\n' "$server_cpu" "$exe" > "$work/on-one-core"
  chmod +x "$work/on-one-core"
  for round in $(seq "$rounds"); do
    for readers in 0 250 500; do
      start_launcher_from "$work/on-one-core" "$work"
      if [ "$readers" -eq 0 ]; then
        echo -n "alone: "
        taskset -c "$client_cpus" "$work/texture_load" probe "$port" "$work/names" 0 10 || true
      else
        echo -n "beside $readers capture readers: "
        taskset -c "$client_cpus" "$work/texture_load" readers "$port" "$work/names" \
          "$readers" "$seconds" | tr '\n' ' ' || true
        echo
      fi
      stop_launcher
    done
  done
done
