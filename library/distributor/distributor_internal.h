// Test hook of the channel distributor.
#pragma once

namespace selk::distributor {

// Returns the distributor to its state at library load: not initialised, no devices, panning enabled.
// Tests only.
void resetForTests();

}  // namespace selk::distributor
