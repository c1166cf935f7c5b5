// Test hooks of the time base.
#pragma once

#include <cstdint>

namespace selk::time {

// Returns the clock to its state at library load (all fields 0). Tests only.
void resetForTests();
// Sets the running time, so that the wrap at 2^32 can be reached. Tests only.
void setTimeForTests(uint32_t t);

}  // namespace selk::time
