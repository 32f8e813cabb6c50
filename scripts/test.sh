#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs all tests. Arguments
# go to CTest; without any, every test runs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${DRIMZEL_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/format.sh" --check

# Tests that open windows or use Vulkan get a virtual display. An X server
# resets whenever its last client leaves and refuses connections meanwhile,
# so a test that opened the display just as the previous window test closed
# it would find none: this one never resets.
with_display() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x720x24 -noreset" "$@"
  else
    "$@"
  fi
}

# On fewer than four cores the road waits for the build: it plays in real
# time and would share too little CPU with the compilers.
if [ $# -gt 0 ] || [ "$(nproc)" -lt 4 ]; then
  bash "$ROOT/scripts/build.sh"
  cd "$BUILD_DIR"
  with_display ctest --output-on-failure -j "$(nproc)" "$@"
  exit
fi

# The program's road (ProgramRoad) plays the game in real time: two minutes
# and more on a core or two, longer than all the other tests take together
# over every core. So the whole run builds it first and plays it while the
# rest builds (the compilers at a lower priority, so the game keeps its
# pace), in a session of its own that ends with the script; the other tests
# follow the build.
road_test='^ProgramRoad\.'
DRIMZEL_BUILD_TARGETS=program_road_test bash "$ROOT/scripts/build.sh"
mkdir -p "$BUILD_DIR/Testing"
road_log="$BUILD_DIR/Testing/program-road.log"
export -f with_display
setsid bash -c 'cd "$1" && with_display ctest --output-on-failure -R "$2"' road "$BUILD_DIR" "$road_test" \
  >"$road_log" 2>&1 &
road=$!
trap 'kill -TERM -- -"$road" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

nice -n 10 bash "$ROOT/scripts/build.sh"
status=0
wait "$road" || status=$?
trap - EXIT
echo "ProgramRoad, played while the rest built:"
cat "$road_log"
cd "$BUILD_DIR"
with_display ctest --output-on-failure -j "$(nproc)" -E "$road_test" || status=$?
exit "$status"
