// The general file layer and memory files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_internal.h"
#include "files/resources.h"
#include "files/streams.h"
#include "support/fixtures.h"

namespace {

using selk::test::LibraryTest;

class Files : public LibraryTest {};

TEST_F(Files, BadHandlesFail) {
    char b[4];
    // Handles outside the table are refused: -1 lies below the first slot and 20 is one past the
    // last of twenty. Handle 3 is within range but nothing is open there, and that must fail in
    // the same way for each call.
    EXPECT_EQ(READFILE(-1, b, 4), -1);
    EXPECT_EQ(READFILE(20, b, 4), -1);
    EXPECT_EQ(SEEKFILE(3, 0, 0), -1);
    EXPECT_EQ(TELLFILE(3), -1);
    EXPECT_EQ(CLOSEFILE(3), -1);
    EXPECT_EQ(FLUSHFILE(3), -1);
    EXPECT_EQ(ENDOFFILE(3), -1);
    EXPECT_EQ(WRITEFILE(3, b, 1), -1);
}

TEST_F(Files, TwentySlotsAndLowestFreeIndex) {
    auto path = writeTemp("f.bin", {1, 2, 3});
    std::vector<GenFileHandle> open;
    // A handle is the index of its slot. The table starts empty, so open number i must return i;
    // the checks on slot 7 further down rely on this.
    for (int i = 0; i < 20; ++i) {
        GenFileHandle h = OPENFILE(path.c_str(), GENFILE_READ);
        ASSERT_EQ(h, i);
        open.push_back(h);
    }
    EXPECT_EQ(OPENFILE(path.c_str(), GENFILE_READ), -1);
    EXPECT_EQ(CLOSEFILE(7), 0);
    // The slot is already empty after the first close, so closing it again is an error. The
    // reopened file then lands in slot 7 again, which is still listed in the vector, so the final
    // loop closes it too.
    EXPECT_EQ(CLOSEFILE(7), -1);
    EXPECT_EQ(OPENFILE(path.c_str(), GENFILE_READ), 7);
    for (GenFileHandle h : open) CLOSEFILE(h);
}

TEST_F(Files, ReadResultsAndEndOfFile) {
    std::vector<unsigned char> bytes(100);
    for (int i = 0; i < 100; ++i) bytes[i] = uint8_t(i);
    auto path = writeTemp("r.bin", bytes);
    GenFileHandle h = OPENFILE(path.c_str(), GENFILE_READ);
    ASSERT_GE(h, 0);
    unsigned char buf[100];
    EXPECT_EQ(READFILE(h, buf, 0), 0);
    EXPECT_EQ(READFILE(h, buf, 60), 0);
    EXPECT_EQ(ENDOFFILE(h), 0);
    EXPECT_EQ(buf[59], 59);
    // A complete read gives 0, a short one gives the bytes delivered plus one. Of 100 bytes 60 are
    // gone, so a request for 100 delivers 40 and returns 41, with the file's last byte, 99, at
    // index 39.
    EXPECT_EQ(READFILE(h, buf, 100), 41);
    EXPECT_EQ(buf[39], 99);
    EXPECT_EQ(ENDOFFILE(h), 1);
    EXPECT_EQ(SEEKFILE(h, 0, 2), 0);
    EXPECT_EQ(TELLFILE(h), 100);
    EXPECT_EQ(SEEKFILE(h, 10, 0), 0);
    EXPECT_EQ(ENDOFFILE(h), 0);
    EXPECT_EQ(TELLFILE(h), 10);  // the look-ahead seeks back
    EXPECT_EQ(READFILE(h, buf, 1), 0);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(CLOSEFILE(h), 0);
    EXPECT_EQ(OPENFILE((tempDir_ / "missing").c_str(), GENFILE_READ), -1);
}

TEST_F(Files, WriteThroughModes) {
    auto path = (tempDir_ / "w.bin").string();
    GenFileHandle h = OPENFILE(path.c_str(), GENFILE_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(WRITEFILE(h, "abc", 3), 0);
    EXPECT_EQ(FLUSHFILE(h), 0);
    CLOSEFILE(h);
    // Append must keep what the first open wrote: "abc" followed by "de" makes five bytes.
    h = OPENFILE(path.c_str(), GENFILE_APPEND | GENFILE_WRITE);
    EXPECT_EQ(WRITEFILE(h, "de", 2), 0);
    CLOSEFILE(h);
    h = OPENFILE(path.c_str(), GENFILE_READ);
    char buf[8] = {};
    // Eight bytes are asked for and five exist, hence 5 + 1 = 6. The zeroed buffer supplies the
    // terminator for the string comparison.
    EXPECT_EQ(READFILE(h, buf, 8), 6);
    EXPECT_STREQ(buf, "abcde");
    CLOSEFILE(h);
}

TEST_F(Files, MemoryFilesByName) {
    const char data[] = "module bytes";
    // sizeof counts the terminating zero, so the file is 13 bytes long, which is the position
    // expected after seeking to the end.
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:song", data, sizeof data);
    ASSERT_NE(s, nullptr);
    // The prefix is found in any case; the name itself is exact.
    GenFileHandle a = OPENFILE("MEMORY:song", GENFILE_READ);
    GenFileHandle b = OPENFILE("MEMORY:song", GENFILE_READ);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Both names fail on spelling, not on the prefix: lower case "memory:" is accepted further
    // down, but a lookup must match the name as it was given at creation.
    EXPECT_EQ(OPENFILE("MEMORY:SONG", GENFILE_READ), -1);
    EXPECT_EQ(OPENFILE("memory:song", GENFILE_READ), -1);
    char x[7] = {}, y[3] = {};
    EXPECT_EQ(READFILE(a, x, 6), 0);
    EXPECT_EQ(READFILE(b, y, 2), 0);  // each reader keeps its own position
    EXPECT_STREQ(x, "module");
    EXPECT_STREQ(y, "mo");
    EXPECT_EQ(SEEKFILE(a, 0, 2), 0);
    EXPECT_EQ(TELLFILE(a), int32_t(sizeof data));
    CLOSEFILE(a);
    CLOSEFILE(b);

    GenStream* lower = CREATEMEMORYFILEFROMBUFFER("memory:lower", data, 3);
    ASSERT_NE(lower, nullptr);
    GenFileHandle c = OPENFILE("memory:lower", GENFILE_READ);
    EXPECT_GE(c, 0);
    CLOSEFILE(c);

    // A name without the prefix and a length of zero are both refused with null. Closing a null
    // stream gives 1, unlike the 0 of a real close.
    EXPECT_EQ(CREATEMEMORYFILEFROMBUFFER("song", data, 3), nullptr);
    EXPECT_EQ(CREATEMEMORYFILEFROMBUFFER("MEMORY:empty", data, 0), nullptr);
    EXPECT_EQ(CLOSEMEMORYFILE(nullptr), 1);
    EXPECT_EQ(CLOSEMEMORYFILE(s), 0);
    EXPECT_EQ(CLOSEMEMORYFILE(lower), 0);
    EXPECT_EQ(OPENFILE("MEMORY:song", GENFILE_READ), -1);  // gone with its last stream
    // Zero also shows that the two refused creations left no entry behind.
    EXPECT_EQ(selk::streams::memoryFileCount(), 0u);
}

TEST_F(Files, MemoryFileFromResources) {
    // Built into this test program by selk_embed_resources (type 300, id 1).
    GenStream* s = CREATEMEMORYFILEFROMRESOURCE("MEMORY:res", 0, 300, 1);
    ASSERT_NE(s, nullptr);
    GenFileHandle h = OPENFILE("MEMORY:res", GENFILE_READ);
    char buf[9] = {};
    EXPECT_EQ(READFILE(h, buf, 8), 0);
    EXPECT_STREQ(buf, "resource");
    CLOSEFILE(h);
    CLOSEMEMORYFILE(s);
    // Type 300 exists but holds no id 2, and the next call lacks the prefix. Both give null.
    EXPECT_EQ(CREATEMEMORYFILEFROMRESOURCE("MEMORY:res", 0, 300, 2), nullptr);
    EXPECT_EQ(CREATEMEMORYFILEFROMRESOURCE("res", 0, 300, 1), nullptr);

    static const unsigned char bytes[] = {7, 8, 9};
    // One entry of type 5, id 6 and three bytes. It is static, like its table, because the
    // registry is given addresses that must stay valid until number 42 is cleared below.
    static const SelkResourceEntry entry{5, 6, 3, bytes};
    static const SelkResourceTable table{1, &entry};
    selk::resources::registerTable(42, &table);
    s = CREATEMEMORYFILEFROMRESOURCE("MEMORY:r2", 42, 5, 6);
    ASSERT_NE(s, nullptr);
    CLOSEMEMORYFILE(s);
    selk::resources::registerTable(42, nullptr);
}

TEST_F(Files, ReinitialisingClosesTheOldTable) {
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:kept", "ab", 2);
    GenFileHandle h = OPENFILE("MEMORY:kept", GENFILE_READ);
    ASSERT_EQ(h, 0);
    // The new table has three slots and none in use, so the old handle 0 now names an empty slot.
    // The memory file itself survives because s still holds it, and it opens as 0, 1 and 2 before
    // the table is full.
    ASSERT_EQ(INITGENERALFILESYS(3), 0);
    char b[2];
    EXPECT_EQ(READFILE(h, b, 1), -1);  // the old stream is out of reach (and closed)
    EXPECT_EQ(OPENFILE("MEMORY:kept", GENFILE_READ), 0);
    EXPECT_EQ(OPENFILE("MEMORY:kept", GENFILE_READ), 1);
    EXPECT_EQ(OPENFILE("MEMORY:kept", GENFILE_READ), 2);
    EXPECT_EQ(OPENFILE("MEMORY:kept", GENFILE_READ), -1);
    for (int i = 0; i < 3; ++i) CLOSEFILE(i);
    CLOSEMEMORYFILE(s);
}

}  // namespace
