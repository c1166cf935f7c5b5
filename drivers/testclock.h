// A clock the tests advance by hand, for the silent driver only. It is no part of the module's exported
// interface: the shared library hides it, and only a static build of the driver objects reaches it.
#pragma once

#include <cstdint>

namespace drivers::testclock {

// With manual on, a silent output started afterwards runs no periods on its own thread: time stands
// still until advance() is called. Affects only driver 12.
void setManual(bool on);
bool manual();

// Runs the periods of `ms` milliseconds (library time, engine poll, mixer poll) on the calling thread.
// Returns the periods run; 0 when no manual output is running.
uint32_t advance(uint32_t ms);

// One period on the calling thread; false when no manual output is running. (driver.cpp)
bool runManualPeriod(uint32_t* periodMs);

}  // namespace drivers::testclock
