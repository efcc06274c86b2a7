#!/usr/bin/env bash
# Shared by scripts/run and scripts/test: installs what the build needs, then configures
# and builds into build/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRIN_BUILD_DIR:-$ROOT/build}"

APT_PACKAGES=(
  cmake g++ make pkg-config git
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev ca-certificates openssl
  libarchive-dev libarchive-tools libzstd-dev libbz2-dev zlib1g-dev
  libbrotli-dev libssl-dev libicu-dev libasio-dev libpng-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth nodejs npm lsof zip unzip
)

ensure_packages() {
  local missing=()
  for package in "${APT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  # A machine that already has node and npm from elsewhere keeps them.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local kept=()
    for package in "${missing[@]}"; do
      [[ "$package" == nodejs || "$package" == npm ]] || kept+=("$package")
    done
    missing=("${kept[@]+"${kept[@]}"}")
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

ensure_web_packages() {
  [ -f "$ROOT/web/package.json" ] || return 0
  if [ ! -d "$ROOT/web/node_modules" ] || [ "$ROOT/web/package-lock.json" -nt "$ROOT/web/node_modules" ]; then
    (cd "$ROOT/web" && npm ci --no-audit --no-fund)
    touch "$ROOT/web/node_modules"
  fi
}

# selenium-webdriver for the real-window tests (tests/e2e).
ensure_e2e_packages() {
  [ -f "$ROOT/tests/e2e/package.json" ] || return 0
  if [ ! -d "$ROOT/tests/e2e/node_modules" ] || [ "$ROOT/tests/e2e/package-lock.json" -nt "$ROOT/tests/e2e/node_modules" ]; then
    (cd "$ROOT/tests/e2e" && npm ci --no-audit --no-fund)
    touch "$ROOT/tests/e2e/node_modules"
  fi
}

build_all() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$BUILD" -j "$(nproc)"
}
