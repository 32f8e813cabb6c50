#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs all tests.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${DRIMZEL_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/format.sh" --check
bash "$ROOT/scripts/build.sh"
cd "$BUILD_DIR"
# Tests that open windows or use Vulkan get a virtual display. An X server
# resets whenever its last client leaves and refuses connections meanwhile,
# so a test that opened the display just as the previous window test closed
# it would find none: this one never resets.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x720x24 -noreset" ctest --output-on-failure -j "$(nproc)" "$@"
fi
exec ctest --output-on-failure -j "$(nproc)" "$@"
