#!/usr/bin/env bash
# scripts/install-deps.sh run as a user who is not root, every package missing, in three settings: without
# sudo and with a sudo that refuses the user, it must name the packages and the command to run as root and
# exit 1 without calling apt-get (nor leave sudo's own line as the last word); with a sudo that lets the
# user in, it must install the packages through it. The commands it may use come from a folder of stubs and
# links, so no real sudo or apt-get is reachable.
set -euo pipefail
script=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
bash=$(command -v bash)
for tool in bash env grep true; do
    ln -s "$(type -P "$tool")" "$stubs/$tool"
done
stub() { printf '#!%s\n%s\n' "$bash" "$2" >"$stubs/$1"; chmod +x "$stubs/$1"; }
stub id 'echo 1000'
stub dpkg-query 'exit 1'
stub apt-get "echo \"apt-get \$*\" >>'$stubs/apt.log'"

failures=0
# case | how sudo behaves (empty: not installed) | expected status | lines expected on stderr
check() {
    local name=$1 sudo_body=$2 want=$3
    shift 3
    rm -f "$stubs/sudo" "$stubs/apt.log"
    [ -z "$sudo_body" ] || stub sudo "$sudo_body"
    local status=0
    PATH=$stubs "$bash" "$script" >"$stubs/out" 2>"$stubs/err" </dev/null || status=$?
    local problems=()
    [ "$status" -eq "$want" ] || problems+=("exit status $status, not $want")
    for text in "$@"; do
        grep -qF -- "$text" "$stubs/err" || problems+=("stderr lacks: $text")
    done
    grep -q 'command not found' "$stubs/err" && problems+=("a command was not found")
    if [ "$want" -ne 0 ] && [ -e "$stubs/apt.log" ]; then problems+=("apt-get was called"); fi
    if [ "$want" -eq 0 ] && ! grep -q 'install .*libsdl2-dev' "$stubs/apt.log" 2>/dev/null; then
        problems+=("apt-get install was not called with the packages")
    fi
    if [ ${#problems[@]} -gt 0 ]; then
        echo "FAILED: $name: ${problems[*]}"
        echo "--- stdout"; cat "$stubs/out"
        echo "--- stderr"; cat "$stubs/err"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

check "no sudo" "" 1 "libsdl2-dev" "root or sudo" "apt-get update && apt-get install" "sudo is not installed"
# Without a terminal, the script cannot tell these two apart: its words name both, and promise no password.
check "sudo wants a password, no terminal" \
    'echo "sudo: a password is required" >&2; exit 1' 1 \
    "libsdl2-dev" "root or sudo" "apt-get update && apt-get install" "sudo refused without asking" \
    "it wants one, or does not let this user in"
check "not in sudoers, no terminal" \
    'echo "user is not in the sudoers file.  This incident will be reported." >&2; exit 1' 1 \
    "libsdl2-dev" "apt-get update && apt-get install" "sudo refused without asking" \
    "it wants one, or does not let this user in"
check "sudo lets the user in" '[ "$1" != -n ] || shift; exec "$@"' 0
[ "$failures" -eq 0 ]
