// Memory services (result-code allocation on the process heap) and the raw byte and string helpers.
#include "memory/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "memory/memory_internal.h"

namespace {

// Wraps the process heap in calls that return a result code and pass the block through a pointer,
// beside plain byte and string loops. Each allocating call first asks injectedFailure, which
// numbers the request and may refuse it before the heap is touched. The namespaced functions arm
// those refusals through shared atomics.
std::atomic<uint32_t> heapChecks{0};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};  // allocation number that fails first, 0 = none
std::atomic<bool> failSticky{false};
std::atomic<uint64_t> sizeLimit{0};

bool injectedFailure(uint64_t size) {
    // Counted before either test, so refused requests use up a number too.
    long n = ++allocations;
    uint64_t limit = sizeLimit.load();
    if (limit != 0 && size > limit) return true;
    long at = failAt.load();
    if (at == 0) return false;
    return failSticky ? n >= at : n == at;
}

}  // namespace

namespace selk::memory {

void failAllocation(long nth, bool sticky) {
    failSticky = sticky;
    // Turns a relative count into an absolute one: after 10 requests, nth 1 stores 11, the number
    // the next request gets.
    failAt = nth == 0 ? 0 : allocations.load() + nth;
}

void failAllocationsAbove(uint64_t bytes) {
    sizeLimit = bytes;
}

long allocationCount() {
    return allocations.load();
}

}  // namespace selk::memory

extern "C" {

int32_t MEMALLOC(uint32_t size, void** out) {
    if (injectedFailure(size)) return MEM_NOMEMORY;
    // A zero-byte request still gets a distinct block, so empty tables are never mistaken for a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) return MEM_NOMEMORY;
    *out = p;
    return MEM_OK;
}

int32_t MEMCALLOC(uint32_t count, uint32_t size, void** out) {
    // Widened before multiplying: 65536 * 65536 would wrap to 0 in 32 bits.
    uint64_t total = uint64_t(count) * size;
    if (injectedFailure(total)) return MEM_NOMEMORY;
    void* p = std::calloc(total == 0 ? 1 : total, 1);
    if (!p) return MEM_NOMEMORY;
    *out = p;
    return MEM_OK;
}

int32_t MEMREALLOC(uint32_t size, void** inout) {
    if (injectedFailure(size)) return MEM_NOMEMORY;
    void* p = std::realloc(*inout, size == 0 ? 1 : size);
    // The old block stays valid and *inout still points to it, so the caller must still free it.
    if (!p) return MEM_NOMEMORY;
    if (p != *inout) *inout = p;
    return MEM_OK;
}

int32_t MEMFREE(void* p) {
    if (!p) return MEM_NOTHING;
    std::free(p);
    return MEM_OK;
}

uint32_t HEAPCHECK(void) {
    return ++heapChecks;
}

void STRCOPY(char* dst, const char* src) {
    while ((*dst++ = *src++) != 0) {
    }
}

void STRNCOPY(char* dst, const char* src, uint32_t n) {
    // Stops after the terminator without padding; if src has n or more characters, dst gets no
    // terminator.
    for (uint32_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) break;
    }
}

void MEMCOPY(void* dst, const void* src, uint32_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}

int32_t MEMCOMPARE(const void* a, const void* b, uint32_t n) {
    // Bytes compare as signed, so 0x80 (-128) sorts below 0x7F (127).
    auto* x = static_cast<const signed char*>(a);
    auto* y = static_cast<const signed char*>(b);
    for (uint32_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

void MEMSETVALUE(void* dst, uint8_t value, uint32_t n) {
    if (n) std::memset(dst, value, n);
}

void VEQCONVERTSAMPLE(uint8_t* sample, uint32_t n) {
    if (!sample) return;
    // Flipping the top bit converts between signed and unsigned samples; a second call restores
    // them.
    for (uint32_t i = 0; i < n; ++i) sample[i] ^= 0x80;
}

uint16_t GETSELECTOR(uint32_t) {
    return 0;
}

}  // extern "C"

int32_t STRCOMPARE(const char* a, const char* b) {
    auto* x = reinterpret_cast<const unsigned char*>(a);
    auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        if (*y == 0) return *x == 0 ? 0 : 1;
        if (*x == 0) return -1;
        if (*x != *y) return uint8_t(*x - *y);
    }
}

uint32_t STRSIZE(const char* s) {
    // The size includes the terminator: "abc" gives 4. The scan reads at most 65535 bytes.
    for (uint32_t i = 0; i < 65535; ++i) {
        if (s[i] == 0) return i + 1;
    }
    return 65535;
}
