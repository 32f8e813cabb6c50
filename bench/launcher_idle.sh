#!/usr/bin/env bash
# CPU use of an idle launcher: starts the built program without a ROM path
# (a virtual display when there is none), waits for its window, lets the
# start-up finish and prints the CPU seconds it uses per wall second over
# the next ten seconds. The target is below 0.05 (5 % of one core).
#
#   bash bench/launcher_idle.sh [path/to/drimzel]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
EXE="${1:-${DRIMZEL_BUILD_DIR:-$ROOT/build}/src/drimzel}"
SECONDS_MEASURED=10

if [ ! -x "$EXE" ]; then
  echo "No program at $EXE: build it first (bash scripts/build.sh)." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" bash "${BASH_SOURCE[0]}" "$EXE"
fi

TMP="$(mktemp -d /tmp/dzl-launcher-idle-XXXXXX)"
PID=""
cleanup() {
  if [ -n "$PID" ]; then
    kill "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap cleanup EXIT

mkdir -p "$TMP/home"
HOME="$TMP/home" DZL_LAUNCHER_CONFIG="$TMP/settings" GSETTINGS_BACKEND=memory \
  "$EXE" >"$TMP/out.log" 2>&1 &
PID=$!

# The window exists once the launcher has set itself up.
for _ in $(seq 300); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Drimzel: Recompiled"'; then break; fi
  if ! kill -0 "$PID" 2>/dev/null; then
    echo "The launcher ended before its window appeared:" >&2
    cat "$TMP/out.log" >&2
    exit 1
  fi
  sleep 0.1
done
xwininfo -root -tree 2>/dev/null | grep -q '"Drimzel: Recompiled"' || {
  echo "The launcher's window did not appear." >&2
  exit 1
}
sleep 2

# utime and stime (fields 14 and 15) of the whole process, in clock ticks;
# the fields are counted after the command name, which may hold spaces.
cpu_ticks() { sed 's/.*) //' "/proc/$PID/stat" | awk '{ print $12 + $13 }'; }
TICKS_PER_SECOND="$(getconf CLK_TCK)"
START_TICKS="$(cpu_ticks)"
START_NS="$(date +%s%N)"
sleep "$SECONDS_MEASURED"
END_TICKS="$(cpu_ticks)"
END_NS="$(date +%s%N)"

awk -v t="$((END_TICKS - START_TICKS))" -v hz="$TICKS_PER_SECOND" -v ns="$((END_NS - START_NS))" 'BEGIN {
  wall = ns / 1e9
  printf "idle launcher: %.3f CPU seconds per wall second (%.2f CPU s over %.1f s)\n", (t / hz) / wall, t / hz, wall
}'
