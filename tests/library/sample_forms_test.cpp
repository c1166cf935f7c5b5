// Real files in forms the importers once misread: S3M 16-bit, stereo and 4-bit delta samples, FAR 16-bit
// samples, and version-10 AMF files with 59-byte instruments. Each loads into the usual record (unsigned
// 8-bit mono data), plays through the engine, and converts into an AMF file that reads back the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amf_writer.h"
#include "support/amf_builder.h"
#include "support/convert.h"
#include "support/engine_rig.h"
#include "support/far_builder.h"
#include "support/fixtures.h"
#include "support/recording_device.h"
#include "support/s3m_builder.h"
#include "time/time_internal.h"

namespace selk::test {
namespace {

constexpr uint8_t kLoop = 1, kStereo = 2, k16Bit = 4;

// A 16-bit sample value of channel `ch` at frame i: every byte differs from its neighbours.
uint16_t wide(unsigned ch, uint32_t i) {
    return uint16_t(i * 97 + 0x1234 + ch * 0x5151);
}
uint8_t high(uint16_t v) {
    return uint8_t(v >> 8);
}

// A sample's stored bytes (left channel first when stereo, 16-bit little-endian) and the unsigned 8-bit
// mono data it must become: the high byte, the mean of the two channels.
struct StoredSample {
    Bytes stored;
    Bytes expected;
};
StoredSample storedSample(uint32_t frames, bool is16, bool stereo) {
    StoredSample s;
    for (unsigned ch = 0; ch < (stereo ? 2u : 1u); ++ch) {
        for (uint32_t i = 0; i < frames; ++i) {
            if (is16) s.stored.push_back(uint8_t(wide(ch, i)));
            s.stored.push_back(high(wide(ch, i)));
        }
    }
    for (uint32_t i = 0; i < frames; ++i) {
        unsigned v = high(wide(0, i));
        if (stereo) v = (v + high(wide(1, i))) / 2;
        s.expected.push_back(uint8_t(v));
    }
    return s;
}

// One channel playing instrument 1 on row 0.
S3mBuilder s3mWith(const S3mInstrument& ins) {
    S3mBuilder b;
    b.enable(1);
    b.orders = {0};
    b.instruments = {ins};
    b.patterns.resize(1);
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    return b;
}

// A delta table of -8..7 by nibble (0..7 up, 8..15 down) and five packed samples with their decoding:
// nibbles 1, 2, 15, 0, 8 (low nibble first) give the sums 1, 3, 2, 2, -6.
Bytes packedFive() {
    Bytes b;
    for (int n = 0; n < 16; ++n) b.push_back(uint8_t(n < 8 ? n : n - 16));
    b.insert(b.end(), {0x21, 0x0F, 0x08});
    return b;
}
const Bytes kPackedFiveDecoded = {0x81, 0x83, 0x82, 0x82, 0x7A};

// Version 10 with 59-byte instruments: one instrument looping from sample 10 to its end.
AmfBuilder earlyAmf() {
    AmfBuilder f;
    f.version = 10;
    f.earlyRecords = true;
    f.name = "early";
    f.channels = 2;
    f.positions = {{64, {1, 0}}};
    f.instruments = {{1, "Loop", "LOOP.SMP", 1, 48, 8363, 64, 10, 0}};
    f.trackMap = {1};
    f.tracks = {{amfEvents({0, 0x80, 0, 0, 60, 64}), -1, {}}};
    Bytes data(48);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x80 + 3 * i);
    f.samples = {data};
    return f;
}

class SampleForms : public LibraryTest {};

TEST_F(SampleForms, S3mWideAndStereoSamplesBecomeUnsigned8BitMono) {
    struct Case {
        const char* what;
        uint8_t flags;
        uint32_t frames, loopStart, loopEnd;
        uint32_t wantLength, wantEnd;
    } cases[] = {
        {"16-bit", k16Bit, 40, 0, 0, 40, 0},
        {"stereo", kStereo, 40, 0, 0, 40, 0},
        {"16-bit stereo", k16Bit | kStereo, 40, 0, 0, 40, 0},
        // Loops count samples, not bytes: the guard byte is the converted sample at the loop start.
        {"16-bit stereo, long loop", k16Bit | kStereo | kLoop, 600, 100, 400, 600, 400},
        // A short loop is unrolled from the converted data: 256 div 16 = 16 copies.
        {"16-bit stereo, short loop", k16Bit | kStereo | kLoop, 300, 0, 16, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoredSample s = storedSample(c.frames, c.flags & k16Bit, c.flags & kStereo);
        S3mInstrument ins;
        ins.flags = c.flags;
        ins.length = c.frames;
        ins.loopStart = c.loopStart;
        ins.loopEnd = c.loopEnd;
        ins.data = s.stored;
        RuxModule* m = loadKept(s3mWith(ins).bytes(), RUXLOADMODULE);
        ASSERT_NE(m, nullptr);
        const RuxInstrument& got = m->instruments[0];
        ASSERT_NE(got.sample, nullptr);
        EXPECT_EQ(got.length, c.wantLength);
        EXPECT_EQ(got.loopStart, c.loopStart);
        EXPECT_EQ(got.loopEnd, c.wantEnd);
        const bool unrolled = c.wantLength != c.frames;
        for (uint32_t i = 0; i < got.length; ++i) {
            uint32_t from =
                unrolled && i >= c.loopEnd ? c.loopStart + (i - c.loopStart) % (c.loopEnd - c.loopStart) : i;
            ASSERT_EQ(got.sample[i], s.expected[from]) << "sample " << i;
        }
        if (!unrolled) {
            EXPECT_EQ(got.sample[got.length], c.wantEnd ? s.expected[c.loopStart] : 0x80);
        }
    }
}

TEST_F(SampleForms, S3mPackedSamplesAreDecodedOrSilent) {
    S3mInstrument ins;
    ins.pack = 4;
    ins.length = 5;
    ins.data = packedFive();
    RuxModule* m = loadKept(s3mWith(ins).bytes(), RUXLOADMODULE);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->instruments[0].sample, nullptr);
    EXPECT_EQ(m->instruments[0].length, 5u);
    EXPECT_EQ(Bytes(m->instruments[0].sample, m->instruments[0].sample + 5), kPackedFiveDecoded);

    // The running sum wraps as a signed byte does: 7 x 20 = 140 is -116.
    ins.data = Bytes(16, 0);
    ins.data[1] = 7;
    ins.data.resize(16 + 10, 0x11);
    ins.length = 20;
    m = loadKept(s3mWith(ins).bytes(), RUXLOADMODULE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->instruments[0].sample[17], uint8_t(7 * 18) ^ 0x80);
    EXPECT_EQ(m->instruments[0].sample[19], uint8_t(int8_t(7 * 20)) ^ 0x80);

    // Packings that cannot be decoded play nothing rather than their bytes; the load goes on.
    struct Silent {
        const char* what;
        uint8_t pack, flags;
    } silent[] = {{"other packing", 1, 0}, {"unknown packing", 9, 0}, {"packed 16-bit", 4, k16Bit}};
    for (const Silent& c : silent) {
        SCOPED_TRACE(c.what);
        S3mInstrument odd;
        odd.pack = c.pack;
        odd.flags = c.flags;
        odd.length = 200;
        odd.data = Bytes(400, 0x55);
        m = loadKept(s3mWith(odd).bytes(), RUXLOADMODULE);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->instruments[0].sample, nullptr);
        EXPECT_EQ(m->instruments[0].length, 0u);
    }
}

TEST_F(SampleForms, S3mStoredDataCutShortLosesOnlyThatInstrument) {
    struct Case {
        const char* what;
        uint8_t pack, flags;
        size_t bytes;  // stored, one short of what 100 samples need
    } cases[] = {
        {"16-bit", 0, k16Bit, 199},
        {"stereo: the right half is missing", 0, kStereo, 199},
        {"packed", 4, 0, 16 + 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S3mInstrument ins;
        ins.pack = c.pack;
        ins.flags = c.flags;
        ins.length = 100;
        ins.data = Bytes(c.bytes, 0x40);
        RuxModule* m = loadKept(s3mWith(ins).bytes(), RUXLOADMODULE);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->instruments[0].sample, nullptr);
        EXPECT_EQ(m->instruments[0].length, 0u);
    }
}

FarBuilder farWith(FarSample s) {
    FarBuilder f;
    f.samples[0] = std::move(s);
    f.samples[1].length = 3;  // an 8-bit sample after it: the 16-bit data are passed over in full
    f.samples[1].data = {0x00, 0x10, 0xF0};
    f.patterns[0].setCell(0, 0, FarBuilder::cell(10, 0, 0));
    f.patterns[0].setCell(1, 0, FarBuilder::cell(10, 1, 0));
    return f;
}

TEST_F(SampleForms, Far16BitSamplesTakeTheHighByteAndCountSamples) {
    FarSample s;
    s.type = 1;
    s.loopMode = 8;
    s.length = 1201;  // bytes: 600 samples and an odd byte
    s.loopStart = 200;
    s.loopEnd = 1000;
    Bytes expected;
    for (uint32_t i = 0; i < 600; ++i) {
        s.data.push_back(uint8_t(wide(0, i)));
        s.data.push_back(high(wide(0, i)));
        expected.push_back(high(wide(0, i)) ^ 0x80);  // signed to unsigned
    }
    s.data.push_back(0x99);
    RuxModule* m = loadKept(farWith(s).bytes(), RUXLOADFAR);
    ASSERT_NE(m, nullptr);
    const RuxInstrument& ins = m->instruments[0];
    ASSERT_NE(ins.sample, nullptr);
    EXPECT_EQ(ins.length, 600u);
    EXPECT_EQ(ins.loopStart, 100u);
    EXPECT_EQ(ins.loopEnd, 500u);
    EXPECT_EQ(Bytes(ins.sample, ins.sample + 600), expected);
    EXPECT_EQ(ins.sample[600], expected[100]);
    ASSERT_NE(m->instruments[1].sample, nullptr);
    EXPECT_EQ(Bytes(m->instruments[1].sample, m->instruments[1].sample + 3), (Bytes{0x80, 0x90, 0x70}));

    // Cut inside the 16-bit data: refused like any FAR sample cut short.
    Bytes cut = farWith(s).bytes();
    // erase, not resize: GCC 12 warns falsely of resize()'s growing path, which a shrink never takes.
    cut.erase(cut.end() - 3 - 2, cut.end());
    RuxModule* none = nullptr;
    EXPECT_EQ(loadFromMemory(cut, &none, RUXLOADFAR), RUX_LOAD_FILE);
    EXPECT_EQ(none, nullptr);
}

// Played through the engine, the device gets the converted data as the instrument of the first note.
class SampleFormsPlay : public EngineRig {
  protected:
    SampleFormsPlay() : EngineRig(100) {}
    Bytes firstInstrumentPlayed(const Bytes& file) {
        RuxModule* m = loadKept(file, RUXLOADMODULE);
        if (!m) return {};
        dev.clear();
        EXPECT_EQ(RUXPLAYMODULE(m, 0), 0);
        for (int polls = 0; polls < 100 && dev.count(WezSlot::playNote) == 0; ++polls) {
            INTERRUPTSELKTIME();
            RUXPOLL();
        }
        RUXSTOPMODULE();
        EXPECT_GT(dev.count(WezSlot::playNote), 0u);
        auto set = dev.last(WezSlot::setInstrument);
        if (!set || !set->instrument.sample) return {};
        return Bytes(set->instrument.sample, set->instrument.sample + set->instrument.length);
    }
};

TEST_F(SampleFormsPlay, TheDeviceGetsTheConvertedData) {
    StoredSample s = storedSample(64, true, true);
    S3mInstrument stereo;
    stereo.flags = k16Bit | kStereo;
    stereo.length = 64;
    stereo.data = s.stored;
    EXPECT_EQ(firstInstrumentPlayed(s3mWith(stereo).bytes()), s.expected);

    S3mInstrument packed;
    packed.pack = 4;
    packed.length = 5;
    packed.data = packedFive();
    EXPECT_EQ(firstInstrumentPlayed(s3mWith(packed).bytes()), kPackedFiveDecoded);

    FarSample far;
    far.type = 1;
    far.length = 6;
    far.data = {0x00, 0x01, 0x00, 0xFF, 0xFF, 0x7F};
    FarBuilder f = farWith(far);
    f.patterns[0].setCell(1, 0, FarBuilder::cell(0, 0, 0));
    EXPECT_EQ(firstInstrumentPlayed(f.bytes()), (Bytes{0x81, 0x7F, 0xFF}));

    AmfBuilder amf = earlyAmf();
    EXPECT_EQ(firstInstrumentPlayed(amf.bytes()), amf.samples[0]);
    auto set = dev.last(WezSlot::setInstrument);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->instrument.loopStart, 10u);
    EXPECT_EQ(set->instrument.loopEnd, 48u);
}

// The converter keeps the converted data: the AMF file it writes reads back with the same samples.
TEST_F(SampleForms, ConverterWritesTheConvertedData) {
    StoredSample s = storedSample(300, true, true);
    S3mInstrument stereo;
    stereo.flags = k16Bit | kStereo | kLoop;
    stereo.length = 300;
    stereo.loopStart = 20;
    stereo.loopEnd = 290;
    stereo.data = s.stored;
    S3mInstrument packed;
    packed.pack = 4;
    packed.length = 5;
    packed.data = packedFive();
    S3mBuilder b = s3mWith(stereo);
    b.instruments.push_back(packed);
    b.patterns[0].cell(1, {.note = 0x40, .instrument = 2});
    std::string path = writeTemp("WIDE.S3M", b.bytes());

    int result = -9;
    RuxModule* conv = convertModule(path, &result);
    ASSERT_NE(conv, nullptr);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(writeAMF(conv, path.c_str()), 0);
    RuxModule* back = nullptr;
    ASSERT_EQ(RUXLOADMODULE(modconv::amfOutputName(path).c_str(), 0, &back), 0);
    expectSameModule(*conv, *back);
    EXPECT_EQ(back->instruments[0].loopEnd, 290u);
    EXPECT_EQ(Bytes(back->instruments[0].sample, back->instruments[0].sample + 300), s.expected);
    EXPECT_EQ(Bytes(back->instruments[1].sample, back->instruments[1].sample + 5), kPackedFiveDecoded);
    freeModule(back);
    freeModule(conv);
}

TEST_F(SampleForms, EarlyVersion10AmfConvertsToVersion14) {
    std::string path = writeTemp("EARLY.AMF", earlyAmf().bytes());
    int result = -9;
    RuxModule* conv = convertModule(path, &result);
    ASSERT_NE(conv, nullptr);
    ASSERT_EQ(result, 0);
    std::string copy = (tempDir_ / "EARLY.MOD").string();  // the writer names its output after this
    ASSERT_EQ(writeAMF(conv, copy.c_str()), 0);
    std::ifstream in(modconv::amfOutputName(copy), std::ios::binary);
    Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(written.size(), 4u);
    EXPECT_EQ(written[3], 14);
    RuxModule* back = nullptr;
    ASSERT_EQ(RUXLOADMODULE(modconv::amfOutputName(copy).c_str(), 0, &back), 0);
    expectSameModule(*conv, *back);
    EXPECT_EQ(back->instruments[0].loopStart, 10u);
    EXPECT_EQ(back->instruments[0].loopEnd, 48u);
    freeModule(back);
    freeModule(conv);
}

}  // namespace
}  // namespace selk::test
