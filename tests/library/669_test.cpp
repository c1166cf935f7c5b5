// The 669 importer: header, positions, cell and effect conversion, samples, sharing, bad files and the
// corpus; a built song played to its end.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/669_builder.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/engine_rig.h"
#include "support/fixtures.h"
#include "support/loadchecks.h"
#include "support/module_view.h"
#include "support/play_to_end.h"

namespace selk::test {
namespace {

using Events = std::vector<Event>;

// Modules from load() or keep() are never freed by the tests themselves, while those from
// loadFromMemory go to freeModule at the end of the test.
class Import669 : public LibraryTest {
  protected:
    RuxModule* load(const Builder669& f, uint32_t options = 0,
                    int32_t (*loader)(const char*, uint32_t, RuxModule**) = RUXLOAD669) {
        return loadKept(f.bytes(), loader, options);
    }
};

// The default loop end lies beyond the lengths used here, which the importer reads as no loop. The
// data runs 1, 8, 15 and so on; as 7 is odd, the byte values repeat only after 256 bytes, so data
// copied from the wrong place does not compare equal.
Sample669 sample(uint32_t length, uint32_t loopStart = 0, uint32_t loopEnd = 0xFFFFF) {
    Sample669 s;
    s.length = length;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    for (uint32_t i = 0; i < length; ++i) s.data.push_back(uint8_t(i * 7 + 1));
    return s;
}

TEST_F(Import669, HeaderThroughBothLoaders) {
    Builder669 f;
    // 36 characters, more than the name field takes: the ten digits and the letters up to u make
    // the 31 that are kept.
    f.message = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (auto loader : {RUXLOAD669, RUXLOADMODULE}) {
        RuxModule* m = load(f, 0, loader);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_669);
        EXPECT_STREQ(m->name, "0123456789abcdefghijklmnopqrstu");  // 31 characters
        EXPECT_EQ(m->channelCount, 8);
        const int8_t pans[8] = {-63, 63, -63, 63, -63, 63, -63, 63};
        EXPECT_EQ(std::memcmp(m->channelPanning, pans, 8), 0);
        EXPECT_EQ(m->tempo, 78);
        EXPECT_EQ(m->speed, 4);
        EXPECT_EQ(m->fileSize, f.bytes().size());
        // One stored pattern times eight channels. patternCount below counts positions in the
        // order list instead, not stored patterns.
        EXPECT_EQ(m->trackCount, 8);
        ASSERT_EQ(m->patternCount, 1);
        EXPECT_EQ(m->patterns[0].rows, 64);
    }
}

TEST_F(Import669, WrongMagicLeavesTheReferenceAlone) {
    Builder669 f;
    auto bytes = f.bytes();
    bytes[1] = 'F';
    // The sentinel is neither null nor a real module, so the test notices even a loader that
    // merely clears the reference. It is compared and never dereferenced.
    RuxModule* sentinel = reinterpret_cast<RuxModule*>(0x10);
    RuxModule* m = sentinel;
    EXPECT_EQ(loadFromMemory(bytes, &m, RUXLOAD669), -3);
    EXPECT_EQ(m, sentinel);
}

TEST_F(Import669, OrderListEndsAtItsFirstValueOf128OrMore) {
    Builder669 f;
    f.patterns.assign(4, Builder669::emptyPattern());
    // The 2 after the end mark must not become a position, though pattern 2 is stored.
    f.orders = {3, 1, 0x80, 2};
    RuxModule* m = load(f);
    ASSERT_EQ(m->patternCount, 2);
    for (int c = 0; c < 8; ++c) {
        // Track numbers start at 1 and run through the stored patterns, not the positions: pattern
        // 3 owns 25 to 32 and pattern 1 owns 9 to 16.
        EXPECT_EQ(m->patterns[0].trackNo[c], 8 * 3 + c + 1);
        EXPECT_EQ(m->patterns[1].trackNo[c], 8 * 1 + c + 1);
    }

    // A position naming a pattern the file does not store plays eight empty channels.
    f.orders = {0, 9};
    // A cell in pattern 0 gives position 0 a real track, so the null tracks of position 1 come
    // from the missing pattern 9 and not from a file that is empty throughout.
    f.setCell(0, 0, 0, Builder669::cell(5, 0, 5));
    m = load(f);
    ASSERT_EQ(m->patternCount, 2);
    EXPECT_NE(m->patterns[0].tracks[0], nullptr);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(m->patterns[1].tracks[c], nullptr);

    // No position at all: an empty song, still loaded.
    f.orders = {0xFF};
    m = load(f);
    EXPECT_EQ(m->patternCount, 0);
}

// A pattern's speed and break row are kept outside its cells, so the importer has to turn them
// into events of its own. Speed 0 adds nothing; any other speed tested adds the speed and tempo 78
// at row 0. Break row 63 is the pattern's natural end and needs no event, and rows from 64 up do
// not exist and are ignored.
TEST_F(Import669, PatternSpeedAndBreakGoToChannelZero) {
    struct Case {
        uint8_t speed, breakRow;
        Events channel0;
    };
    // The last case puts all three events on row 0 and so fixes their order: speed, tempo, then
    // the break.
    const Case cases[] = {
        {0, 63, {}},
        {6, 63, {{0, code(Command::SetSpeed), 6}, {0, code(Command::SetTempo), 78}}},
        {0, 31, {{31, code(Command::PatternBreak), 0}}},
        {0, 64, {}},
        {0, 200, {}},
        {3,
         0,
         {{0, code(Command::SetSpeed), 3},
          {0, code(Command::SetTempo), 78},
          {0, code(Command::PatternBreak), 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed) + " break " + std::to_string(c.breakRow));
        Builder669 f;
        f.speeds[0] = c.speed;
        f.breaks[0] = c.breakRow;
        RuxModule* m = load(f);
        EXPECT_EQ(positionEvents(m, 0, 0), c.channel0);
        // No cell was set, so the other channels must stay without a track; an event added to the
        // wrong channel would show here.
        for (int ch = 1; ch < 8; ++ch) EXPECT_EQ(m->patterns[0].tracks[ch], nullptr);
    }
}

// Each case puts one cell on row 5 of channel 1, away from channel 0 where the pattern's own speed
// and break events go.
TEST_F(Import669, CellsAndEffects) {
    struct Case {
        const char* what;
        std::array<uint8_t, 3> cell;
        Events events;
    };
    const uint8_t none = 0xFF;
    // Notes come out 36 higher (10 gives 46, 63 gives 99) and volumes four times as large (15
    // gives 60). The effect byte holds the command in its high half and the value in its low half.
    // Downward slides are negative bytes, so 0x15 gives -5, stored as 0xFB. Vibrato 0x43 moves its
    // 3 to the high half and gives 0x31. A portamento event has to stand before the note of the
    // same row.
    const Case cases[] = {
        {"empty cell", {0xFF, 0x00, none}, {}},
        {"volume only", {0xFE, 0x09, none}, {{5, code(Command::SetVolume), 36}}},
        {"instrument and volume, note 0",
         Builder669::cell(0, 1, 5),
         {{5, code(Command::SetInstrument), 1}, {5, code(Command::SetVolume), 20}}},
        {"note", Builder669::cell(10, 0, 15), {{5, code(Command::SetInstrument), 0}, {5, 46, 60}}},
        {"note 63", Builder669::cell(63, 2, 0), {{5, code(Command::SetInstrument), 2}, {5, 99, 0}}},
        {"instrument beyond the samples", Builder669::cell(10, 3, 15), {{5, 46, 60}}},
        {"high instrument bits", Builder669::cell(10, 0x22, 1), {{5, 46, 4}}},
        {"tone portamento before the note",
         Builder669::cell(10, 0, 2, 2, 7),
         {{5, code(Command::SetInstrument), 0}, {5, code(Command::TonePorta), 7}, {5, 46, 8}}},
        {"volume and vibrato",
         {0xFE, 0x0F, 0x43},
         {{5, code(Command::SetVolume), 60}, {5, code(Command::Vibrato), 0x31}}},
        {"period up", {0xFF, 0, 0x05}, {{5, code(Command::PitchSlide), 5}}},
        {"period down", {0xFF, 0, 0x15}, {{5, code(Command::PitchSlide), 0xFB}}},
        {"portamento alone", {0xFF, 0, 0x24}, {{5, code(Command::TonePorta), 4}}},
        {"fine step", {0xFF, 0, 0x39}, {{5, code(Command::FinePitchSlide), 0xFF}}},
        {"vibrato", {0xFF, 0, 0x43}, {{5, code(Command::Vibrato), 0x31}}},
        {"speed", {0xFF, 0, 0x58}, {{5, code(Command::SetSpeed), 8}}},
        {"sync mark", {0xFF, 0, 0x62}, {{5, code(Command::Sync), 2}}},
        {"effect 7", {0xFF, 0, 0x71}, {}},
        {"effect 14", {0xFF, 0, 0xE1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Builder669 f;
        // Three samples make 0 to 2 the valid instrument numbers. Number 3 and number 0x22 must
        // both lose their instrument event yet keep the note; cutting 0x22 to its low four bits
        // would wrongly name instrument 2.
        f.samples = {sample(8), sample(8), sample(8)};
        f.setCell(0, 5, 1, c.cell);
        RuxModule* m = load(f);
        EXPECT_EQ(positionEvents(m, 0, 1), c.events);
    }
}

TEST_F(Import669, InstrumentIsSetOnlyWhenItChanges) {
    Builder669 f;
    f.samples = {sample(8), sample(8)};
    // Channel 2 names instruments 1, 1 and 0 on successive rows, so the second cell must add no
    // instrument event. Channel 3 names instrument 1 for the first time on row 3, whatever channel
    // 2 did before it.
    f.setCell(0, 0, 2, Builder669::cell(10, 1, 1));
    f.setCell(0, 1, 2, Builder669::cell(11, 1, 2));
    f.setCell(0, 2, 2, Builder669::cell(12, 0, 3));
    f.setCell(0, 3, 3, Builder669::cell(12, 1, 3));
    RuxModule* m = load(f);
    EXPECT_EQ(positionEvents(m, 0, 2), (Events{{0, code(Command::SetInstrument), 1},
                                               {0, 46, 4},
                                               {1, 47, 8},
                                               {2, code(Command::SetInstrument), 0},
                                               {2, 48, 12}}));
    // Each track starts without an instrument.
    EXPECT_EQ(positionEvents(m, 0, 3), (Events{{3, code(Command::SetInstrument), 1}, {3, 48, 12}}));
    // Both samples are named by some cell, so neither is dropped.
    EXPECT_EQ(m->instruments[0].type, 1);
    EXPECT_EQ(m->instruments[1].type, 1);
}

TEST_F(Import669, SamplesLoopsAndGuardBytes) {
    Builder669 f;
    f.samples = {
        sample(10),             // no loop: guard 0x80 after the data
        sample(20),             // never named: dropped
        sample(200, 100, 132),  // 32-byte loop: unrolled to 356
        sample(50, 10, 51),     // loop end beyond the length: no loop
        sample(300, 0, 260),    // loop of 256 bytes or more: kept, guard = data[0]
    };
    // 13 characters: the instrument's name keeps them all, its file name only the first 12.
    f.samples[0].fileName = "ABCDEFGHIJKLM";
    // Instrument 1 is left out on purpose. A sample that no cell names loses its data and its
    // type, but keeps its slot, so the numbers of those after it do not shift.
    for (int i : {0, 2, 3, 4}) f.setCell(0, i, 0, Builder669::cell(20, i, 1));
    RuxModule* m = load(f);
    ASSERT_EQ(m->instrumentCount, 5);
    const RuxInstrument* ins = m->instruments;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ins[i].rate, 8368);
        EXPECT_EQ(ins[i].volume, 64);
        EXPECT_EQ(ins[i].type, i == 1 ? 0 : 1);
    }
    EXPECT_STREQ(ins[0].name, "ABCDEFGHIJKLM");
    EXPECT_STREQ(ins[0].fileName, "ABCDEFGHIJKL");

    ASSERT_NE(ins[0].sample, nullptr);
    EXPECT_EQ(ins[0].length, 10u);
    EXPECT_EQ(std::memcmp(ins[0].sample, f.samples[0].data.data(), 10), 0);
    // The guard is one byte past the stated length, so the block must be at least 11 bytes long
    // for a sample of 10.
    EXPECT_EQ(ins[0].sample[10], 0x80);
    EXPECT_EQ(ins[0].loopEnd, 0u);

    EXPECT_EQ(ins[1].sample, nullptr);
    EXPECT_EQ(ins[1].length, 0u);

    // The unrolled loop: 256 / 32 = 8 repetitions, the loop copied 7 more times after the data.
    ASSERT_NE(ins[2].sample, nullptr);
    // The 68 bytes behind the loop end are given up: 132 bytes up to the loop end plus 7 copies of
    // 32 make 356, so the loop now spans 256 bytes.
    EXPECT_EQ(ins[2].length, 356u);
    EXPECT_EQ(ins[2].loopStart, 100u);
    EXPECT_EQ(ins[2].loopEnd, 356u);
    EXPECT_EQ(std::memcmp(ins[2].sample, f.samples[2].data.data(), 132), 0);
    // Copy 1 starts at offset 132 and copy 7 at 324, ending exactly at the new length of 356.
    for (uint32_t k = 1; k < 8; ++k)
        EXPECT_EQ(std::memcmp(ins[2].sample + 100 + 32 * k, f.samples[2].data.data() + 100, 32), 0) << k;

    ASSERT_NE(ins[3].sample, nullptr);
    // A loop end of 51 is one past the 50 bytes of data. Start and end are both cleared; the end
    // is not pulled back to 50.
    EXPECT_EQ(ins[3].loopStart, 0u);
    EXPECT_EQ(ins[3].loopEnd, 0u);
    EXPECT_EQ(ins[3].sample[50], 0x80);
    // The dropped sample's data was passed over: the next samples come from their own place.
    EXPECT_EQ(std::memcmp(ins[3].sample, f.samples[3].data.data(), 50), 0);

    // The bytes behind the loop end stay here, unlike in the unrolled sample. The guard is
    // expected to be 1, which cannot be mistaken for the 0x80 used without a loop.
    EXPECT_EQ(ins[4].length, 300u);
    EXPECT_EQ(ins[4].loopEnd, 260u);
    EXPECT_EQ(ins[4].sample[300], f.samples[4].data[0]);
}

TEST_F(Import669, CompactSharesTracksButNotWithTheOneJustBefore) {
    Builder669 f;
    f.samples = {sample(8)};
    // Three channels with the same single cell give three equal tracks, numbered 1 to 3.
    for (int c = 0; c < 3; ++c) f.setCell(0, 0, c, Builder669::cell(10, 0, 4));
    RuxModule* m = load(f, RUX_OPT_COMPACT);
    RuxTrack** t = m->tracks;
    ASSERT_NE(t[1], nullptr);
    EXPECT_NE(t[2], t[1]);  // entry 2 compares with nothing
    EXPECT_EQ(trackEvents(t[2]), trackEvents(t[1]));
    EXPECT_EQ(t[3], t[1]);  // entry 3 compares with entry 1 only

    // Without the option equal tracks remain separate blocks.
    m = load(f);
    EXPECT_NE(m->tracks[3], m->tracks[1]);
}

// The converter's import fills a record that the caller owns, so the test starts from a zeroed one
// and ends by releasing its contents.
TEST_F(Import669, ConverterVariantKeepsTrackNumbersAndShares) {
    Builder669 f;
    f.samples = {sample(8)};
    for (int c = 0; c < 3; ++c) f.setCell(0, 0, c, Builder669::cell(10, 0, 4));
    RuxModule m{};
    EXPECT_EQ(importAsConverter(f.bytes(), m, 0), 0);  // compact whatever the flags say
    EXPECT_EQ(m.tracks[3], m.tracks[1]);
    // Position 0 still names track 3 although that entry now points at track 1's block: sharing
    // changes the pointers in the track table and not the numbers.
    EXPECT_EQ(m.patterns[0].trackNo[2], 3);
    EXPECT_EQ(m.patterns[0].tracks[2], nullptr);  // no fix-up
    RUXFREEMODULE(&m);
}

// The speed and break tables hold 128 entries each, one after the other. Pattern 129 has no entry
// in either, and an unchecked read of its speed would land on entry 1 of the break table.
TEST_F(Import669, MoreThan128PatternsLoadWithoutSpeedOrBreakBeyondTheTables) {
    Builder669 f;
    f.patterns.assign(130, Builder669::emptyPattern());
    f.orders = {0, 1};
    f.breaks[1] = 5;  // where pattern 129's speed would lie past the speed table
    f.samples = {sample(8)};
    f.setCell(129, 0, 0, Builder669::cell(10, 0, 4));
    RuxModule* m = load(f);
    EXPECT_EQ(m->trackCount, 8 * 130);
    // Entry 1 is still a valid break for pattern 1, so the value has its effect there and nowhere
    // else.
    EXPECT_EQ(positionEvents(m, 1, 0), (Events{{5, code(Command::PatternBreak), 0}}));
    // No position plays pattern 129, so its first track is looked up by number: 8 * 129 + 1 =
    // 1033. The speed of 5 must not appear in front of its events.
    EXPECT_EQ(trackEvents(m->tracks[8 * 129 + 1]),
              (Events{{0, code(Command::SetInstrument), 0}, {0, 46, 16}}));
}

TEST_F(Import669, CutFilesAreRefused) {
    Builder669 f;
    f.samples = {sample(40), sample(40)};
    f.setCell(0, 0, 0, Builder669::cell(10, 0, 4));  // only the first sample is named
    const auto whole = f.bytes();
    // The header takes 497 bytes, each sample record 25 and a pattern 64 * 8 * 3 = 1536, so the
    // pattern starts at 547 and the sample data at 2083.
    const size_t patterns = 497 + 2 * 25, samples = patterns + 1536;
    struct Case {
        size_t size;
        int result;
    };
    const Case cases[] = {
        {2, -2},                 // the magic alone
        {300, -2},               // inside the header block
        {497 + 30, -2},          // inside the sample records
        {patterns + 100, -2},    // inside the pattern
        {samples + 20, -2},      // inside the named sample's data
        {samples + 40 + 10, 0},  // inside the unnamed last sample, which is passed over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + c.size);
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(cut, &m, RUXLOADMODULE), c.result);
        // A module comes back exactly when the result is 0, so freeModule is handed null for the
        // refused sizes.
        EXPECT_EQ(m != nullptr, c.result == 0);
        freeModule(m);
    }
}

TEST_F(Import669, EveryAllocationFailureIsReported) {
    Builder669 f;
    // The second sample's loop is 10 bytes long, under the 256 from which loops are kept as they
    // are, so the allocations for unrolling are covered too. Both samples are named below;
    // otherwise they would be dropped before any memory was needed for them.
    f.samples = {sample(40), sample(300, 10, 20)};
    f.patterns.assign(2, Builder669::emptyPattern());
    f.setCell(0, 0, 0, Builder669::cell(10, 0, 4));
    f.setCell(1, 0, 0, Builder669::cell(10, 1, 4));
    expectEachAllocationFailureGivesNoMemory(f.bytes(), RUXLOAD669);
    expectEachAllocationFailureGivesNoMemory(f.bytes(), RUXLOADMODULE, RUX_OPT_COMPACT);
}

// The corpus: real files nobody here wrote.
TEST_F(Import669, CorpusGoodFilesLoad) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "669");
    if (files.empty()) GTEST_SKIP() << "the corpus holds no good 669 files";
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto f = readFile(p);
        RuxModule* m = keep(loadWithBothLoaders(p, RUXLOAD669));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_669);
        // Byte 110 of the file is its sample count and byte 111 its stored pattern count, so both
        // totals are checked against the raw file.
        EXPECT_EQ(m->instrumentCount, f[110]);
        EXPECT_EQ(m->trackCount, 8 * f[111]);
    }
}

TEST_F(Import669, CorpusBadFilesEndInAResultCode) {
    SELK_REQUIRE_CORPUS();
    expectBadCorpusFilesEndInAResultCode("669", RUXLOAD669);
}

TEST_F(Import669, CorpusKnownBadFile) {
    SELK_REQUIRE_CORPUS();
    auto p = corpusDir() / "bad/669/load_669_truncated.669";
    if (!std::filesystem::exists(p)) GTEST_SKIP() << p << " is not in the corpus";
    RuxModule* m = nullptr;
    EXPECT_EQ(RUXLOAD669(p.c_str(), 0, &m), -2);
    freeModule(m);
}

// A built song played through the engine (the corpus holds no good 669 file to play).
class Play669 : public EngineRig {};

TEST_F(Play669, SongWithSpeedAndBreakEnds) {
    Builder669 f;
    f.patterns.assign(2, Builder669::emptyPattern());
    f.orders = {0, 1, 0};
    // Indexed by pattern, not by position: both plays of pattern 0 get this speed and the break
    // below.
    f.speeds[0] = 3;
    f.breaks[0] = 15;  // pattern 0 ends after row 15
    Sample669 s;
    s.length = 300;
    s.data.assign(300, 0x90);
    f.samples = {s};
    // Row 0 comes before the break at row 15, so this note sounds in each of pattern 0's two
    // positions.
    f.setCell(0, 0, 0, Builder669::cell(24, 0, 15));
    f.setCell(1, 10, 3, Builder669::cell(30, 0, 8));
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(f.bytes(), &m), 0);
    SongPlay play = playToEnd(m, dev);
    // Reads the module again, so it has to come before freeModule.
    expectNaturalEnd(play, m);
    EXPECT_EQ(play.notes, 3u);  // two notes in pattern 0's positions, one in pattern 1
    freeModule(m);
}

}  // namespace
}  // namespace selk::test
