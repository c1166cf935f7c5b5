// The STM importer and RUXLOADSTM: instruments and loops, orders, cell and effect conversion, samples,
// bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_internal.h"
#include "loaders/load.h"
#include "memory/memory_internal.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/module_view.h"
#include "support/stm_builder.h"

namespace {

using selk::code;
using selk::Command;
using selk::test::Bytes;
using selk::test::Event;
using selk::test::freeModule;
using selk::test::LibraryTest;
using selk::test::loadFromMemory;
using selk::test::positionEvents;
using selk::test::StmBuilder;
using selk::test::StmCell;

// These tests build small STM files in memory with StmBuilder, load them and compare the resulting
// module record, events and sample bytes with values worked out by hand. The usual path starts
// from basic(), changes a few builder fields, turns it into bytes, loads those and reads a channel
// back through positionEvents. Some tests also go through RUXLOADMODULE, which must reach the same
// result as RUXLOADSTM. The later tests cover truncated and foreign data, failing allocations, the
// converter's import and real files from the corpus. A module that was loaded is freed before its
// test ends.
class Stm : public LibraryTest {};

// The bytes climb by 3 and wrap modulo 256, so byte 85 is 255 and byte 86 is 2. Neighbours always
// differ and the sequence repeats only after 256 bytes, so a copy shifted by one byte, or a loop
// joined at the wrong place, shows up in the comparisons.
Bytes signedRamp(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 3);
    return b;
}

// One pattern played once; instrument 1 has data and volume 50.
StmBuilder basic() {
    StmBuilder b;
    b.orders = {0};
    b.instruments[0].fileName = "PIANO.SMP";
    b.instruments[0].volume = 50;
    b.instruments[0].data = signedRamp(64);
    b.cell(0, 63, 3, {});
    return b;
}

// Puts one cell in row 0 of channel 0 on top of basic() and returns the events that channel has at
// position 0. The tables below therefore see instrument 1 with data and volume 50, and instrument
// 2 without data. A failed load also returns an empty list.
std::vector<Event> rowEvents(StmCell cell) {
    StmBuilder b = basic();
    b.cell(0, 0, 0, cell);
    RuxModule* m = nullptr;
    std::vector<Event> e;
    if (loadFromMemory(b.bytes(), &m, RUXLOADSTM) == 0) e = positionEvents(m, 0, 0);
    freeModule(m);
    return e;
}

TEST_F(Stm, RecordFromTheHeader) {
    StmBuilder b = basic();
    // Exactly 20 characters fill the whole name field of the file, so no terminator is stored and
    // the importer has to supply one.
    b.name = "twenty characters!!!";
    b.instruments[0].rate = 8448;
    b.instruments[1].rate = 16000;
    // Twelve characters are the longest name tried here. The name has to come out whole, with
    // nothing from the following bytes of the record attached to it.
    b.instruments[1].fileName = "TWELVE__.CHR";
    // Position 0 plays stored pattern 1, and position 1 plays stored pattern 0. The swap separates
    // position numbers from stored pattern numbers in the checks that follow.
    b.orders = {1, 0};
    b.cell(1, 0, 0, {.volume = 3});
    for (auto loader : {RUXLOADMODULE, RUXLOADSTM}) {
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m, loader), 0);
        EXPECT_EQ(m->type, RUX_TYPE_STM);
        EXPECT_STREQ(m->name, "twenty characters!!!");
        EXPECT_EQ(m->channelCount, 4);
        // The two outer channels share one side and the two inner channels the other. Entry 4 lies
        // past the channel count and stays 0.
        EXPECT_EQ(m->channelPanning[0], -63);
        EXPECT_EQ(m->channelPanning[1], 63);
        EXPECT_EQ(m->channelPanning[2], 63);
        EXPECT_EQ(m->channelPanning[3], -63);
        EXPECT_EQ(m->channelPanning[4], 0);
        EXPECT_EQ(m->tempo, 125);  // the file says 0x60: not used
        EXPECT_EQ(m->speed, 6);
        EXPECT_EQ(m->instrumentCount, 31);
        // Two stored patterns of four channels give 8 tracks, whatever the order list plays.
        EXPECT_EQ(m->trackCount, 8);
        EXPECT_STREQ(m->instruments[0].name, "PIANO.SMP");
        EXPECT_STREQ(m->instruments[0].fileName, "PIANO.SMP");
        EXPECT_STREQ(m->instruments[1].name, "TWELVE__.CHR");
        EXPECT_EQ(m->instruments[0].rate, 8368);
        // Rates are scaled by 8368 / 8448: 16000 * 8368 / 8448 is 15848.48, stored as 15848. The
        // nominal 8448 above becomes 8368 in the same way.
        EXPECT_EQ(m->instruments[1].rate, 15848);
        EXPECT_EQ(m->instruments[0].volume, 50);
        ASSERT_EQ(m->patternCount, 2);
        EXPECT_EQ(m->patterns[0].rows, 64);
        // Track numbers start at 1 and run through the stored patterns, so channel c of stored
        // pattern p has 1 + 4 * p + c. Position 0 plays pattern 1 and gets 5 to 8.
        for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(m->patterns[0].trackNo[c], 5 + c);
        // Number 0 stands for no track, which is why the numbering starts at 1.
        EXPECT_EQ(m->patterns[0].trackNo[4], 0);
        EXPECT_EQ(positionEvents(m, 0, 0), (std::vector<Event>{{0, code(Command::SetVolume), 3}}));
        freeModule(m);
    }
}

// The number 99 ends the order list and is not itself a position. Without it all 128 entries
// count, and a list that begins with 99 still loads, as a module of no positions.
TEST_F(Stm, OrderList) {
    struct Case {
        const char* what;
        std::vector<uint8_t> orders;
        unsigned positions;
    } cases[] = {
        {"no 99", std::vector<uint8_t>(128, 0), 128},
        {"99 at index 5", {0, 0, 0, 0, 0, 99, 0}, 5},
        {"99 first", {99}, 0},
    };
    for (const auto& c : cases) {
        StmBuilder b = basic();
        b.orders = c.orders;
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m, RUXLOADSTM), 0) << c.what;
        EXPECT_EQ(m->patternCount, c.positions) << c.what;
        freeModule(m);
    }
    // A stored pattern at or beyond the count gives four empty channels.
    StmBuilder b = basic();
    // One event in channel 0 gives position 0 a real track, to set against the null tracks of the
    // two positions after it.
    b.cell(0, 0, 0, {.volume = 1});
    b.orders = {0, 1, 200};
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m, RUXLOADSTM), 0);
    // Entries without a stored pattern still take up a position. Dropping them would shift the
    // later positions and the targets of position jumps.
    ASSERT_EQ(m->patternCount, 3);
    EXPECT_NE(m->patterns[0].tracks[0], nullptr);
    for (unsigned p = 1; p < 3; ++p) {
        for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(m->patterns[p].tracks[c], nullptr) << p << " " << c;
    }
    freeModule(m);
}

// An event is a row, then a note or command code, then a value. The note byte holds the octave in
// its high half and the semitone in its low half, counted from 36: 0x31 gives 36 + 3 * 12 + 1 =
// 73. A note beyond 126 is dropped, but its instrument is still set. A note's value is its volume:
// the cell's own, else that of the cell's instrument, else 0xFF for none. Volumes 66 and 127 count
// as absent, while 64 is kept.
TEST_F(Stm, CellsToEvents) {
    struct Case {
        const char* what;
        // File instruments count from 1 and those in events from 0, so instrument 1 in a cell
        // becomes SetInstrument 0.
        StmCell cell;
        // The order within a row matters: tone portamento and note delay come before the note they
        // act on, and the volume slide of effect 11 comes after it. Without a note, a note delay
        // or an instrument alone leaves no event.
        std::vector<Event> want;
    } cases[] = {
        {"note with instrument",
         {.note = 0x20, .instrument = 1},
         {{0, code(Command::SetInstrument), 0}, {0, 60, 50}}},
        {"note without instrument or volume", {.note = 0x20}, {{0, 60, 0xFF}}},
        {"note with volume",
         {.note = 0x31, .instrument = 1, .volume = 40},
         {{0, code(Command::SetInstrument), 0}, {0, 73, 40}}},
        {"volume 66 is none",
         {.note = 0x20, .instrument = 1, .volume = 66},
         {{0, code(Command::SetInstrument), 0}, {0, 60, 50}}},
        {"volume 127 without instrument", {.note = 0x20, .volume = 127}, {{0, 60, 0xFF}}},
        {"instrument without data",
         {.note = 0x00, .instrument = 2, .volume = 64},
         {{0, code(Command::SetInstrument), 1}, {0, 36, 64}}},
        {"volume alone", {.volume = 30}, {{0, code(Command::SetVolume), 30}}},
        {"volume 0 alone", {.volume = 0}, {{0, code(Command::SetVolume), 0}}},
        {"instrument without note", {.instrument = 1}, {}},
        {"note delay with note",
         {.note = 0x20, .effect = 13, .param = 0xD3},
         {{0, code(Command::NoteDelay), 3}, {0, 60, 0xFF}}},
        {"note delay without note", {.effect = 13, .param = 0xD3}, {}},
        {"tone portamento first",
         {.note = 0x20, .instrument = 1, .effect = 7, .param = 200},
         {{0, code(Command::TonePorta), 200}, {0, code(Command::SetInstrument), 0}, {0, 60, 50}}},
        {"K: portamento, note, slide",
         {.note = 0x20, .instrument = 1, .effect = 11, .param = 0x30},
         {{0, code(Command::TonePorta), 0},
          {0, code(Command::SetInstrument), 0},
          {0, 60, 50},
          {0, code(Command::PortaVolumeSlide), 3}}},
        {"highest note", {.note = 0x76}, {{0, 126, 0xFF}}},
        {"note beyond the range", {.note = 0x77, .instrument = 1}, {{0, code(Command::SetInstrument), 0}}},
        {"note byte 0xFE", {.note = 0xFE}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rowEvents(c.cell), c.want) << c.what;
}

// Slides become signed bytes. For volume, the high half of the parameter raises and the low half
// lowers, so 0x40 gives 4 and 0x04 gives -4. Effect 5 slides by a positive and effect 6 by a
// negative amount, limited to 127 either way: 200 becomes 127 or -127, since it would not fit a
// signed byte. Speed keeps only the high half, so 0x60 is 6 and 0x05 is 0. Pattern break ignores
// its parameter.
TEST_F(Stm, Effects) {
    struct Case {
        // For effect 13 the high half of the parameter selects the command and the low half is its
        // value: 0x93 is a retrigger of 3, and 0xB3 a fine volume slide of -3. A selector without
        // a counterpart, such as 5, gives no event.
        uint8_t effect, param;
        std::vector<Event> want;
    } cases[] = {
        {0, 0x45, {}},
        {1, 0x60, {{0, code(Command::SetSpeed), 6}}},
        {1, 0x05, {{0, code(Command::SetSpeed), 0}}},
        {2, 0x03, {{0, code(Command::PositionJump), 3}}},
        {3, 0x10, {{0, code(Command::PatternBreak), 0}}},
        {4, 0x40, {{0, code(Command::VolumeSlide), 4}}},
        {4, 0x04, {{0, code(Command::VolumeSlide), uint8_t(-4)}}},
        {5, 200, {{0, code(Command::PitchSlide), 127}}},
        {5, 5, {{0, code(Command::PitchSlide), 5}}},
        {6, 5, {{0, code(Command::PitchSlide), 0xFB}}},
        {6, 200, {{0, code(Command::PitchSlide), uint8_t(-127)}}},
        {7, 0x20, {{0, code(Command::TonePorta), 0x20}}},
        {8, 0x45, {{0, code(Command::Vibrato), 0x45}}},
        {9, 0x45, {{0, code(Command::Tremolo), 0x45}}},
        {10, 0x37, {{0, code(Command::Arpeggio), 0x37}}},
        {11, 0x04, {{0, code(Command::TonePorta), 0}, {0, code(Command::PortaVolumeSlide), uint8_t(-4)}}},
        {12, 0x30, {{0, code(Command::VibratoVolumeSlide), 3}}},
        {12, 0x03, {{0, code(Command::VibratoVolumeSlide), uint8_t(-3)}}},
        {13, 0x13, {{0, code(Command::FinePitchSlide), uint8_t(-3)}}},
        {13, 0x23, {{0, code(Command::FinePitchSlide), 3}}},
        {13, 0x93, {{0, code(Command::Retrigger), 3}}},
        {13, 0xA3, {{0, code(Command::FineVolumeSlide), 3}}},
        {13, 0xB3, {{0, code(Command::FineVolumeSlide), uint8_t(-3)}}},
        {13, 0x53, {}},
        {14, 0x53, {}},
        {15, 0x12, {{0, code(Command::Sync), 0x12}}},
    };
    for (const auto& c : cases) {
        // Only effect and parameter are set. The other fields keep the builder's defaults, which
        // add no events of their own, as the empty lists in the table show.
        EXPECT_EQ(rowEvents({.effect = c.effect, .param = c.param}), c.want)
            << "effect " << int(c.effect) << " param " << int(c.param);
    }
}

// SetInstrument is written when the instrument differs from the last one in the same track, so row
// 5 has only its note. That memory is not carried from one track to the next: pattern 1 names the
// instrument again, and its track plays correctly however it is reached.
TEST_F(Stm, EveryTrackStartsWithItsInstrument) {
    StmBuilder b = basic();
    b.orders = {0, 1};
    b.cell(0, 0, 0, {.note = 0x20, .instrument = 1});
    b.cell(0, 5, 0, {.note = 0x22, .instrument = 1});
    b.cell(1, 2, 0, {.note = 0x24, .instrument = 1});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m, RUXLOADSTM), 0);
    EXPECT_EQ(positionEvents(m, 0, 0),
              (std::vector<Event>{{0, code(Command::SetInstrument), 0}, {0, 60, 50}, {5, 62, 50}}));
    EXPECT_EQ(positionEvents(m, 1, 0),
              (std::vector<Event>{{2, code(Command::SetInstrument), 0}, {2, 64, 50}}));
    // Instrument 1 has data and is selected by notes, instrument 2 neither.
    EXPECT_EQ(m->instruments[0].type, 1);
    EXPECT_EQ(m->instruments[1].type, 0);
    freeModule(m);
}

// Option 1 makes three savings: equal tracks share one block, tracks of patterns that are never
// played are left out, and so are samples that no note selects. With option 0 everything stored is
// loaded separately.
TEST_F(Stm, CompactSharesWithEveryEarlierTrack) {
    StmBuilder b = basic();
    b.orders = {0};
    b.cell(0, 4, 0, {.volume = 9});
    // The same row and volume as in channel 0, so both channels encode to identical tracks.
    b.cell(0, 4, 1, {.volume = 9});
    b.cell(1, 4, 2, {.volume = 9});          // pattern 1 is not played
    b.instruments[1].data = signedRamp(32);  // selected by no note
    for (uint32_t options : {0u, 1u}) {
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m, RUXLOADSTM, options), 0);
        // The track stored just before counts, unlike S3M.
        EXPECT_EQ(m->tracks[2] == m->tracks[1], options == 1) << options;
        // Track 7 is 1 + 4 * 1 + 2, channel 2 of the unplayed pattern 1.
        EXPECT_EQ(m->tracks[7] != nullptr, options == 0) << options;
        EXPECT_EQ(m->instruments[1].sample != nullptr, options == 0) << options;
        // The length has to become 0 together with the missing sample, or the record would
        // describe bytes that are not there.
        EXPECT_EQ(m->instruments[1].length, options == 0 ? 32u : 0u) << options;
        freeModule(m);
    }
}

// A loop end of 0xFFFF means no loop. Otherwise the sample is cut at its loop end, because nothing
// after it is played, and a loop end past the data is moved back to the data's end. A start at or
// after the end removes the loop but the cut remains: 500 to 400 in 600 bytes leaves 400 bytes
// without a loop. Short loops are repeated in memory, and the loop end moves to the end of the
// last copy.
TEST_F(Stm, LoopsAndSamples) {
    struct Case {
        const char* what;
        uint16_t length, loopStart, loopEnd;
        uint32_t wantLength, wantStart, wantEnd;
        bool unrolled;
    } cases[] = {
        // L = 30: 8 copies up to 100 + 240.
        {"short loop unrolled", 130, 100, 130, 340, 100, 340, true},
        {"sample cut at its loop end", 1000, 100, 130, 340, 100, 340, true},
        {"no loop", 1000, 0, 0xFFFF, 1000, 0, 0, false},
        {"long loop", 1000, 100, 700, 700, 100, 700, false},
        {"loop end past the data", 600, 100, 900, 600, 100, 600, false},
        {"loop start after its end", 600, 500, 400, 400, 0, 0, false},
        {"loop of no length", 600, 400, 400, 400, 0, 0, false},
    };
    for (const auto& c : cases) {
        StmBuilder b = basic();
        b.instruments[0].data = signedRamp(c.length);
        b.instruments[0].loopStart = c.loopStart;
        b.instruments[0].loopEnd = c.loopEnd;
        b.cell(0, 0, 0, {.note = 0x20, .instrument = 1});
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m, RUXLOADSTM), 0) << c.what;
        const RuxInstrument& ins = m->instruments[0];
        EXPECT_EQ(ins.length, c.wantLength) << c.what;
        EXPECT_EQ(ins.loopStart, c.wantStart) << c.what;
        EXPECT_EQ(ins.loopEnd, c.wantEnd) << c.what;
        ASSERT_NE(ins.sample, nullptr);
        // The file holds signed samples and the module unsigned ones. Flipping the top bit
        // converts between them, so a stored 0x00 becomes 0x80, the middle.
        auto stored = [&](uint32_t i) { return uint8_t(b.instruments[0].data[i] ^ 0x80); };
        if (c.unrolled) {
            uint32_t len = c.loopEnd - c.loopStart;
            for (uint32_t i = 0; i < ins.length; ++i) {
                // Bytes before the loop end stay in place, later ones repeat the loop. With a loop
                // of 100 to 130, byte 130 comes from 100 + 30 % 30 = 100, and the last byte, 339,
                // from 100 + 239 % 30 = 129.
                uint32_t from = i < c.loopEnd ? i : c.loopStart + (i - c.loopStart) % len;
                ASSERT_EQ(ins.sample[i], stored(from)) << c.what << " byte " << i;
            }
        } else {
            // The last byte is left to the check after the loop. For the long loop, byte 699 has
            // to hold converted byte 100: 100 * 3 is 0x2C modulo 256, and 0xAC with the top bit
            // flipped.
            for (uint32_t i = 0; i + 1 < ins.length; ++i)
                ASSERT_EQ(ins.sample[i], stored(i)) << c.what << " " << i;
            // The guard byte takes the place of the last data byte.
            EXPECT_EQ(ins.sample[ins.length - 1], ins.loopEnd ? stored(ins.loopStart) : 0x80) << c.what;
        }
        freeModule(m);
    }
}

// A file that is recognised as STM but ends too early gives -2 and no module. The order list
// starts at 1040 and the patterns at 1040 + 128 = 1168, so each cut stops a different stage of the
// load, and what earlier stages allocated has to be released.
TEST_F(Stm, ShortReads) {
    StmBuilder b = basic();
    b.cell(0, 0, 0, {.note = 0x20, .instrument = 1});
    Bytes full = b.bytes();
    // Inside the instruments, the order list, the stored pattern and the sample data.
    for (size_t cut : {size_t(40), size_t(500), size_t(1100), size_t(1168 + 700), b.sampleAt[0] + 20}) {
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(Bytes(full.begin(), full.begin() + cut), &m, RUXLOADSTM), -2) << cut;
        EXPECT_EQ(m, nullptr);
    }
    // More stored patterns than the file holds.
    b.patternCount = 3;
    RuxModule* m = nullptr;
    // The header now promises three patterns, so the loader must notice the end of the data and
    // not rely on the count.
    EXPECT_EQ(loadFromMemory(b.bytes(), &m, RUXLOADSTM), -2);
}

TEST_F(Stm, NotAnStmFile) {
    Bytes bytes = basic().bytes();
    // Byte 29 is the file type, and 2 marks a module.
    bytes[29] = 1;
    // A marker that is never dereferenced. It proves that a refused file leaves the caller's
    // pointer as it was.
    RuxModule* keep = reinterpret_cast<RuxModule*>(8);
    RuxModule* m = keep;
    EXPECT_EQ(loadFromMemory(bytes, &m, RUXLOADSTM), -3);
    EXPECT_EQ(m, keep);
    // With 29 bytes the last index is 28, so the type byte at 29 is just out of reach. The answer
    // is -3, not a foreign file, rather than the -2 of a truncated one.
    EXPECT_EQ(loadFromMemory(Bytes(29, 0x1A), &m, RUXLOADSTM), -3);
    EXPECT_EQ(m, keep);
}

// Each round makes the nth allocation fail and expects -1. Once n exceeds the number of
// allocations a load makes, nothing fails, the load succeeds and the loop ends, so the test needs
// no fixed count.
TEST_F(Stm, EveryAllocationFailureGivesMinusOne) {
    StmBuilder b = basic();
    b.cell(0, 0, 0, {.note = 0x20, .instrument = 1});
    b.cell(0, 0, 1, {.volume = 3});
    Bytes bytes = b.bytes();
    int failures = 0;
    for (int n = 1;; ++n) {
        selk::memory::failAllocation(n);
        RuxModule* m = reinterpret_cast<RuxModule*>(1);
        int r = loadFromMemory(bytes, &m, RUXLOADSTM);
        // Switched off straight after the load, so that freeing the module and the next round
        // start without a pending failure.
        selk::memory::failAllocation(0);
        if (r == 0) {
            freeModule(m);
            break;
        }
        ++failures;
        EXPECT_EQ(r, -1) << "allocation " << n;
        // Stops the loop if a load never succeeds, which would otherwise run forever.
        ASSERT_LT(n, 100);
    }
    EXPECT_GE(failures, 7);  // record, file, instruments, positions, table, 3 tracks, sample
}

// The converter's import shares equal tracks, as compact loading does, but keeps each channel's
// own track number. Channel 1 still names track 2, although tracks 1 and 2 are the same block.
// Only the numbers are filled in, while the patterns' track pointers stay null.
TEST_F(Stm, ConverterVariantSharesAndKeepsTrackNumbers) {
    StmBuilder b = basic();
    b.cell(0, 4, 0, {.volume = 9});
    b.cell(0, 4, 1, {.volume = 9});
    RuxModule m{};
    EXPECT_EQ(selk::test::importAsConverter(b.bytes(), m, 0), 0);
    ASSERT_EQ(m.type, RUX_TYPE_STM);
    EXPECT_EQ(m.patterns[0].trackNo[1], 2);
    EXPECT_EQ(m.patterns[0].tracks[1], nullptr);  // no fix-up
    EXPECT_EQ(m.tracks[2], m.tracks[1]);
    RUXFREEMODULE(&m);
}

TEST_F(Stm, CorpusGoodFilesLoad) {
    SELK_REQUIRE_CORPUS();
    auto files = selk::test::corpusFiles("good", "stm");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        Bytes f = selk::test::readFile(path);
        // Reads a little-endian 16-bit value straight from the file, so the expected values do not
        // depend on the importer.
        auto u16 = [&](size_t at) { return unsigned(f[at] | f[at + 1] << 8); };
        std::string name(reinterpret_cast<const char*>(f.data()), 20);
        // Cuts the name at its first zero byte, since the field may be padded after it.
        name = name.c_str();
        unsigned positions = 0;
        while (positions < 128 && f[1040 + positions] != 99) ++positions;
        for (auto loader : {RUXLOADMODULE, RUXLOADSTM}) {
            for (uint32_t options : {0u, 1u}) {
                SCOPED_TRACE(path.filename().string() + " options " + std::to_string(options));
                RuxModule* m = nullptr;
                ASSERT_EQ(loader(path.c_str(), options, &m), 0);
                EXPECT_EQ(m->name, name);
                EXPECT_EQ(m->channelCount, 4);
                EXPECT_EQ(m->instrumentCount, 31);
                EXPECT_EQ(m->patternCount, positions);
                // Byte 33 of the header is the number of stored patterns, each with four tracks.
                EXPECT_EQ(m->trackCount, 4 * f[33]);
                EXPECT_EQ(m->fileSize, f.size());
                unsigned withData = 0;
                for (unsigned i = 0; i < 31; ++i) {
                    const RuxInstrument& ins = m->instruments[i];
                    size_t rec = 48 + 32 * i;
                    // The record gives the data's position in units of 16 bytes, so a value of 137
                    // means offset 2192.
                    size_t at = 16 * size_t(u16(rec + 14));
                    if (!ins.sample) {
                        // A sample may be missing for two reasons only: the file gives it length
                        // 0, or compact loading left out an instrument marked as unused.
                        EXPECT_TRUE(u16(rec + 16) == 0 || (options == 1 && ins.type == 0))
                            << "instrument " << i;
                        continue;
                    }
                    ++withData;
                    // The stored bytes up to the loop end, where a looped sample is cut; the last
                    // byte of the block is the guard or a copy of the loop.
                    uint32_t stored = u16(rec + 16), loopEnd = u16(rec + 20);
                    if (loopEnd != 0xFFFF && loopEnd != 0 && loopEnd < stored) stored = loopEnd;
                    ASSERT_LE(at + stored, f.size());
                    // Two limits apply. An unrolled loop makes the sample longer than the stored
                    // data, and the last byte may be the guard, so neither part is compared with
                    // the file.
                    for (uint32_t k = 0; k + 1 < ins.length && k < stored; ++k) {
                        ASSERT_EQ(ins.sample[k], uint8_t(f[at + k] ^ 0x80))
                            << "instrument " << i << " byte " << k;
                    }
                }
                EXPECT_GT(withData, 0u);
                freeModule(m);
            }
        }
    }
}

TEST_F(Stm, CorpusKnownFile) {
    SELK_REQUIRE_CORPUS();
    auto path = selk::test::corpusDir() / "good/stm/jimmy.stm";
    RuxModule* m = nullptr;
    ASSERT_EQ(RUXLOADSTM(path.c_str(), 0, &m), 0);
    EXPECT_STREQ(m->name, "jimmy");
    EXPECT_EQ(m->patternCount, 17);
    // Eight stored patterns of four channels.
    EXPECT_EQ(m->trackCount, 32);
    // The last position names stored pattern 8 of 8: empty.
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(m->patterns[16].tracks[c], nullptr);
    EXPECT_NE(m->patterns[0].tracks[0], nullptr);
    // Instrument 5: 9900 bytes looped 714..4891, so cut at 4891.
    const RuxInstrument& ins = m->instruments[4];
    EXPECT_STREQ(ins.name, "nightmar.036");
    EXPECT_EQ(ins.length, 4891u);
    EXPECT_EQ(ins.loopStart, 714u);
    EXPECT_EQ(ins.loopEnd, 4891u);
    EXPECT_EQ(ins.rate, 8368);
    // The loop is 4177 bytes long and not unrolled, so the last byte is the guard and repeats the
    // byte at the loop start.
    EXPECT_EQ(ins.sample[4890], ins.sample[714]);
    freeModule(m);
}

TEST_F(Stm, CorpusBadFilesGiveResultCodes) {
    SELK_REQUIRE_CORPUS();
    for (const auto& path : selk::test::corpusFiles("bad", "stm")) {
        for (auto loader : {RUXLOADMODULE, RUXLOADSTM}) {
            RuxModule* m = nullptr;
            int r = loader(path.c_str(), 0, &m);
            // Damaged files may load or fail, as long as the result is a known code. Freeing
            // afterwards covers both outcomes, because m starts as null.
            EXPECT_TRUE(r >= -3 && r <= 1) << path;
            // Its file type byte is 1, not 2: not an STM module.
            if (path.filename() == "load_stm_patterns_bound.stm") {
                EXPECT_EQ(r, -3);
            }
            freeModule(m);
        }
    }
}

}  // namespace
