// Checks shared by the importer tests.
#pragma once

#include <cstdint>
#include <vector>

#include "selk.h"

namespace selk::test {

// Loads the bytes once to count the allocations a load makes, then again with each of them failing in
// turn: every such load must report -1 and hand out no module (leaks show under LeakSanitizer).
void expectEachAllocationFailureGivesNoMemory(const std::vector<unsigned char>& bytes,
                                              int32_t (*loader)(const char*, uint32_t, RuxModule**),
                                              uint32_t options = 0);

}  // namespace selk::test
