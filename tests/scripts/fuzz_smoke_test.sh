#!/usr/bin/env bash
# fuzz/smoke.sh, which starts a fuzz target's smoke run, with a stub target that writes down its arguments:
# the module corpus joins the seeds only when it is there (the build's folder, or $SELK_CORPUS), a clone
# without it runs on the seeds alone, and a SELK_CORPUS that names no folder fails as the tests fail.
set -euo pipefail
smoke=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/work" "$dir/seeds" "$dir/corpus/good" "$dir/other"
printf '#!%s\nprintf "%%s\\n" "$@" >"%s"\n' "$(type -P bash)" "$dir/args" >"$dir/target"
chmod +x "$dir/target"

failures=0
# case | SELK_CORPUS | the corpus argument | expected status | the folders the target must be given, in order
check() {
    local name=$1 env_corpus=$2 corpus=$3 want=$4
    shift 4
    rm -f "$dir/args"
    local status=0
    SELK_CORPUS=$env_corpus "$smoke" "$dir/target" "$dir/work" "$corpus" "$dir/seeds" >"$dir/out" 2>&1 ||
        status=$?
    local got="" expected=""
    [ ! -e "$dir/args" ] || got=$(grep -v '^-' "$dir/args" | tr '\n' ' ')
    for f in "$@"; do expected+="$f "; done
    if [ "$status" -ne "$want" ] || [ "$got" != "$expected" ]; then
        echo "FAILED: $name: status $status (want $want), folders [$got] (want [$expected])"
        cat "$dir/out"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

check "no corpus anywhere" "" "$dir/none" 0 "$dir/work" "$dir/seeds"
check "the build's corpus" "" "$dir/corpus" 0 "$dir/work" "$dir/corpus" "$dir/seeds"
check "SELK_CORPUS over the build's" "$dir/other" "$dir/corpus" 0 "$dir/work" "$dir/other" "$dir/seeds"
check "SELK_CORPUS names no folder" "$dir/none" "$dir/corpus" 1
check "a target without the corpus" "$dir/other" - 0 "$dir/work" "$dir/seeds"
check "a build with no corpus folder named" "" "" 0 "$dir/work" "$dir/seeds"
[ "$failures" -eq 0 ]
