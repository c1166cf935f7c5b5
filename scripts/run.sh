#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the player ORVPM. The player takes no arguments:
# open a module with File > Open or drop one on its window. Only the build runs in the checkout; the
# player starts in the folder this command was called from. The command-line player stays at
# build/tools/modplay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The program this command starts, inside the build tree.
program=Programs/ORVPM/ORVPM

"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
exec "$root/build/$program"
