#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test: a normal build, the same tests built with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, the multi-threaded tests built with
# ThreadSanitizer, and a short run of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELK_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The tests that drive the library from several threads, under ThreadSanitizer.
scripts/tsan.sh build-tsan

scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELK_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
