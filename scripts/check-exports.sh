#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the list of names it is meant to export.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_' | sort -u)
wanted=$(grep -v '^#' "$expected" | grep -v '^$' | sort -u)
if [ "$actual" != "$wanted" ]; then
    echo "exported symbols of $lib differ from $expected:"
    diff <(echo "$wanted") <(echo "$actual") || true
    exit 1
fi
echo "$(echo "$actual" | wc -l) symbols exported as listed"
