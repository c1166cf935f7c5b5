// The FAR importer: the tempo rule, header, positions, variable-length patterns, cells and effects,
// signed samples, bad files and the corpus files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/convert.h"
#include "support/corpus.h"
#include "support/far_builder.h"
#include "support/fixtures.h"
#include "support/loadchecks.h"
#include "support/module_view.h"

namespace selk::test {
namespace {

using Events = std::vector<Event>;

// Fixture for the importer tests. A test fills a FarBuilder, load() turns it into file bytes and
// runs an importer on them, and the test compares the resulting module, mostly through
// positionEvents(), which gives the events of one position and channel as {row, code, value}. The
// corpus tests at the end take real files and work out the expected values from the raw bytes
// instead.
class Far : public LibraryTest {
  protected:
    // The options come before the loader, so a test that picks another loader passes them too, as
    // in load(f, 0, loader).
    RuxModule* load(const FarBuilder& f, uint32_t options = 0,
                    int32_t (*loader)(const char*, uint32_t, RuxModule**) = RUXLOADFAR) {
        return loadKept(f.bytes(), loader, options);
    }
};

// The bytes climb by 3 from 0x70 and wrap at 256. Any 256 neighbouring bytes differ from one
// another, so data copied from a wrong offset shows up in a comparison.
FarSample sample(uint32_t length, uint8_t loopMode = 0, uint32_t loopStart = 0, uint32_t loopEnd = 0) {
    FarSample s;
    s.length = length;
    s.loopMode = loopMode;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    for (uint32_t i = 0; i < length; ++i) s.data.push_back(uint8_t(i * 3 + 0x70));
    return s;
}

// The stored tempo numbers 0..15 as tempo and speed.
const uint8_t kTempo[16] = {125, 90, 122, 108, 121, 113, 121, 114, 120, 125, 125, 125, 125, 125, 125, 125};
// Several numbers share a tempo: 4 and 6 both give 121, and 9 to 15 give 125 like 0. The speeds
// are all different, so checking both values pins down the number that was read.
const uint8_t kSpeed[16] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 14, 15, 17, 18, 20, 21, 23};

// The same number goes into the header and into an effect F cell, since both places must follow
// one rule.
TEST_F(Far, TempoRuleInTheHeaderAndInEffectF) {
    for (int t = 0; t < 16; ++t) {
        SCOPED_TRACE(t);
        FarBuilder f;
        f.tempo = uint8_t(t);
        // setCell() takes row and channel, and cell() takes note, instrument, volume, effect and
        // effect value.
        f.patterns[0].setCell(2, 1, FarBuilder::cell(0, 0, 0, 0xF, t));
        RuxModule* m = load(f);
        EXPECT_EQ(m->tempo, kTempo[t]);
        EXPECT_EQ(m->speed, kSpeed[t]);
        // The comparison is ordered: on row 2 the tempo event has to come before the speed event.
        EXPECT_EQ(positionEvents(m, 0, 1),
                  (Events{{2, code(Command::SetTempo), kTempo[t]}, {2, code(Command::SetSpeed), kSpeed[t]}}));
    }
}

TEST_F(Far, HeaderThroughBothLoaders) {
    FarBuilder f;
    // At 37 characters this is longer than the module's name can show; the check below expects the
    // first 31.
    f.name = "0123456789abcdefghijklmnopqrstuvwxyz!";
    f.text = "a song text the importer passes over";
    f.channelOn.fill(0);
    // The channel count is the highest channel switched on plus one, so channel 5 alone gives 6,
    // and the silent channels below it still count.
    f.channelOn[5] = 1;
    for (int c = 0; c < 16; ++c) f.pannings[c] = uint8_t(c);
    // Panning runs in steps of 9 with two centre values: 0 to 7 map to -63 up to 0, and 8 to 15
    // map to 0 up to 63. For example 3 gives -36 and 12 gives 36.
    const int8_t pans[16] = {-63, -54, -45, -36, -27, -18, -9, 0, 0, 9, 18, 27, 36, 45, 54, 63};
    for (auto loader : {RUXLOADFAR, RUXLOADMODULE}) {
        RuxModule* m = load(f, 0, loader);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_FAR);
        EXPECT_STREQ(m->name, "0123456789abcdefghijklmnopqrstu");
        EXPECT_EQ(m->channelCount, 6);
        // All 16 pannings are converted, including those of channels beyond the channel count of
        // 6.
        EXPECT_EQ(std::memcmp(m->channelPanning, pans, 16), 0);
        EXPECT_EQ(m->tempo, 121);
        EXPECT_EQ(m->speed, 6);
        ASSERT_EQ(m->patternCount, 1);
        EXPECT_EQ(m->patterns[0].rows, 256);
        // A stored pattern takes 16 tracks whatever the channel count is.
        EXPECT_EQ(m->trackCount, 16);
        EXPECT_EQ(m->instrumentCount, 1);  // no sample present
        EXPECT_EQ(m->fileSize, f.bytes().size());
    }
    // No channel switched on gives no channel, which a module cannot have.
    f.channelOn.fill(0);
    RuxModule* m = nullptr;
    // This refusal has its own code, -3, unlike the -2 that cut files give.
    EXPECT_EQ(loadFromMemory(f.bytes(), &m, RUXLOADFAR), -3);
    EXPECT_EQ(m, nullptr);
}

TEST_F(Far, PositionsAndPatternNumbering) {
    FarBuilder f;
    f.patterns[2].setCell(0, 0, FarBuilder::cell(1, 0, 0));
    f.patterns[0].setCell(0, 0, FarBuilder::cell(2, 0, 0));
    // The module gets one pattern for each position, not for each stored pattern: four orders give
    // a patternCount of 4, and m->patterns is indexed by position.
    f.orders = {0, 0xFF, 2, 1};
    RuxModule* m = load(f);
    ASSERT_EQ(m->patternCount, 4);
    EXPECT_EQ(m->trackCount, 48);  // patterns 0 and 2 stored: n = 3
    for (int c = 0; c < 16; ++c) {
        // Track numbers start at 1 and follow the file's pattern number: pattern n, channel c has
        // number 16 * n + c + 1. Position 2 plays pattern 2, so its numbers start at 33.
        EXPECT_EQ(m->patterns[0].trackNo[c], c + 1);
        EXPECT_EQ(m->patterns[1].tracks[c], nullptr);  // 0xFF: an empty position
        EXPECT_EQ(m->patterns[2].trackNo[c], 33 + c);
        EXPECT_EQ(m->patterns[3].tracks[c], nullptr);  // pattern 1 is not stored
        // Numbers 17 to 32 belong to pattern 1. They stay reserved but hold no track, which keeps
        // the numbers of pattern 2 in place.
        EXPECT_EQ(m->tracks[17 + c], nullptr);
    }
    // A file note n becomes engine note n + 47, so the 2 in pattern 0 is 49 here and the 1 in
    // pattern 2 is 48 below. The value 0xFF goes with a note that has no volume of its own.
    EXPECT_EQ(
        positionEvents(m, 0, 0),
        (Events{{0, code(Command::SetInstrument), 0}, {0, 49, 0xFF}, {64, code(Command::PatternBreak), 0}}));
    EXPECT_EQ(
        positionEvents(m, 2, 0),
        (Events{{0, code(Command::SetInstrument), 0}, {0, 48, 0xFF}, {64, code(Command::PatternBreak), 0}}));
}

TEST_F(Far, BreakByteEndsThePattern) {
    struct Case {
        uint8_t breakByte;
        int breakRow;  // -1 = none
        int lastRow;   // the last row converted
    };
    // The break goes on the row after the break byte's value, and conversion stops with that row.
    // 253 gives row 254, the last one a track can hold; 254 and 255 would need a later row, so no
    // break is written and all rows up to 254 are converted.
    for (Case c :
         {Case{62, 63, 63}, Case{0, 1, 1}, Case{253, 254, 254}, Case{254, -1, 254}, Case{255, -1, 254}}) {
        SCOPED_TRACE(int(c.breakByte));
        FarBuilder f;
        FarPattern& p = f.patterns[0];
        p.breakByte = c.breakByte;
        // A cell on every row of channel 1; row 255 holds one too but cannot be stored in a track.
        for (int r = 0; r < 256; ++r) p.setCell(r, 1, FarBuilder::cell(0, 0, 1));
        RuxModule* m = load(f);
        Events ch0 = positionEvents(m, 0, 0);
        // The cells are in channel 1, so channel 0 holds the break event or nothing at all.
        const Events wantBreak =
            c.breakRow < 0 ? Events{} : Events{{uint8_t(c.breakRow), code(Command::PatternBreak), 0}};
        EXPECT_EQ(ch0, wantBreak);
        Events ch1 = positionEvents(m, 0, 1);
        // One volume event per converted row, counted from row 0: a break byte of 0 converts rows
        // 0 and 1 and gives two events.
        ASSERT_EQ(ch1.size(), size_t(c.lastRow + 1));
        EXPECT_EQ(ch1.back(), (Event{uint8_t(c.lastRow), code(Command::SetVolume), 4}));
    }
}

TEST_F(Far, RowsBeyondTheStoredDataAreEmpty) {
    FarBuilder f;
    FarPattern& p = f.patterns[0];
    // The builder's own rows have to go first, or the pattern would hold more than the two rows
    // this test needs.
    p.rows.clear();
    p.setCell(1, 1, FarBuilder::cell(0, 0, 2));
    p.breakByte = 62;  // asks for 64 rows; two are stored
    RuxModule* m = load(f);
    // The break still lands on row 63, far past the stored rows, because its place depends on the
    // break byte alone.
    EXPECT_EQ(positionEvents(m, 0, 0), (Events{{63, code(Command::PatternBreak), 0}}));
    EXPECT_EQ(positionEvents(m, 0, 1), (Events{{1, code(Command::SetVolume), 8}}));
}

TEST_F(Far, CellsAndEffects) {
    using F = FarBuilder;
    struct Case {
        const char* what;
        std::array<uint8_t, 4> cell;
        // The cell sits in channel 2 so that the pattern break in channel 0 stays out of the list.
        Events events;
    };
    // Volumes are multiplied by 4 and capped at 64: 5 gives 20, while 31 would give 124 and is
    // cut. With a note the volume travels in the note event; without one it becomes SetVolume.
    // Note 79 becomes 126, the highest accepted, and 80 is dropped while its volume is kept. A
    // pitch slide up is stored as a negative byte, so 5 becomes 0xFB. Tone portamento has to come
    // before its note.
    const Case cases[] = {
        {"note and volume", F::cell(12, 0, 16), {{3, code(Command::SetInstrument), 0}, {3, 59, 64}}},
        {"note without volume", F::cell(12, 1, 0), {{3, code(Command::SetInstrument), 1}, {3, 59, 0xFF}}},
        {"instrument without a note", F::cell(0, 1, 5), {{3, code(Command::SetVolume), 20}}},
        {"instrument 64 or more", F::cell(12, 64, 0), {{3, 59, 0xFF}}},
        {"highest note", F::cell(79, 0, 1), {{3, code(Command::SetInstrument), 0}, {3, 126, 4}}},
        {"note beyond the engine's notes", F::cell(80, 0, 1), {{3, code(Command::SetVolume), 4}}},
        {"volume above the top", F::cell(0, 0, 31), {{3, code(Command::SetVolume), 64}}},
        {"pitch up", F::cell(0, 0, 0, 1, 5), {{3, code(Command::PitchSlide), 0xFB}}},
        {"pitch down", F::cell(0, 0, 0, 2, 5), {{3, code(Command::PitchSlide), 5}}},
        {"tone portamento",
         F::cell(12, 0, 0, 3, 4),
         {{3, code(Command::SetInstrument), 0}, {3, code(Command::TonePorta), 4}, {3, 59, 0xFF}}},
        {"retrigger", F::cell(0, 0, 0, 4, 3), {{3, code(Command::Retrigger), 3}}},
        {"panning", F::cell(0, 0, 0, 0xB, 3), {{3, code(Command::SetPanning), uint8_t(-36)}}},
        {"panning right", F::cell(0, 0, 0, 0xB, 12), {{3, code(Command::SetPanning), 36}}},
        {"tempo 1",
         F::cell(0, 0, 0, 0xF, 1),
         {{3, code(Command::SetTempo), 90}, {3, code(Command::SetSpeed), 1}}},
        {"effect 0", F::cell(0, 0, 0, 0, 5), {}},
        {"effect 5", F::cell(0, 0, 0, 5, 5), {}},
        {"effect A", F::cell(0, 0, 0, 0xA, 5), {}},
        {"effect E", F::cell(0, 0, 0, 0xE, 5), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FarBuilder f;
        f.patterns[0].setCell(3, 2, c.cell);
        RuxModule* m = load(f);
        EXPECT_EQ(positionEvents(m, 0, 2), c.events);
    }
}

// The importer remembers the channel's instrument from row to row. Instruments 2, 2, 0 give a set
// event on rows 0 and 2 but none on row 1, and going back to 0 counts as a change.
TEST_F(Far, InstrumentIsSetOnlyWhenItChanges) {
    FarBuilder f;
    f.patterns[0].setCell(0, 3, FarBuilder::cell(1, 2, 0));
    f.patterns[0].setCell(1, 3, FarBuilder::cell(2, 2, 0));
    f.patterns[0].setCell(2, 3, FarBuilder::cell(3, 0, 0));
    RuxModule* m = load(f);
    EXPECT_EQ(positionEvents(m, 0, 3), (Events{{0, code(Command::SetInstrument), 2},
                                               {0, 48, 0xFF},
                                               {1, 49, 0xFF},
                                               {2, code(Command::SetInstrument), 0},
                                               {2, 50, 0xFF}}));
}

TEST_F(Far, CompactSharesTracksButNotWithTheOneJustBefore) {
    FarBuilder f;
    // Channel 0 is left out because it carries the pattern break and would differ from the others.
    // Channels 1 to 3 become tracks 2 to 4 with equal contents.
    for (int c = 1; c < 4; ++c) f.patterns[0].setCell(0, c, FarBuilder::cell(5, 0, 4));
    RuxModule* m = load(f, RUX_OPT_COMPACT);
    ASSERT_NE(m->tracks[2], nullptr);
    // Track 3 equals track 2 but directly follows it, so it keeps its own copy; track 4 has one
    // track in between and shares with track 2.
    EXPECT_NE(m->tracks[3], m->tracks[2]);
    EXPECT_EQ(m->tracks[4], m->tracks[2]);
    // Without the option, equal tracks stay separate.
    m = load(f);
    EXPECT_NE(m->tracks[4], m->tracks[2]);
}

TEST_F(Far, ConverterVariantKeepsTrackNumbersAndShares) {
    FarBuilder f;
    for (int c = 1; c < 4; ++c) f.patterns[0].setCell(0, c, FarBuilder::cell(5, 0, 4));
    // This module is the test's own and is not handed to the fixture, so the test has to free it
    // at the end.
    RuxModule m{};
    EXPECT_EQ(importAsConverter(f.bytes(), m, 0), 0);
    EXPECT_EQ(m.tracks[4], m.tracks[2]);
    // Sharing does not renumber: channel 3 still refers to track 4, even though that entry points
    // to the same data as track 2. The pattern's direct track pointers stay null in this variant.
    EXPECT_EQ(m.patterns[0].trackNo[3], 4);
    EXPECT_EQ(m.patterns[0].tracks[3], nullptr);
    RUXFREEMODULE(&m);
}

TEST_F(Far, SignedSamplesLoopsAndGuardBytes) {
    FarBuilder f;
    f.samples[0] = sample(40);                // no loop: guard 0x80
    f.samples[2] = sample(30);                // never named: dropped
    f.samples[3] = sample(400, 8, 10, 300);   // long loop: guard = converted data[10]
    f.samples[4] = sample(100, 0, 10, 50);    // loop mode 0: no loop
    f.samples[5] = sample(100, 8, 10, 42);    // 32-byte loop: unrolled
    f.samples[6] = sample(400, 8, 60, 5000);  // loop end beyond the sample: cut to it
    f.samples[0].name = std::string(32, 'n');
    // A sample is kept when a note names it. Samples 0, 3, 4, 5 and 6 each get a note on the row
    // of the same number; sample 2 is left out on purpose.
    for (int i : {0, 3, 4, 5, 6}) f.patterns[0].setCell(i, 0, FarBuilder::cell(10, i, 0));
    RuxModule* m = load(f);
    ASSERT_EQ(m->instrumentCount, 7);
    const RuxInstrument* ins = m->instruments;
    // Flipping the top bit turns signed bytes into unsigned ones, so the first byte 0x70 is
    // expected as 0xF0.
    auto unsignedData = [&](int i) {
        std::vector<uint8_t> d = f.samples[i].data;
        for (uint8_t& b : d) b ^= 0x80;
        return d;
    };
    // The name fills all 32 characters, so it is compared as raw bytes and not as a terminated
    // string.
    EXPECT_EQ(std::memcmp(ins[0].name, std::string(32, 'n').data(), 32), 0);
    for (int i : {0, 3, 4, 5, 6}) {
        EXPECT_EQ(ins[i].rate, 8368) << i;
        EXPECT_EQ(ins[i].volume, 64) << i;
        EXPECT_EQ(ins[i].type, 1) << i;
    }
    ASSERT_NE(ins[0].sample, nullptr);
    EXPECT_EQ(std::memcmp(ins[0].sample, unsignedData(0).data(), 40), 0);
    // One extra byte follows the sample data. Without a loop it is 0x80, the midpoint of unsigned
    // samples.
    EXPECT_EQ(ins[0].sample[40], 0x80);
    EXPECT_EQ(ins[1].sample, nullptr);  // not present
    EXPECT_EQ(ins[2].sample, nullptr);
    EXPECT_EQ(ins[2].length, 0u);

    EXPECT_EQ(ins[3].loopStart, 10u);
    EXPECT_EQ(ins[3].loopEnd, 300u);
    EXPECT_EQ(std::memcmp(ins[3].sample, unsignedData(3).data(), 400), 0);
    // The guard byte follows the whole data at 400, not the loop end at 300, and repeats the byte
    // at the loop start: 10 * 3 + 0x70 is 0x8E, which converts to 0x0E.
    EXPECT_EQ(ins[3].sample[400], unsignedData(3)[10]);

    EXPECT_EQ(ins[4].loopEnd, 0u);
    EXPECT_EQ(ins[4].loopStart, 0u);
    EXPECT_EQ(ins[4].sample[100], 0x80);

    // The 32-byte loop is repeated until it spans 256 bytes: 10 bytes before the loop plus 8 * 32
    // gives 266. The data after the old loop end is not kept.
    EXPECT_EQ(ins[5].length, 266u);
    EXPECT_EQ(ins[5].loopEnd, 266u);
    // The eighth and last copy starts at 10 + 7 * 32 = 234 and must equal the original loop.
    EXPECT_EQ(std::memcmp(ins[5].sample + 234, unsignedData(5).data() + 10, 32), 0);

    EXPECT_EQ(ins[6].loopStart, 60u);
    EXPECT_EQ(ins[6].loopEnd, 400u);
    EXPECT_EQ(ins[6].sample[400], unsignedData(6)[60]);
}

TEST_F(Far, PatternsTooShortToHoldRowsLoad) {
    // A stored pattern starts with 2 bytes, the break byte first, followed by 4-byte cells.
    // Lengths 1 to 3 hold no whole cell, and 65 is one byte short of a full row of 16 cells.
    for (int length : {1, 2, 3, 65}) {
        SCOPED_TRACE(length);
        FarBuilder f;
        f.patterns[0].rows.assign(64, 0);
        f.patterns[0].setCell(0, 0, FarBuilder::cell(7, 0, 0));
        f.patterns[0].length = length;
        // Puts the break on row 4. It is expected even at length 1, where the break byte is all
        // that is stored.
        f.patterns[0].breakByte = 3;
        f.patterns[1].setCell(0, 1, FarBuilder::cell(5, 0, 0));
        f.orders = {0, 1};
        RuxModule* m = load(f);
        // Only a pattern that holds a whole cell plays its note; the break comes in any case.
        const Events ch0 = length >= 6 ? Events{{0, code(Command::SetInstrument), 0},
                                                {0, 54, 0xFF},
                                                {4, code(Command::PatternBreak), 0}}
                                       : Events{{4, code(Command::PatternBreak), 0}};
        EXPECT_EQ(positionEvents(m, 0, 0), ch0);
        // A channel without events gets no track at all.
        EXPECT_EQ(m->patterns[0].tracks[1], nullptr);
        // The next pattern is read from where the short one ends.
        EXPECT_EQ(positionEvents(m, 1, 1), (Events{{0, code(Command::SetInstrument), 0}, {0, 52, 0xFF}}));
    }
}

TEST_F(Far, CutFilesAreRefused) {
    FarBuilder f;
    f.text = "text";
    f.samples[0] = sample(100);
    f.samples[1] = sample(100);
    f.patterns[0].setCell(0, 0, FarBuilder::cell(10, 0, 0));  // only sample 0 is named
    const auto whole = f.bytes();
    // The layout is a 98-byte first header, the song text, a 771-byte second header, and then the
    // pattern with 2 bytes and 64 rows of 64 bytes. With 4 bytes of text the second header starts
    // at 102 and the patterns at 873.
    const size_t second = 98 + 4, patterns = second + 771, map = patterns + 2 + 64 * 64;
    // The sample map takes 8 bytes, and each sample after it has a 48-byte header in front of its
    // data.
    const size_t sample0 = map + 8, sample1 = sample0 + 48 + 100;
    struct Case {
        size_t size;
        int result;
    };
    // Each size ends inside the part named beside it, except for the cut exactly at the map, which
    // loads as a file without samples. Missing data matters for sample 0, which a note names, but
    // not for sample 1.
    const Case cases[] = {
        {50, -2},                 // first header block
        {100, -2},                // song text
        {second + 300, -2},       // second header block
        {patterns + 1000, -2},    // stored pattern
        {map, 0},                 // no sample map: no samples
        {sample0 + 20, -2},       // sample header
        {sample0 + 48 + 50, -2},  // named sample data
        {sample1 + 48 + 50, 0},   // data of a sample no note names, passed over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + c.size);
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(cut, &m, RUXLOADMODULE), c.result);
        // A module must come back exactly when the result is 0.
        EXPECT_EQ(m != nullptr, c.result == 0);
        freeModule(m);
    }
}

TEST_F(Far, EveryAllocationFailureIsReported) {
    FarBuilder f;
    f.samples[0] = sample(100);
    // A 10-byte loop, even shorter than the one that is unrolled in the sample test above.
    f.samples[1] = sample(300, 8, 10, 20);
    f.patterns[0].setCell(0, 0, FarBuilder::cell(10, 0, 0));
    f.patterns[0].setCell(1, 0, FarBuilder::cell(10, 1, 0));
    // Pattern 1 is left unstored between 0 and 2, so the failures are also tried on a file with a
    // gap in its patterns.
    f.patterns[2].setCell(1, 0, FarBuilder::cell(10, 1, 0));
    expectEachAllocationFailureGivesNoMemory(f.bytes(), RUXLOADFAR);
    // The second run adds the compact option and goes through the general loader, whose path may
    // allocate differently.
    expectEachAllocationFailureGivesNoMemory(f.bytes(), RUXLOADMODULE, RUX_OPT_COMPACT);
}

// The corpus: real files nobody here wrote.
TEST_F(Far, CorpusGoodFilesLoadWithTheirContents) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "far");
    ASSERT_FALSE(files.empty()) << "no FAR files in the corpus";
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto f = readFile(p);
        RuxModule* m = keep(loadWithBothLoaders(p, RUXLOADFAR));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, RUX_TYPE_FAR);
        EXPECT_EQ(std::string(m->name), std::string(reinterpret_cast<const char*>(&f[4]),
                                                    strnlen(reinterpret_cast<const char*>(&f[4]), 31)));
        int channels = 0;
        // The 16 channel switches start at offset 50, and the last one that is not zero sets the
        // count.
        for (int c = 0; c < 16; ++c)
            if (f[50 + c]) channels = c + 1;
        EXPECT_EQ(m->channelCount, channels);
        // The second header moves with the song text, whose length is the 16-bit value at offset
        // 96.
        const size_t second = 98 + le16(f, 96);
        const unsigned length = f[second + 257];
        ASSERT_EQ(m->patternCount, length);
        size_t at = second + 771;
        unsigned stored = 0;
        // The second header ends with 256 pattern lengths of 2 bytes each, at 259 to 770. Adding
        // them up leads to the sample map, and the highest pattern with a length sets the track
        // count, gaps included.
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
            // Empty positions and patterns without data have no tracks, so there is no break to
            // look for.
            if (o == 0xFF || le16(f, second + 259 + 2 * o) == 0) continue;
            std::vector<Event> e = positionEvents(m, i, 0);
            ASSERT_FALSE(e.empty());
            EXPECT_EQ(e.back()[1], code(Command::PatternBreak));
        }
        // The sample map, then each present sample's header and data.
        const size_t map = at;
        at += 8;
        int highest = 0;
        for (int i = 0; i < 64; ++i) {
            // One bit per sample, lowest bit first: sample 10 is bit 2 of byte 1.
            if (!(f[map + i / 8] >> (i % 8) & 1)) continue;
            highest = i;
            const uint32_t len = le32(f, at + 32);
            const bool looped = f[at + 47] != 0;
            const uint32_t loopStart = looped ? le32(f, at + 38) : 0, loopEnd = looped ? le32(f, at + 42) : 0;
            if (f[at + 46] & 1) {
                // 16-bit data: the high byte of each sample, lengths and loops in samples.
                std::vector<unsigned char> high;
                // The high byte is the second of each pair, hence the odd offsets. A length of 10
                // bytes gives 5 samples.
                for (uint32_t b = 1; b < len; b += 2) high.push_back(f[at + 48 + b]);
                expectSampleFromFile(m->instruments[i], high, 0, len / 2, true, loopStart / 2, loopEnd / 2);
            } else {
                expectSampleFromFile(m->instruments[i], f, at + 48, len, true, loopStart, loopEnd);
            }
            // The stored length is in bytes for 16-bit samples too, so it is added unhalved.
            at += 48 + len;
        }
        // With no sample present, highest stays 0 and one instrument is still expected, as in the
        // header test.
        EXPECT_EQ(m->instrumentCount, highest + 1);
        // The walk over all parts has to end exactly at the end of the file, which confirms the
        // offsets used above.
        EXPECT_EQ(at, f.size());
    }
}

TEST_F(Far, CorpusBadFilesEndInAResultCode) {
    SELK_REQUIRE_CORPUS();
    expectBadCorpusFilesEndInAResultCode("far", RUXLOADFAR);
}

TEST_F(Far, CorpusKnownBadFile) {
    SELK_REQUIRE_CORPUS();
    auto p = corpusDir() / "bad/far/load_far_truncated.far";
    // A corpus without this file skips the test instead of failing it.
    if (!std::filesystem::exists(p)) GTEST_SKIP() << p << " is not in the corpus";
    RuxModule* m = nullptr;
    // The result is the same -2 that the cut files built above give, here for a file opened by its
    // path.
    EXPECT_EQ(RUXLOADFAR(p.c_str(), 0, &m), -2);
    freeModule(m);
}

}  // namespace
}  // namespace selk::test
