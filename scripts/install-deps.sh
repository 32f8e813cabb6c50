#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent and silent when nothing is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3 git lld
  libsdl2-dev libvulkan-dev libvulkan-volk-dev vulkan-validationlayers glslc spirv-tools spirv-cross
  spirv-headers xvfb xauth x11-utils libx11-dev libxtst-dev libxxhash-dev xxhash libzstd-dev zlib1g-dev nlohmann-json3-dev
  libfmt-dev libstb-dev libconcurrentqueue-dev libgtest-dev libgmock-dev libbenchmark-dev
  libxbyak-dev gcc-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross qemu-user zip unzip
  clang-14 clang-format-14 libclang-rt-14-dev libgtk-3-dev fonts-dejavu-core python3-jsonschema
  openbox
)
# openbox: the window manager under which the road's full-screen run toggles
# full screen, as on a desktop.
# Texture-pack image tests: ImageMagick and nvcompress write the PNG and DDS
# fixtures, mingw-w64's DXGI format header checks the format table.
PACKAGES+=(imagemagick libnvtt-bin mingw-w64-common)
# Mesa's Vulkan drivers come from bookworm-backports (lavapipe with descriptor
# indexing and ray tracing).
BACKPORTS_PACKAGES=(mesa-vulkan-drivers)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

codename() {
  . /etc/os-release
  echo "${VERSION_CODENAME:-bookworm}"
}

# The machine's own Debian source entry with its suite changed to $1, in the
# form of the file it comes from (deb822 stanza or one-line entry), so no
# mirror is named here; the second word is the file extension it needs.
debian_source_entry() {
  local suite="$1"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: take the first stanza whose Suites line holds the release itself.
    echo sources
    awk -v rel="$(codename)" -v to="$suite" '
      BEGIN { RS=""; ORS="\n\n" }
      $0 ~ ("Suites:[^\n]*(^|[ \t])" rel "([ \t]|$|\n)") && !done {
        n = split($0, lines, "\n"); s = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          if (lines[i] ~ /^Suites:/) lines[i] = "Suites: " to
          s = s lines[i] "\n"
        }
        printf "%s", s; done = 1
      }' /etc/apt/sources.list.d/debian.sources
  else
    echo list
    grep -hE "^deb[[:space:]].*[[:space:]]$(codename)[[:space:]]" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      head -n1 | sed -E "s/[[:space:]]$(codename)[[:space:]]/ ${suite} /" || true
  fi
}

# Writes the entry for suite $1 to $2.<extension>; fails when the machine
# has no Debian entry to copy.
write_source_entry() {
  local entry
  entry="$(debian_source_entry "$1")"
  if [ -z "$(echo "$entry" | tail -n +2)" ]; then
    echo "install-deps: no Debian source entry to copy" >&2
    exit 1
  fi
  echo "$entry" | tail -n +2 | $SUDO tee "$2.$(echo "$entry" | head -n1)" >/dev/null
}

# Enables the backports suite (a copy of the machine's entry).
enable_backports() {
  local suite
  suite="$(codename)-backports"
  if grep -rqs -- "$suite" /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    return 1
  fi
  write_source_entry "$suite" /etc/apt/sources.list.d/drimzel-backports
  return 0
}

# Dear ImGui 1.90 (with its SDL2, SDL_Renderer and Vulkan back ends) and the
# Vulkan Memory Allocator come from Debian 13, whose archive the machine's
# source also serves: Debian 12 has ImGui 1.86 and no allocator. Both are
# fetched with apt through a source entry of their own (the machine's entry
# with the suite changed, checked against the suite's signed index like any
# other) and unpacked into .deps/debian13 in the source tree, where the
# build looks first; nothing on the system changes. A machine whose own
# packages are new enough uses those instead.
DEBIAN13_SUITE=trixie
DEBIAN13_PACKAGES=(libimgui-dev libvulkan-memory-allocator-dev)
DEBIAN13_DIR="${DRIMZEL_DEPS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.deps}/debian13"

system_has_debian13_packages() {
  local imgui
  imgui="$(dpkg-query -W -f='${Version}' libimgui-dev 2>/dev/null || true)"
  [ -n "$imgui" ] && dpkg --compare-versions "$imgui" ge 1.90 &&
    dpkg-query -W -f='${Status}' libvulkan-memory-allocator-dev 2>/dev/null | grep -q "install ok installed"
}

fetch_debian13_packages() {
  local stamp="$DEBIAN13_DIR/.packages"
  if system_has_debian13_packages || { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${DEBIAN13_PACKAGES[*]}" ]; }; then
    return 0
  fi
  local work
  work="$(mktemp -d)"
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT
  mkdir -p "$work/sources.list.d" "$work/preferences.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
  SUDO="" write_source_entry "$DEBIAN13_SUITE" "$work/sources.list.d/debian13"
  # apt on its own folders: the entry above and nothing of the machine's
  # sources, preferences, indexes or installed set.
  local apt=(apt-get -qq -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources.list.d"
    -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$work/preferences.d"
    -o "Dir::State::Lists=$work/lists" -o Dir::State::status=/dev/null -o "Dir::Cache=$work/cache"
    -o Acquire::Languages=none)
  # As root apt hands downloads to its own user, who cannot write here.
  if [ "$(id -u)" -eq 0 ]; then apt+=(-o APT::Sandbox::User=root); fi
  if ! "${apt[@]}" update >"$work/log" 2>&1 ||
    ! (cd "$work/debs" && "${apt[@]}" download "${DEBIAN13_PACKAGES[@]}") >>"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "install-deps: could not fetch ${DEBIAN13_PACKAGES[*]} from $DEBIAN13_SUITE" >&2
    exit 1
  fi
  rm -rf "$DEBIAN13_DIR.new"
  mkdir -p "$DEBIAN13_DIR.new"
  local deb
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$DEBIAN13_DIR.new"; done
  echo "${DEBIAN13_PACKAGES[*]}" >"$DEBIAN13_DIR.new/.packages"
  rm -rf "$DEBIAN13_DIR"
  mv "$DEBIAN13_DIR.new" "$DEBIAN13_DIR"
  rm -rf "$work"
  trap - EXIT
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

need_mesa=0
mesa_ver="$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)"
if [ -z "$mesa_ver" ] || dpkg --compare-versions "$mesa_ver" lt 25; then need_mesa=1; fi

updated=0
if enable_backports; then updated=0; fi
if [ ${#missing[@]} -gt 0 ] || [ $need_mesa -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if [ $need_mesa -eq 1 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends -t "$(codename)-backports" "${BACKPORTS_PACKAGES[@]}" >/dev/null
  fi
fi
fetch_debian13_packages
