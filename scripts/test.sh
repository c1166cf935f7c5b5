#!/usr/bin/env bash
# Installs what the build needs, checks the formatting, builds, and runs every test: a normal build, the same tests built with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, the multi-threaded tests built
# with ThreadSanitizer, and a short run of the fuzz targets.
# Each stage starts with a "==== [n/8]" line, so a long log shows where it stopped.
# The module corpus is ../shared/corpus or $SELK_CORPUS (taken from where this was called); with CI
# set, a missing or empty corpus fails the tests that need it instead of skipping them.
set -euo pipefail
if [ -n "${SELK_CORPUS:-}" ]; then
    SELK_CORPUS=$(realpath -m -- "$SELK_CORPUS")
    export SELK_CORPUS
fi
cd "$(dirname "$0")/.."
jobs=$(nproc)
stage() { echo; echo "==== [$1/8] $2"; }
# Said before each test run, so the skipped tests a user's log shows have their reason beside them.
root_note() {
    [ "$(id -u)" -eq 0 ] ||
        echo "run as root to include the tests of other users' files, of a hidden /proc and of a full file system (OutputPlaces): as a user they are skipped"
}

stage 1 "install the build's Debian packages"
scripts/install-deps.sh

stage 2 "format check (clang-format)"
scripts/check-format.sh

stage 3 "build (normal build, build/)"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

stage 4 "tests (normal build)"
# The corpus check first, on its own, so its verdict (the folder used, or why there is none) is in the log.
build/tests/selk_tests --gtest_filter='Corpus.Present' | grep -E 'corpus|SKIPPED|FAILED' || true
root_note
ctest --test-dir build --output-on-failure -j "$jobs"

stage 5 "sanitizer build (ASan, UBSan, LSan; build-asan/)"
# -O1 with line tables: half the compile time of -O2 -g, and the sanitizers' reports still name lines.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELK_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"

stage 6 "tests (sanitizer build)"
root_note
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage 7 "thread-sanitizer build and tests (build-tsan/)"
# The tests that drive the library from several threads.
scripts/tsan.sh build-tsan

stage 8 "fuzz smoke (libFuzzer targets, build-fuzz/)"
scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELK_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"

echo
echo "==== all stages passed"
