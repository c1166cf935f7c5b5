// Real 669, MTM and FAR files from the corpus: the good ones load through the general and their own
// loader and hold what the files hold; the bad ones end in a result code.
#include <gtest/gtest.h>

#include <cstring>

#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/module_view.h"

namespace selk::test {
namespace {

using Loader = int32_t (*)(const char*, uint32_t, RuxModule**);

// Reads four bytes, lowest first, with no bounds check, so the caller must know that at + 3 lies
// inside the file. The top byte is made unsigned before its shift, because a value of 0x80 or more
// would not fit a signed 32-bit int. Bytes 10 27 00 00 (hex) give 10000.
uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}
// The two-byte counterpart: bytes 2C 01 (hex) give 0x012C, or 300.
uint16_t le16(const std::vector<unsigned char>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

// The two loaders give the same record: instruments, samples and the events of every position.
void expectSameModule(const RuxModule* a, const RuxModule* b) {
    // A failed ASSERT leaves just this helper, not the calling test. The counts are asserted
    // because the loops below take their limits from a and index b with them.
    ASSERT_EQ(a->type, b->type);
    EXPECT_STREQ(a->name, b->name);
    ASSERT_EQ(a->channelCount, b->channelCount);
    ASSERT_EQ(a->patternCount, b->patternCount);
    ASSERT_EQ(a->instrumentCount, b->instrumentCount);
    EXPECT_EQ(a->trackCount, b->trackCount);
    EXPECT_EQ(a->tempo, b->tempo);
    EXPECT_EQ(a->speed, b->speed);
    EXPECT_EQ(std::memcmp(a->channelPanning, b->channelPanning, 32), 0);
    for (unsigned i = 0; i < a->instrumentCount; ++i) {
        const RuxInstrument& x = a->instruments[i];
        const RuxInstrument& y = b->instruments[i];
        EXPECT_EQ(x.length, y.length) << i;
        EXPECT_EQ(x.loopStart, y.loopStart) << i;
        EXPECT_EQ(x.loopEnd, y.loopEnd) << i;
        // Either both records hold data or neither does, otherwise the memcmp below would be given
        // a null pointer.
        ASSERT_EQ(x.sample == nullptr, y.sample == nullptr) << i;
        if (x.sample) {
            EXPECT_EQ(std::memcmp(x.sample, y.sample, x.length), 0) << i;
        }
    }
    for (unsigned p = 0; p < a->patternCount; ++p) {
        EXPECT_EQ(a->patterns[p].rows, b->patterns[p].rows);
        for (unsigned c = 0; c < a->channelCount; ++c) {
            // The two loads own separate track blocks, so their pointers differ. The decoded
            // events are compared instead.
            EXPECT_EQ(positionEvents(a, p, c), positionEvents(b, p, c)) << p << "/" << c;
        }
    }
}

// Every sample that kept its data holds the file's bytes (made unsigned for FAR) and is never empty. A
// loop of 1..255 bytes (loopStart..loopEnd as the file gives them, inside the sample) is repeated after
// its end in place of what followed it.
void expectSample(const RuxInstrument& ins, const std::vector<unsigned char>& file, size_t at,
                  uint32_t length, bool isSigned, uint32_t loopStart = 0, uint32_t loopEnd = 0) {
    // A loader may drop a sample, but then the length has to be 0 as well, so that nothing tries
    // to play missing data.
    if (!ins.sample) {
        EXPECT_EQ(ins.length, 0u);
        return;
    }
    ASSERT_GT(ins.length, 0u);
    if (loopEnd > length) loopEnd = length;
    // An end at or before the start counts as no loop and gives 0, which also rules out unrolling.
    const uint32_t loop = loopEnd > loopStart ? loopEnd - loopStart : 0;
    const bool unrolled = loop > 0 && loop < 256;
    // Counts the leading bytes that come straight from the file. With a loop of 100..132 these are
    // the first 132; sample byte 132 is then expected to equal file byte 100 again, and byte 170
    // equals 100 + 38 % 32 = 106. Without unrolling it is the shorter of the file's length and the
    // loaded length.
    const uint32_t fromFile = unrolled ? loopEnd : std::min(length, ins.length);
    ASSERT_LE(at + fromFile, file.size());
    for (uint32_t i = 0; i < ins.length; ++i) {
        uint8_t want = i < fromFile ? file[at + i] : file[at + loopStart + (i - loopEnd) % loop];
        // Flipping the top bit turns signed data into unsigned: 0x00 becomes 0x80 and 0xFF becomes
        // 0x7F.
        if (isSigned) want ^= 0x80;
        if (ins.sample[i] != want) {
            // One report per sample is enough, since a wrong offset would make nearly each
            // following byte differ too.
            ADD_FAILURE() << "sample byte " << i << " differs";
            return;
        }
    }
}

class Corpus669MtmFar : public LibraryTest {
  protected:
    // Loads a file through both loaders and checks they agree; the general loader's record.
    RuxModule* loadBoth(const std::filesystem::path& p, Loader own) {
        // Both pointers start as null, so a failed load can be recognised. The checks are EXPECT
        // because googletest's ASSERT macros cannot be used in a function that returns a value;
        // callers therefore have to test the result for null. The direct record is released here,
        // while the general one goes through keep().
        RuxModule* general = nullptr;
        RuxModule* direct = nullptr;
        EXPECT_EQ(RUXLOADMODULE(p.c_str(), 0, &general), 0);
        EXPECT_EQ(own(p.c_str(), 0, &direct), 0);
        if (general && direct) expectSameModule(general, direct);
        freeModule(direct);
        return keep(general);
    }
};

TEST_F(Corpus669MtmFar, GoodMtmFilesLoadWithTheirContents) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "mtm");
    ASSERT_FALSE(files.empty()) << "no MTM files in the corpus";
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto f = readFile(p);
        RuxModule* m = loadBoth(p, RUXLOADMTM);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_MTM);
        // The title field is 20 bytes at offset 4 and may fill them without a terminator, so its
        // length is bounded.
        EXPECT_EQ(std::string(m->name), std::string(reinterpret_cast<const char*>(&f[4]),
                                                    strnlen(reinterpret_cast<const char*>(&f[4]), 20)));
        // Header fields: nt is the number of tracks, lp the last pattern and lo the last order,
        // both counted from 0, and ns the number of samples. The module has one pattern per order,
        // hence lo + 1 below.
        const unsigned nt = le16(f, 24), lp = f[26], lo = f[27], ns = f[30];
        EXPECT_EQ(m->channelCount, f[33]);
        EXPECT_EQ(m->trackCount, nt);
        EXPECT_EQ(m->patternCount, lo + 1);
        ASSERT_EQ(m->instrumentCount, ns);
        // Positions: the sequencing table's tracks of each order's pattern.
        const size_t orders = 66 + 37 * ns, sequence = 194 + 37 * ns + 192 * nt;
        // The offsets add up from a 66-byte header, 37 bytes per sample record, 128 order bytes
        // and 192 bytes per track. With 2 samples and 3 tracks the orders start at 140 and the
        // sequencing table at 844.
        for (unsigned i = 0; i <= lo; ++i) {
            unsigned pattern = f[orders + i];
            for (unsigned c = 0; c < m->channelCount; ++c) {
                // Each pattern takes 64 bytes here, two for each of 32 channels. Track numbers
                // count from 1; an order beyond the last pattern, number 0 and numbers above nt
                // all have to end as a null track.
                unsigned t = pattern <= lp ? le16(f, sequence + 64 * pattern + 2 * c) : 0;
                EXPECT_EQ(m->patterns[i].tracks[c], t >= 1 && t <= nt ? m->tracks[t] : nullptr)
                    << i << "/" << c;
            }
        }
        // Samples follow the comment, one after the other.
        size_t at = sequence + 64 * (lp + 1) + le16(f, 28);
        for (unsigned i = 0; i < ns; ++i) {
            const size_t rec = 66 + 37 * i;
            const uint32_t length = le32(f, rec + 22);
            EXPECT_STREQ(m->instruments[i].name,
                         std::string(reinterpret_cast<const char*>(&f[rec]),
                                     strnlen(reinterpret_cast<const char*>(&f[rec]), 22))
                             .c_str());
            // Samples of four bytes or fewer may come back without data, so nothing is demanded of
            // them here.
            if (length > 4) {
                EXPECT_NE(m->instruments[i].sample, nullptr) << i;
            }
            // A loop end below 3 is treated as no loop and passed on as 0.
            uint32_t loopEnd = le32(f, rec + 30);
            expectSample(m->instruments[i], f, at, length, false, le32(f, rec + 26),
                         loopEnd < 3 ? 0 : loopEnd);
            // Moves on by the length in the file, since the loaded length may differ after
            // unrolling.
            at += length;
        }
    }
}

TEST_F(Corpus669MtmFar, GoodFarFilesLoadWithTheirContents) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "far");
    ASSERT_FALSE(files.empty()) << "no FAR files in the corpus";
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto f = readFile(p);
        RuxModule* m = loadBoth(p, RUXLOADFAR);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_FAR);
        EXPECT_EQ(std::string(m->name), std::string(reinterpret_cast<const char*>(&f[4]),
                                                    strnlen(reinterpret_cast<const char*>(&f[4]), 31)));
        // The count reaches up to the highest channel switched on, including gaps: flags at 0, 1
        // and 5 give 6.
        int channels = 0;
        for (int c = 0; c < 16; ++c)
            if (f[50 + c]) channels = c + 1;
        EXPECT_EQ(m->channelCount, channels);
        const size_t second = 98 + le16(f, 96);
        // The second header starts with 256 order bytes, and its song length is at 257. Pattern
        // sizes follow from 259, two bytes for each of 256 patterns, so pattern data begins at 259
        // + 512 = 771.
        const unsigned length = f[second + 257];
        ASSERT_EQ(m->patternCount, length);
        size_t at = second + 771;
        unsigned stored = 0;
        // Adds up the pattern sizes to find where the samples start and notes the highest pattern
        // with data. Sizes at patterns 0 and 3 give stored = 4 and 64 tracks, because gaps keep
        // their sixteen tracks. Inside this loop p is a number and hides the file path.
        for (unsigned p = 0; p < 256; ++p) {
            unsigned n = le16(f, second + 259 + 2 * p);
            if (n) stored = p + 1;
            at += n;
        }
        EXPECT_EQ(m->trackCount, 16 * stored);
        for (unsigned i = 0; i < length; ++i) {
            EXPECT_EQ(m->patterns[i].rows, 256);
            // Every stored pattern ends with the break event after its break row in channel 0.
            unsigned o = f[second + i];
            // Order 0xFF and patterns of size 0 have no stored data, so no break event can be
            // expected there.
            if (o == 0xFF || le16(f, second + 259 + 2 * o) == 0) continue;
            std::vector<Event> e = positionEvents(m, i, 0);
            ASSERT_FALSE(e.empty());
            EXPECT_EQ(e.back()[1], code(Command::PatternBreak));
        }
        // The sample map, then each present sample's header and data.
        const size_t map = at;
        // The map is 64 bits in eight bytes.
        at += 8;
        int highest = 0;
        for (int i = 0; i < 64; ++i) {
            // Sample 10, for instance, is bit 2 of byte 1. An absent sample occupies no bytes in
            // the file, so the offset must not move for it.
            if (!(f[map + i / 8] >> (i % 8) & 1)) continue;
            highest = i;
            // Each sample header is 48 bytes, and its lengths and loop points are in bytes even
            // for 16-bit data. Loop points count only when the loop byte is set.
            const uint32_t len = le32(f, at + 32);
            const bool looped = f[at + 47] != 0;
            const uint32_t loopStart = looped ? le32(f, at + 38) : 0, loopEnd = looped ? le32(f, at + 42) : 0;
            if (f[at + 46] & 1) {
                // 16-bit data: the high byte of each sample, lengths and loops in samples.
                std::vector<unsigned char> high;
                // The low byte comes first, so the high bytes sit at odd offsets: a length of 8
                // takes bytes 1, 3, 5 and 7 and leaves four samples.
                for (uint32_t b = 1; b < len; b += 2) high.push_back(f[at + 48 + b]);
                expectSample(m->instruments[i], high, 0, len / 2, true, loopStart / 2, loopEnd / 2);
            } else {
                expectSample(m->instruments[i], f, at + 48, len, true, loopStart, loopEnd);
            }
            at += 48 + len;
        }
        // Gaps below the highest sample count as instruments: samples 0 and 5 give 6. A file
        // without samples is still expected to have one.
        EXPECT_EQ(m->instrumentCount, highest + 1);
        // Landing exactly on the end of the file confirms the sizes added up along the way.
        EXPECT_EQ(at, f.size());
    }
}

TEST_F(Corpus669MtmFar, Good669FilesLoad) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "669");
    // An empty set is skipped here, whereas the MTM and FAR tests fail on it.
    if (files.empty()) GTEST_SKIP() << "the corpus holds no good 669 files";
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto f = readFile(p);
        RuxModule* m = loadBoth(p, RUXLOAD669);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_669);
        // Byte 110 holds the sample count and byte 111 the pattern count. Each pattern has eight
        // tracks, so three patterns give 24.
        EXPECT_EQ(m->instrumentCount, f[110]);
        EXPECT_EQ(m->trackCount, 8 * f[111]);
    }
}

using Types = std::vector<std::pair<std::string, Loader>>;

TEST_F(Corpus669MtmFar, BadFilesEndInAResultCode) {
    SELK_REQUIRE_CORPUS();
    const Types formats = {{"669", RUXLOAD669}, {"mtm", RUXLOADMTM}, {"far", RUXLOADFAR}};
    for (const auto& [format, own] : formats) {
        for (const auto& p : corpusFiles("bad", format)) {
            for (Loader loader : {RUXLOADMODULE, own}) {
                for (uint32_t options : {0u, RUX_OPT_COMPACT | RUX_OPT_FSPEED}) {
                    SCOPED_TRACE(p.filename().string() + " options " + std::to_string(options));
                    // Starts as null for each run, because a loader may leave the reference alone
                    // when it fails.
                    RuxModule* m = nullptr;
                    int r = loader(p.c_str(), options, &m);
                    // Codes 0 and 1 both deliver a module, and the negative ones must not. A
                    // damaged file may still load, but then its channel count has to stay within
                    // 1..32 and no sample may have data with length 0.
                    EXPECT_TRUE(r >= -3 && r <= 1) << r;
                    EXPECT_EQ(m != nullptr, r >= 0);
                    if (m) {
                        EXPECT_GE(m->channelCount, 1);
                        EXPECT_LE(m->channelCount, 32);
                        for (unsigned i = 0; i < m->instrumentCount; ++i) {
                            if (m->instruments[i].sample) {
                                EXPECT_GT(m->instruments[i].length, 0u);
                            }
                        }
                    }
                    freeModule(m);
                }
            }
        }
    }
}

TEST_F(Corpus669MtmFar, KnownBadFiles) {
    SELK_REQUIRE_CORPUS();
    // The path is relative to the corpus directory. Code -3 stands for a rejected format and -2
    // for a file that ends too early.
    struct Case {
        const char* file;
        Loader loader;
        int result;
    };
    const Case cases[] = {
        {"bad/mtm/load_mtm_channels_bound.mtm", RUXLOADMTM, -3},  // 33 channels
        {"bad/far/load_far_truncated.far", RUXLOADFAR, -2},
        {"bad/669/load_669_truncated.669", RUXLOAD669, -2},
    };
    for (const Case& c : cases) {
        auto p = corpusDir() / c.file;
        // A file absent from this corpus is passed over and does not fail the test.
        if (!std::filesystem::exists(p)) continue;
        RuxModule* m = nullptr;
        EXPECT_EQ(c.loader(p.c_str(), 0, &m), c.result) << c.file;
        freeModule(m);
    }
}

}  // namespace
}  // namespace selk::test
