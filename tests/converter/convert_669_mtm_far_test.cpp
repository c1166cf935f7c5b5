// 669, MTM and FAR modules converted as MODCONV converts them, written as AMF and read back the same:
// the corpus files and built ones of each format.
#include <gtest/gtest.h>

#include <filesystem>

#include "amf_writer.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/module669.h"
#include "support/modulefar.h"
#include "support/modulemtm.h"

namespace selk::test {
namespace {

namespace fs = std::filesystem;

// Each test sends its files through one helper: convert to a module in memory, write that as AMF
// under tempDir_, load the AMF through the library's loader and compare the two modules. One test
// takes its files from the corpus, the other builds them first.
class Convert669MtmFar : public LibraryTest {
  protected:
    // Converts the file, writes the AMF beside a copy of it and expects the AMF to read back the same.
    void roundTrip(const fs::path& file) {
        // Starts at a value other than success, so a conversion that leaves it unset fails the
        // check for 0 below.
        int result = -100;
        RuxModule* conv = convertModule(file.string(), &result);
        ASSERT_NE(conv, nullptr);
        ASSERT_EQ(result, 0);
        fs::path copy = tempDir_ / ("copy-" + file.filename().string());
        if (!fs::exists(copy)) fs::copy_file(file, copy);
        ASSERT_EQ(writeAMF(conv, copy.c_str()), 0);
        RuxModule* back = nullptr;
        ASSERT_EQ(RUXLOADMODULE(modconv::amfOutputName(copy.string()).c_str(), 0, &back), 0);
        expectSameModule(*conv, *back);
        freeModule(back);
        freeModule(conv);
    }
};

TEST_F(Convert669MtmFar, CorpusFilesRoundTrip) {
    SELK_REQUIRE_CORPUS();
    int converted = 0;
    for (const char* format : {"669", "mtm", "far"}) {
        for (const auto& path : corpusFiles("good", format)) {
            SCOPED_TRACE(path.filename().string());
            roundTrip(path);
            ++converted;
        }
    }
    // Without this, a corpus folder holding none of the three formats would pass with nothing
    // converted.
    EXPECT_GT(converted, 0);
}

TEST_F(Convert669MtmFar, BuiltFilesRoundTrip) {
    Module669 a;
    a.patterns.assign(3, Module669::emptyPattern());
    a.orders = {2, 0, 1};
    a.speeds[2] = 5;
    a.breaks[0] = 31;
    Module669::Sample s;
    s.length = 100;
    s.loopStart = 20;
    s.loopEnd = 52;
    s.data.assign(100, 0x70);
    a.samples = {s, s};
    // Spreads eight notes over the three patterns, a row and a channel further each time: c = 5
    // lands in pattern 2, row 5, channel 5, with 15 and 1 as the cell's first two values.
    for (int c = 0; c < 8; ++c) a.setCell(c % 3, c, c, Module669::cell(10 + c, c % 2, 9, 4, 2));

    ModuleMTM b;
    ModuleMTM::Sample ms;
    ms.length = 64;
    ms.data.assign(64, 0x81);
    b.samples = {ms, ms};
    b.patterns = {ModuleMTM::Sequence{b.addTrack(0, ModuleMTM::cell(20, 2, 0xA, 0x30)),
                                      b.addTrack(3, ModuleMTM::cell(22, 1, 0xF, 0x7D))}};

    ModuleFAR c;
    ModuleFAR::Sample fs_;
    fs_.length = 80;
    fs_.loopMode = 8;
    fs_.loopEnd = 80;
    fs_.data.assign(80, 0x05);
    c.samples[0] = fs_;
    c.patterns[0].setCell(0, 0, ModuleFAR::cell(12, 0, 16, 0xF, 1));
    c.patterns[2].setCell(5, 3, ModuleFAR::cell(14, 0, 3));
    // Pattern 2 comes before pattern 0, so the order list differs from the storage order; pattern
    // 1 gets no cell and is not named.
    c.orders = {2, 0xFF, 0};

    const std::pair<const char*, std::vector<unsigned char>> files[] = {
        {"SONG.669", a.bytes()}, {"SONG.MTM", b.bytes()}, {"SONG.FAR", c.bytes()}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        roundTrip(writeTemp(name, bytes));
    }
}

}  // namespace
}  // namespace selk::test
