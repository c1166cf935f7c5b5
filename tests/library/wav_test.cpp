// The WAV loader: 8- and 16-bit, mono and stereo reduction, malformed files and releasing.
#include <gtest/gtest.h>

#include <atomic>

#include "memory/memory_internal.h"
#include "support/fixtures.h"
#include "support/wavfile.h"

namespace selk::test {
namespace {

// The fixture turns a WavFile description into bytes, offers them to LOADWAV under a memory file
// name and hands back the result code or the converted samples. The tests compare those samples
// with hand-worked values, then check that malformed input and failed allocations return their own
// codes and leave the caller's variables alone. An instrument that was loaded belongs to the
// caller, who releases it with FREEWAV.
class Wav : public LibraryTest {
  protected:
    // Loads the bytes as a memory file; the result.
    int load(const std::vector<unsigned char>& bytes, WezInstrument** ins, uint32_t* rate) {
        // A fresh number for each call keeps the names of memory files apart, even if tests run on
        // several threads.
        static std::atomic<int> serial{0};
        std::string name = "MEMORY:test-" + std::to_string(serial++) + ".wav";
        GenStream* s = CREATEMEMORYFILEFROMBUFFER(name.c_str(), bytes.data(), uint32_t(bytes.size()));
        // The value lies outside the loader's own codes, so a failure to create the memory file
        // cannot pass for an answer from LOADWAV.
        if (!s) return -100;
        int r = LOADWAV(name.c_str(), ins, rate);
        // The file is closed before the caller looks at the instrument, so the samples must be the
        // loader's own copy and not point into the file.
        CLOSEMEMORYFILE(s);
        return r;
    }
    // Loads a file that must load; its converted samples.
    std::vector<uint8_t> samples(const WavFile& w, uint32_t expectRate) {
        WezInstrument* ins = nullptr;
        uint32_t rate = 0;
        EXPECT_EQ(load(w.bytes(), &ins, &rate), 0);
        if (!ins) return {};
        EXPECT_EQ(rate, expectRate);
        EXPECT_EQ(ins->loopStart, 0u);
        EXPECT_EQ(ins->loopEnd, 0u);
        EXPECT_EQ(ins->flags, 0);
        EXPECT_EQ(ins->handle, 0);
        EXPECT_NE(ins->sample, nullptr);
        // Copied out first, because FREEWAV releases the sample block and sets the pointer to
        // null.
        std::vector<uint8_t> out(ins->sample, ins->sample + ins->length);
        EXPECT_EQ(FREEWAV(&ins), 0);
        EXPECT_EQ(ins, nullptr);
        return out;
    }
};

// Writes each value as two bytes, low byte first, as WAV stores 16-bit samples. Negative values
// come out in two's complement: -1 gives FF FF and -0x8000 gives 00 80.
std::vector<uint8_t> pcm16(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t((v >> 8) & 0xFF));
    }
    return out;
}

// The result is always 8-bit unsigned. A 16-bit sample keeps its high byte with the top bit
// flipped, so 0x1234 gives 0x12 ^ 0x80 = 0x92. Stereo becomes the mean of both sides: 0x7FFF and 0
// reduce to 255 and 128, and 383 / 2 rounds down to 191, 0xBF. Incomplete samples at the end are
// dropped, and channel counts other than two are not mixed.
TEST_F(Wav, Conversions) {
    struct Case {
        const char* what;
        uint16_t channels, bits;
        std::vector<uint8_t> data;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"8-bit mono as it is", 1, 8, {0x00, 0x80, 0xFF, 0x12}, {0x00, 0x80, 0xFF, 0x12}},
        {"16-bit: high byte, sign flipped",
         1,
         16,
         pcm16({0x0000, 0x7FFF, -0x8000, 0x1234, -1}),
         {0x80, 0xFF, 0x00, 0x92, 0x7F}},
        {"16-bit odd last byte dropped", 1, 16, {0x00, 0x40, 0x77}, {0xC0}},
        {"8-bit stereo: mean rounded down", 2, 8, {0x01, 0x02, 0xFF, 0xFE, 0x00, 0x80}, {0x01, 0xFE, 0x40}},
        // Two frames: left and right reduced to 8 bits first, then their mean.
        {"16-bit stereo", 2, 16, pcm16({0x7FFF, 0x0000, -0x8000, 0x1000}), {0xBF, 0x48}},
        {"three channels kept interleaved", 3, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"other bit depths taken as 8-bit", 1, 12, {9, 8, 7}, {9, 8, 7}},
        {"a single byte", 1, 8, {0x33}, {0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WavFile w;
        w.channels = c.channels;
        w.bits = c.bits;
        // The rate varies with the bit depth, 11033 for 8 bits and 11041 for 16, so a fixed or
        // stale rate would be noticed.
        w.rate = 11025 + c.bits;
        w.data = c.data;
        EXPECT_EQ(samples(w, w.rate), c.expected);
    }
}

TEST_F(Wav, DataBeyondTheStatedSizeIsNotRead) {
    WavFile w;
    w.data = {1, 2, 3, 4, 5};
    // The chunk states 3 bytes while 5 follow, and the stated size decides.
    w.statedSize = 3;
    EXPECT_EQ(samples(w, 22050), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Wav, LoadsFromADiskFile) {
    WavFile w;
    w.rate = 44100;
    w.data = {7, 8, 9};
    std::string path = writeTemp("sound.wav", w.bytes());
    WezInstrument* ins = nullptr;
    uint32_t rate = 0;
    ASSERT_EQ(LOADWAV(path.c_str(), &ins, &rate), 0);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(ins->length, 3u);
    EXPECT_EQ(FREEWAV(&ins), 0);
}

TEST_F(Wav, MalformedFilesAreRefusedAndNothingIsHandedOut) {
    // Takes the file by value, so each change is made to a copy and the good file stays intact for
    // the next case.
    auto withByte = [](std::vector<unsigned char> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    WavFile good;
    good.data = {1, 2, 3, 4};
    const auto ok = good.bytes();
    auto stated = [](WavFile w, int64_t size) {
        w.statedSize = size;
        return w.bytes();
    };
    // Used for data shorter than one whole frame. A 16-bit stereo frame takes 4 bytes, so 3 bytes
    // would convert to nothing and are refused.
    auto format = [](uint16_t channels, uint16_t bits, std::vector<uint8_t> data) {
        WavFile w;
        w.channels = channels;
        w.bits = bits;
        w.data = std::move(data);
        return w.bytes();
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int result;
    };
    // The codes follow the order of the checks: 2 for fewer than the 44 header bytes, 3 for a
    // wrong tag, 4 for a data size that is zero, beyond the file or less than one frame. The
    // header layout is fixed, so a longer fmt chunk fails because the data tag is not at offset
    // 36.
    const Case cases[] = {
        {"43 bytes", std::vector<unsigned char>(ok.begin(), ok.begin() + 43), 2},
        {"one byte", {'R'}, 2},
        {"RIFF tag", withByte(ok, 3, 'X'), 3},
        {"WAVE tag", withByte(ok, 8, 'w'), 3},
        {"fmt tag", withByte(ok, 15, 0), 3},
        {"data tag", withByte(ok, 39, 'A'), 3},
        {"a longer fmt chunk", withByte(withByte(ok, 36, 'x'), 16, 18), 3},
        {"data size beyond the file", stated(good, 5), 4},
        {"data size of 4 GiB", stated(good, 0xFFFFFFFF), 4},
        {"data size 0", stated(good, 0), 4},
        {"only the header", std::vector<unsigned char>(ok.begin(), ok.begin() + 44), 4},
        {"16-bit with one byte", format(1, 16, {0x12}), 4},
        {"8-bit stereo with one byte", format(2, 8, {0x12}), 4},
        {"16-bit stereo with three bytes", format(2, 16, {1, 2, 3}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker address that is never dereferenced. Together with the rate of 777 it shows that
        // a refused file writes to neither output.
        WezInstrument* sentinel = reinterpret_cast<WezInstrument*>(0x40);
        WezInstrument* ins = sentinel;
        uint32_t rate = 777;
        EXPECT_EQ(load(c.bytes, &ins, &rate), c.result);
        EXPECT_EQ(ins, sentinel);
        EXPECT_EQ(rate, 777u);
    }
}

// A missing file gives 1 both on disk and under the memory prefix, and the instrument pointer
// stays null.
TEST_F(Wav, MissingFile) {
    WezInstrument* ins = nullptr;
    uint32_t rate = 0;
    EXPECT_EQ(LOADWAV((tempDir_ / "none.wav").c_str(), &ins, &rate), 1);
    EXPECT_EQ(LOADWAV("MEMORY:none.wav", &ins, &rate), 1);
    EXPECT_EQ(ins, nullptr);
}

TEST_F(Wav, OutOfMemoryIsReportedWithNothingHandedOut) {
    WavFile w;
    w.channels = 2;
    w.bits = 16;
    // Two frames of 16-bit stereo take the longest path, through both the reduction to 8 bits and
    // the mix to mono, so each of the loader's blocks gets its turn to fail.
    w.data = pcm16({1, 2, 3, 4});
    const auto bytes = w.bytes();
    WezInstrument* ins = nullptr;
    uint32_t rate = 0;
    long before = selk::memory::allocationCount();
    ASSERT_EQ(load(bytes, &ins, &rate), 0);
    // The number of allocations in one successful load sets the range of the loop below, which
    // fails each of them once.
    long count = selk::memory::allocationCount() - before;
    FREEWAV(&ins);
    int failures = 0;
    for (long n = 1; n <= count; ++n) {
        selk::memory::failAllocation(n);
        WezInstrument* got = nullptr;
        int r = load(bytes, &got, &rate);
        // Disarmed before the checks, so a failure that was not reached cannot hit a later
        // allocation.
        selk::memory::failAllocation(0);
        // Allocations of the file layer itself fail its open; the loader's own report no memory.
        EXPECT_TRUE(r == 5 || r == 1) << n;
        failures += r == 5;
        EXPECT_EQ(got, nullptr);
    }
    EXPECT_GE(failures, 4);  // the data, the 8-bit block, the mono block and the instrument
}

TEST_F(Wav, FreeingTwiceOrNothing) {
    WavFile w;
    w.data = {1};
    WezInstrument* ins = nullptr;
    uint32_t rate = 0;
    ASSERT_EQ(load(w.bytes(), &ins, &rate), 0);
    EXPECT_EQ(FREEWAV(&ins), 0);
    EXPECT_EQ(ins, nullptr);
    // The first call set the pointer to null, so the second finds nothing to free and answers 1. A
    // null argument gets the same answer.
    EXPECT_EQ(FREEWAV(&ins), 1);
    EXPECT_EQ(FREEWAV(nullptr), 1);
}

}  // namespace
}  // namespace selk::test
