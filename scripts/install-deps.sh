#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Packages already present are not asked for again, so repeated runs are quick.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    clang clang-format libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libasound2-dev
    qt6-base-dev libgl-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
