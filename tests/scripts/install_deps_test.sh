#!/usr/bin/env bash
# scripts/install-deps.sh run as a user who is not root, every package missing: without sudo and with a sudo
# that refuses the user, at a terminal or without one, it must name the packages and the command to run as
# root and exit 1 without calling apt-get (nor leave sudo's own line as the last word); with a sudo that lets
# the user in, it must install the packages through it. The commands it may use come from a folder of stubs
# and links, so no real sudo or apt-get is reachable. Each row makes its own terminal or has none, whether
# this test runs at one or not: the script finds a terminal through /dev/tty, which redirecting the standard
# input does not take away, so a row without one runs in a session of its own (setsid) and a row with one in
# the terminal script(1) opens.
set -euo pipefail
script=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
bash=$(command -v bash)
setsid=$(type -P setsid)
pty=$(type -P script)
for tool in bash env grep true; do
    ln -s "$(type -P "$tool")" "$stubs/$tool"
done
stub() { printf '#!%s\n%s\n' "$bash" "$2" >"$stubs/$1"; chmod +x "$stubs/$1"; }
stub id 'echo 1000'
stub dpkg-query 'exit 1'
stub apt-get "echo \"apt-get \$*\" >>'$stubs/apt.log'"

# What a user without root is told to run as root: the install the script itself would run.
as_root="apt-get update && apt-get install -y --no-install-recommends"

failures=0
# case | terminal: none, or one of its own | how sudo behaves (empty: not installed) | expected status |
# lines expected on stderr
check() {
    local name=$1 terminal=$2 sudo_body=$3 want=$4
    shift 4
    rm -f "$stubs/sudo" "$stubs/apt.log"
    [ -z "$sudo_body" ] || stub sudo "$sudo_body"
    local status=0 run
    printf -v run 'PATH=%q %q %q >%q 2>%q </dev/null' "$stubs" "$bash" "$script" "$stubs/out" "$stubs/err"
    case $terminal in
        none) "$setsid" -w "$bash" -c "$run" </dev/null || status=$? ;;
        own)
            if ! SHELL=$bash "$pty" -qec true /dev/null </dev/null >/dev/null 2>&1; then
                echo "left out: $name: script(1) cannot open a terminal here"
                return
            fi
            SHELL=$bash "$pty" -qec "$run" /dev/null </dev/null >/dev/null || status=$?
            ;;
    esac
    local problems=()
    [ "$status" -eq "$want" ] || problems+=("exit status $status, not $want")
    for text in "$@"; do
        grep -qF -- "$text" "$stubs/err" || problems+=("stderr lacks: $text")
    done
    grep -q 'command not found' "$stubs/err" && problems+=("a command was not found")
    if [ "$want" -ne 0 ] && [ -e "$stubs/apt.log" ]; then problems+=("apt-get was called"); fi
    if [ "$want" -eq 0 ] &&
        ! grep -q 'install -y --no-install-recommends .*libsdl2-dev' "$stubs/apt.log" 2>/dev/null; then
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

check "no sudo" none "" 1 "libsdl2-dev" "root or sudo" "$as_root" "sudo is not installed"
# Without a terminal, the script cannot tell these two apart: its words name both, and promise no password.
check "sudo wants a password, no terminal" none \
    'echo "sudo: a password is required" >&2; exit 1' 1 \
    "libsdl2-dev" "root or sudo" "$as_root" "sudo refused without asking" \
    "it wants one, or does not let this user in"
check "not in sudoers, no terminal" none \
    'echo "user is not in the sudoers file.  This incident will be reported." >&2; exit 1' 1 \
    "libsdl2-dev" "$as_root" "sudo refused without asking" "it wants one, or does not let this user in"
# At a terminal, sudo -v has asked for the password and refused: the script says only that.
check "not in sudoers, at a terminal" own \
    'echo "user is not in the sudoers file.  This incident will be reported." >&2; exit 1' 1 \
    "libsdl2-dev" "$as_root" "sudo refuses this user"
check "sudo lets the user in" none '[ "$1" != -n ] || shift; exec "$@"' 0
[ "$failures" -eq 0 ]
