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
  clang-14 clang-format-14 libclang-rt-14-dev libimgui-dev libgtk-3-dev fonts-dejavu-core python3-jsonschema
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

# Enables the backports suite by copying the machine's own Debian source entry
# with only its suite changed, so no mirror is named here.
enable_backports() {
  local suite
  suite="$(codename)-backports"
  if grep -rqs -- "$suite" /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    return 1
  fi
  local out=/etc/apt/sources.list.d/drimzel-backports
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: take the first stanza whose Suites line holds the release itself.
    awk -v rel="$(codename)" -v bp="$suite" '
      BEGIN { RS=""; ORS="\n\n" }
      $0 ~ ("Suites:[^\n]*(^|[ \t])" rel "([ \t]|$|\n)") && !done {
        n = split($0, lines, "\n"); s = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          if (lines[i] ~ /^Suites:/) lines[i] = "Suites: " bp
          s = s lines[i] "\n"
        }
        printf "%s", s; done = 1
      }' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$out.sources" >/dev/null
    [ -s "$out.sources" ] || { $SUDO rm -f "$out.sources"; echo "install-deps: no Debian source entry to copy" >&2; exit 1; }
  else
    local line
    line="$(grep -hE "^deb[[:space:]].*[[:space:]]$(codename)[[:space:]]" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1 || true)"
    [ -n "$line" ] || { echo "install-deps: no Debian source entry to copy" >&2; exit 1; }
    echo "$line" | sed -E "s/[[:space:]]$(codename)[[:space:]]/ ${suite} /" | $SUDO tee "$out.list" >/dev/null
  fi
  return 0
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
