// Modules converted as MODCONV converts them (the converter's variant of the importers), written as AMF
// and read back the same: the corpus files of every foreign format but MOD, and built 669, MTM and FAR
// files.
#include "support/convert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "amf_writer.h"
#include "support/669_builder.h"
#include "support/corpus.h"
#include "support/far_builder.h"
#include "support/fixtures.h"
#include "support/mtm_builder.h"

namespace selk::test {
namespace {

namespace fs = std::filesystem;

// Holds the round trip that the 669, MTM and FAR tests share. The S3M and STM test spells out the
// same steps itself and adds checks on the converted record and on the loaded module's type.
class Convert : public LibraryTest {
  protected:
    // Converts the file, writes the AMF beside a copy of it and expects the AMF to read back the same.
    void roundTrip(const fs::path& file) {
        int result = -100;
        RuxModule* conv = convertModule(file.string(), &result);
        ASSERT_NE(conv, nullptr);
        ASSERT_EQ(result, 0);
        // The prefix keeps the copy apart from its source: built files already lie in tempDir_
        // under their own names.
        fs::path copy = tempDir_ / ("copy-" + file.filename().string());
        // copy_file throws when the target exists, so a name met before in this folder is not
        // copied again.
        if (!fs::exists(copy)) fs::copy_file(file, copy);
        ASSERT_EQ(writeAMF(conv, copy.c_str()), 0);
        RuxModule* back = nullptr;
        // amfOutputName gives the name the AMF was written under: copy-SONG.669 leads to
        // copy-SONG.AMF.
        ASSERT_EQ(RUXLOADMODULE(modconv::amfOutputName(copy.string()).c_str(), 0, &back), 0);
        expectSameModule(*conv, *back);
        freeModule(back);
        freeModule(conv);
    }
};

TEST_F(Convert, CorpusS3mAndStmFilesRoundTrip) {
    SELK_REQUIRE_CORPUS();
    int converted = 0;
    for (const char* format : {"s3m", "stm"}) {
        for (const auto& p : corpusFiles("good", format)) {
            SCOPED_TRACE(p.filename().string());
            int result = 0;
            RuxModule* conv = convertModule(p.string(), &result);
            // A failed ASSERT here ends the whole test at that file; inside roundTrip it leaves
            // only the helper, and the caller's loop goes on to the next file.
            ASSERT_NE(conv, nullptr);
            ASSERT_EQ(result, 0);
            // The converter's record keeps track numbers, shares tracks and has no unused patterns.
            EXPECT_EQ(conv->patterns[0].tracks[0], nullptr);
            fs::path copy = tempDir_ / p.filename();
            fs::copy_file(p, copy);
            ASSERT_EQ(writeAMF(conv, copy.c_str()), 0);
            RuxModule* back = nullptr;
            ASSERT_EQ(RUXLOADMODULE(modconv::amfOutputName(copy.string()).c_str(), 0, &back), 0);
            // Shows that the AMF was loaded and not the copied source, which lies in the same
            // folder.
            EXPECT_EQ(back->type, RUX_TYPE_AMF);
            expectSameModule(*conv, *back);
            freeModule(back);
            freeModule(conv);
            ++converted;
        }
    }
    EXPECT_GT(converted, 0);
}

TEST_F(Convert, Corpus669MtmAndFarFilesRoundTrip) {
    SELK_REQUIRE_CORPUS();
    int converted = 0;
    for (const char* format : {"669", "mtm", "far"}) {
        for (const auto& path : corpusFiles("good", format)) {
            SCOPED_TRACE(path.filename().string());
            roundTrip(path);
            ++converted;
        }
    }
    EXPECT_GT(converted, 0);
}

TEST_F(Convert, BuiltFilesRoundTrip) {
    Builder669 a;
    a.patterns.assign(3, Builder669::emptyPattern());
    a.orders = {2, 0, 1};
    a.speeds[2] = 5;
    a.breaks[0] = 31;
    Sample669 s;
    s.length = 100;
    s.loopStart = 20;
    s.loopEnd = 52;
    s.data.assign(100, 0x70);
    a.samples = {s, s};
    for (int c = 0; c < 8; ++c) a.setCell(c % 3, c, c, Builder669::cell(10 + c, c % 2, 9, 4, 2));

    MtmBuilder b;
    MtmSample ms;
    ms.length = 64;
    ms.data.assign(64, 0x81);
    b.samples = {ms, ms};
    // One pattern made of two tracks, held as the numbers addTrack returns. A braced list is
    // evaluated left to right, so the track given 0 is added before the one given 3.
    b.patterns = {MtmSequence{b.addTrack(0, MtmBuilder::cell(20, 2, 0xA, 0x30)),
                              b.addTrack(3, MtmBuilder::cell(22, 1, 0xF, 0x7D))}};

    FarBuilder c;
    // The underscore keeps the name from hiding the namespace alias fs.
    FarSample fs_;
    fs_.length = 80;
    fs_.loopMode = 8;
    fs_.loopEnd = 80;
    fs_.data.assign(80, 0x05);
    c.samples[0] = fs_;
    c.patterns[0].setCell(0, 0, FarBuilder::cell(12, 0, 16, 0xF, 1));
    c.patterns[2].setCell(5, 3, FarBuilder::cell(14, 0, 3));
    c.orders = {2, 0xFF, 0};

    const std::pair<const char*, std::vector<unsigned char>> files[] = {
        {"SONG.669", a.bytes()}, {"SONG.MTM", b.bytes()}, {"SONG.FAR", c.bytes()}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // All three names lead to the same AMF name, copy-SONG.AMF, so each file must be written,
        // read back and compared before the next one replaces it.
        roundTrip(writeTemp(name, bytes));
    }
}

}  // namespace
}  // namespace selk::test
