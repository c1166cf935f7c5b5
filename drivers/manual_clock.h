// The driver's seam for a clock run by hand. A silent output (driver 12) started while the manual clock is
// on runs no periods on its polling thread: each runManualPeriod call runs one on the caller's thread,
// which stands for the polling thread meanwhile. Nothing in the module turns it on; the tests' clock
// (testclock.h), linked only into the module's static copy, does. Internal: not exported.
#pragma once

#include <cstdint>

namespace drivers {

// Takes effect for outputs started afterwards.
void setManualClock(bool on);

// One period of a manually clocked output; false (nothing run) when none is running. *periodMs is set
// to the period's length.
bool runManualPeriod(uint32_t* periodMs);

}  // namespace drivers
