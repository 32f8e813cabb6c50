#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs all tests. Arguments
# go to CTest; without any, every test runs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${DRIMZEL_BUILD_DIR:-$ROOT/build}"

# Ends the session led by process $1 when this script ends or is stopped.
end_session_on_exit() {
  trap "kill -TERM -- -$1 2>/dev/null || true" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
}
if [ -z "${DRIMZEL_TEST_DISPLAY_STARTED:-}" ]; then
  bash "$ROOT/scripts/install-deps.sh"
  bash "$ROOT/scripts/format.sh" --check
  # Tests that open windows or use Vulkan get a virtual display, one for the
  # whole run. An X server resets whenever its last client leaves and
  # refuses connections meanwhile, so a test that opened the display just as
  # the previous window test closed it would find none: this one never
  # resets. It takes a display number it finds free and says which
  # (-displayfd), so that runs side by side (and the tests' own servers)
  # never meet on one; while it looks it reports the numbers taken, which
  # stays in its log. Clients show a key of this run's own.
  # The run under it is a session of its own, which this script ends when
  # it is stopped itself.
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    display_dir="$(mktemp -d)"
    mkfifo "$display_dir/number"
    export XAUTHORITY="$display_dir/authority"
    key="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    # The server takes every key its file holds, whatever display an entry
    # names; the clients' entry for its number follows once it is known.
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add :0 . "$key"
    Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x720x24 -nolisten tcp -noreset \
      3>"$display_dir/number" 2>"$display_dir/xvfb.log" &
    server=$!
    number=""
    read -r number <"$display_dir/number" || true
    if [ -z "$number" ]; then
      echo "Xvfb did not start:" >&2
      cat "$display_dir/xvfb.log" >&2
      rm -rf "$display_dir"
      exit 1
    fi
    xauth -q -f "$XAUTHORITY" add ":$number" . "$key"
    DISPLAY=":$number" DRIMZEL_TEST_DISPLAY_STARTED=1 setsid bash "${BASH_SOURCE[0]}" "$@" &
    run=$!
    trap "kill -TERM -- -$run 2>/dev/null || true; kill $server 2>/dev/null || true; rm -rf '$display_dir'" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    status=0
    wait "$run" || status=$?
    exit "$status"
  fi
fi

# On fewer than four cores the road waits for the build: it plays in real
# time and would share too little CPU with the compilers.
if [ $# -gt 0 ] || [ "$(nproc)" -lt 4 ]; then
  bash "$ROOT/scripts/build.sh"
  cd "$BUILD_DIR"
  exec ctest --output-on-failure -j "$(nproc)" "$@"
fi

# The program's road (ProgramRoad) plays the game in real time: two minutes
# and more on a core or two, longer than all the other tests take together
# over every core. So the whole run builds it first and plays it while the
# rest builds and the other tests run (those at a lower priority, so the
# game keeps its pace). It is played twice side by side, with the
# validation layers (ProgramRoad) and without
# them as a player runs the program (ProgramRoadWithoutLayers), each in a
# process of its own. They run as CTest would run them, their program in its
# folder, but outside CTest, whose run of the other tests keeps the build
# folder's test logs to itself; and in a session of their own that ends with
# the script. The program's other roads (the races on the other courses,
# the full-screen runs) run under CTest, side by side with the rest.
DRIMZEL_BUILD_TARGETS=program_road_test bash "$ROOT/scripts/build.sh"
mkdir -p "$BUILD_DIR/Testing"
road_log="$BUILD_DIR/Testing/program-road.log"
plain_road_log="$BUILD_DIR/Testing/program-road-without-layers.log"
(cd "$BUILD_DIR/tests/host" && exec setsid bash -c '
  ./program_road_test --gtest_filter="ProgramRoad.*" >"$1" 2>&1 &
  with=$!
  ./program_road_test --gtest_filter="ProgramRoadWithoutLayers.*" >"$2" 2>&1 &
  without=$!
  status=0
  wait "$with" || status=$?
  wait "$without" || status=$?
  exit "$status"' roads "$road_log" "$plain_road_log") &
road=$!
end_session_on_exit "$road"

nice -n 10 bash "$ROOT/scripts/build.sh"
status=0
cd "$BUILD_DIR"
nice -n 10 ctest --output-on-failure -j "$(nproc)" -E '^ProgramRoad(WithoutLayers)?\.' || status=$?
wait "$road" || status=$?
trap - EXIT
echo "ProgramRoad (tests/host/program_road_test), played beside the build and the other tests:"
cat "$road_log"
echo "ProgramRoadWithoutLayers, played beside it:"
cat "$plain_road_log"
exit "$status"
