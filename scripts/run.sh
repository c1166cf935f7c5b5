#!/usr/bin/env bash
# Installs what the build needs, builds the player ORVPM and what it loads when it runs, and starts it.
# The player takes no arguments: open a module with File > Open or drop one on its window. Only the build
# runs in the checkout; the player starts in the folder this command was called from. The tests, the
# benchmarks and the command-line programs are not built here: scripts/build.sh build builds everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The program this command starts, inside the build tree.
program=Programs/ORVPM/ORVPM

"$root/scripts/install-deps.sh" >&2
# The player, the libraries it links (SELK, ORVDLL), the sound-driver module and the language files.
SELK_TARGETS="ORVPM SELK ORVDLL DRIVERS orv_languages" \
    "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
exec "$root/build/$program"
