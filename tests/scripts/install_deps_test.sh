#!/usr/bin/env bash
# scripts/install-deps.sh run as a user without root and without sudo, every package missing: it must
# name the packages, say that installing them needs root or sudo, and exit 1 without calling apt-get.
# The commands it may use come from a folder of stubs and links, so no sudo or apt-get is reachable.
set -euo pipefail
script=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in bash env grep; do
    ln -s "$(command -v "$tool")" "$stubs/$tool"
done
printf '#!%s\necho 1000\n' "$(command -v bash)" >"$stubs/id"
printf '#!%s\nexit 1\n' "$(command -v bash)" >"$stubs/dpkg-query"
chmod +x "$stubs/id" "$stubs/dpkg-query"

status=0
PATH=$stubs "$(command -v bash)" "$script" >"$stubs/out" 2>"$stubs/err" </dev/null || status=$?
fail() {
    echo "FAILED: $1 (status $status)"
    echo "--- stdout"; cat "$stubs/out"
    echo "--- stderr"; cat "$stubs/err"
    exit 1
}
[ "$status" -eq 1 ] || fail "exit status is not 1"
grep -q 'libsdl2-dev' "$stubs/err" || fail "the missing packages are not named"
grep -q 'root or sudo' "$stubs/err" || fail "it does not say that installing needs root or sudo"
grep -q 'command not found' "$stubs/err" && fail "a command was not found"
echo "install-deps.sh without root or sudo: names the packages and exits 1"
