// Memory services and byte helpers.
#include "memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/memory_internal.h"

namespace {

// Leaving the scope calls failAllocation(0), also when an ASSERT returns from the test early, so a
// pending countdown can't make an allocation fail in a later test.
struct FailureOff {
    ~FailureOff() { selk::memory::failAllocation(0); }
};

TEST(Memory, AllocFreeAndNull) {
    void* p = nullptr;
    ASSERT_EQ(MEMALLOC(16, &p), MEM_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MEMFREE(p), MEM_OK);
    EXPECT_EQ(MEMFREE(nullptr), MEM_NOTHING);

    // A zero-byte block is still a distinct, freeable block.
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(MEMALLOC(0, &a), MEM_OK);
    // Both blocks are live at the same time, so their addresses can be compared. Had the first
    // been freed before this call, the allocator could hand out the same address again.
    ASSERT_EQ(MEMALLOC(0, &b), MEM_OK);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    MEMFREE(a);
    MEMFREE(b);

    void* z = nullptr;
    ASSERT_EQ(MEMCALLOC(10, 3, &z), MEM_OK);
    std::vector<unsigned char> zeros(30, 0);
    EXPECT_EQ(std::memcmp(z, zeros.data(), 30), 0);
    MEMFREE(z);
}

TEST(Memory, FailuresLeaveTheCallersPointerAndBlockAlone) {
    FailureOff off;
    // This address is never dereferenced. It is non-null so that a failed call which writes null
    // to the caller's pointer shows up as well.
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* p = sentinel;
    selk::memory::failAllocation(1);
    EXPECT_EQ(MEMALLOC(8, &p), MEM_NOMEMORY);
    EXPECT_EQ(p, sentinel);
    // Armed again because one arming causes one failure. The second MEMREALLOC below relies on
    // this and succeeds without a reset.
    selk::memory::failAllocation(1);
    EXPECT_EQ(MEMCALLOC(2, 8, &p), MEM_NOMEMORY);
    EXPECT_EQ(p, sentinel);

    void* block = nullptr;
    ASSERT_EQ(MEMALLOC(4, &block), MEM_OK);
    // Four bytes take in the terminator, so the block can still be read as a string after each
    // reallocation.
    std::memcpy(block, "abc", 4);
    void* before = block;
    selk::memory::failAllocation(1);
    EXPECT_EQ(MEMREALLOC(1 << 20, &block), MEM_NOMEMORY);
    EXPECT_EQ(block, before);
    EXPECT_STREQ(static_cast<char*>(block), "abc");
    ASSERT_EQ(MEMREALLOC(1 << 20, &block), MEM_OK);
    EXPECT_STREQ(static_cast<char*>(block), "abc");
    MEMFREE(block);

    // The nth allocation fails, the ones before it do not.
    selk::memory::failAllocation(3);
    void* x[3] = {};
    EXPECT_EQ(MEMALLOC(1, &x[0]), MEM_OK);
    EXPECT_EQ(MEMALLOC(1, &x[1]), MEM_OK);
    EXPECT_EQ(MEMALLOC(1, &x[2]), MEM_NOMEMORY);
    MEMFREE(x[0]);
    MEMFREE(x[1]);
}

TEST(Memory, HeapCheckCounts) {
    // The counter belongs to the process and may have moved already, so the first reading serves
    // as the base.
    uint32_t first = HEAPCHECK();
    EXPECT_EQ(HEAPCHECK(), first + 1);
    EXPECT_EQ(HEAPCHECK(), first + 2);
}

TEST(ByteHelpers, StrCompare) {
    struct Case {
        const char *a, *b;
        // Running out first gives -1 and a greater byte gives 1, but a lower differing byte gives
        // 255: "abc" against "abd" is 255, while "ab" against "abc" is -1.
        int32_t result;
    } cases[] = {{"abc", "ab", 1},    {"ab", "abc", -1}, {"abd", "abc", 1},
                 {"abc", "abd", 255}, {"", "", 0},       {"same", "same", 0}};
    for (auto& c : cases) EXPECT_EQ(STRCOMPARE(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(ByteHelpers, StrSizeCapsAt65535) {
    EXPECT_EQ(STRSIZE(""), 1u);
    EXPECT_EQ(STRSIZE("abc"), 4u);
    // No zero byte occurs in the 70000, so the scan has to stop at its cap. The buffer is longer
    // than the cap, which keeps the scan inside it.
    std::vector<char> unterminated(70000, 'x');
    EXPECT_EQ(STRSIZE(unterminated.data()), 65535u);
    // 65533 characters and the terminator make 65534, one below the cap, so this size is a real
    // count.
    std::string justBelow(65533, 'y');
    EXPECT_EQ(STRSIZE(justBelow.c_str()), 65534u);
}

TEST(ByteHelpers, Copies) {
    char dst[40];
    std::memset(dst, '#', sizeof dst);
    STRNCOPY(dst, "abcdefghijklmnopqrstuvwxyz1234", 22);
    // The limit of 22 ends the copy at 'v' before any terminator is written. The string is
    // therefore built with an explicit length, and dst[22] keeps its filler.
    EXPECT_EQ(std::string(dst, 22), "abcdefghijklmnopqrstuv");
    EXPECT_EQ(dst[22], '#');
    STRNCOPY(dst, "hi", 10);
    EXPECT_STREQ(dst, "hi");
    EXPECT_EQ(dst[3], 'd');  // stops after the terminator, never pads

    STRCOPY(dst, "copied");
    EXPECT_STREQ(dst, "copied");

    // The sixth byte of out is a guard: a copy of five must leave the 9 in place.
    unsigned char src[5] = {1, 2, 3, 4, 5}, out[6] = {0, 0, 0, 0, 0, 9};
    MEMCOPY(out, src, 5);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 9}));

    MEMSETVALUE(out, 0x80, 3);
    EXPECT_EQ(out[2], 0x80);
    EXPECT_EQ(out[3], 4);
}

TEST(ByteHelpers, MemCompareTakesSignedBytes) {
    unsigned char a[3] = {1, 2, 3}, b[3] = {1, 2, 4};
    EXPECT_EQ(MEMCOMPARE(a, b, 3), -1);
    EXPECT_EQ(MEMCOMPARE(b, a, 3), 1);
    EXPECT_EQ(MEMCOMPARE(a, b, 2), 0);
    EXPECT_EQ(MEMCOMPARE(a, b, 0), 0);
    // As signed bytes 0x80 is -128 and sorts below 1; an unsigned comparison would give the
    // opposite sign.
    unsigned char hi = 0x80, lo = 0x01;
    EXPECT_EQ(MEMCOMPARE(&hi, &lo, 1), -1);
}

TEST(ByteHelpers, ConvertSampleFlipsTheSign) {
    unsigned char s[4] = {0x00, 0x7F, 0x80, 0xFF};
    VEQCONVERTSAMPLE(s, 4);
    EXPECT_EQ(std::vector<unsigned char>(s, s + 4), (std::vector<unsigned char>{0x80, 0xFF, 0x00, 0x7F}));
    // Neither call may touch anything: a null block is skipped despite its count of 4, and a count
    // of 0 leaves s[0] at the 0x80 of the first conversion.
    VEQCONVERTSAMPLE(nullptr, 4);
    VEQCONVERTSAMPLE(s, 0);
    EXPECT_EQ(s[0], 0x80);
    EXPECT_EQ(GETSELECTOR(7), 0);
}

}  // namespace
