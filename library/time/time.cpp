// The library time: advanced by a fixed step from the sound driver's periodic thread, read by the engine
// and the mixer, and frozen for the length of one engine poll by nested locks.
#include "time/time.h"

#include <atomic>

#include "registry/registry.h"
#include "time/time_internal.h"

namespace {

// Each field is read and written whole; other threads read the time while the driver advances it.
// lockCount belongs to the polling thread (read, add, write), as the engine's poll is the only locker.
struct SelkTimeState {
    std::atomic<int32_t> timeStep{0};
    std::atomic<uint32_t> currentTime{0};
    std::atomic<int32_t> lockCount{0};
    std::atomic<uint32_t> lockedTime{0};
};

SelkTimeState state;

}  // namespace

namespace selk::time {

void resetForTests() {
    state.timeStep = 0;
    state.currentTime = 0;
    state.lockCount = 0;
    state.lockedTime = 0;
}

void setTimeForTests(uint32_t t) {
    state.currentTime = t;
}

}  // namespace selk::time

extern "C" {

int32_t INITSELKTIME(int32_t step) {
    state.timeStep = step;
    state.currentTime = 0;
    state.lockCount = 0;
    // Drivers opened through the registry reach the clock by these names; only the last result is told.
    NIVREGISTERFUNCTION("GetSELKTime", reinterpret_cast<NivFunction>(GETSELKTIME));
    NIVREGISTERFUNCTION("LockSELKTime", reinterpret_cast<NivFunction>(LOCKSELKTIME));
    return NIVREGISTERFUNCTION("UnlockSELKTime", reinterpret_cast<NivFunction>(UNLOCKSELKTIME));
}

uint32_t GETSELKTIME(void) {
    return state.lockCount.load() > 0 ? state.lockedTime.load() : state.currentTime.load();
}

uint32_t INTERRUPTSELKTIME(void) {
    // Unsigned addition wraps modulo 2^32; a negative step is added in two's complement.
    uint32_t step = uint32_t(state.timeStep.load());
    return state.currentTime.fetch_add(step) + step;
}

int32_t LOCKSELKTIME(void) {
    int32_t n = state.lockCount.load();
    if (n == 0) state.lockedTime = state.currentTime.load();
    state.lockCount = n + 1;
    return n + 1;
}

int32_t UNLOCKSELKTIME(void) {
    int32_t n = state.lockCount.load();
    if (n > 0) state.lockCount = --n;
    return n;
}

}  // extern "C"
