#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the list of names it is meant to export.
# The linker's own names (_end, __bss_start...) and mangled C++ names are left out; data exports whose
# names start with "__" and a capital letter are part of the interface and stay in.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^_Z|^_[a-z]|^__[a-z]' | sort -u)
wanted=$(grep -v '^#' "$expected" | grep -v '^$' | sort -u)
if [ "$actual" != "$wanted" ]; then
    echo "exported symbols of $lib differ from $expected:"
    diff <(echo "$wanted") <(echo "$actual") || true
    exit 1
fi
echo "$(echo "$actual" | wc -l) symbols exported as listed"
