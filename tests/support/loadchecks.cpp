#include "support/loadchecks.h"

#include <gtest/gtest.h>

#include "memory/memory_internal.h"
#include "support/fixtures.h"

namespace selk::test {

void expectEachAllocationFailureGivesNoMemory(const std::vector<unsigned char>& bytes,
                                              int32_t (*loader)(const char*, uint32_t, RuxModule**),
                                              uint32_t options) {
    RuxModule* m = nullptr;
    long before = selk::memory::allocationCount();
    ASSERT_EQ(loadFromMemory(bytes, &m, loader, options), 0);
    long count = selk::memory::allocationCount() - before;
    freeModule(m);
    for (long n = 1; n <= count; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
        RuxModule* failed = nullptr;
        selk::memory::failAllocation(n);
        int r = loadFromMemory(bytes, &failed, loader, options);
        selk::memory::failAllocation(0);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(failed, nullptr);
        freeModule(failed);
    }
}

}  // namespace selk::test
