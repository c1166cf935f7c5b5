#!/usr/bin/env bash
# Builds the test programs with ThreadSanitizer and runs the tests that drive the library from several
# threads at once: the engine's controls against a running poll, stopping and freeing modules while the
# driver's thread mixes, and the output's controls against the driver's thread.
# scripts/tsan.sh [build dir] (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
jobs=${SELK_JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELK_SANITIZE=thread -DSELK_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    ${SELK_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "$jobs" --target selk_thread_tests drivers_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$dir"/tests/selk_thread_tests --gtest_brief=1 \
    --gtest_filter='ModuleLifetime.*:MixerUnload.*:EngineTest.ControlCallsAgainstAConcurrentPoll:EngineTest.StopCallbackMayWaitForAThreadThatCallsTheLibrary'
"$dir"/tests/drivers_tests --gtest_brief=1 --gtest_filter='OutputFailure.*'
