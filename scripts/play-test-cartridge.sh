#!/usr/bin/env bash
# Builds the test cartridge (an 8 MiB image whose every byte the test kit
# makes up: it holds no game data) and the start-up probe, the program that
# takes the cartridge's digest from DZL_TEST_ROM_DIGEST, and runs it on the
# cartridge in a window, played with the keyboard. The probe finds the
# built-in mods beside itself (build/tests/host/mods, a link the build makes
# to build/src/mods), so a mod switched on in
# build/test-cartridge/settings/settings.json plays. Everything it writes
# (the stored image, the saves, the settings) stays in
# build/test-cartridge/, apart from the real program's. Arguments go to the
# program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${DRIMZEL_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/install-deps.sh"
DRIMZEL_BUILD_TARGETS="test_cartridge drimzel_startup_probe" bash "$ROOT/scripts/build.sh"

# In a folder named "rom", so the user data goes beside it.
PLAY="$BUILD_DIR/test-cartridge"
mkdir -p "$PLAY/rom" "$PLAY/settings"
ln -f "$BUILD_DIR/test-cartridge.z64" "$PLAY/rom/test-cartridge.z64" 2>/dev/null ||
  cp -f "$BUILD_DIR/test-cartridge.z64" "$PLAY/rom/test-cartridge.z64"
DZL_TEST_ROM_DIGEST="$(cat "$BUILD_DIR/test-cartridge.z64.xxh3")" DZL_LAUNCHER_CONFIG="$PLAY/settings" \
  exec "$BUILD_DIR/tests/host/drimzel_startup_probe" "$PLAY/rom/test-cartridge.z64" "$@"
