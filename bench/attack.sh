#!/bin/bash
# Attack runs against the launcher with tools nobody here wrote (slowhttptest,
# ab, wrk) and with bench/clients.c (bursts, idle, one-byte stalls, trickle
# readers). Each attack gets a fresh launcher (--no-open --port 0) and runs
# for a bounded time while a well-behaved client (curl) fetches the page
# every ~100 ms. An attack passes when the server still runs, no probe lost
# its answer, the slowest probe took at most 2 s and the median under 50 ms,
# and the attacker's own answers are all there where it counts them (ab, wrk,
# bursts). Prints one markdown table per platform; exit status 1 if any
# attack failed.
#
# usage: bench/attack.sh [linux] [wine]   (default: linux)
#   ATTACK_SECONDS   length of each attack (default 15)
#   ATTACK_ONLY      which attacks, by name (default all, in the table's order)
#   ATTACK_EXE       Linux executable (default: Release build in build-bench)
#   ATTACK_LOGS      folder to keep each attack's tool output and probe lines in
#   ATTACK_WINE_EXE  the .exe (default: build-windows/pellax-marrowvale.exe,
#                    cross-built there if missing)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/release-launcher.sh
. "$root/bench/release-launcher.sh"
seconds=${ATTACK_SECONDS:-15}
attacks=${ATTACK_ONLY:-"slowloris slowbody slowread range ab32 wrk32 wrk64 burst40 burst100 idle1000 onebyte trickle"}
platforms=${*:-linux}
page_len=$(stat -c %s "$root/assets/index.html")

for tool in slowhttptest ab wrk curl; do
  command -v "$tool" >/dev/null || { echo "attack.sh: needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
probe_pid=""
platform=""
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

${CC:-cc} -O2 -o "$work/clients" "$root/bench/clients.c"

# Seconds since boot in centiseconds, a clock that never steps.
now_cs() { awk '{printf "%d", $1 * 100}' /proc/uptime; }

linux_exe() {
  if [ -n "${ATTACK_EXE:-}" ]; then
    echo "$ATTACK_EXE"
  else
    release_launcher "$root" "$root/build-bench"
  fi
}

wine_exe() {
  local exe=${ATTACK_WINE_EXE:-$root/build-windows/pellax-marrowvale.exe}
  if [ ! -e "$exe" ]; then
    cmake -S "$root" -B "$root/build-windows" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" >/dev/null
    cmake --build "$root/build-windows" --parallel 4 --target pellax-marrowvale >/dev/null
  fi
  echo "$exe"
}

# Starts the launcher for the current platform; sets server_pid and port.
start_server() {
  : > "$work/server.out"
  if [ "$platform" = wine ]; then
    WINEPREFIX=$work/wine WINEDEBUG=-all wine "$exe" --no-open --port 0 > "$work/server.out" 2>&1 &
  else
    "$exe" --no-open --port 0 > "$work/server.out" 2>&1 &
  fi
  server_pid=$!
  local deadline=$(( $(now_cs) + 3000 ))
  port=""
  while [ -z "$port" ] && [ "$(now_cs)" -lt "$deadline" ] && kill -0 "$server_pid" 2>/dev/null; do
    sleep 0.05
    port=$(grep -o -m1 'http://127\.0\.0\.1:[0-9]*' "$work/server.out" | cut -d: -f3 || true)
  done
  [ -n "$port" ] || { echo "attack.sh: no banner:" >&2; cat "$work/server.out" >&2; exit 1; }
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  if [ "$platform" = wine ]; then
    WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
    WINEPREFIX=$work/wine wineserver -w 2>/dev/null || true
  fi
}

# The well-behaved client: one page fetch every ~100 ms until told to stop;
# one line "status bytes seconds" per fetch.
probe_loop() {
  while [ ! -e "$work/stop" ]; do
    curl -s -o /dev/null --max-time 15 -w '%{http_code} %{size_download} %{time_total}\n' \
      "http://127.0.0.1:$port/" >> "$work/probes" || true
    sleep 0.1
  done
}

# The attacks. Each runs in the foreground for about $seconds, writes its
# tool's output to $work/attack.log and prints a short result; status 1 when
# the tool saw lost answers.
slow() {
  (ulimit -n 8192; slowhttptest "$@" -c 1000 -p 3 -l "$seconds" \
    -u "http://127.0.0.1:$port/$slow_path") 2>&1 | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' \
    > "$work/attack.log" || true
  local available connected exit_text
  available=$(awk -F: '/service available/ {gsub(/ /, "", $2); v = $2} END {print v}' "$work/attack.log")
  connected=$(awk -F: '/^connected/ {gsub(/ /, "", $2); if ($2 + 0 > m) m = $2 + 0} END {print m + 0}' \
    "$work/attack.log")
  exit_text=$(awk -F: '/^Exit status/ {sub(/^ */, "", $2); print $2}' "$work/attack.log")
  echo "at most $connected connected at once; service available: ${available:-?}; ${exit_text:-no exit status}"
}
attack_slowloris() { slow_path=""; slow -H -r 200 -i 10 -x 24; }
attack_slowbody() { slow_path=""; slow -B -r 200 -i 10 -s 8192 -t POST -x 10; }
attack_slowread() { slow_path="screenshot.png"; slow -X -r 200 -w 512 -y 1024 -n 5 -z 32 -k 3; }
attack_range() { slow_path=""; slow -R -t HEAD -r 500 -a 10 -b 3000; }

attack_ab32() {
  timeout $((seconds * 4)) ab -n 3000 -c 32 -s 10 "http://127.0.0.1:$port/" \
    > "$work/attack.log" 2>&1 || true
  local complete failed non2xx
  complete=$(awk '/^Complete requests:/ {print $3}' "$work/attack.log")
  failed=$(awk '/^Failed requests:/ {print $3}' "$work/attack.log")
  non2xx=$(awk '/^Non-2xx responses:/ {print $3}' "$work/attack.log")
  echo "${complete:-0} of 3000 complete, ${failed:-?} failed, ${non2xx:-0} non-2xx"
  [ "${complete:-0}" = 3000 ] && [ "${failed:-}" = 0 ] && [ -z "$non2xx" ]
}

wrk_run() {
  wrk -t4 -c"$1" -d"${seconds}s" --timeout 10s -H "Connection: close" \
    "http://127.0.0.1:$port/" > "$work/attack.log" 2>&1 || true
  local requests errors
  requests=$(awk '/requests in/ {print $1}' "$work/attack.log")
  errors=$(awk '/Socket errors:/ {gsub(/,/, ""); n = $4 + $6 + $8 + $10}
                /Non-2xx/ {n += $NF} END {print n + 0}' "$work/attack.log")
  echo "${requests:-0} answers, $errors errors"
  [ -n "$requests" ] && [ "$errors" = 0 ]
}
attack_wrk32() { wrk_run 32; }
attack_wrk64() { wrk_run 64; }

# Bursts one after the other until the time is up (at least three). Each
# client has 35 s: a handshake the kernel dropped while the listen queue was
# full is retried after 1, 3, 7, 15 and 31 s.
burst() {
  local end=$(( $(now_cs) + seconds * 100 )) n=0 bad=0
  : > "$work/attack.log"
  while [ $n -lt 3 ] || [ "$(now_cs)" -lt "$end" ]; do
    "$work/clients" burst "$port" "$1" 35 >> "$work/attack.log" || bad=$((bad + 1))
    n=$((n + 1))
    sleep 0.5
  done
  local slowest first_loss
  slowest=$(awk '{print $(NF - 1)}' "$work/attack.log" | sort -g | tail -1)
  first_loss=$(grep -v ' 0 lost' "$work/attack.log" | head -1 | sed 's/^burst [0-9]*: //; s/, slowest.*//')
  echo "$n bursts, $bad with lost answers, slowest client $slowest ms${first_loss:+; first loss: $first_loss}"
  [ $bad = 0 ]
}
attack_burst40() { burst 40; }
attack_burst100() { burst 100; }

clients_run() { "$work/clients" "$@" > "$work/attack.log" 2>&1 || true; tail -1 "$work/attack.log"; }
attack_idle1000() { clients_run idle "$port" 1000 "$seconds"; }
attack_onebyte() { clients_run onebyte "$port" 100 "$seconds"; }
attack_trickle() { clients_run trickle "$port" 20 "$seconds" /screenshot.png; }

# Probe figures: "count lost median_ms max_ms".
probe_summary() {
  local lost
  lost=$(awk -v len="$page_len" '$1 != 200 || $2 != len {n++} END {print n + 0}' "$work/probes")
  awk '{print $3 * 1000}' "$work/probes" | sort -g | awk -v lost="$lost" '{t[NR] = $1}
    END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
          printf "%d %d %.1f %.1f", NR, lost, m, t[NR] }'
}

# One attack against a fresh server; prints its table row, status 1 on failure.
run_attack() {
  local name=$1 result tool_ok=yes alive=yes n lost median max verdict=pass
  start_server
  rm -f "$work/stop" "$work/probes"
  probe_loop & probe_pid=$!
  sleep 1
  result=$("attack_$name") || tool_ok=no
  sleep 1
  touch "$work/stop"
  wait "$probe_pid" || true
  probe_pid=""
  kill -0 "$server_pid" 2>/dev/null || alive=no
  stop_server
  if [ -n "${ATTACK_LOGS:-}" ]; then
    mkdir -p "$ATTACK_LOGS"
    cp "$work/attack.log" "$ATTACK_LOGS/$platform-$name.log"
    cp "$work/probes" "$ATTACK_LOGS/$platform-$name.probes"
  fi
  read -r n lost median max <<<"$(probe_summary)"
  if [ $tool_ok = no ] || [ $alive = no ] || [ "$lost" != 0 ] || [ "$n" -lt 1 ] ||
     awk -v m="$median" -v x="$max" 'BEGIN { exit !(m >= 50 || x > 2000) }'; then
    verdict=FAIL
  fi
  echo "| $name | $result | $n | $lost | $median | $max | $alive | $verdict |"
  [ $verdict = pass ]
}

status=0
for platform in $platforms; do
  case $platform in
    linux) exe=$(linux_exe) ;;
    wine) exe=$(wine_exe)
          WINEPREFIX=$work/wine WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true ;;
    *) echo "attack.sh: unknown platform $platform" >&2; exit 2 ;;
  esac
  echo
  echo "$platform, $seconds s per attack, $(nproc) cores, $(uname -sr), $(date -u +%F)"
  echo
  echo "| attack | attacker's result | probes | probes lost | probe median ms | probe max ms | server alive | verdict |"
  echo "|---|---|---|---|---|---|---|---|"
  for name in $attacks; do
    run_attack "$name" || status=1
  done
done
exit $status
