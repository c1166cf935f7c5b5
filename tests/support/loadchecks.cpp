#include "support/loadchecks.h"

#include <gtest/gtest.h>

#include "files/files_internal.h"
#include "loaders/load.h"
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

int importAsConverter(const std::vector<unsigned char>& bytes, RuxModule& m, uint32_t flags) {
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:converter-input", bytes.data(), uint32_t(bytes.size()));
    if (!s) return -100;
    GenFileHandle h = OPENFILE("MEMORY:converter-input", GENFILE_READ);
    int r = -100;
    if (h >= 0 && ruxDetectFormat(h, &m) != RUX_TYPE_NONE) {
        loaders::ImportOptions o;
        o.flags = flags;
        o.converter = true;
        r = loaders::ruxImport(h, &m, o);
    }
    if (h >= 0) CLOSEFILE(h);
    CLOSEMEMORYFILE(s);
    return r;
}

}  // namespace selk::test
