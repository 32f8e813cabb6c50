#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs the program. Arguments go to the
# program (a ROM path; none opens the launcher).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh"
exec "${DRIMZEL_BUILD_DIR:-$ROOT/build}/src/drimzel" "$@"
