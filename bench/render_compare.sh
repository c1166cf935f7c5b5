#!/usr/bin/env bash
# Compares modplay's render speed with xmp's and openmpt123's: installs the two players (Debian packages,
# used only as programs to time against; the build never needs them), then runs render_compare.py.
#   bench/render_compare.sh [--build DIR] [--runs N] [--core N] [--out DIR] [songs...]
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v xmp >/dev/null || missing+=(xmp)
command -v openmpt123 >/dev/null || missing+=(openmpt123)
command -v python3 >/dev/null || missing+=(python3)
command -v taskset >/dev/null || missing+=(util-linux)
if ((${#missing[@]})); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    # Another apt may hold the lock for a while: wait for it.
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${missing[@]}"
fi
exec python3 bench/render_compare.py "$@"
