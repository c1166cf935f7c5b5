#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, and what the player needs to
# open its window in a Wayland session (Qt's Wayland platform). git lists the files the format check reads.
# Packages already present are not asked for again, so repeated runs are quick. Installing needs root
# or sudo: without either, the script names the missing packages and exits with status 1.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    clang clang-format libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libasound2-dev
    qt6-base-dev libgl-dev qt6-wayland
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps.sh: missing Debian packages: ${missing[*]}" >&2
        echo "Installing them needs root or sudo, and sudo is not installed here. As root, run:" >&2
        echo "  apt-get update && apt-get install ${missing[*]}" >&2
        exit 1
    fi
    SUDO=(sudo)
fi
"${SUDO[@]}" apt-get update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
