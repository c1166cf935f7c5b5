#!/usr/bin/env bash
# Fails when any tracked C or C++ source differs from what clang-format makes of it with the project's
# .clang-format, and names the files. Mend them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || exit 0
unformatted=()
for f in "${files[@]}"; do
    [ -f "$f" ] || continue  # deleted in the working tree but not yet in the index
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "${#unformatted[@]} of ${#files[@]} files differ from clang-format (clang-format -i FILE to mend):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "all ${#files[@]} C++ files formatted"
