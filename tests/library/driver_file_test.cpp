// Driver files: a tiny x86-64 driver built here is loaded, relocated, run and unloaded; malformed files
// are refused with 4 before anything is mapped or called.
#include "registry/driver_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memory/memory_internal.h"
#include "registry/registry_internal.h"
#include "selk.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}
uint32_t get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Where the parts of the built driver file lie.
constexpr size_t kPe = 0x40;
constexpr size_t kOptionalSize = 96;
constexpr size_t kSections = kPe + 24 + kOptionalSize;  // 0xA0: .text, .data, .reloc
constexpr size_t kText = 0x120, kData = 0x130, kReloc = 0x134, kEnd = 0x148;
constexpr uint32_t kImageBase = 0x400000;
constexpr uint32_t kTextVa = 0x1000, kDataVa = 0x2000, kRelocVa = 0x3000;

size_t sectionHeader(int i) {
    return kSections + 40 * size_t(i);
}

void section(Bytes& b, int i, const char* name, uint32_t va, uint32_t size, uint32_t offset) {
    size_t at = sectionHeader(i);
    for (int k = 0; k < 8 && name[k]; ++k) b[at + k] = uint8_t(name[k]);
    put32(b, at + 8, size);
    put32(b, at + 12, va);
    put32(b, at + 16, size);
    put32(b, at + 20, offset);
}

// A driver whose entry answers open (command 1) with a 32-bit value it reads through an absolute
// address (so it only works once relocated) and close with 0.
Bytes driverFile(uint32_t openResult = 0x00070000) {
    Bytes b(kEnd, 0);
    b[0] = 'Q', b[1] = 'Z';
    put16(b, 12, 0x1111);
    put16(b, 20, 0x2222);
    put16(b, 28, 0x24);  // the image header offset stands at 0x20
    put16(b, 30, 2);     // loadable
    put32(b, 0x20, kPe);
    b[kPe] = 'P', b[kPe + 1] = 'E';
    put16(b, kPe + 4, 0x8664);
    put16(b, kPe + 6, 3);
    put16(b, kPe + 20, kOptionalSize);
    put16(b, kPe + 24, 0x10B);
    put32(b, kPe + 52, kImageBase);
    section(b, 0, ".text", kTextVa, 16, kText);
    section(b, 1, ".data", kDataVa, 4, kData);
    section(b, 2, ".reloc", kRelocVa, 20, kReloc);
    const unsigned char code[16] = {0x83, 0xFF, 0x01,              // cmp edi, 1
                                    0x75, 0x08,                    // jne close
                                    0x8B, 0x04, 0x25, 0, 0, 0, 0,  // mov eax, [abs32]
                                    0xC3,                          // ret
                                    0x31, 0xC0,                    // close: xor eax, eax
                                    0xC3};                         // ret
    std::copy(code, code + 16, b.begin() + kText);
    put32(b, kText + 8, kImageBase + kDataVa);
    put32(b, kData, openResult);
    // One block for the text page: the absolute address at offset 8 and a padding entry; then the end.
    put32(b, kReloc, kTextVa);
    put32(b, kReloc + 4, 12);
    put16(b, kReloc + 8, 0x3000 | 8);
    put16(b, kReloc + 10, 0);
    return b;
}

class DriverFile : public selk::test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        selk::registry::resetForTests();
        ASSERT_EQ(NIVINIT(), NIV_OK);
    }
    void TearDown() override {
        selk::registry::resetForTests();
        LibraryTest::TearDown();
    }
    int32_t load(const Bytes& b, uint32_t* handle) {
        auto path = writeTemp("driver.drv", b);
        return NIVLoadDriver(path.c_str(), handle);
    }
};

TEST_F(DriverFile, LoadsRelocatesRunsAndUnloads) {
    uint32_t h = 0;
    ASSERT_EQ(load(driverFile(), &h), NIV_OK);
    EXPECT_EQ(h, 1u);
    // The entry answered id 7 (read through its relocated address): a second copy is refused.
    uint32_t h2 = 0;
    EXPECT_EQ(load(driverFile(), &h2), NIV_IDINUSE);
    EXPECT_EQ(NIVUNLOADDRIVER(1), NIV_OK);  // the entry's close answers 0
    EXPECT_EQ(load(driverFile(), &h2), NIV_OK);
    EXPECT_EQ(h2, 2u);
    EXPECT_EQ(NIVUNLOADDRIVER(2), NIV_OK);
    // An error in the entry's low word.
    EXPECT_EQ(load(driverFile(0x00070003), &h), NIV_DRIVERERROR);
    // The header of the same file.
    uint16_t out[3] = {};
    auto path = writeTemp("driver.drv", driverFile());
    ASSERT_EQ(NIVReadDriverHeader(path.c_str(), out), NIV_OK);
    EXPECT_EQ(out[0], 0x1111);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0x2222);
}

TEST_F(DriverFile, LoadsFromMemoryFiles) {
    Bytes b = driverFile();
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:driver", b.data(), uint32_t(b.size()));
    ASSERT_NE(s, nullptr);
    uint32_t h = 0;
    EXPECT_EQ(NIVLoadDriver("MEMORY:driver", &h), NIV_OK);
    CLOSEMEMORYFILE(s);
    EXPECT_EQ(NIVUNLOADDRIVER(h), NIV_OK);
}

TEST_F(DriverFile, CallerErrors) {
    uint32_t h = 0;
    EXPECT_EQ(NIVLoadDriver((tempDir_ / "missing.drv").c_str(), &h), NIV_CANNOTOPEN);
    EXPECT_EQ(NIVLoadDriver(nullptr, &h), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVLoadDriver("x", nullptr), NIV_NULLARGUMENT);
    selk::memory::failAllocation(1);
    EXPECT_EQ(load(driverFile(), &h), NIV_NOMEMORY);
    selk::memory::failAllocation(0);
    // A failed load left nothing behind: the id is free.
    EXPECT_EQ(load(driverFile(), &h), NIV_OK);
    EXPECT_EQ(NIVUNLOADDRIVER(h), NIV_OK);
}

// The relocation arithmetic, checked on an image that is not run.
TEST(DriverImage, RelocationsMoveAddressesIntoTheLoadedSections) {
    Bytes b = driverFile();
    // A second entry whose address lies in no section stays relative to the image base, and a 64-bit
    // entry (type 10) is passed over.
    put32(b, kReloc + 4, 16);
    put16(b, kReloc + 10, 0x3000 | 0);
    put16(b, kReloc + 12, 0xA000 | 0xFF0);
    put16(b, kReloc + 14, 0);
    put32(b, kText + 0, kImageBase + 0x9000);
    selk::registry::DriverImagePlan plan;
    ASSERT_EQ(selk::registry::planDriverImage(b.data(), b.size(), plan), NIV_OK);
    EXPECT_EQ(plan.imageBase, kImageBase);
    EXPECT_EQ(plan.imageSize, 20u);
    ASSERT_EQ(plan.loaded.size(), 2u);
    EXPECT_EQ(plan.loaded[1].imageOffset, 16u);
    std::vector<uint8_t> image(plan.imageSize);
    std::copy(b.begin() + kText, b.begin() + kText + 20, image.begin());
    ASSERT_EQ(selk::registry::relocateDriverImage(b.data(), plan, image.data(), 0x10000000), NIV_OK);
    EXPECT_EQ(get32(&image[8]), 0x10000000u + 16);  // .data is loaded right behind .text
    EXPECT_EQ(get32(&image[0]), 0x9000u);
}

// Malformed files: every one is refused with 4, and none is run.
TEST_F(DriverFile, MalformedFilesAreRefused) {
    struct Row {
        const char* name;
        std::function<void(Bytes&)> spoil;
    } rows[] = {
        {"not QZ", [](Bytes& b) { b[1] = 'X'; }},
        {"not loadable", [](Bytes& b) { put16(b, 30, 0); }},
        {"link below 4", [](Bytes& b) { put16(b, 28, 3); }},
        {"link past the end", [](Bytes& b) { put16(b, 28, 0xFFFF); }},
        {"image header past the end", [](Bytes& b) { put32(b, 0x20, 0xFFFFFFF0); }},
        {"image header cut by the end", [](Bytes& b) { put32(b, 0x20, uint32_t(b.size()) - 40); }},
        {"no PE signature", [](Bytes& b) { b[kPe + 2] = 1; }},
        {"another machine", [](Bytes& b) { put16(b, kPe + 4, 0x14C); }},
        {"optional header shorter than read", [](Bytes& b) { put16(b, kPe + 20, 8); }},
        {"section table past the end", [](Bytes& b) { put16(b, kPe + 20, 0xFFFF); }},
        {"too many sections", [](Bytes& b) { put16(b, kPe + 6, 0xFFFF); }},
        {"no .reloc section", [](Bytes& b) { b[sectionHeader(2) + 1] = 'X'; }},
        {".reloc first: nothing to run",
         [](Bytes& b) {
             section(b, 0, ".reloc", kRelocVa, 20, kReloc);
             section(b, 2, ".text", kTextVa, 16, kText);
         }},
        {"raw data past the end", [](Bytes& b) { put32(b, sectionHeader(0) + 20, 0xFFFFFF00); }},
        {"raw size past the end", [](Bytes& b) { put32(b, sectionHeader(1) + 16, 0xFFFFFFFF); }},
        {"raw sizes that would wrap",
         [](Bytes& b) {
             put32(b, sectionHeader(0) + 16, 0x80000000);
             put32(b, sectionHeader(1) + 16, 0x80000010);
         }},
        {"relocations past the end", [](Bytes& b) { put32(b, sectionHeader(2) + 16, 0x1000); }},
        {"relocation outside the image", [](Bytes& b) { put16(b, kReloc + 8, 0x3000 | 0xFFF); }},
        {"relocation across the image's end", [](Bytes& b) { put16(b, kReloc + 8, 0x3000 | 17); }},
        {"relocation below the image", [](Bytes& b) { put32(b, kReloc, 0); }},
        {"block in no section", [](Bytes& b) { put32(b, kReloc, 0x9000); }},
        {"block shorter than its header", [](Bytes& b) { put32(b, kReloc + 4, 4); }},
        {"block longer than the section", [](Bytes& b) { put32(b, kReloc + 4, 0x7FFFFFF0); }},
        {"block of odd size", [](Bytes& b) { put32(b, kReloc + 4, 11); }},
    };
    for (const auto& row : rows) {
        Bytes b = driverFile();
        row.spoil(b);
        uint32_t h = 1234;
        EXPECT_EQ(load(b, &h), NIV_BADFILE) << row.name;
        EXPECT_EQ(h, 1234u) << row.name;
    }
    // The good file cut at every length: the relocations end the file, so every cut lacks something.
    Bytes good = driverFile();
    for (size_t n = 0; n < good.size(); ++n) {
        uint32_t h = 0;
        ASSERT_EQ(load(Bytes(good.begin(), good.begin() + long(n)), &h), NIV_BADFILE) << n << " bytes";
    }
    // Nothing was opened along the way.
    uint32_t h = 0;
    EXPECT_EQ(load(good, &h), NIV_OK);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(NIVUNLOADDRIVER(h), NIV_OK);
}

}  // namespace
