#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests that drive the library from several threads at once:
# those that carry the ctest label "thread" (the list is SELK_THREAD_TESTS in tests/CMakeLists.txt).
# scripts/tsan.sh [build dir] (default build-tsan); SELK_JOBS sets the build's and the tests' jobs, and
# SELK_CMAKE_ARGS adds CMake options.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
jobs=${SELK_JOBS:-$(nproc)}
# -O1 with line tables: the reports still name lines, at half the compile time of -O2 -g.
# shellcheck disable=SC2086  # SELK_CMAKE_ARGS holds several words
SELK_JOBS=$jobs scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELK_SANITIZE=thread -DSELK_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" ${SELK_CMAKE_ARGS:-}
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$dir" -L thread --no-tests=error --output-on-failure -j "$jobs"
