// Library-internal byte helpers and the allocation-failure hook used by the tests.
#pragma once

#include <cstdint>

int32_t STRCOMPARE(const char* a, const char* b);
uint32_t STRSIZE(const char* s);

namespace selk::memory {

// Makes the nth allocation from now on (1 = the next one) fail, and every one after it while `sticky`;
// 0 switches failures off. Only the tests call this: it lets every "out of memory" path be reached.
void failAllocation(long nth, bool sticky = false);
// Makes every allocation larger than `bytes` fail (0 switches this off): shows how much a caller asks for.
void failAllocationsAbove(uint64_t bytes);
// Allocations made through MEMALLOC, MEMCALLOC and MEMREALLOC since the program started.
long allocationCount();

}  // namespace selk::memory
