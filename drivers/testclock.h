// A clock the tests advance by hand, for the silent driver only. It is built only into the module's
// static copy (DRIVERS_static), which the player's tests link; the shipped module has none of it.
#pragma once

#include <cstdint>

namespace drivers::testclock {

// With manual on, a silent output started afterwards runs no periods on its own thread: time stands
// still until advance() is called. Affects only driver 12.
void setManual(bool on);

// Runs the periods of `ms` milliseconds (library time, engine poll, mixer poll) on the calling thread.
// Returns the periods run; 0 when no manual output is running.
uint32_t advance(uint32_t ms);

}  // namespace drivers::testclock
