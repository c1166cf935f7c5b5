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

// Detects and imports the bytes as the converter does (its variant of the importers: compact, no
// track-number fix-up) into `m`, which the caller releases with RUXFREEMODULE; the import's result.
int importAsConverter(const std::vector<unsigned char>& bytes, RuxModule& m,
                      uint32_t flags = RUX_OPT_COMPACT);

}  // namespace selk::test
