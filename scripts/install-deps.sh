#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, and what the player needs to
# open its window in a Wayland session (Qt's Wayland platform). git lists the files the format check reads;
# the tests hold a running program with strace, compare outputs' ACLs and extended attributes with getfacl
# and getfattr (acl, attr), fill a small ext4 image (e2fsprogs), and build their locales with localedef
# from the charmaps in locales.
# Packages already present are not asked for again, so repeated runs are quick. Installing needs root
# or sudo: without either, or when sudo refuses this user, the script names the missing packages and the
# command to run as root, and exits with status 1.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    clang clang-format libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libasound2-dev
    qt6-base-dev libgl-dev qt6-wayland
    strace locales acl attr e2fsprogs
)
# Without recommends: on a fresh Debian 12 they add over a hundred packages the build does not use.
INSTALL=(apt-get install -y --no-install-recommends)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# Why this user cannot install: the packages, and what to run as root instead.
cannot_install() {
    echo "install-deps.sh: missing Debian packages: ${missing[*]}" >&2
    echo "Installing them needs root or sudo; $1. As root, run:" >&2
    echo "  apt-get update && ${INSTALL[*]} ${missing[*]}" >&2
    exit 1
}

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || cannot_install "sudo is not installed here"
    # Asked first, so that a user whom sudo refuses hears what to do instead of sudo's own line. A password
    # is asked for only where there is a terminal, which sudo reads it from whatever the standard input
    # is. Without one, sudo's refusal does not tell a user who needs a password from one it does not let
    # in at all (it asks for the password before it looks the user up), so both are named.
    if ! sudo -n true 2>/dev/null; then
        if (: </dev/tty) 2>/dev/null; then
            sudo -v || cannot_install "sudo refuses this user"
        else
            cannot_install "sudo refused without asking for a password (there is no terminal to type one on): it wants one, or does not let this user in"
        fi
    fi
    SUDO=(sudo)
fi
"${SUDO[@]}" apt-get update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive "${INSTALL[@]}" "${missing[@]}"
