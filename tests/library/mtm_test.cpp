// The MTM importer: header, pannings, positions from the sequencing table, track conversion, samples and
// bad files; the corpus files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/loadchecks.h"
#include "support/module_view.h"
#include "support/mtm_builder.h"

namespace selk::test {
namespace {

using Events = std::vector<Event>;

class Mtm : public LibraryTest {
  protected:
    // The builder is turned into file bytes at the moment of the call, so a test sets up every
    // field first. RUXLOADMTM is the default; passing RUXLOADMODULE sends the same bytes through
    // the general loader, which has to find out the format by itself.
    RuxModule* load(const MtmBuilder& f, uint32_t options = 0,
                    int32_t (*loader)(const char*, uint32_t, RuxModule**) = RUXLOADMTM) {
        return loadKept(f.bytes(), loader, options);
    }
};

// Makes a record together with its data. The step of 5 is odd, so the byte pattern repeats only
// after 256 bytes: a copy that starts a few bytes too early or too late fails the memcmp in the
// tests below.
MtmSample sample(uint32_t length, uint8_t volume = 64, uint32_t loopStart = 0, uint32_t loopEnd = 0) {
    MtmSample s;
    s.length = length;
    s.volume = volume;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    for (uint32_t i = 0; i < length; ++i) s.data.push_back(uint8_t(i * 5 + 3));
    return s;
}

TEST_F(Mtm, HeaderAndPannings) {
    MtmBuilder f;
    f.name = "abcdefghijklmnopqrstuvwxyz";
    f.channels = 20;
    for (int p = 0; p < 16; ++p) f.pannings[p] = uint8_t(p);
    f.pannings[16] = 200;  // not a 16-step position: the right edge
    // Positions 0 to 7 run from -63 in steps of 9 up to 0, and 8 to 15 from 0 up to 63, so 7 and 8
    // are both the centre. Position 3, for example, gives -63 + 27 = -36.
    const int8_t expected[17] = {-63, -54, -45, -36, -27, -18, -9, 0, 0, 9, 18, 27, 36, 45, 54, 63, 63};
    for (auto loader : {RUXLOADMTM, RUXLOADMODULE}) {
        RuxModule* m = load(f, 0, loader);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_MTM);
        // The 26 letters are cut to the 20 characters of the name field, a to t, and the result is
        // still a terminated string.
        EXPECT_STREQ(m->name, "abcdefghijklmnopqrst");
        EXPECT_EQ(m->channelCount, 20);
        // The test gives the file no tempo or speed, so 125 and 6 are the values a module starts
        // with.
        EXPECT_EQ(m->tempo, 125);
        EXPECT_EQ(m->speed, 6);
        for (int c = 0; c < 17; ++c) EXPECT_EQ(m->channelPanning[c], expected[c]) << c;
        EXPECT_EQ(m->fileSize, f.bytes().size());
    }
}

TEST_F(Mtm, ChannelCountsTheRecordCannotHoldAreRefused) {
    // No channels at all, the first count above 32, and the largest the byte can carry. A refusal
    // must also leave the caller's pointer null.
    for (int channels : {0, 33, 255}) {
        MtmBuilder f;
        f.channels = uint8_t(channels);
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(f.bytes(), &m, RUXLOADMTM), -3) << channels;
        EXPECT_EQ(m, nullptr);
    }
}

TEST_F(Mtm, PositionCountFollowsTheLastOrderIndexWithinTheList) {
    struct Case {
        int lastOrder;
        int positions;
    };
    // The order list holds 128 entries; indexes past it are held at 127.
    for (Case c : {Case{0, 1}, Case{5, 6}, Case{127, 128}, Case{128, 128}, Case{200, 128}, Case{255, 128}}) {
        MtmBuilder f;
        f.lastOrder = c.lastOrder;
        RuxModule* m = load(f);
        // The header stores the index of the last order, not a count, so one is added after the
        // limit is applied: 5 gives 6 positions, 200 gives 127 + 1 = 128.
        EXPECT_EQ(m->patternCount, c.positions) << c.lastOrder;
        for (int i = 0; i < m->patternCount; ++i) EXPECT_EQ(m->patterns[i].rows, 64);
    }
}

TEST_F(Mtm, PositionsTakeTheirTracksFromTheSequencingTable) {
    MtmBuilder f;
    f.channels = 3;
    uint16_t a = f.addTrack(0, MtmBuilder::cell(10, 0));
    uint16_t b = f.addTrack(1, MtmBuilder::cell(11, 0));
    // A sequence entry is a track number counted from 1, and 0 means no track. Pattern 1 has a
    // fourth entry although the file has three channels, to show that it is ignored.
    f.patterns = {MtmSequence{a, b, 0}, MtmSequence{b, 9, a, b}};
    f.orders = {1, 0, 7};  // 7 names no stored pattern
    RuxModule* m = load(f);
    ASSERT_EQ(m->patternCount, 3);
    EXPECT_EQ(m->trackCount, 2);
    // The module's patterns are indexed by position, not by stored pattern. Position 0 plays order
    // 1, so its channels take b, 9 and a from the second sequence; position 1 plays order 0, the
    // first sequence.
    EXPECT_EQ(m->patterns[0].tracks[0], m->tracks[b]);
    EXPECT_EQ(m->patterns[0].tracks[1], nullptr);  // track 9 is beyond the two stored
    EXPECT_EQ(m->patterns[0].tracks[2], m->tracks[a]);
    EXPECT_EQ(m->patterns[0].tracks[3], nullptr);  // beyond the channels
    EXPECT_EQ(m->patterns[1].tracks[0], m->tracks[a]);
    EXPECT_EQ(m->patterns[1].tracks[1], m->tracks[b]);
    // An order that names no stored pattern still takes up a position, but one without tracks, so
    // the positions after it would keep their numbers.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m->patterns[2].tracks[c], nullptr);
    // File note 11 becomes 11 + 36 = 47. The 0xFF in the volume place says that the note brings no
    // volume of its own.
    EXPECT_EQ(trackEvents(m->tracks[b]), (Events{{1, 47, 0xFF}}));
}

TEST_F(Mtm, InstrumentRecords) {
    MtmBuilder f;
    // The finetune is a signed four-bit number: 0 to 7 raise the rate step by step, while 8 to 15
    // stand for -8 to -1 and lie below 8368. The stored byte 0x3F, for example, has the low bits
    // 15, which is -1 and gives 8309.
    const uint16_t rates[16] = {8368, 8427, 8486, 8547, 8609, 8671, 8735, 8799,
                                7897, 7958, 8012, 8075, 8130, 8186, 8252, 8309};
    for (int ft = 0; ft < 16; ++ft) {
        f.samples.push_back(sample(0));
        f.samples.back().finetune = uint8_t(ft | 0x30);  // only the low four bits count
    }
    f.samples[0].name = "abcdefghijklmnopqrstuvwxyz";
    f.samples[1].volume = 70;
    RuxModule* m = load(f);
    ASSERT_EQ(m->instrumentCount, 16);
    for (int ft = 0; ft < 16; ++ft) EXPECT_EQ(m->instruments[ft].rate, rates[ft]) << ft;
    EXPECT_STREQ(m->instruments[0].name, "abcdefghijklmnopqrstuv");
    // The record has a single name, and both fields are filled from it: the instrument name with
    // 22 characters, the file name with the first 12.
    EXPECT_STREQ(m->instruments[0].fileName, "abcdefghijkl");
    EXPECT_EQ(m->instruments[0].volume, 64);
    // The stored volume of 70 is held at the maximum of 64.
    EXPECT_EQ(m->instruments[1].volume, 64);
}

TEST_F(Mtm, LoopsArePutInOrder) {
    struct Case {
        uint32_t length, loopStart, loopEnd;
        uint32_t wantStart, wantEnd;
    };
    // The loops that survive here are 300 bytes or longer, and the sample keeps its stored length.
    // A short loop is unrolled and changes the length, which SamplesAfterTheComment checks.
    const Case cases[] = {
        {100000, 1000, 70000, 1000, 70000},  // the full 32-bit loop end
        {1000, 10, 2, 0, 0},                 // loop end below 3: no loop
        {1000, 700, 5000, 700, 1000},        // loop end beyond the sample: cut to it
        {1000, 900, 800, 0, 0},              // loop start above the loop end: no loop
        {1000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopEnd);
        MtmBuilder f;
        f.samples = {sample(c.length, 64, c.loopStart, c.loopEnd)};
        RuxModule* m = load(f);
        const RuxInstrument& ins = m->instruments[0];
        EXPECT_EQ(ins.length, c.length);
        EXPECT_EQ(ins.loopStart, c.wantStart);
        EXPECT_EQ(ins.loopEnd, c.wantEnd);
        ASSERT_NE(ins.sample, nullptr);
        EXPECT_EQ(std::memcmp(ins.sample, f.samples[0].data.data(), c.length), 0);
        // One byte follows the sample data. With a loop it repeats the byte at the loop start,
        // even where the loop ends before the sample does; without one it is 0x80, the middle of
        // unsigned 8-bit sound. In the third case sample[1000] equals data[700], which is 175.
        EXPECT_EQ(ins.sample[c.length], c.wantEnd ? f.samples[0].data[c.wantStart] : 0x80);
    }
}

// An expected event is a row, then a note or a command code, then a value: the volume for a note,
// the parameter for a command. A cell may give no event, one or two here.
struct CellCase {
    const char* what;
    std::array<uint8_t, 3> cell;
    Events events;
};

// The order of events within a row matters and is compared too. An instrument change comes before
// its note, so the note starts with the new sample; tone portamento and a nonzero note delay also
// come before the note they act on, while a delay of 0 comes after it.
TEST_F(Mtm, CellsAndEffects) {
    using M = MtmBuilder;
    // Slides become signed bytes. Pitch up is negative and held at 127, so 200 gives -127, which
    // is 0x81; volume down is negative, so 0x05 gives -5, which is 0xFB. Effect 8 is taken
    // relative to 0x40, so 0 gives -64, which is 0xC0. Effect F is a speed from 1 to 31 and a
    // tempo from 32 on, and 0 counts as a tempo. A volume of 0x50 is held at 64, and the row given
    // with a pattern break is dropped.
    const CellCase cases[] = {
        {"note", M::cell(10, 0), {{5, 46, 0xFF}}},
        {"note and instrument", M::cell(10, 2), {{5, code(Command::SetInstrument), 1}, {5, 46, 20}}},
        {"note, instrument and volume",
         M::cell(10, 2, 0xC, 0x50),
         {{5, code(Command::SetInstrument), 1}, {5, 46, 64}}},
        {"note and volume", M::cell(10, 0, 0xC, 0x21), {{5, 46, 0x21}}},
        {"instrument alone", M::cell(0, 2), {{5, code(Command::SetInstrument), 1}}},
        {"volume alone", M::cell(0, 0, 0xC, 0x20), {{5, code(Command::SetVolume), 0x20}}},
        {"instrument equal to the count",
         M::cell(10, 3),
         {{5, code(Command::SetInstrument), 2}, {5, 46, 30}}},
        {"instrument beyond the count", M::cell(10, 63), {{5, code(Command::SetInstrument), 2}, {5, 46, 30}}},
        {"arpeggio 0", M::cell(0, 0, 0x0, 0), {}},
        {"arpeggio", M::cell(0, 0, 0x0, 0x37), {{5, code(Command::Arpeggio), 0x37}}},
        {"portamento up 0", M::cell(0, 0, 0x1, 0), {}},
        {"portamento up", M::cell(0, 0, 0x1, 200), {{5, code(Command::PitchSlide), 0x81}}},
        {"portamento down", M::cell(0, 0, 0x2, 5), {{5, code(Command::PitchSlide), 5}}},
        {"portamento down held", M::cell(0, 0, 0x2, 200), {{5, code(Command::PitchSlide), 127}}},
        {"tone portamento", M::cell(10, 0, 0x3, 9), {{5, code(Command::TonePorta), 9}, {5, 46, 0xFF}}},
        {"vibrato", M::cell(0, 0, 0x4, 0x35), {{5, code(Command::Vibrato), 0x35}}},
        {"portamento and slide up", M::cell(0, 0, 0x5, 0x30), {{5, code(Command::PortaVolumeSlide), 3}}},
        {"portamento and slide down", M::cell(0, 0, 0x5, 0x05), {{5, code(Command::PortaVolumeSlide), 0xFB}}},
        {"vibrato and slide", M::cell(0, 0, 0x6, 0x05), {{5, code(Command::VibratoVolumeSlide), 0xFB}}},
        {"tremolo", M::cell(0, 0, 0x7, 0x44), {{5, code(Command::Tremolo), 0x44}}},
        {"panning centre", M::cell(0, 0, 0x8, 0x40), {{5, code(Command::SetPanning), 0}}},
        {"panning left", M::cell(0, 0, 0x8, 0x00), {{5, code(Command::SetPanning), 0xC0}}},
        {"sample offset", M::cell(0, 0, 0x9, 0x12), {{5, code(Command::SampleOffset), 0x12}}},
        {"volume slide down", M::cell(0, 0, 0xA, 0x0F), {{5, code(Command::VolumeSlide), 0xF1}}},
        {"volume slide up", M::cell(0, 0, 0xA, 0x20), {{5, code(Command::VolumeSlide), 2}}},
        {"position jump", M::cell(0, 0, 0xB, 7), {{5, code(Command::PositionJump), 7}}},
        {"pattern break", M::cell(0, 0, 0xD, 0x10), {{5, code(Command::PatternBreak), 0}}},
        {"sync mark", M::cell(0, 0, 0xE, 0x05), {{5, code(Command::Sync), 5}}},
        {"fine slide up", M::cell(0, 0, 0xE, 0x13), {{5, code(Command::FinePitchSlide), 0xFD}}},
        {"fine slide down", M::cell(0, 0, 0xE, 0x23), {{5, code(Command::FinePitchSlide), 3}}},
        {"fine panning", M::cell(0, 0, 0xE, 0x83), {{5, code(Command::SetPanning), uint8_t(-36)}}},
        {"retrigger", M::cell(0, 0, 0xE, 0x94), {{5, code(Command::Retrigger), 4}}},
        {"fine volume up", M::cell(0, 0, 0xE, 0xA2), {{5, code(Command::FineVolumeSlide), 2}}},
        {"fine volume down", M::cell(0, 0, 0xE, 0xB2), {{5, code(Command::FineVolumeSlide), 0xFE}}},
        {"note cut", M::cell(0, 0, 0xE, 0xC3), {{5, code(Command::NoteCut), 3}}},
        {"note delay without a note", M::cell(0, 0, 0xE, 0xD3), {{5, code(Command::NoteDelay), 3}}},
        {"note delay before its note",
         M::cell(10, 0, 0xE, 0xD3),
         {{5, code(Command::NoteDelay), 3}, {5, 46, 0xFF}}},
        {"note delay 0 after its note",
         M::cell(10, 0, 0xE, 0xD0),
         {{5, 46, 0xFF}, {5, code(Command::NoteDelay), 0}}},
        {"E3", M::cell(0, 0, 0xE, 0x31), {}},
        {"EF", M::cell(0, 0, 0xE, 0xF1), {}},
        {"speed", M::cell(0, 0, 0xF, 6), {{5, code(Command::SetSpeed), 6}}},
        {"speed 31", M::cell(0, 0, 0xF, 31), {{5, code(Command::SetSpeed), 31}}},
        {"tempo", M::cell(0, 0, 0xF, 0x7D), {{5, code(Command::SetTempo), 125}}},
        {"tempo 32", M::cell(0, 0, 0xF, 32), {{5, code(Command::SetTempo), 32}}},
        {"F 0", M::cell(0, 0, 0xF, 0), {{5, code(Command::SetTempo), 0}}},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.what);
        MtmBuilder f;
        // The three volumes differ, so the volume on a note shows which instrument was taken:
        // instrument 2 is index 1 and gives 20. Number 63 is held at the last one, index 2, and
        // gives 30.
        f.samples = {sample(0, 10), sample(0, 20), sample(0, 30)};
        f.patterns[0][0] = f.addTrack(5, c.cell);
        RuxModule* m = load(f);
        EXPECT_EQ(positionEvents(m, 0, 0), c.events);
    }
}

TEST_F(Mtm, OptionBit1TurnsTempoValuesIntoSpeeds) {
    using M = MtmBuilder;
    // Without the option 0x7D and 0 come out as tempo commands, as the table above shows; with it
    // both are speeds. The value 6 is a speed either way.
    for (auto [param, command] :
         {std::pair{0x7D, Command::SetSpeed}, {0, Command::SetSpeed}, {6, Command::SetSpeed}}) {
        MtmBuilder f;
        f.patterns[0][0] = f.addTrack(5, M::cell(0, 0, 0xF, param));
        RuxModule* m = load(f, RUX_OPT_FSPEED);
        EXPECT_EQ(positionEvents(m, 0, 0), (Events{{5, code(command), uint8_t(param)}}));
    }
}

TEST_F(Mtm, SameInstrumentAgainResetsTheVolume) {
    using M = MtmBuilder;
    MtmBuilder f;
    f.samples = {sample(0, 10)};
    MtmTrack t{};
    // Row 0 selects the instrument. Row 1 names it again without a note, so only its volume of 10
    // is set anew; in row 2 the cell's own volume 5 wins over the default. Row 3 plays a note at
    // 10 again, not at the 5 left by row 2, and no second instrument change is written.
    const std::array<uint8_t, 3> cells[] = {M::cell(10, 1), M::cell(0, 1), M::cell(0, 1, 0xC, 5),
                                            M::cell(11, 1)};
    // A track is stored row after row with three bytes per cell, so row r begins at byte 3 * r.
    for (int r = 0; r < 4; ++r) std::copy(cells[r].begin(), cells[r].end(), t.begin() + 3 * r);
    f.tracks = {t};
    f.patterns[0][0] = 1;
    RuxModule* m = load(f);
    EXPECT_EQ(positionEvents(m, 0, 0), (Events{{0, code(Command::SetInstrument), 0},
                                               {0, 46, 10},
                                               {1, code(Command::SetVolume), 10},
                                               {2, code(Command::SetVolume), 5},
                                               {3, 47, 10}}));
}

TEST_F(Mtm, TracksAreNeverShared) {
    MtmBuilder f;
    f.addTrack(0, MtmBuilder::cell(10, 0));
    f.addTrack(0, MtmBuilder::cell(10, 0));
    f.addTrack(0, MtmBuilder::cell(10, 0));
    RuxModule* m = load(f, RUX_OPT_COMPACT);
    // Equal contents must still give separate allocations, even when the load is asked to be
    // compact. The two tracks compared are not neighbours.
    EXPECT_NE(m->tracks[1], m->tracks[3]);
    EXPECT_EQ(trackEvents(m->tracks[1]), trackEvents(m->tracks[3]));
}

TEST_F(Mtm, SamplesAfterTheComment) {
    MtmBuilder f;
    // The comment lies between the sequencing table and the sample data. An importer that did not
    // skip it would read these 40 letters as the start of the first sample.
    f.comment = std::string(40, 'c');
    // The dropped samples still occupy their bytes in the file. The 50-byte sample is read
    // correctly only if the 3 bytes before it are skipped, and the looped one in a compact load
    // only if those 50 are skipped as well.
    f.samples = {sample(100), sample(3), sample(50), sample(64, 64, 10, 42), sample(4)};
    // Instruments 1, 2 and 4 are named by notes; 3 (the 50-byte sample) is not.
    f.patterns[0][0] = f.addTrack(0, MtmBuilder::cell(10, 1));
    f.patterns[0][1] = f.addTrack(0, MtmBuilder::cell(10, 2));
    f.patterns[0][2] = f.addTrack(0, MtmBuilder::cell(10, 4));
    for (uint32_t options : {0u, RUX_OPT_COMPACT}) {
        SCOPED_TRACE(options);
        RuxModule* m = load(f, options);
        const RuxInstrument* ins = m->instruments;
        ASSERT_NE(ins[0].sample, nullptr);
        EXPECT_EQ(std::memcmp(ins[0].sample, f.samples[0].data.data(), 100), 0);
        EXPECT_EQ(ins[0].sample[100], 0x80);
        // Samples of 4 bytes or fewer are dropped, named or not.
        EXPECT_EQ(ins[1].sample, nullptr);
        EXPECT_EQ(ins[1].length, 0u);
        EXPECT_EQ(ins[4].sample, nullptr);
        // A sample no note names keeps its data unless the load is compact.
        if (options) {
            EXPECT_EQ(ins[2].sample, nullptr);
            EXPECT_EQ(ins[2].length, 0u);
        } else {
            ASSERT_NE(ins[2].sample, nullptr);
            EXPECT_EQ(std::memcmp(ins[2].sample, f.samples[2].data.data(), 50), 0);
        }
        // The 32-byte loop at 10 unrolled to 10 + 8 x 32.
        ASSERT_NE(ins[3].sample, nullptr);
        EXPECT_EQ(ins[3].length, 266u);
        EXPECT_EQ(ins[3].loopEnd, 266u);
        // The first 42 bytes are the lead-in and the first pass of the loop, unchanged. The eighth
        // and last pass starts at 10 + 7 x 32 = 234 and must again equal the bytes from 10 to 41.
        EXPECT_EQ(std::memcmp(ins[3].sample, f.samples[3].data.data(), 42), 0);
        EXPECT_EQ(std::memcmp(ins[3].sample + 234, f.samples[3].data.data() + 10, 32), 0);
    }
}

TEST_F(Mtm, ConverterVariant) {
    MtmBuilder f;
    f.samples = {sample(100), sample(100)};
    f.patterns[0][1] = f.addTrack(0, MtmBuilder::cell(10, 2, 0xF, 0x7D));
    // This record belongs to the test itself and does not go through load(), so its contents are
    // freed by hand at the end.
    RuxModule m{};
    EXPECT_EQ(importAsConverter(f.bytes(), m), 0);
    EXPECT_EQ(m.instruments[0].sample, nullptr);  // compact: no note names it
    EXPECT_NE(m.instruments[1].sample, nullptr);
    // The converter gets the track by its number: trackNo holds 1, to be looked up in m.tracks,
    // while the direct pointer stays null.
    EXPECT_EQ(m.patterns[0].trackNo[1], 1);
    EXPECT_EQ(m.patterns[0].tracks[1], nullptr);  // no fix-up
    EXPECT_EQ(trackEvents(m.tracks[1]),
              (Events{{0, code(Command::SetInstrument), 1}, {0, 46, 64}, {0, code(Command::SetTempo), 125}}));
    RUXFREEMODULE(&m);
}

TEST_F(Mtm, CutFilesAreRefused) {
    MtmBuilder f;
    f.samples = {sample(100)};
    f.patterns[0][0] = f.addTrack(0, MtmBuilder::cell(10, 1));
    const auto whole = f.bytes();
    // With one sample, one track, one pattern and no comment the parts begin at 103, 231, 423 and
    // 487. Each size below ends the file in a different part: header, sample record, order list,
    // track, sequencing table, and sample data with just its last byte gone.
    const size_t orders = 66 + 37, tracks = orders + 128, sequence = tracks + 192, samples = sequence + 64;
    for (size_t size : {size_t(50), orders - 10, orders + 100, tracks + 100, sequence + 30, samples + 99}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + size);
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(cut, &m, RUXLOADMODULE), -2);
        EXPECT_EQ(m, nullptr);
    }
}

TEST_F(Mtm, EveryAllocationFailureIsReported) {
    MtmBuilder f;
    f.samples = {sample(100), sample(300, 64, 10, 20)};
    // Both samples are named by notes so that the compact load keeps them too, and the failures of
    // their allocations are reached in both runs.
    f.patterns[0][0] = f.addTrack(0, MtmBuilder::cell(10, 1));
    f.patterns[0][1] = f.addTrack(0, MtmBuilder::cell(10, 2));
    expectEachAllocationFailureGivesNoMemory(f.bytes(), RUXLOADMTM);
    expectEachAllocationFailureGivesNoMemory(f.bytes(), RUXLOADMODULE, RUX_OPT_COMPACT);
}

// The corpus: real files nobody here wrote.
TEST_F(Mtm, CorpusGoodFilesLoadWithTheirContents) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "mtm");
    ASSERT_FALSE(files.empty()) << "no MTM files in the corpus";
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto f = readFile(p);
        RuxModule* m = keep(loadWithBothLoaders(p, RUXLOADMTM));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_MTM);
        // A name that fills all 20 bytes has no terminator in the file, so the length is bounded
        // with strnlen.
        EXPECT_EQ(std::string(m->name), std::string(reinterpret_cast<const char*>(&f[4]),
                                                    strnlen(reinterpret_cast<const char*>(&f[4]), 20)));
        // In header order: the number of tracks, the index of the last pattern, the index of the
        // last order and the number of samples. The two indexes need one added to become counts.
        const unsigned nt = le16(f, 24), lp = f[26], lo = f[27], ns = f[30];
        EXPECT_EQ(m->channelCount, f[33]);
        EXPECT_EQ(m->trackCount, nt);
        EXPECT_EQ(m->patternCount, lo + 1);
        ASSERT_EQ(m->instrumentCount, ns);
        // Positions: the sequencing table's tracks of each order's pattern.
        const size_t orders = 66 + 37 * ns, sequence = 194 + 37 * ns + 192 * nt;
        for (unsigned i = 0; i <= lo; ++i) {
            unsigned pattern = f[orders + i];
            for (unsigned c = 0; c < m->channelCount; ++c) {
                // An order past the last stored pattern is read as track 0, so the check below
                // expects null for all its channels.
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
            // Samples of 4 bytes or fewer are dropped by the importer, so data is demanded only
            // above that.
            if (length > 4) {
                EXPECT_NE(m->instruments[i].sample, nullptr) << i;
            }
            uint32_t loopEnd = le32(f, rec + 30);
            expectSampleFromFile(m->instruments[i], f, at, length, false, le32(f, rec + 26),
                                 loopEnd < 3 ? 0 : loopEnd);
            // The position moves on by the stored length even for a dropped sample, since its
            // bytes are in the file all the same.
            at += length;
        }
    }
}

TEST_F(Mtm, CorpusBadFilesEndInAResultCode) {
    SELK_REQUIRE_CORPUS();
    expectBadCorpusFilesEndInAResultCode("mtm", RUXLOADMTM);
}

TEST_F(Mtm, CorpusKnownBadFile) {
    SELK_REQUIRE_CORPUS();
    auto p = corpusDir() / "bad/mtm/load_mtm_channels_bound.mtm";
    if (!std::filesystem::exists(p)) GTEST_SKIP() << p << " is not in the corpus";
    RuxModule* m = nullptr;
    EXPECT_EQ(RUXLOADMTM(p.c_str(), 0, &m), -3);  // 33 channels
    freeModule(m);
}

}  // namespace
}  // namespace selk::test
