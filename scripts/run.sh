#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the main program. Until the player exists that is
# modinfo, which loads a module file and shows what the library read from it:
#   scripts/run.sh [module file]   (without one it shows a module of the corpus beside the project)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ $# -eq 0 ] && [ -d ../shared/corpus/good/mod ]; then
    set -- ../shared/corpus/good/mod/ponylips.mod
fi
exec build/tools/modinfo "$@"
