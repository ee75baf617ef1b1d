#!/bin/bash
# Throughput and latency of the launcher's page server next to three others
# serving the same two files on loopback: bench/minimal_server.c (the least
# any server can do per request: accept, one receive, one gather write,
# close), bench/zero_copy_server.c (the least without copying the body:
# accept, one receive, the header with MSG_MORE, the body by sendfile from
# the page cache, close) and nginx (one worker, sendfile, no keep-alive).
#
# usage: bench/run.sh            (from anywhere; needs nginx, wrk and cc)
#   BENCH_SECONDS  length of one wrk run (default 2)
#   BENCH_PAIRS    rounds of runs per case, servers taking turns (default 20)
#   BENCH_BUILD_DIR  Release build folder (default build-bench in the repository)
#   BENCH_EXE      an already built executable to measure instead
#   BENCH_CASES    which cases, as name:path:connections words (default all)
#   BENCH_PIN      1: pin the servers and wrk with taskset (default when
#                  there are 6 cores or more), 0: do not
#   BENCH_SERVER_CPU  core for all the servers (default 1)
#   BENCH_CLIENT_CPUS cores for wrk (default 2-5)
#   BENCH_RAW      file to keep every run's figures in (case conns server
#                  round req/s p50 p99 errors cpu_us_per_request)
#
# wrk sends "Connection: close", so every request is a new connection, at 1
# and at 8 connections, for the page ("/") and the capture
# ("/screenshot.png"). The servers take turns run by run, the order rotating
# round by round, so that a noisy machine hurts all alike. The table gives
# the medians of requests/s and of the 50th and 99th percentile latency, the
# medians of the per-round ratios launcher/minimal, launcher/zero-copy and
# launcher/nginx, each
# server's CPU time per request (user and system time of its processes over
# the run, divided by the answers; steadier than the rate on a busy machine)
# with the ratio minimal/launcher, and the launcher's peak resident memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Many short rounds rather than a few long ones: on a shared machine the
# rates drift by half within seconds, so runs close together compare like
# with like, and the median of many round ratios is steady where that of
# five is not.
seconds=${BENCH_SECONDS:-2}
pairs=${BENCH_PAIRS:-20}
build=${BENCH_BUILD_DIR:-$root/build-bench}

missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cores=$(nproc)
server_cpu=() client_cpu=()
pin=${BENCH_PIN:-}
if [ -z "$pin" ]; then
  pin=0
  [ "$cores" -ge 6 ] && command -v taskset >/dev/null && pin=1
fi
if [ "$pin" = 1 ]; then
  server_cpu=(taskset -c "${BENCH_SERVER_CPU:-1}")
  client_cpu=(taskset -c "${BENCH_CLIENT_CPUS:-2-5}")
fi

# shellcheck source=bench/release-launcher.sh
. "$root/bench/release-launcher.sh"
exe=${BENCH_EXE:-}
[ -n "$exe" ] || exe=$(release_launcher "$root" "$build")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

${CC:-cc} -O2 -o "$work/minimal_server" "$root/bench/minimal_server.c"
${CC:-cc} -O2 -o "$work/zero_copy_server" "$root/bench/zero_copy_server.c"

# Seconds since boot with centiseconds, a clock that never steps.
now_cs() { awk '{printf "%d", $1 * 100}' /proc/uptime; }

# Waits up to 5 s for "http://127.0.0.1:PORT/" in a server's output file and
# prints PORT; fails if the server exits first.
banner_port() {
  local out=$1 pid=$2 deadline=$(( $(now_cs) + 500 )) port
  while [ "$(now_cs)" -lt "$deadline" ]; do
    port=$(grep -o -m1 'http://127\.0\.0\.1:[0-9]*' "$out" 2>/dev/null | cut -d: -f3 || true)
    [ -n "$port" ] && { echo "$port"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "run.sh: no port in the output of pid $pid:" >&2
  cat "$out" >&2
  return 1
}

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# nginx cannot pick its own port: try a few random ones, each until it
# listens (up to 5 s) or exits because the port was taken.
start_nginx() {
  local port deadline pid
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 12000)) # below the ephemeral range
    port_is_free "$port" || continue
    sed "s/@PORT@/$port/" "$work/nginx.conf.in" > "$work/nginx.conf"
    "${server_cpu[@]}" "$nginx_bin" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
    pid=$!
    deadline=$(( $(now_cs) + 500 ))
    while kill -0 "$pid" 2>/dev/null && [ "$(now_cs)" -lt "$deadline" ]; do
      if ! port_is_free "$port"; then
        pids+=("$pid")
        nginx_pid=$pid
        nginx_port=$port
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "run.sh: nginx did not start in 20 tries; see $work/error.log" >&2
  cat "$work/error.log" >&2 || true
  return 1
}

# nginx, entirely inside the temporary folder.
mkdir -p "$work/www"
cp "$root/assets/index.html" "$root/assets/screenshot.png" "$work/www/"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$work/nginx.conf.in" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  types { text/html html; image/png png; }
  charset utf-8;
  server {
    listen 127.0.0.1:@PORT@;
    root $work/www;
    index index.html;
  }
}
CONF
nginx_port=""
start_nginx

"${server_cpu[@]}" "$exe" --no-open --port 0 > "$work/ours.out" &
ours_pid=$!
pids+=("$ours_pid")
ours_port=$(banner_port "$work/ours.out" "$ours_pid")

"${server_cpu[@]}" "$work/minimal_server" "$root/assets/index.html" \
  "$root/assets/screenshot.png" 0 > "$work/minimal.out" &
minimal_pid=$!
pids+=("$minimal_pid")
minimal_port=$(banner_port "$work/minimal.out" "$minimal_pid")

"${server_cpu[@]}" "$work/zero_copy_server" "$work/www/index.html" \
  "$work/www/screenshot.png" 0 > "$work/zerocopy.out" &
zerocopy_pid=$!
pids+=("$zerocopy_pid")
zerocopy_port=$(banner_port "$work/zerocopy.out" "$zerocopy_pid")

port_of() {
  case $1 in
    ours) echo "$ours_port" ;; minimal) echo "$minimal_port" ;;
    zerocopy) echo "$zerocopy_port" ;; nginx) echo "$nginx_port" ;;
  esac
}
pid_of() {
  case $1 in
    ours) echo "$ours_pid" ;; minimal) echo "$minimal_pid" ;;
    zerocopy) echo "$zerocopy_pid" ;; nginx) echo "$nginx_pid" ;;
  esac
}

# All of them must give the same bytes before they are compared.
for path in / /screenshot.png; do
  want=$(curl -s "http://127.0.0.1:$ours_port$path" | md5sum)
  for server in minimal zerocopy nginx; do
    got=$(curl -s "http://127.0.0.1:$(port_of "$server")$path" | md5sum)
    [ "$want" = "$got" ] || { echo "run.sh: $server differs on $path" >&2; exit 1; }
  done
done

# Latency text ("812.00us", "1.25ms", "2.00s") in microseconds.
to_us() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) v = t + 0; else if (t ~ /ms$/) v = t * 1000;
    else if (t ~ /s$/) v = t * 1000000; else v = -1;
    printf "%.0f", v }'
}

# CPU time (user and system, in clock ticks) of a server and its children.
cpu_ticks() {
  local pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    awk '{print $14 + $15}' "/proc/$pid/stat"
  done | awk '{n += $1} END {print n + 0}'
}
tick_us=$(( 1000000 / $(getconf CLK_TCK) ))

# One wrk run; prints "requests/s p50_us p99_us errors cpu_us_per_request".
measure() {
  local pid=$1 port=$2 path=$3 connections=$4 threads out before after
  threads=$(( connections < 4 ? connections : 4 ))
  before=$(cpu_ticks "$pid")
  out=$("${client_cpu[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency \
        -H "Connection: close" "http://127.0.0.1:$port$path")
  after=$(cpu_ticks "$pid")
  local rps p50 p99 errors requests
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  p50=$(to_us "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_us "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  errors=$(awk '/Socket errors:/ {gsub(/,/, ""); n = $4 + $6 + $8 + $10}
                /Non-2xx/ {n += $NF} END {print n + 0}' <<<"$out")
  echo "$rps $p50 $p99 $errors $(awk -v t=$(( (after - before) * tick_us )) -v n="$requests" \
    'BEGIN {printf "%.1f", (n > 0 ? t / n : -1)}')"
}

median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

servers=(ours minimal zerocopy nginx)
results=$work/results
: > "$results"
cases=${BENCH_CASES:-"page:/:1 page:/:8 image:/screenshot.png:1 image:/screenshot.png:8"}
for pair in $(seq "$pairs"); do
  for c in $cases; do
    IFS=: read -r name path connections <<<"$c"
    # Rotate which server goes first, round by round.
    for i in "${!servers[@]}"; do
      server=${servers[$(( (i + pair) % ${#servers[@]} ))]}
      echo "$name $connections $server $pair $(measure "$(pid_of "$server")" "$(port_of "$server")" \
        "$path" "$connections")" >> "$results"
    done
  done
  echo "round $pair of $pairs done" >&2
done
peak_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$ours_pid/status")
[ -z "${BENCH_RAW:-}" ] || cp "$results" "$BENCH_RAW"

field() { # case connections server column, in round order
  awk -v n="$1" -v c="$2" -v s="$3" -v k="$4" '$1 == n && $2 == c && $3 == s {print $4, $k}' \
    "$results" | sort -n | awk '{print $2}'
}
ratio() { # case connections other-server [column]: median of the per-round ratios
  paste <(field "$1" "$2" ours "${4:-5}") <(field "$1" "$2" "$3" "${4:-5}") |
    awk '{printf "%.4f\n", $1 / $2}' | median | xargs printf '%.2f'
}
cell() { field "$@" | median | xargs printf '%.0f'; }

page_len=$(stat -c %s "$root/assets/index.html")
image_len=$(stat -c %s "$root/assets/screenshot.png")
echo "Machine: $cores cores, $(uname -sr); $pairs rounds of ${seconds} s runs per case and server"
[ ${#server_cpu[@]} -gt 0 ] && echo "Servers on core ${server_cpu[2]}, wrk on cores ${client_cpu[2]}"
echo "Assets: page $page_len bytes, capture $image_len bytes"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| case | conns | ours req/s | minimal req/s | zero-copy req/s | nginx req/s | ours/minimal | ours/zero-copy | ours/nginx | p50 ours / minimal / zero-copy / nginx | p99 ours / minimal / zero-copy / nginx | CPU us/request ours / minimal / zero-copy / nginx | CPU minimal/ours | errors |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for c in $cases; do
  IFS=: read -r name path connections <<<"$c"
  row="| $name | $connections"
  for server in "${servers[@]}"; do row="$row | $(cell "$name" "$connections" "$server" 5)"; done
  for other in minimal zerocopy nginx; do row="$row | $(ratio "$name" "$connections" "$other")"; done
  for k in 6 7; do
    row="$row | $(cell "$name" "$connections" ours "$k") / $(cell "$name" "$connections" minimal "$k")"
    row="$row / $(cell "$name" "$connections" zerocopy "$k") / $(cell "$name" "$connections" nginx "$k") us"
  done
  row="$row | $(field "$name" "$connections" ours 9 | median) / $(field "$name" "$connections" minimal 9 | median)"
  row="$row / $(field "$name" "$connections" zerocopy 9 | median) / $(field "$name" "$connections" nginx 9 | median)"
  cpu_ratio=$(paste <(field "$name" "$connections" minimal 9) <(field "$name" "$connections" ours 9) |
              awk '{printf "%.4f\n", $1 / $2}' | median | xargs printf '%.2f')
  row="$row | $cpu_ratio"
  errors=$(awk -v n="$name" -v c="$connections" '$1 == n && $2 == c {e += $8} END {print e + 0}' "$results")
  echo "$row | $errors |"
done
echo
echo "Launcher peak resident memory (VmHWM) after the runs: $peak_kb kB"
