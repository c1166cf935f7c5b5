// The AMF writer: the file's bytes field by field, numbering of shared samples and tracks, long
// samples, the output name, and writes that fail.
#include "amf_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loaders/track.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using selk::test::freeModule;

// Builds one stored track from raw three-byte events. The count covers the events plus one end
// marker, which is the three 0xFF bytes left over from the fill. {4, 0x83, 20} becomes 2, 0, 0, 4,
// 0x83, 20, 0xFF, 0xFF, 0xFF. The event list must be a multiple of three bytes long.
std::vector<uint8_t> block(std::vector<uint8_t> events) {
    std::vector<uint8_t> b(3 + events.size() + 3, 0xFF);
    uint16_t n = uint16_t(events.size() / 3 + 1);
    b[0] = uint8_t(n);
    b[1] = uint8_t(n >> 8);
    b[2] = 0;
    std::copy(events.begin(), events.end(), b.begin() + 3);
    return b;
}

// A converter record made by hand: four channels, two positions, five logical tracks of which 1 and 5
// are empty and 2 and 4 share one track, four instruments of which two share one sample block and one
// holds more data than an AMF file can describe.
struct HandModule {
    // These vectors own what the record m points into, so a copied HandModule would still refer to
    // the original's data, and resizing a vector may leave m with a stale pointer.
    std::vector<uint8_t> trackA = block({0, 60, 64, 8, 0x80, 1});
    std::vector<uint8_t> trackB = block({4, 0x83, 20});
    std::vector<uint8_t> shortSample = std::vector<uint8_t>(100 + 16);
    std::vector<uint8_t> longSample = std::vector<uint8_t>(70000 + 16);
    std::vector<RuxTrack*> table;
    std::vector<RuxPattern> positions = std::vector<RuxPattern>(2);
    std::vector<RuxInstrument> instruments = std::vector<RuxInstrument>(4);
    RuxModule m{};

    // Fills the data first, then hangs it on the record; whatever is not set here stays zero from
    // m{}.
    HandModule() {
        for (size_t i = 0; i < shortSample.size(); ++i) shortSample[i] = uint8_t(i * 3);
        // Adding i / 256 keeps neighbouring 256-byte stretches different: i * 7 alone repeats
        // every 256 bytes, while here byte 0 is 0 and byte 256 is 1. Data written from the wrong
        // offset therefore shows in a comparison.
        for (size_t i = 0; i < longSample.size(); ++i) longSample[i] = uint8_t(i * 7 + i / 256);
        auto* a = reinterpret_cast<RuxTrack*>(trackA.data());
        auto* b = reinterpret_cast<RuxTrack*>(trackB.data());
        // Indexed by logical track number, so slot 0 is not a track and slots 1 to 5 are the five
        // tracks. Slots 2 and 4 hold the same pointer, which is what makes them shared.
        table = {nullptr, nullptr, a, b, a, nullptr, nullptr, nullptr, nullptr};
        positions[0].rows = 64;
        // Logical track numbers per channel, not table pointers. The second position uses 4 and 2,
        // two numbers for the same data, and 0 for a channel without a track.
        uint16_t p0[4] = {1, 2, 3, 5};
        uint16_t p1[4] = {4, 2, 1, 0};
        std::copy(p0, p0 + 4, positions[0].trackNo);
        positions[1].rows = 32;
        std::copy(p1, p1 + 4, positions[1].trackNo);
        // The lengths passed here leave out the 16 spare bytes at the end of each sample vector.
        // strncpy fills the rest of a field with zeros and ends the text because these names are
        // shorter than their fields.
        auto ins = [](RuxInstrument& i, uint8_t type, const char* name, uint8_t* sample, uint32_t length,
                      uint32_t loopStart, uint32_t loopEnd) {
            i.type = type;
            std::strncpy(i.name, name, sizeof i.name);
            std::strncpy(i.fileName, "FILE.SMP", sizeof i.fileName);
            i.sample = sample;
            i.length = length;
            i.rate = 8363;
            i.volume = 48;
            i.loopStart = loopStart;
            i.loopEnd = loopEnd;
        };
        ins(instruments[0], 1, "First", shortSample.data(), 100, 10, 90);
        ins(instruments[1], 1, "Same block", shortSample.data(), 100, 0, 0);
        ins(instruments[2], 0, "Nothing", nullptr, 0, 0, 0);
        ins(instruments[3], 1, "Long", longSample.data(), 70000, 60000, 70000);
        m.type = RUX_TYPE_MOD;
        std::strncpy(m.name, "Hand made", sizeof m.name);
        m.channelCount = 4;
        int8_t pans[4] = {-63, 63, 100, -20};
        std::copy(pans, pans + 4, m.channelPanning);
        m.instrumentCount = 4;
        m.instruments = instruments.data();
        m.patternCount = 2;
        m.patterns = positions.data();
        m.trackCount = 5;
        m.tracks = table.data();
        m.tempo = 130;
        m.speed = 5;
    }
};

// A file that cannot be opened gives an empty vector, so a caller has to check the size before it
// indexes.
std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned le16(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8;
}
// The high half is widened before the shift: the bytes 0x70, 0x11, 0x01, 0x00 give 0x1170 and
// 0x0001, together 70000.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return le16(b, at) | uint32_t(le16(b, at + 2)) << 16;
}

class AmfWriter : public selk::test::LibraryTest {
  protected:
    // Makes a placeholder input whose text is not a module at all: the tests hand writeAMF a ready
    // record, and the path serves to derive the output name. The text lets a test see whether the
    // input was overwritten. The temporary stream closes at the end of its statement, so the text
    // is on file before the path is returned.
    std::string input(const std::string& name) {
        std::string p = (tempDir_ / name).string();
        std::ofstream(p) << "module";
        return p;
    }
    // Directory order is unspecified, so compare the number of names or sort them first.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(tempDir_)) names.push_back(e.path().filename().string());
        return names;
    }
};

// Walks the file front to back with fixed offsets: 75 bytes of header, 2 positions of 10 bytes, 4
// instruments of 65, and 5 map entries of 2 put the first stored track at 365. The tracks take 3,
// 12 and 9 bytes, so the samples begin at 389.
TEST_F(AmfWriter, FieldByField) {
    HandModule h;
    std::string in = input("SONG.MOD");
    ASSERT_EQ(writeAMF(&h.m, in.c_str()), 0);
    std::vector<uint8_t> f = readAll(tempDir_ / "SONG.AMF");
    ASSERT_GE(f.size(), 75u);
    EXPECT_EQ(0, std::memcmp(f.data(), "AMF\x0E", 4));
    EXPECT_EQ(0, std::memcmp(f.data() + 4, "Hand made\0", 10));
    EXPECT_EQ(f[36], 4);  // instruments
    EXPECT_EQ(f[37], 2);  // positions
    EXPECT_EQ(le16(f, 38), 5u);
    EXPECT_EQ(f[40], 4);  // channels
    // Pannings are signed bytes: -63 is stored as 193, hence the cast before comparing.
    EXPECT_EQ(int8_t(f[41]), -63);
    EXPECT_EQ(int8_t(f[43]), 100);
    EXPECT_EQ(int8_t(f[44]), -20);
    // The pannings start at 41, so the last of the 32 is at 72; it is zero because the record sets
    // just the first four.
    EXPECT_EQ(f[72], 0);  // all 32 pannings, also for 4 channels
    EXPECT_EQ(f[73], 130);
    EXPECT_EQ(f[74], 5);
    // Positions from 75: rows, then the logical track of each of the 4 channels.
    const unsigned positions[2][5] = {{64, 1, 2, 3, 5}, {32, 4, 2, 1, 0}};
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 5; ++k) EXPECT_EQ(le16(f, 75 + 10 * p + 2 * k), positions[p][k]) << p << ' ' << k;
    // Instruments from 95, 65 bytes each: both users of the first block carry number 1.
    const size_t ins = 95;
    EXPECT_EQ(f[ins], 1);
    EXPECT_EQ(0, std::memcmp(f.data() + ins + 1, "First", 6));
    EXPECT_EQ(0, std::memcmp(f.data() + ins + 33, "FILE.SMP", 9));
    // Numbers go to distinct blocks in order of first use, not to instruments: the one without
    // data gets 0 and takes no number, so the long sample is 2 although it is the fourth
    // instrument.
    const uint32_t numbers[4] = {1, 1, 0, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(le32(f, ins + 65 * i + 46), numbers[i]) << i;
    EXPECT_EQ(le32(f, ins + 50), 100u);
    EXPECT_EQ(le16(f, ins + 54), 8363u);
    EXPECT_EQ(f[ins + 56], 48);
    EXPECT_EQ(le32(f, ins + 57), 10u);
    EXPECT_EQ(le32(f, ins + 61), 90u);
    // The long sample is cut to 65535 bytes, its loop with it.
    EXPECT_EQ(le32(f, ins + 65 * 3 + 50), 65535u);
    EXPECT_EQ(le32(f, ins + 65 * 3 + 57), 60000u);
    EXPECT_EQ(le32(f, ins + 65 * 3 + 61), 65535u);
    // Track map: the empty value is met first and becomes stored track 1; tracks 2 and 4 share one.
    const size_t map = ins + 4 * 65;
    const unsigned stored[5] = {1, 2, 3, 2, 1};
    for (int t = 0; t < 5; ++t) EXPECT_EQ(le16(f, map + 2 * t), stored[t]) << t;
    size_t at = map + 10;
    // An empty track is stored as a bare block head, a count of zero and a zero byte, with no end
    // marker.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + at, f.begin() + at + 3), std::vector<uint8_t>(3, 0));
    at += 3;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + at, f.begin() + at + h.trackA.size()), h.trackA);
    at += h.trackA.size();
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + at, f.begin() + at + h.trackB.size()), h.trackB);
    at += h.trackB.size();
    // Sample data: the shared block once, then 65535 bytes of the long one, and nothing more.
    ASSERT_EQ(f.size(), at + 100 + 65535);
    EXPECT_EQ(0, std::memcmp(f.data() + at, h.shortSample.data(), 100));
    EXPECT_EQ(0, std::memcmp(f.data() + at + 100, h.longSample.data(), 65535));
}

// Checks that sharing survives the trip as well as the values: instruments with one sample number
// must come back with one pointer, and so must logical tracks 4 and 2 in the second position.
TEST_F(AmfWriter, ReadsBackAsTheSameModule) {
    HandModule h;
    std::string in = input("song.s3m");
    ASSERT_EQ(writeAMF(&h.m, in.c_str()), 0);
    RuxModule* back = nullptr;
    ASSERT_EQ(RUXLOADMODULE((tempDir_ / "song.AMF").c_str(), 0, &back), 0);
    selk::test::expectSameModule(h.m, *back);
    EXPECT_EQ(back->instruments[0].sample, back->instruments[1].sample);
    EXPECT_EQ(back->patterns[1].tracks[0], back->patterns[1].tracks[1]);
    freeModule(back);
}

// The length and the loop end are capped at 65535, and a loop that starts beyond the cut is
// dropped to 0, 0, as with 66000 to 70000. Merely keeping the low 16 bits would fail here: 65536
// and 131072 would become 0, and 70000 would become 4464.
TEST_F(AmfWriter, LongSamplesStayInsideTheirData) {
    // Lengths at, just above and at multiples of 65536, looping beyond the cut or not.
    struct Case {
        uint32_t length, loopStart, loopEnd;
        uint32_t wantLength, wantLoopStart, wantLoopEnd;
    } cases[] = {
        {65535, 0, 65535, 65535, 0, 65535},     {65536, 0, 0, 65535, 0, 0},
        {70000, 100, 69000, 65535, 100, 65535}, {70000, 66000, 70000, 65535, 0, 0},
        {131072, 0, 131072, 65535, 0, 65535},   {131070, 200, 1000, 65535, 200, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        HandModule h;
        // Growing the vector may move its data, so the instrument's pointer has to be set again
        // afterwards.
        h.longSample.resize(c.length + 16, 0x55);
        h.instruments[3].sample = h.longSample.data();
        h.instruments[3].length = c.length;
        h.instruments[3].loopStart = c.loopStart;
        h.instruments[3].loopEnd = c.loopEnd;
        std::string in = input("long.mod");
        ASSERT_EQ(writeAMF(&h.m, in.c_str()), 0);
        RuxModule* back = nullptr;
        ASSERT_EQ(RUXLOADMODULE((tempDir_ / "long.AMF").c_str(), 0, &back), 0);
        const RuxInstrument& i = back->instruments[3];
        EXPECT_EQ(i.length, c.wantLength);
        EXPECT_EQ(i.loopStart, c.wantLoopStart);
        EXPECT_EQ(i.loopEnd, c.wantLoopEnd);
        ASSERT_NE(i.sample, nullptr);
        EXPECT_EQ(0, std::memcmp(i.sample, h.longSample.data(), c.wantLength));
        selk::test::expectSameModule(h.m, *back);
        freeModule(back);
    }
}

// The extension is what follows the last dot of the file name itself: a dot in a folder name does
// not count, and two.dots.669 loses just its last part. The new extension is upper case whatever
// the old one was.
TEST(AmfOutputName, ExtensionReplacedOrAdded) {
    const std::pair<const char*, const char*> cases[] = {
        {"SONG.MOD", "SONG.AMF"},         {"song.mod", "song.AMF"},         {"song", "song.AMF"},
        {"dir.x/song", "dir.x/song.AMF"}, {"a/b/tune.s3m", "a/b/tune.AMF"}, {"two.dots.669", "two.dots.AMF"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(modconv::amfOutputName(in), out) << in;
}

// The extension is compared without regard to case: song.amf would give song.AMF, a different name
// on a case-sensitive file system, and is refused all the same.
TEST_F(AmfWriter, NeverReplacesItsInput) {
    for (const char* name : {"SONG.AMF", "song.amf", "Song.Amf"}) {
        HandModule h;
        std::string in = input(name);
        EXPECT_TRUE(modconv::outputWouldReplaceInput(in));
        EXPECT_EQ(writeAMF(&h.m, in.c_str()), -1) << name;
        std::ifstream check(in);
        std::string text;
        check >> text;
        EXPECT_EQ(text, "module") << name;
        fs::remove(in);
    }
    // An output name that already is a second name of the input's file.
    std::string in = input("linked.mod");
    // Here the two paths differ but lead to one file, so comparing names would not catch it.
    fs::create_hard_link(in, tempDir_ / "linked.AMF");
    EXPECT_TRUE(modconv::outputWouldReplaceInput(in));
    EXPECT_FALSE(modconv::outputWouldReplaceInput(input("plain.mod")));
}

// Failing to create the output is reported by the return value alone, unlike a failed write, which
// also prints a message.
TEST_F(AmfWriter, UncreatableFileIsAQuietFailure) {
    HandModule h;
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeAMF(&h.m, (tempDir_ / "no such folder" / "SONG.MOD").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(leftovers().size(), 0u);
}

TEST_F(AmfWriter, ReplacesAnOlderOutputOnlyWhenComplete) {
    HandModule h;
    std::string in = input("SONG.MOD");
    std::ofstream(tempDir_ / "SONG.AMF") << "older";
    ASSERT_EQ(writeAMF(&h.m, in.c_str()), 0);
    EXPECT_EQ(readAll(tempDir_ / "SONG.AMF").size(),
              95u + 4 * 65 + 10 + 3 + h.trackA.size() + h.trackB.size() + 100 + 65535);
}

// Makes every write of this process beyond `bytes` in a file fail, as a full disk does.
class FileSizeLimit {
  public:
    // Going over the limit raises SIGXFSZ, which ends the process by default; once it is ignored,
    // the write fails with an error instead. It must be ignored before the limit drops. Only the
    // soft limit changes, so the destructor can raise it again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        // The limit goes back first, so no write can meet the old signal action while the low
        // limit still holds.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_);
    }

  private:
    rlimit saved_{};
    void (*old_)(int) = nullptr;
};

TEST_F(AmfWriter, AFailedWriteAnywhereLeavesNoFileAndKeepsTheOldOne) {
    HandModule h;
    // A smaller sample keeps the file at 10489 bytes and the number of limits tried low. Shrinking
    // a vector does not move its data, so the instrument's pointer stays valid.
    h.longSample.resize(10000 + 16);
    h.instruments[3].length = 10000;
    h.instruments[3].loopEnd = 0;
    h.instruments[3].loopStart = 0;
    std::string in = input("SONG.MOD");
    // One complete write gives the full size, from which the limits are taken; the result is then
    // replaced by a known text that each failed write must leave in place.
    ASSERT_EQ(writeAMF(&h.m, in.c_str()), 0);
    const size_t size = fs::file_size(tempDir_ / "SONG.AMF");
    std::ofstream(tempDir_ / "SONG.AMF", std::ios::trunc) << "older";
    // Failures in the header, the positions, the instruments, the tracks, each sample and at the
    // buffer's edges.
    std::vector<rlim_t> limits = {0, 3, 60, 100, 300, 400, 420, 500, 4095, 4096, 8192, size - 1};
    // The limits stay below the full size, since a limit equal to it would let the write succeed.
    for (rlim_t at = 0; at < size; at += 257) limits.push_back(at);
    for (rlim_t limit : limits) {
        SCOPED_TRACE(limit);
        testing::internal::CaptureStdout();
        int r;
        {
            // The limit holds for the whole process, so it lives just for this one call.
            FileSizeLimit full(limit);
            r = writeAMF(&h.m, in.c_str());
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out, "\nError writing to file " + (tempDir_ / "SONG.AMF").string() + "\n");
        std::ifstream old(tempDir_ / "SONG.AMF");
        std::string text;
        old >> text;
        EXPECT_EQ(text, "older");
        EXPECT_EQ(leftovers().size(), 2u);  // the input and the old output, no partial file
    }
}

// Every write to /dev/full fails with a full-device error. The stream is buffered, so an error may
// first appear at the flush; fflush therefore stands before && and runs even when the writer has
// already failed.
TEST(AmfWriterStream, FullDeviceIsAFailure) {
    HandModule h;
    std::FILE* f = std::fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "/dev/full is not available";
    std::setvbuf(f, nullptr, _IOFBF, 4096);
    bool ok = modconv::writeAMFStream(f, h.m);
    ok = std::fflush(f) == 0 && ok;
    std::fclose(f);
    EXPECT_FALSE(ok);
}

TEST_F(AmfWriter, EveryCorpusModRoundTrips) {
    SELK_REQUIRE_CORPUS();
    auto files = selk::test::corpusFiles("good", "mod");
    ASSERT_FALSE(files.empty());
    int converted = 0;
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        int result = 0;
        RuxModule* conv = selk::test::convertModule(p.string(), &result);
        if (!conv) {
            // Only the untagged 15-instrument form is not detected, so the converter refuses it.
            RuxModule* m = nullptr;
            // The MOD loader called directly does accept such a file, which shows that the refusal
            // comes from detection and not from damaged data.
            ASSERT_EQ(RUXLOADMOD(p.c_str(), 0, &m), 0);
            freeModule(m);
            EXPECT_EQ(result, RUX_LOAD_FORMAT);
            continue;
        }
        ASSERT_EQ(result, 0);
        fs::path copy = tempDir_ / p.filename();
        // The output is put beside its input, so working on a copy keeps the corpus folder
        // unchanged.
        fs::copy_file(p, copy);
        ASSERT_EQ(writeAMF(conv, copy.c_str()), 0);
        RuxModule* back = nullptr;
        ASSERT_EQ(RUXLOADMODULE(modconv::amfOutputName(copy.string()).c_str(), 0, &back), 0);
        selk::test::expectSameModule(*conv, *back);
        freeModule(back);
        freeModule(conv);
        ++converted;
    }
    // Without this the test would pass even if every file had taken the refused branch.
    EXPECT_GT(converted, 0);
}

}  // namespace
