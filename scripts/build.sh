#!/usr/bin/env bash
# Configures and builds the project (Ninja, ccache) into build/. Arguments
# go to CMake (-DNAME=VALUE), for a fresh build folder and an existing one;
# DRIMZEL_BUILD_TARGETS names the targets to build (all by default).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${DRIMZEL_BUILD_DIR:-$ROOT/build}"

# One cache for every clone on this machine: paths under the source tree are
# hashed relative to it, so a fresh clone hits what an earlier build stored.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/drimzel-ccache}"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros,pch_defines}"
ccache --max-size=5G >/dev/null 2>&1 || true

# The ROM digest may come from the environment (the route for run.sh and
# test.sh, whose arguments go elsewhere); a -D argument given here wins. The
# value the build folder already holds needs no new configure.
args=()
if [ -n "${DRIMZEL_EXPECTED_ROM_DIGEST:-}" ] &&
  ! grep -qxF "DRIMZEL_EXPECTED_ROM_DIGEST:STRING=$DRIMZEL_EXPECTED_ROM_DIGEST" "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  args+=("-DDRIMZEL_EXPECTED_ROM_DIGEST=$DRIMZEL_EXPECTED_ROM_DIGEST")
fi
args+=("$@")

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE="${DRIMZEL_BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${args[@]}" >/dev/null
elif [ ${#args[@]} -gt 0 ]; then
  # An existing build folder takes new settings too.
  cmake -S "$ROOT" -B "$BUILD_DIR" "${args[@]}" >/dev/null
fi
# DRIMZEL_BUILD_TARGETS (names separated by spaces) builds only those.
targets=()
for target in ${DRIMZEL_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$BUILD_DIR" "${targets[@]}" -- -k 0
