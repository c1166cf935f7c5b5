#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [cmake options...]
# <dir> is taken from where it was called (scripts/build.sh build, from the checkout, makes build/).
# SELK_JOBS sets the number of compile jobs (default: one per core); SELK_TARGETS names the targets to
# build (default: all of them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
targets=()
# shellcheck disable=SC2206  # SELK_TARGETS holds several words
[ -z "${SELK_TARGETS:-}" ] || targets=(--target ${SELK_TARGETS})
cmake --build "$dir" -j "${SELK_JOBS:-$(nproc)}" "${targets[@]}"
