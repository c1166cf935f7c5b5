// The MOD importer: conversions, layout, samples and the real MODs of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "loaders/common.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/mod_builder.h"
#include "support/module_view.h"

namespace {

using namespace selk::test;

// A period between two notes takes the higher one: 430 still gives 60, while 427, just under the
// 428 of note 60, already gives 61. Halving the period adds an octave. Periods above 1712 stay at
// 36, 40 gives 96, and 0 gives 0, which stands for no note.
TEST(ModTables, PeriodToNote) {
    struct {
        uint16_t period;
        uint8_t note;
    } cases[] = {{428, 60}, {1712, 36}, {2000, 36}, {57, 95},  {56, 95}, {40, 96},   {430, 60}, {427, 61},
                 {339, 64}, {340, 64},  {360, 63},  {361, 63}, {0, 0},   {1713, 36}, {113, 83}};
    for (auto& c : cases) EXPECT_EQ(selk::loaders::modPeriodToNote(c.period), c.note) << c.period;
}

TEST(ModTables, FinetuneToRate) {
    // Finetune is a signed 4-bit value used as an index: 0 to 7 rise from 8368, while 8 to 15 mean
    // -8 to -1, so the lowest rate, 7897, sits at index 8.
    const uint16_t rates[16] = {8368, 8427, 8486, 8547, 8609, 8671, 8735, 8799,
                                7897, 7958, 8012, 8075, 8130, 8186, 8252, 8309};
    for (uint8_t f = 0; f < 16; ++f) EXPECT_EQ(selk::loaders::modFinetuneRate(f), rates[f]) << int(f);
    EXPECT_EQ(selk::loaders::modFinetuneRate(0xF8), 7897);  // only the low 4 bits count
}

class Mod : public LibraryTest {
  protected:
    RuxModule* load(const ModBuilder& b, uint32_t options = 0, int expect = RUX_LOAD_OK) {
        // An empty tag means the 15-instrument form, which detection through RUXLOADMODULE does
        // not accept, so such a file has to go straight to RUXLOADMOD.
        return loadKept(b.bytes(), b.tag.empty() ? RUXLOADMOD : RUXLOADMODULE, options, expect);
    }
};

// The file counts lengths and loops in words, the record in bytes, so 500 words become 1000. A
// loop length of 0 or 1 word means no loop, and then both loop fields are 0 even if the file gives
// a start. A loop that runs past the end is cut: start 600 plus 600 bytes would end at 1200 and
// ends at 1000. A start past the end, 1200 of 1000, drops the loop.
TEST_F(Mod, InstrumentRecords) {
    struct Case {
        const char* what;
        uint16_t lengthWords, loopStartWords, loopLengthWords;
        uint32_t length, loopStart, loopEnd;  // after the load (loops of 256 bytes and more stay as they are)
    } cases[] = {
        {"no loop", 500, 0, 1, 1000, 0, 0},
        {"loop of one word", 500, 10, 1, 1000, 0, 0},
        {"loop of 300 bytes", 500, 100, 150, 1000, 200, 500},
        {"loop beyond the end cut", 500, 300, 300, 1000, 600, 1000},
        {"loop start beyond the end", 500, 600, 200, 1000, 0, 0},
        {"loop length 0", 500, 20, 0, 1000, 0, 0},
    };
    ModBuilder b;
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto& s = b.samples[i];
        s.data.assign(size_t(cases[i].lengthWords) * 2, int8_t(i));
        s.loopStartWords = cases[i].loopStartWords;
        s.loopLengthWords = cases[i].loopLengthWords;
        // Only the first instrument gets a finetune and only the second a volume above the limit,
        // so the checks below can tell the converted values from the plain ones.
        s.finetune = uint8_t(i == 0 ? 8 : 0);
        s.volume = uint8_t(i == 1 ? 99 : 40);
        s.name = "instrument name of 22 chars";
    }
    RuxModule* m = load(b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->instrumentCount, 31);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const RuxInstrument& ins = m->instruments[i];
        EXPECT_EQ(ins.length, cases[i].length) << cases[i].what;
        EXPECT_EQ(ins.loopStart, cases[i].loopStart) << cases[i].what;
        EXPECT_EQ(ins.loopEnd, cases[i].loopEnd) << cases[i].what;
        // The name field of a record is 22 bytes wide, so the text loses its last five characters.
        // The file name is taken from the same text and holds its first 12 characters.
        EXPECT_STREQ(ins.name, "instrument name of 22 ") << cases[i].what;
        EXPECT_STREQ(ins.fileName, "instrument n") << cases[i].what;
    }
    EXPECT_EQ(m->instruments[0].rate, 7897);
    EXPECT_EQ(m->instruments[2].rate, 8368);
    EXPECT_EQ(m->instruments[1].volume, 64);  // at most 64
    EXPECT_EQ(m->instruments[0].volume, 40);
    EXPECT_EQ(m->tempo, 125);
    EXPECT_EQ(m->speed, 6);
}

// One or two cells on channel 0 and the events they must produce. An event is the row, a note or
// command code, and a value; for a note the value is its volume, with 0xFF when the cell sets
// none.
struct CellCase {
    const char* what;
    // Rows 0 and 1 of channel 0: period, instrument, effect, parameter.
    uint16_t p0;
    uint8_t i0, e0, x0;
    uint16_t p1;
    uint8_t i1, e1, x1;
    uint32_t options;
    std::vector<Event> events;
};

TEST_F(Mod, CellsBecomeEvents) {
    // Instrument numbers are one-based in the cell and zero-based in the event, so 2 becomes
    // SetInstrument 1. Slides become signed bytes: A20 gives 2, A05 gives -5, and 1xx is negative
    // and limited, so 200 gives -127. Panning is the parameter minus 64, so 0xA4, or 164, gives
    // 100. Fxx sets the speed from 1 to 0x1F and the tempo otherwise, unless RUX_OPT_FSPEED makes
    // it always the speed. Commands that belong to a note, such as TonePorta and NoteDelay, must
    // come before it in the list.
    const std::vector<CellCase> cases = {
        {"new instrument, no note",
         0,
         2,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         {{0, code(Command::SetInstrument), 1}, {0, 0x7F, 0xFF}}},
        {"same instrument again, no note",
         428,
         2,
         0,
         0,
         0,
         2,
         0,
         0,
         0,
         {{0, code(Command::SetInstrument), 1}, {0, 60, 33}, {1, code(Command::SetVolume), 33}}},
        {"same instrument with Cxx: no default volume",
         428,
         2,
         0,
         0,
         0,
         2,
         0xC,
         20,
         0,
         {{0, code(Command::SetInstrument), 1}, {0, 60, 33}, {1, code(Command::SetVolume), 20}}},
        {"note without instrument", 428, 0, 0, 0, 0, 0, 0, 0, 0, {{0, 60, 0xFF}}},
        {"3xx before the note",
         428,
         0,
         3,
         0x10,
         0,
         0,
         0,
         0,
         0,
         {{0, code(Command::TonePorta), 0x10}, {0, 60, 0xFF}}},
        {"EDy before the note",
         428,
         0,
         0xE,
         0xD3,
         0,
         0,
         0,
         0,
         0,
         {{0, code(Command::NoteDelay), 3}, {0, 60, 0xFF}}},
        {"EDy without a note does nothing", 0, 0, 0xE, 0xD3, 0, 0, 0, 0, 0, {}},
        {"Cxx carries the volume",
         428,
         1,
         0xC,
         80,
         0,
         0,
         0xC,
         30,
         0,
         {{0, code(Command::SetInstrument), 0}, {0, 60, 64}, {1, code(Command::SetVolume), 30}}},
        {"arpeggio", 0, 0, 0, 0x37, 0, 0, 0, 0, 0, {{0, code(Command::Arpeggio), 0x37}}},
        {"1xx / 2xx",
         0,
         0,
         1,
         200,
         0,
         0,
         2,
         5,
         0,
         {{0, code(Command::PitchSlide), uint8_t(-127)}, {1, code(Command::PitchSlide), 5}}},
        {"zero slides emit nothing", 0, 0, 1, 0, 0, 0, 0, 0, 0, {}},
        {"vibrato, tremolo",
         0,
         0,
         4,
         0x44,
         0,
         0,
         7,
         0x21,
         0,
         {{0, code(Command::Vibrato), 0x44}, {1, code(Command::Tremolo), 0x21}}},
        {"slide values",
         0,
         0,
         0xA,
         0x20,
         0,
         0,
         0xA,
         0x05,
         0,
         {{0, code(Command::VolumeSlide), 2}, {1, code(Command::VolumeSlide), uint8_t(-5)}}},
        {"5xy, 6xy",
         0,
         0,
         5,
         0x30,
         0,
         0,
         6,
         0x0F,
         0,
         {{0, code(Command::PortaVolumeSlide), 3}, {1, code(Command::VibratoVolumeSlide), uint8_t(-15)}}},
        {"8xx panning, A4 surround",
         0,
         0,
         8,
         0,
         0,
         0,
         8,
         0xA4,
         0,
         {{0, code(Command::SetPanning), uint8_t(-64)}, {1, code(Command::SetPanning), 100}}},
        {"8xx centre and right",
         0,
         0,
         8,
         64,
         0,
         0,
         8,
         128,
         0,
         {{0, code(Command::SetPanning), 0}, {1, code(Command::SetPanning), 64}}},
        {"9xx, Bxx",
         0,
         0,
         9,
         0x12,
         0,
         0,
         0xB,
         5,
         0,
         {{0, code(Command::SampleOffset), 0x12}, {1, code(Command::PositionJump), 5}}},
        {"Dxx ignores its row", 0, 0, 0xD, 0x32, 0, 0, 0, 0, 0, {{0, code(Command::PatternBreak), 0}}},
        {"E1y E2y",
         0,
         0,
         0xE,
         0x13,
         0,
         0,
         0xE,
         0x24,
         0,
         {{0, code(Command::FinePitchSlide), uint8_t(-3)}, {1, code(Command::FinePitchSlide), 4}}},
        {"E8y E9y",
         0,
         0,
         0xE,
         0x85,
         0,
         0,
         0xE,
         0x96,
         0,
         {{0, code(Command::Sync), 5}, {1, code(Command::Retrigger), 6}}},
        {"EAy EBy",
         0,
         0,
         0xE,
         0xA2,
         0,
         0,
         0xE,
         0xB2,
         0,
         {{0, code(Command::FineVolumeSlide), 2}, {1, code(Command::FineVolumeSlide), uint8_t(-2)}}},
        {"ECy, other E", 0, 0, 0xE, 0xC7, 0, 0, 0xE, 0x31, 0, {{0, code(Command::NoteCut), 7}}},
        {"F1F speed, F20 tempo",
         0,
         0,
         0xF,
         0x1F,
         0,
         0,
         0xF,
         0x20,
         0,
         {{0, code(Command::SetSpeed), 31}, {1, code(Command::SetTempo), 32}}},
        {"F00 is tempo 0", 0, 0, 0xF, 0, 0, 0, 0, 0, 0, {{0, code(Command::SetTempo), 0}}},
        {"option bit 1: F00 and F20 set the speed",
         0,
         0,
         0xF,
         0,
         0,
         0,
         0xF,
         0x20,
         RUX_OPT_FSPEED,
         {{0, code(Command::SetSpeed), 0}, {1, code(Command::SetSpeed), 32}}},
        {"instrument above the count is none", 428, 0, 0, 0, 0, 0, 0, 0, 0, {{0, 60, 0xFF}}},
    };
    for (auto& c : cases) {
        ModBuilder b;
        // The two default volumes differ so that the expected events show which instrument a
        // volume came from: 33 can only be the default of instrument 2. A Cxx in the same cell
        // replaces the default.
        b.samples[0].volume = 64;
        b.samples[1].volume = 33;
        b.cell(0, 0, 0, c.p0, c.i0, c.e0, c.x0);
        b.cell(0, 1, 0, c.p1, c.i1, c.e1, c.x1);
        RuxModule* m = load(b, c.options);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(positionEvents(m, 0, 0), c.events) << c.what;
    }
    // An instrument number above 15 in the 15-instrument form is none.
    ModBuilder b15;
    b15.tag = "";
    b15.samples.resize(15);
    // Instrument 20 is out of range here, so the note stays but there is no SetInstrument event
    // and no default volume, the same result as for a note without an instrument.
    b15.cell(0, 0, 0, 428, 20);
    RuxModule* m = load(b15);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(positionEvents(m, 0, 0), (std::vector<Event>{{0, 60, 0xFF}}));
}

// A cell that names instrument 5 sets the type of record 4 to 1; instruments that no cell names
// keep type 0.
TEST_F(Mod, InstrumentTypeMarksUse) {
    ModBuilder b;
    b.cell(0, 0, 1, 428, 5);
    RuxModule* m = load(b);
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(m->instruments[i].type, i == 4 ? 1 : 0) << i;
}

TEST_F(Mod, LayoutOfPositionsAndPatterns) {
    // Order 2, 0; entry 5 lies beyond the song length but still counts for the number of patterns.
    ModBuilder b;
    b.songLength = 2;
    b.order[0] = 2;
    b.order[1] = 0;
    b.order[7] = 5;
    // Both cells leave the instrument at 0, so no pattern selects instrument 1. The compact load
    // further down depends on that.
    b.cell(2, 10, 3, 428, 0);
    b.cell(5, 0, 0, 214, 0);  // pattern 5 exists in the file
    b.samples[0].data.assign(40, 9);
    RuxModule* m = load(b);
    ASSERT_NE(m, nullptr);
    // The module has one pattern per song position, so two, while the tracks cover all patterns of
    // the file: 4 channels times 6 patterns, 6 being the highest order entry plus one.
    EXPECT_EQ(m->patternCount, 2);
    EXPECT_EQ(m->trackCount, 4 * 6);
    EXPECT_EQ(m->patterns[0].rows, 64);
    // Track numbers start at 1: pattern 2, channel 3 is 2 * 4 + 3 + 1 = 12. Position 0 plays
    // pattern 2 because of the order list.
    EXPECT_EQ(m->patterns[0].trackNo[3], 2 * 4 + 3 + 1);
    EXPECT_EQ(positionEvents(m, 0, 3), (std::vector<Event>{{10, 60, 0xFF}}));
    // Position 1 plays pattern 0, which has no cells, and an empty track is left as a null
    // pointer. Code that walks the tracks has to expect that.
    EXPECT_EQ(m->patterns[1].tracks[0], nullptr);
    EXPECT_NE(m->tracks[5 * 4 + 1], nullptr);  // converted although no position plays it
    // The sample data come after all six patterns.
    EXPECT_EQ(m->instruments[0].sample[0], 0x89);

    // With compact the unplayed pattern is skipped, and the sample still comes from the right place.
    RuxModule* c = load(b, RUX_OPT_COMPACT);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tracks[5 * 4 + 1], nullptr);
    EXPECT_EQ(c->instruments[0].sample, nullptr);  // no pattern selects instrument 1
    EXPECT_EQ(c->instruments[0].length, 0u);
}

// Instruments 1 and 2 are not selected and get no data, but their 40 and 60 bytes must still be
// skipped in the file. Otherwise instrument 3 would start with 0x81 or 0x82 instead of 0x83.
TEST_F(Mod, CompactKeepsSelectedSamplesInPlace) {
    ModBuilder b;
    b.samples[0].data.assign(40, 1);
    b.samples[1].data.assign(60, 2);
    b.samples[2].data.assign(80, 3);
    b.cell(0, 0, 0, 428, 3);
    RuxModule* m = load(b, RUX_OPT_COMPACT);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->instruments[0].sample, nullptr);
    EXPECT_EQ(m->instruments[1].sample, nullptr);
    ASSERT_NE(m->instruments[2].sample, nullptr);
    EXPECT_EQ(m->instruments[2].length, 80u);
    EXPECT_EQ(m->instruments[2].sample[0], 0x83);
}

TEST_F(Mod, TinySamplesAreDroppedAndTheNextReadInPlace) {
    ModBuilder b;
    // The data are dropped in memory only. The four bytes are still in the file, and the next
    // sample must start after them.
    b.samples[0].data = {1, 2, 3, 4};  // 4 bytes: no data
    b.samples[1].data.assign(20, 0x11);
    RuxModule* m = load(b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->instruments[0].length, 0u);
    EXPECT_EQ(m->instruments[0].sample, nullptr);
    ASSERT_NE(m->instruments[1].sample, nullptr);
    EXPECT_EQ(m->instruments[1].sample[0], 0x91);
    EXPECT_EQ(m->instruments[1].sample[19], 0x80);  // guard at the last data byte: silence, no loop
}

TEST_F(Mod, LoopedGuardAndUnrolledShortLoop) {
    ModBuilder b;
    b.samples[0].data.assign(600, 0);
    // The ramp puts a different value at the last byte than at the loop start: byte 599 holds 99,
    // or 0xE3 after conversion, and byte 100 holds 0, or 0x80. Only a written guard makes the two
    // equal.
    for (int i = 0; i < 600; ++i) b.samples[0].data[size_t(i)] = int8_t(i % 100);
    b.samples[0].loopStartWords = 50;  // loop 100..500: 400 bytes, kept
    b.samples[0].loopLengthWords = 200;
    b.samples[1].data.assign(100, 0);
    for (int i = 0; i < 100; ++i) b.samples[1].data[size_t(i)] = int8_t(i);
    b.samples[1].loopStartWords = 10;  // loop 20..40: unrolled to 20..260
    b.samples[1].loopLengthWords = 10;
    RuxModule* m = load(b);
    ASSERT_NE(m, nullptr);
    const RuxInstrument& a = m->instruments[0];
    EXPECT_EQ(a.sample[599], uint8_t(a.sample[100]));  // guard: the byte at the loop start
    EXPECT_EQ(a.sample[599], 0x80);
    const RuxInstrument& u = m->instruments[1];
    // The 20-byte loop is repeated twelve times, 240 bytes from 20 to 260, and both the length and
    // the loop end move to 260. The original bytes from 40 on are not kept.
    EXPECT_EQ(u.length, 260u);
    EXPECT_EQ(u.loopEnd, 260u);
    // Every byte must repeat the values 20 to 39 of the first pass: byte 40 is 0x80 + 20 again,
    // not 0x80 + 40. The check includes byte 259, so no guard may replace the last byte of an
    // unrolled loop.
    for (uint32_t i = 20; i < 260; ++i) ASSERT_EQ(u.sample[i], uint8_t(0x80 + 20 + (i - 20) % 20)) << i;
}

TEST_F(Mod, FileCutInsideTheSamples) {
    ModBuilder b;
    b.samples[0].data.assign(100, 1);
    b.samples[1].data.assign(100, 2);
    b.samples[2].data.assign(100, 3);
    auto bytes = b.bytes();
    // The samples take 300 bytes in all, so 150 remain: the whole first sample and 50 bytes of the
    // second.
    bytes.resize(bytes.size() - 150);  // half of sample 2 and all of sample 3 missing
    RuxModule* m = nullptr;
    // A short file still yields a module along with its own result code, so the module has to be
    // kept for release like one from a complete load.
    ASSERT_EQ(loadFromMemory(bytes, &m), RUX_LOAD_SHORT);
    keep(m);
    EXPECT_EQ(m->instruments[0].length, 100u);
    EXPECT_EQ(m->instruments[1].length, 50u);  // cut to what the file holds
    ASSERT_NE(m->instruments[1].sample, nullptr);
    // Byte 48 is checked and not 49, because the last byte of the cut sample is the guard.
    EXPECT_EQ(m->instruments[1].sample[48], 0x82);
    EXPECT_EQ(m->instruments[2].sample, nullptr);
    EXPECT_EQ(m->instruments[2].length, 100u);  // keeps the length of its record
}

TEST_F(Mod, FifteenInstrumentFormAndFlt8) {
    ModBuilder old;
    old.tag = "";
    old.samples.resize(15);
    old.samples[14].data.assign(10, 4);
    old.cell(0, 2, 1, 856, 15);
    auto bytes = old.bytes();
    RuxModule* m = nullptr;
    // Without a tag nothing marks the file as a MOD, so the detecting loader refuses it; the load
    // below names the format itself.
    EXPECT_EQ(loadFromMemory(bytes, &m), RUX_LOAD_FORMAT);  // not detected
    m = load(old);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, RUX_TYPE_MOD);  // the 15-instrument type ends the load as MOD
    EXPECT_EQ(m->instrumentCount, 15);
    EXPECT_EQ(m->channelCount, 4);
    // Period 856 is twice 428 and so one octave below note 60, which gives 48. Instrument 15 is
    // the last one this form has and becomes 14.
    EXPECT_EQ(positionEvents(m, 0, 1),
              (std::vector<Event>{{2, code(Command::SetInstrument), 14}, {2, 48, 64}}));
    EXPECT_EQ(m->instruments[14].sample[0], 0x84);

    ModBuilder flt;
    flt.tag = "FLT8";
    flt.channels = 8;
    // An FLT8 file stores a pattern of eight channels as two halves of four, so one cell goes into
    // each half: channel 2 in the first, channel 6 in the second. Both must come out on the same
    // position.
    flt.cell(0, 1, 2, 428, 0);
    flt.cell(0, 3, 6, 214, 0);
    m = load(flt);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, RUX_TYPE_FLT8);
    EXPECT_EQ(m->channelCount, 8);
    EXPECT_EQ(positionEvents(m, 0, 2), (std::vector<Event>{{1, 60, 0xFF}}));
    EXPECT_EQ(positionEvents(m, 0, 6), (std::vector<Event>{{3, 72, 0xFF}}));
}

TEST_F(Mod, ChannelTagsInTheModLoader) {
    struct {
        const char* tag;
        int type, channels;
    } cases[] = {{"M.K.", 1, 4}, {"8CHN", 1, 8}, {"12CH", 1, 12}, {"32CH", 1, 32}, {"FLT8", 5, 8}};
    for (auto& c : cases) {
        ModBuilder b;
        b.tag = c.tag;
        b.channels = c.channels;
        // The cell sits on the last channel, so it is found only if the row width follows the
        // channel count of the tag.
        b.cell(0, 0, c.channels - 1, 428, 0);
        auto bytes = b.bytes();
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(bytes, &m, RUXLOADMOD), 0) << c.tag;
        keep(m);
        EXPECT_EQ(m->type, c.type) << c.tag;
        EXPECT_EQ(m->channelCount, c.channels) << c.tag;
        EXPECT_EQ(positionEvents(m, 0, c.channels - 1), (std::vector<Event>{{0, 60, 0xFF}})) << c.tag;
    }
}

// The order list has 128 entries, so a song length of 200 gives 128 positions instead of reading
// on into the bytes behind the list.
TEST_F(Mod, SongLengthBeyondTheOrderListIsCut) {
    ModBuilder b;
    b.songLength = 200;
    RuxModule* m = load(b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->patternCount, 128);
}

// The real MODs: each loads, and the record holds what the file says.
struct ModHeader {
    std::string name;
    int songLength;
    std::vector<uint32_t> lengths;
};

// Reads the header on its own, without the importer, to have something to compare with. The name
// takes 20 bytes and may lack a terminator, then come records of 30 bytes, then the song length:
// at byte 950 with 31 instruments, at 470 with 15. The caller must pass a file at least that long,
// as nothing is checked here.
ModHeader parseHeader(const std::vector<uint8_t>& f, int instruments) {
    ModHeader h;
    h.name.assign(reinterpret_cast<const char*>(f.data()),
                  strnlen(reinterpret_cast<const char*>(f.data()), 20));
    for (int i = 0; i < instruments; ++i) {
        const uint8_t* r = f.data() + 20 + 30 * i;
        // The length is a big-endian word count at bytes 22 and 23 of the record: 0x01 0xF4 is 500
        // words, so 1000 bytes.
        h.lengths.push_back(2u * uint32_t(r[22] << 8 | r[23]));
    }
    h.songLength = f[size_t(20 + 30 * instruments)];
    return h;
}

TEST_F(Mod, CorpusFilesLoad) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "mod");
    ASSERT_FALSE(files.empty());
    for (auto& path : files) {
        auto bytes = readFile(path);
        bool tagged = true;
        RuxModule* m = nullptr;
        int r = RUXLOADMODULE(path.c_str(), 0, &m);
        // A format error from the detecting loader is taken to mean the 15-instrument form. The
        // flag then decides the number of records to parse and the loader for the memory copy.
        if (r == RUX_LOAD_FORMAT) {
            tagged = false;
            r = RUXLOADMOD(path.c_str(), 0, &m);
        }
        // A complete load and a short one both pass, since a real file may end inside its samples;
        // the lengths are compared only after a complete one.
        ASSERT_TRUE(r == 0 || r == 1) << path << " gave " << r;
        keep(m);
        ModHeader h = parseHeader(bytes, tagged ? 31 : 15);
        EXPECT_EQ(std::string(m->name), h.name) << path;
        EXPECT_EQ(m->instrumentCount, tagged ? 31 : 15) << path;
        EXPECT_EQ(m->patternCount, std::min(h.songLength, 128)) << path;
        EXPECT_EQ(m->fileSize, bytes.size()) << path;
        int expectChannels = 4;
        // The tag follows the name, 31 records, two bytes and the order list: 20 + 930 + 2 + 128 =
        // 1080. Files with any other tag are expected to have four channels, so adding one with
        // more channels to the corpus needs a case here.
        if (std::memcmp(bytes.data() + 1080, "FLT8", 4) == 0) expectChannels = 8;
        EXPECT_EQ(m->channelCount, expectChannels) << path;
        for (size_t i = 0; i < h.lengths.size(); ++i) {
            const RuxInstrument& ins = m->instruments[i];
            // The record keeps the length from the file only if the importer left the sample
            // alone. Dropped samples, unrolled loops and loops that end exactly at the sample end
            // are left out of the comparison.
            if (!ins.sample || selk::loaders::unrolledEnd(ins) != 0 || ins.loopEnd == ins.length) continue;
            if (r == 0) {
                EXPECT_EQ(ins.length, h.lengths[i]) << path << " instrument " << i;
            }
        }
        // Loading from a memory file gives the same record.
        RuxModule* mem = nullptr;
        // The same loader as for the path is used, and the result code must match too, so a short
        // file has to be short in memory as well.
        ASSERT_EQ(loadFromMemory(bytes, &mem, tagged ? RUXLOADMODULE : RUXLOADMOD), r) << path;
        EXPECT_EQ(describe(mem), describe(m)) << path;
        // This copy is not passed to keep, so it is freed here, once per file.
        freeModule(mem);
    }
}

}  // namespace
