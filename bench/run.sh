#!/bin/bash
# Throughput and latency of the launcher's page server next to nginx (one
# worker, sendfile, no keep-alive) serving the same two files on loopback.
#
# usage: bench/run.sh            (from anywhere; needs nginx and wrk)
#   BENCH_SECONDS  length of one wrk run (default 4)
#   BENCH_PAIRS    runs per server and case, taken in turns (default 5)
#   BENCH_BUILD_DIR  Release build folder (default build-bench in the repository)
#   BENCH_EXE      an already built executable to measure instead
#   BENCH_CASES    which cases, as name:path:connections words (default all)
#
# wrk sends "Connection: close", so every request is a new connection, at 1
# and at 8 connections, for the page ("/") and the capture
# ("/screenshot.png"). The servers take turns run by run (A B A B ...) so
# that a noisy machine hurts both alike. The table gives the medians of
# requests/s and of the 50th and 99th percentile latency, the median of the
# per-pair ratio ours/nginx, and the launcher's peak resident memory. Both
# servers run on the same core and wrk on four others, where the machine
# has them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${BENCH_SECONDS:-4}
pairs=${BENCH_PAIRS:-5}
build=${BENCH_BUILD_DIR:-$root/build-bench}

for tool in nginx wrk; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y -qq nginx wrk
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cores=$(nproc)
server_cpu=() client_cpu=()
if [ "$cores" -ge 6 ] && command -v taskset >/dev/null; then
  server_cpu=(taskset -c $((cores - 1)))
  client_cpu=(taskset -c $((cores - 5))-$((cores - 2)))
fi

exe=${BENCH_EXE:-}
if [ -z "$exe" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPELLAX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target pellax-marrowvale >/dev/null
  exe=$build/pellax-marrowvale
fi

work=$(mktemp -d)
ours_pid=""
nginx_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    port_is_free "$port" && { echo "$port"; return; }
  done
}
wait_listening() {
  for _ in $(seq 200); do
    port_is_free "$1" || return 0
    sleep 0.05
  done
  echo "run.sh: nothing listens on port $1" >&2
  exit 1
}

# nginx, entirely inside the temporary folder.
mkdir -p "$work/www"
cp "$root/assets/index.html" "$root/assets/screenshot.png" "$work/www/"
nginx_port=$(pick_port)
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$work/nginx.conf" <<CONF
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
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    index index.html;
  }
}
CONF
"${server_cpu[@]}" "$nginx_bin" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
wait_listening "$nginx_port"

ours_port=$(pick_port)
"${server_cpu[@]}" "$exe" --no-open --quiet --port "$ours_port" &
ours_pid=$!
wait_listening "$ours_port"

# Both must give the same bytes before they are compared.
for path in / /screenshot.png; do
  a=$(curl -s "http://127.0.0.1:$ours_port$path" | md5sum)
  b=$(curl -s "http://127.0.0.1:$nginx_port$path" | md5sum)
  [ "$a" = "$b" ] || { echo "run.sh: the servers differ on $path" >&2; exit 1; }
done

# Latency text ("812.00us", "1.25ms", "2.00s") in microseconds.
to_us() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) v = t + 0; else if (t ~ /ms$/) v = t * 1000;
    else if (t ~ /s$/) v = t * 1000000; else v = -1;
    printf "%.0f", v }'
}

# One wrk run; prints "requests/s p50_us p99_us errors".
measure() {
  local port=$1 path=$2 connections=$3 threads out
  threads=$(( connections < 4 ? connections : 4 ))
  out=$("${client_cpu[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency \
        -H "Connection: close" "http://127.0.0.1:$port$path")
  local rps p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(to_us "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_us "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  errors=$(awk '/Socket errors:/ {gsub(/,/, ""); n = $4 + $6 + $8 + $10}
                /Non-2xx/ {n += $NF} END {print n + 0}' <<<"$out")
  echo "$rps $p50 $p99 $errors"
}

median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

results=$work/results
: > "$results"
cases=${BENCH_CASES:-"page:/:1 page:/:8 image:/screenshot.png:1 image:/screenshot.png:8"}
for pair in $(seq "$pairs"); do
  for c in $cases; do
    IFS=: read -r name path connections <<<"$c"
    # Alternate which server goes first, pair by pair.
    if [ $((pair % 2)) -eq 1 ]; then order="ours nginx"; else order="nginx ours"; fi
    for server in $order; do
      port=$ours_port
      [ "$server" = nginx ] && port=$nginx_port
      echo "$name $connections $server $pair $(measure "$port" "$path" "$connections")" >> "$results"
    done
  done
  echo "pair $pair of $pairs done" >&2
done
peak_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$ours_pid/status")

field() { # case connections server column
  awk -v n="$1" -v c="$2" -v s="$3" -v k="$4" '$1 == n && $2 == c && $3 == s {print $k}' "$results"
}

page_len=$(stat -c %s "$root/assets/index.html")
image_len=$(stat -c %s "$root/assets/screenshot.png")
echo "Machine: $cores cores, $(uname -sr); $pairs pairs of ${seconds} s runs per case"
[ ${#server_cpu[@]} -gt 0 ] && echo "Servers on core $((cores - 1)), wrk on cores $((cores - 5))-$((cores - 2))"
echo "Assets: page $page_len bytes, capture $image_len bytes"
echo
echo "| case | conns | ours req/s | nginx req/s | ratio | ours p50 | nginx p50 | ours p99 | nginx p99 | errors |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for c in $cases; do
  IFS=: read -r name path connections <<<"$c"
  ratio=$(paste <(field "$name" "$connections" ours 5) <(field "$name" "$connections" nginx 5) |
          awk '{printf "%.4f\n", $1 / $2}' | median)
  row="| $name | $connections"
  row="$row | $(field "$name" "$connections" ours 5 | median | xargs printf '%.0f')"
  row="$row | $(field "$name" "$connections" nginx 5 | median | xargs printf '%.0f')"
  row="$row | $(printf '%.2f' "$ratio")"
  for k in 6 7; do
    for server in ours nginx; do
      row="$row | $(field "$name" "$connections" "$server" "$k" | median | xargs printf '%.0f') us"
    done
  done
  errors=$(awk -v n="$name" -v c="$connections" '$1 == n && $2 == c {e += $8} END {print e + 0}' "$results")
  echo "$row | $errors |"
done
echo
echo "Launcher peak resident memory (VmHWM) after the runs: $peak_kb kB"
