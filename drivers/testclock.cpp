// The manual clock of the silent driver, for tests that must not wait for song time on the wall clock.
#include "testclock.h"

#include <mutex>

#include "manual_clock.h"

namespace drivers::testclock {
namespace {
std::mutex g_advance;  // one advancing caller at a time: the periods stand for one polling thread
}  // namespace

void setManual(bool on) {
    setManualClock(on);
}

uint32_t advance(uint32_t ms) {
    std::lock_guard<std::mutex> g(g_advance);
    uint32_t periods = 0;
    uint32_t done = 0;
    while (done < ms) {
        uint32_t periodMs = 0;
        if (!runManualPeriod(&periodMs) || periodMs == 0) break;
        done += periodMs;
        ++periods;
    }
    return periods;
}

}  // namespace drivers::testclock
