#!/usr/bin/env bash
# One fuzz target's short smoke run: smoke.sh <target> <work folder> <corpus folder|-> [seed folders...]
# The target writes what it finds into the work folder and only reads the seeds. The module corpus (the
# build's corpus folder, or $SELK_CORPUS as the tests take it) joins the seeds when it is there; a clone
# without it runs on the seeds kept here (the tests' corpus check says whether that is a failure). "-"
# names no corpus.
set -euo pipefail
target=$1 work=$2 corpus=$3
shift 3
seeds=()
if [ "$corpus" != - ]; then
    if [ -n "${SELK_CORPUS:-}" ]; then
        corpus=$SELK_CORPUS
        if [ ! -d "$corpus" ]; then
            echo "smoke.sh: SELK_CORPUS is $corpus, which is not a folder" >&2
            exit 1
        fi
    fi
    if [ -d "$corpus" ]; then
        seeds+=("$corpus")
    else
        echo "smoke.sh: no module corpus at $corpus: seeded from ${*:-nothing} alone"
    fi
fi
exec "$target" -max_total_time=20 -rss_limit_mb=2048 -timeout=10 "$work" "${seeds[@]}" "$@"
