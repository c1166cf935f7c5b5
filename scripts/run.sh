#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the main program. Until the player exists that is
# modplay, which plays a module file through the sound-driver module (SDL, else ALSA, else a silent
# device) until the song ends:
#   scripts/run.sh [module file]   (without one it plays a module of the corpus beside the project)
#   scripts/run.sh -w out.wav FILE (renders the song into a WAV file instead)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ $# -eq 0 ] && [ -d ../shared/corpus/good/mod ]; then
    set -- ../shared/corpus/good/mod/ponylips.mod
fi
exec build/tools/modplay "$@"
