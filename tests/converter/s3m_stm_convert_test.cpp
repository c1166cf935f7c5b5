// S3M and STM modules through the converter: every corpus file converts with the converter's importer
// variant and reads back from its AMF file as the same module; MODCONV converts an S3M file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "amf_writer.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/s3m_stm_builders.h"

namespace {

namespace fs = std::filesystem;
using namespace selk::test;

class S3mStmConvert : public LibraryTest {};

TEST_F(S3mStmConvert, EveryCorpusFileRoundTrips) {
    SELK_REQUIRE_CORPUS();
    int converted = 0;
    for (const char* format : {"s3m", "stm"}) {
        for (const auto& p : corpusFiles("good", format)) {
            SCOPED_TRACE(p.filename().string());
            int result = 0;
            RuxModule* conv = convertModule(p.string(), &result);
            ASSERT_NE(conv, nullptr);
            ASSERT_EQ(result, 0);
            // The converter's record keeps track numbers, shares tracks and has no unused patterns.
            EXPECT_EQ(conv->patterns[0].tracks[0], nullptr);
            fs::path copy = tempDir_ / p.filename();
            fs::copy_file(p, copy);
            ASSERT_EQ(writeAMF(conv, copy.c_str()), 0);
            RuxModule* back = nullptr;
            ASSERT_EQ(RUXLOADMODULE(modconv::amfOutputName(copy.string()).c_str(), 0, &back), 0);
            EXPECT_EQ(back->type, RUX_TYPE_AMF);
            expectSameModule(*conv, *back);
            freeModule(back);
            freeModule(conv);
            ++converted;
        }
    }
    EXPECT_GT(converted, 0);
}

#ifdef SELK_MODCONV
TEST_F(S3mStmConvert, ModconvConvertsAnS3mFile) {
    S3mBuilder b;
    b.enable(2);
    b.orders = {0};
    S3mInstrument ins;
    ins.data = Bytes(64, 0x90);
    b.instruments = {ins};
    b.patterns.resize(1);
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    b.patterns[0].cell(8, {.channel = 1, .volume = 20, .command = 4, .param = 0x04});
    writeTemp("SONG.S3M", b.bytes());
    ProcessResult r = runProgram(SELK_MODCONV, {"MODCONV", "SONG.S3M"}, tempDir_.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Loading SONG.S3M . . .\nConverting to AMF . . .\nFile conversion successful\n"),
              std::string::npos)
        << r.out;
    RuxModule* m = nullptr;
    ASSERT_EQ(RUXLOADMODULE((tempDir_ / "SONG.AMF").c_str(), 0, &m), 0);
    EXPECT_EQ(m->channelCount, 2);
    EXPECT_EQ(m->patternCount, 1);
    freeModule(m);
}
#endif

}  // namespace
