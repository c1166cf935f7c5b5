#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the player ORVPM. The player takes no arguments:
# open a module with File > Open or drop one on its window. (The command-line player is
# build/tools/modplay FILE.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/Programs/ORVPM/ORVPM
