# Sourced by the bench scripts: release_launcher ROOT BUILD builds the
# launcher from the sources in ROOT as a Release build in the folder BUILD
# (tests left out) and prints the executable's path; fails as the build does
# (chained, since a command substitution does not stop at a failure).
release_launcher() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DPELLAX_BUILD_TESTS=OFF >/dev/null &&
    cmake --build "$2" --parallel 4 --target pellax-marrowvale >/dev/null &&
    echo "$2/pellax-marrowvale"
}

# Seconds since boot with centiseconds, a clock that never steps.
uptime_cs() { awk '{printf "%d", $1 * 100}' /proc/uptime; }

# start_launcher_from EXE WORK starts EXE (in the folder WORK, its output
# in WORK/launcher.out) with --no-open on a port of the system's choice,
# and sets launcher_pid and port from its banner, waiting up to 5 s; fails
# with the output shown when no port appears.
start_launcher_from() {
  local exe=$1 work=$2
  local deadline=$(( $(uptime_cs) + 500 ))
  # Removed first: the started process empties the file only once it runs,
  # and the last launcher's banner must not be read for this one's.
  rm -f "$work/launcher.out"
  (cd "$work" && exec "$exe" --no-open --port 0) > "$work/launcher.out" &
  launcher_pid=$!
  port=""
  while [ "$(uptime_cs)" -lt "$deadline" ]; do
    port=$(grep -o -m1 'http://127\.0\.0\.1:[0-9]*' "$work/launcher.out" 2>/dev/null |
           cut -d: -f3 || true)
    [ -n "$port" ] && return 0
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$(basename "$0"): no port in the launcher's output:" >&2
  cat "$work/launcher.out" >&2
  return 1
}

# stop_launcher ends the launcher start_launcher_from started.
stop_launcher() {
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
}
