#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the list of names it is meant to export:
# scripts/check-exports.sh LIBRARY LIST. C++ names are compared as c++filt writes them, which is how the
# list holds them; the linker's own names (_end, _init, __bss_start...) are left out. Data exports whose
# names start with "__" and a capital letter are part of the interface and stay in.
set -euo pipefail
lib=$1
expected=$2
names=$(nm -D --defined-only "$lib" | awk '{print $3}')
actual=$(grep -v -E '^_[a-z]|^__[a-z]' <<<"$names" | c++filt | sort -u)
wanted=$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$expected" | grep -v -e '^#' -e '^$' | sort -u)
if [ "$actual" != "$wanted" ]; then
    echo "exported symbols of $lib differ from $expected (< listed only, > exported only):"
    diff <(echo "$wanted") <(echo "$actual") || true
    exit 1
fi
echo "$(wc -l <<<"$actual") symbols exported as listed"
