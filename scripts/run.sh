#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the main program with the arguments given. Until the
# player exists that is modplay, which plays a module file through the sound-driver module (SDL, else
# ALSA, else a silent device) until the song ends:
#   scripts/run.sh [module file]   (without one it plays a module of the corpus beside the project)
#   scripts/run.sh -w out.wav FILE (renders the song into a WAV file instead)
# File names are taken from where it was called, as any command's are: only the build runs in the
# checkout. modplay itself stays at build/tools/modplay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The program this command starts, inside the build tree.
program=tools/modplay

"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
if [ $# -eq 0 ] && [ -d "$root/../shared/corpus/good/mod" ]; then
    set -- "$root/../shared/corpus/good/mod/ponylips.mod"
fi
exec "$root/build/$program" "$@"
