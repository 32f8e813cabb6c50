#!/usr/bin/env bash
# Configures and builds the project (Ninja, ccache) into build/.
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

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE="${DRIMZEL_BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" -- -k 0
