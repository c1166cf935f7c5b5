// The S3M importer: header and channel map, note and command conversion, tracks, samples, bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/files_internal.h"
#include "loaders/load.h"
#include "memory/memory_internal.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/module_view.h"
#include "support/s3m_builder.h"

namespace {

using selk::code;
using selk::Command;
using selk::test::Bytes;
using selk::test::Event;
using selk::test::freeModule;
using selk::test::LibraryTest;
using selk::test::loadFromMemory;
using selk::test::positionEvents;
using selk::test::S3mBuilder;
using selk::test::S3mCell;
using selk::test::S3mInstrument;
using selk::test::S3mPattern;

// Builds small S3M files in memory, loads them through the library and compares the resulting
// module with what the format's bytes should become. oneChannel supplies the usual starting file,
// a test changes the fields it is about, and positionEvents reads a track back as triples of row,
// code and value, where a code is a note or a command. Loads answer 0 for success, -1 for a failed
// allocation, -2 for data that is cut short or too much for a track and -3 for a refused header.
// The last tests load real corpus files. The letters below are command numbers counted from A = 1.
constexpr int A = 1, D = 4, E = 5, F = 6, G = 7, H = 8, K = 11, L = 12, S = 19;

class S3m : public LibraryTest {};

// The values rise by one and wrap after 255, so bytes that were shifted or taken from a wrong
// place show up in a comparison.
Bytes ramp(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
    return b;
}

// One channel, one pattern played once; instrument 1 has data and volume 48, instrument 2 none.
S3mBuilder oneChannel() {
    S3mBuilder b;
    b.enable(1);
    b.orders = {0};
    S3mInstrument one;
    // Differs from the volumes written in the cells, so a 48 in an event can only be the
    // instrument's default volume.
    one.volume = 48;
    one.data = ramp(40);
    // Has a volume but no data. Selecting it therefore gives a SetInstrument event without the
    // SetVolume that instrument 1 brings.
    S3mInstrument two;
    two.volume = 20;
    b.instruments = {one, two};
    b.patterns.resize(1);
    return b;
}

// The events of channel 0 at position 0 of a one-channel module holding these entries in row 0.
std::vector<Event> rowEvents(const std::vector<S3mCell>& cells, int* result = nullptr) {
    S3mBuilder b = oneChannel();
    // All the cells go into row 0 one after the other, as a packed pattern may hold several
    // entries for one channel in a row.
    for (const S3mCell& c : cells) b.patterns[0].cell(0, c);
    RuxModule* m = nullptr;
    int r = loadFromMemory(b.bytes(), &m);
    if (result) *result = r;
    std::vector<Event> e;
    // Events are read only after a full success; for any other result the list stays empty.
    if (r == 0) e = positionEvents(m, 0, 0);
    freeModule(m);
    return e;
}

// Settings 0 and 1 are left and 8 and 9 are right, which become -63 and 63. A channel that is not
// enabled keeps the middle, 0.
TEST_F(S3m, HeaderChannelsAndOrders) {
    S3mBuilder b;
    b.name = "Header test";
    b.speed = 5;
    b.tempo = 140;
    b.channels[0] = 0;
    b.channels[1] = 8;
    b.channels[2] = 1;
    b.channels[3] = 9;
    // 254 and 255 are both skipped, and 255 does not end the list: pattern 2 behind it still
    // becomes the third position.
    b.orders = {0, 254, 1, 255, 2};
    b.patterns.resize(3);
    // Only the last enabled channel gets an entry, which keeps the channel count at 4 while the
    // tracks of the others stay empty.
    for (auto& p : b.patterns) p.cell(0, {.channel = 3, .volume = 10});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    EXPECT_EQ(m->type, RUX_TYPE_S3M);
    EXPECT_STREQ(m->name, "Header test");
    EXPECT_EQ(m->speed, 5);
    EXPECT_EQ(m->tempo, 140);
    ASSERT_EQ(m->channelCount, 4);
    EXPECT_EQ(m->channelPanning[0], -63);
    EXPECT_EQ(m->channelPanning[1], 63);
    EXPECT_EQ(m->channelPanning[2], -63);
    EXPECT_EQ(m->channelPanning[3], 63);
    EXPECT_EQ(m->channelPanning[4], 0);
    ASSERT_EQ(m->patternCount, 3);
    // Three patterns with one track number for each of the four enabled channels, used or not.
    EXPECT_EQ(m->trackCount, 12);
    for (unsigned p = 0; p < 3; ++p) {
        EXPECT_EQ(m->patterns[p].rows, 64);
        // Track numbers start at 1 and run through the channels of a pattern first: channel 3 of
        // pattern 2 is 2 * 4 + 4 = 12.
        EXPECT_EQ(m->patterns[p].trackNo[3], p * 4 + 4) << "position " << p;
        EXPECT_EQ(m->patterns[p].tracks[3], m->tracks[p * 4 + 4]);
        EXPECT_EQ(positionEvents(m, p, 3), (std::vector<Event>{{0, code(Command::SetVolume), 10}}));
        // A channel without events gets a track number but no track.
        EXPECT_EQ(m->patterns[p].tracks[0], nullptr);
    }
    freeModule(m);
}

// The high nibble is the octave and the low one the semitone, and the note is 12 * octave +
// semitone + 12: 0x5B gives 60 + 11 + 12 = 83. The highest note is 126, from 0x96; 0x97 would be
// 127.
TEST_F(S3m, NoteBytes) {
    struct Case {
        uint8_t noteByte;
        int note;  // -1: no note event
    } cases[] = {
        {0x40, 60},
        {0x5B, 83},
        {0x00, -1},
        {0x10, 24},
        {0x96, 126},
        // Beyond the note range the value would be taken for a command: no note.
        {0x97, -1},
        {0x9C, -1},
        {0xFD, -1},
    };
    for (const Case& c : cases) {
        auto e = rowEvents({{.note = c.noteByte, .instrument = 0}});
        std::vector<Event> want;
        // The third value of a note event is its volume, and 0xFF means that the cell gave none.
        if (c.note >= 0) want.push_back({0, uint8_t(c.note), 0xFF});
        EXPECT_EQ(e, want) << "note byte " << int(c.noteByte);
    }
}

// The order within a row is fixed: tone portamento or note delay, then the instrument, then the
// note with its volume. File instruments count from 1 and events from 0, so instrument 1 becomes
// SetInstrument 0. A volume in the cell wins over the instrument's own: 33 replaces 48.
TEST_F(S3m, NoteInstrumentVolumeAndDelay) {
    struct Case {
        const char* what;
        std::vector<S3mCell> cells;
        // Compared element by element, so the order of the events counts as well as their content.
        std::vector<Event> want;
    } cases[] = {
        {"note with instrument",
         {{.note = 0x40, .instrument = 1}},
         {{0, code(Command::SetInstrument), 0}, {0, 60, 48}}},
        {"note without instrument", {{.note = 0x40}}, {{0, 60, 0xFF}}},
        {"note with volume",
         {{.note = 0x40, .instrument = 1, .volume = 33}},
         {{0, code(Command::SetInstrument), 0}, {0, 60, 33}}},
        {"instrument beyond the count", {{.note = 0x40, .instrument = 3}}, {{0, 60, 0xFF}}},
        {"empty note, instrument with data",
         {{.note = 0xFF, .instrument = 1}},
         {{0, code(Command::SetInstrument), 0}, {0, code(Command::SetVolume), 48}}},
        {"empty note, instrument without data",
         {{.note = 0xFF, .instrument = 2}},
         {{0, code(Command::SetInstrument), 1}}},
        {"same instrument twice",
         {{.note = 0x40, .instrument = 1}, {.note = 0xFF, .instrument = 1}},
         {{0, code(Command::SetInstrument), 0}, {0, 60, 48}, {0, code(Command::SetVolume), 48}}},
        {"note cut with volume",
         {{.note = 0xFE, .volume = 20}},
         {{0, 0, 0}, {0, code(Command::SetVolume), 20}}},
        {"volume alone", {{.volume = 7}}, {{0, code(Command::SetVolume), 7}}},
        {"note delay with note",
         {{.note = 0x40, .command = S, .param = 0xD3}},
         {{0, code(Command::NoteDelay), 3}, {0, 60, 0xFF}}},
        {"note delay without note field",
         {{.command = S, .param = 0xD3}},
         {{0, code(Command::NoteDelay), 3}}},
        {"note delay with empty note", {{.note = 0xFF, .command = S, .param = 0xD3}}, {}},
        {"note delay of 0", {{.note = 0x40, .command = S, .param = 0xD0}}, {{0, 60, 0xFF}}},
        {"tone portamento first",
         {{.note = 0x40, .instrument = 1, .command = G, .param = 0x20}},
         {{0, code(Command::TonePorta), 0x20}, {0, code(Command::SetInstrument), 0}, {0, 60, 48}}},
        {"tone portamento capped", {{.command = G, .param = 0x90}}, {{0, code(Command::TonePorta), 127}}},
        {"entry of another channel", {{.channel = 1, .note = 0x40, .instrument = 1, .volume = 3}}, {}},
    };
    // Only channel 0 is enabled in this file, so the entry for channel 1 must vanish without
    // disturbing the load.
    for (const auto& c : cases) EXPECT_EQ(rowEvents(c.cells), c.want) << c.what;
}

// Slides are stored as signed bytes, upwards positive. D with 0x04 is -4 and with 0x40 is 4; an F
// in one nibble makes the slide fine unless the other nibble is 0, so 0xF3 is a fine -3 but 0xF0 a
// plain 15. Pitch slides are capped at 127, and an extra fine one is multiplied by 4: 0xE3 gives
// 12.
TEST_F(S3m, CommandLetters) {
    struct Case {
        // 1 to 26 stand for A to Z. 0 and 27 lie just outside and must give no event.
        int command;
        uint8_t param;
        // For S8x the value is 9 * (x - 7) below 8 and 9 * (x - 8) from 8 on, so 6 gives -9 and
        // both 7 and 8 give the middle. Command 24 subtracts 64 instead: 0xA4 is 164 - 64 = 100.
        std::vector<Event> want;
    } cases[] = {
        {A, 0x06, {{0, code(Command::SetSpeed), 6}}},
        {2, 0x02, {{0, code(Command::PositionJump), 2}}},
        {3, 0x10, {{0, code(Command::PatternBreak), 0}}},
        {D, 0x0F, {{0, code(Command::VolumeSlide), uint8_t(-15)}}},
        {D, 0xF3, {{0, code(Command::FineVolumeSlide), uint8_t(-3)}}},
        {D, 0x3F, {{0, code(Command::FineVolumeSlide), 3}}},
        {D, 0xF0, {{0, code(Command::VolumeSlide), 15}}},
        {D, 0x04, {{0, code(Command::VolumeSlide), uint8_t(-4)}}},
        {D, 0x40, {{0, code(Command::VolumeSlide), 4}}},
        {D, 0x00, {{0, code(Command::VolumeSlide), 0}}},
        {E, 0x00, {{0, code(Command::PitchSlide), 0}}},
        {E, 0x05, {{0, code(Command::PitchSlide), 5}}},
        {E, 0x90, {{0, code(Command::PitchSlide), 127}}},
        {E, 0xF3, {{0, code(Command::FinePitchSlide), 3}}},
        {E, 0xE3, {{0, code(Command::ExtraFinePitchSlide), 12}}},
        {F, 0x00, {{0, code(Command::PitchSlide), 0x80}}},
        {F, 0x05, {{0, code(Command::PitchSlide), 0xFB}}},
        {F, 0x90, {{0, code(Command::PitchSlide), uint8_t(-127)}}},
        {F, 0xF3, {{0, code(Command::FinePitchSlide), uint8_t(-3)}}},
        {F, 0xE3, {{0, code(Command::ExtraFinePitchSlide), uint8_t(-12)}}},
        {H, 0x45, {{0, code(Command::Vibrato), 0x45}}},
        {9, 0x45, {{0, code(Command::Tremolo), 0x45}}},
        {10, 0x37, {{0, code(Command::Arpeggio), 0x37}}},
        {K, 0x05, {{0, code(Command::VibratoVolumeSlide), uint8_t(-5)}}},
        {K, 0x30, {{0, code(Command::VibratoVolumeSlide), 3}}},
        {K, 0x00, {{0, code(Command::VibratoVolumeSlide), 0}}},
        {L, 0x05, {{0, code(Command::PortaVolumeSlide), uint8_t(-5)}}},
        {L, 0x30, {{0, code(Command::PortaVolumeSlide), 3}}},
        {13, 0x10, {}},
        {15, 0x10, {{0, code(Command::SampleOffset), 0x10}}},
        {17, 0x23, {{0, code(Command::Retrigger), 3}}},
        {18, 0x45, {{0, code(Command::Tremolo), 0x45}}},
        {S, 0x80, {{0, code(Command::SetPanning), uint8_t(-63)}}},
        {S, 0x86, {{0, code(Command::SetPanning), uint8_t(-9)}}},
        {S, 0x87, {{0, code(Command::SetPanning), 0}}},
        {S, 0x88, {{0, code(Command::SetPanning), 0}}},
        {S, 0x89, {{0, code(Command::SetPanning), 9}}},
        {S, 0x8F, {{0, code(Command::SetPanning), 63}}},
        {S, 0xC3, {{0, code(Command::NoteCut), 3}}},
        {S, 0xB1, {}},
        {20, 0x96, {{0, code(Command::SetTempo), 0x96}}},
        {24, 0x00, {{0, code(Command::SetPanning), uint8_t(-64)}}},
        {24, 0x40, {{0, code(Command::SetPanning), 0}}},
        {24, 0x80, {{0, code(Command::SetPanning), 64}}},
        {24, 0xA4, {{0, code(Command::SetPanning), 100}}},
        {26, 0x33, {{0, code(Command::Sync), 0x33}}},
        {0, 0x33, {}},
        {27, 0x33, {}},
    };
    for (const auto& c : cases) {
        // '@' comes just before 'A' in ASCII, so adding the command number prints its letter.
        EXPECT_EQ(rowEvents({{.command = c.command, .param = c.param}}), c.want)
            << "command " << char('@' + c.command) << " param " << std::hex << int(c.param);
    }
}

// A parameter of 0 repeats the last one of the same track, even from another command. The byte is
// remembered as the file has it: after D04 the vibrato H00 gets 0x04, not the converted -4.
TEST_F(S3m, ParameterMemoryPerTrack) {
    S3mBuilder b = oneChannel();
    b.enable(2);
    b.patterns[0].cell(0, {.command = D, .param = 0x04});
    b.patterns[0].cell(3, {.command = D, .param = 0x00});
    b.patterns[0].cell(4, {.command = H, .param = 0x00});
    // Channel 1 has its own memory: F00 there has no earlier parameter.
    b.patterns[0].cell(5, {.channel = 1, .command = F, .param = 0x00});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    EXPECT_EQ(positionEvents(m, 0, 0), (std::vector<Event>{{0, code(Command::VolumeSlide), uint8_t(-4)},
                                                           {3, code(Command::VolumeSlide), uint8_t(-4)},
                                                           {4, code(Command::Vibrato), 0x04}}));
    // 0x80 is what F gives when there is nothing to repeat. It keeps the downward direction, which
    // a plain 0 could not tell from E.
    EXPECT_EQ(positionEvents(m, 0, 1), (std::vector<Event>{{5, code(Command::PitchSlide), 0x80}}));
    freeModule(m);
}

// Selecting the same instrument again adds no second SetInstrument, as row 9 shows. A new pattern
// starts without that knowledge, so its first note names the instrument again.
TEST_F(S3m, InstrumentChangesOnlyWithinATrack) {
    S3mBuilder b = oneChannel();
    b.orders = {0, 1};
    b.patterns.resize(2);
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    b.patterns[0].cell(9, {.note = 0x41, .instrument = 1});
    b.patterns[1].cell(2, {.note = 0x42, .instrument = 1});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    EXPECT_EQ(positionEvents(m, 0, 0),
              (std::vector<Event>{{0, code(Command::SetInstrument), 0}, {0, 60, 48}, {9, 61, 48}}));
    EXPECT_EQ(positionEvents(m, 1, 0),
              (std::vector<Event>{{2, code(Command::SetInstrument), 0}, {2, 62, 48}}));
    freeModule(m);
}

// The count reaches to the highest channel with an entry but never past the enabled ones: an entry
// on channel 20 in a file of four gives 4, not 21.
TEST_F(S3m, ChannelCountFollowsTheHighestChannelUsed) {
    struct Case {
        unsigned entryChannel;
        int channels;
    } cases[] = {{1, 2}, {3, 4}, {20, 4}, {0, 1}};
    for (const Case& c : cases) {
        S3mBuilder b = oneChannel();
        b.enable(4);
        b.patterns[0].cell(0, {.volume = 1});
        b.patterns[0].cell(1, {.channel = c.entryChannel, .volume = 2});
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
        EXPECT_EQ(m->channelCount, c.channels) << "entry on channel " << c.entryChannel;
        // Track numbers are handed out for the enabled channels, so their count does not shrink
        // with channelCount.
        EXPECT_EQ(m->trackCount, 4);
        // The slots behind the channel count must be null, not left over.
        for (unsigned ch = m->channelCount; ch < 32; ++ch) EXPECT_EQ(m->patterns[0].tracks[ch], nullptr);
        freeModule(m);
    }
}

// Tracks belong to patterns, so with one channel tracks 1 and 2 are those of the unplayed patterns
// 0 and 1 and stay empty. Order 7 names no pattern, yet it keeps its place as a silent position.
TEST_F(S3m, UnplayedPatternsAndOrdersBeyondThePatterns) {
    S3mBuilder b = oneChannel();
    b.orders = {2, 7};
    b.patterns.resize(3);
    // Puts a note and an instrument into a pattern that no order plays, to show that neither
    // reaches the module.
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 2});
    b.patterns[1].cell(0, {.volume = 1});
    b.patterns[2].cell(0, {.volume = 2});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    ASSERT_EQ(m->patternCount, 2);
    EXPECT_EQ(m->tracks[1], nullptr);
    EXPECT_EQ(m->tracks[2], nullptr);
    EXPECT_EQ(positionEvents(m, 0, 0), (std::vector<Event>{{0, code(Command::SetVolume), 2}}));
    EXPECT_EQ(m->patterns[1].tracks[0], nullptr);
    // The instrument only an unplayed pattern selects gets no data.
    EXPECT_EQ(m->instruments[1].type, 0);
    freeModule(m);
}

// Three equal tracks side by side. With option 1 the search for an equal track leaves out the one
// directly before, so the second gets its own copy and the third shares with the first.
TEST_F(S3m, CompactSharingSkipsTheTrackJustBefore) {
    S3mBuilder b = oneChannel();
    b.enable(3);
    for (unsigned c = 0; c < 3; ++c) b.patterns[0].cell(4, {.channel = c, .volume = 9});
    for (uint32_t options : {0u, 1u}) {
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m, RUXLOADMODULE, options), 0);
        RuxTrack** t = m->patterns[0].tracks;
        ASSERT_NE(t[0], nullptr);
        EXPECT_NE(t[1], t[0]) << "options " << options;
        EXPECT_EQ(t[2] == t[0], options == 1) << "options " << options;
        // Shared or not, the three channels must read the same.
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_EQ(positionEvents(m, 0, c), (std::vector<Event>{{4, code(Command::SetVolume), 9}}));
        freeModule(m);
    }
}

TEST_F(S3m, RatesAboveTheRecordsRangeAreClamped) {
    // The record holds 16 bits: a higher rate plays at the highest one instead of a wrapped one.
    const struct {
        // Wrapped to 16 bits, 65536 would become 0 and 88200 would become 22664.
        uint32_t stored;
        uint16_t rate;
    } cases[] = {{8363, 8363}, {65535, 65535}, {65536, 65535}, {88200, 65535}, {0xFFFFFFFF, 65535}};
    for (const auto& c : cases) {
        S3mBuilder b = oneChannel();
        b.instruments[0].rate = c.stored;
        b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0) << c.stored;
        EXPECT_EQ(m->instruments[0].rate, c.rate) << c.stored;
        freeModule(m);
    }
}

// Instrument data is kept only for instruments that a played pattern selects, which is why the
// pattern plays a note with instrument 1.
TEST_F(S3m, SamplesAreUnsignedWithTheGuardAfterTheData) {
    S3mBuilder b = oneChannel();
    b.instruments[0].name = "Lead";
    b.instruments[0].fileName = "LEAD.SMP";
    // Above 0x7FFF, so a rate read as a signed word would come out negative.
    b.instruments[0].rate = 0xABCD;
    b.instruments.push_back(b.instruments[0]);  // never selected
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    const RuxInstrument& ins = m->instruments[0];
    EXPECT_EQ(ins.type, 1);
    EXPECT_STREQ(ins.name, "Lead");
    EXPECT_STREQ(ins.fileName, "LEAD.SMP");
    EXPECT_EQ(ins.rate, 0xABCD);
    EXPECT_EQ(ins.volume, 48);
    ASSERT_EQ(ins.length, 40u);
    ASSERT_NE(ins.sample, nullptr);
    EXPECT_EQ(Bytes(ins.sample, ins.sample + 40), ramp(40));
    // The allocation is one byte longer than the length. Without a loop the extra byte is 0x80,
    // the middle of unsigned 8-bit sound.
    EXPECT_EQ(ins.sample[40], 0x80);
    EXPECT_EQ(ins.loopEnd, 0u);
    // Selected by no pattern: no data, whatever the options.
    EXPECT_EQ(m->instruments[2].sample, nullptr);
    EXPECT_EQ(m->instruments[2].length, 0u);
    freeModule(m);
}

// A short loop is repeated 256 / length times, rounded down, and the sample ends there; what
// followed the loop is dropped. A loop of 200 bytes gets one copy and ends at 100 + 200 = 300. A
// loop end past the data is pulled back to it, and a loop that is empty or reversed is dropped.
TEST_F(S3m, Loops) {
    struct Case {
        const char* what;
        uint32_t length, loopStart, loopEnd;
        uint8_t flags;
        uint32_t wantLength, wantStart, wantEnd;
        // Set for the cases whose sample is rebuilt from the loop; it picks the comparison used
        // below.
        bool unrolled = false;
    } cases[] = {
        // 256 div 32 = 8 copies: the loop ends at 100 + 256.
        {"short loop unrolled", 300, 100, 132, 1, 356, 100, 356, true},
        {"short loop in a longer sample", 600, 100, 132, 1, 356, 100, 356, true},
        {"200-byte loop: one copy, cut at its end", 600, 100, 300, 1, 300, 100, 300, true},
        {"long loop kept", 600, 100, 400, 1, 600, 100, 400},
        {"loop flag clear", 300, 100, 132, 0, 300, 0, 0},
        {"loop end past the data", 600, 300, 900, 1, 600, 300, 600},
        {"loop start after its end", 600, 500, 400, 1, 600, 0, 0},
        {"loop of no length", 600, 400, 400, 1, 600, 0, 0},
    };
    for (const auto& c : cases) {
        S3mBuilder b = oneChannel();
        // Starts at 7 rather than 0, so the first data byte differs from cleared memory.
        b.instruments[0].data = ramp(c.length, 7);
        b.instruments[0].loopStart = c.loopStart;
        b.instruments[0].loopEnd = c.loopEnd;
        b.instruments[0].flags = c.flags;
        b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0) << c.what;
        const RuxInstrument& ins = m->instruments[0];
        EXPECT_EQ(ins.length, c.wantLength) << c.what;
        EXPECT_EQ(ins.loopStart, c.wantStart) << c.what;
        EXPECT_EQ(ins.loopEnd, c.wantEnd) << c.what;
        Bytes data = b.instruments[0].data;
        if (c.unrolled) {
            // Unrolled: the loop repeated after its end, no guard byte.
            unsigned len = c.loopEnd - c.loopStart;
            for (uint32_t i = 0; i < ins.length; ++i) {
                // Up to the loop end the source is the byte itself, after it the position folded
                // back into the loop: for 100..132, byte 140 comes from 100 + 40 % 32 = 108.
                uint32_t from = i < c.loopEnd ? i : c.loopStart + (i - c.loopStart) % len;
                ASSERT_EQ(ins.sample[i], data[from]) << c.what << " byte " << i;
            }
        } else {
            EXPECT_EQ(Bytes(ins.sample, ins.sample + ins.length), data) << c.what;
            // The guard lies behind the whole data, not behind the loop end. With a loop it
            // repeats the first loop byte, otherwise it is 0x80.
            EXPECT_EQ(ins.sample[ins.length], ins.loopEnd ? data[ins.loopStart] : 0x80) << c.what;
        }
        freeModule(m);
    }
}

// Missing sample data is not an error of the load: the instrument concerned is emptied, name
// included, and the result stays 0. Missing header or pattern data does fail, as TruncatedFiles
// shows.
TEST_F(S3m, SampleCutShortLosesOnlyThatInstrument) {
    S3mBuilder b = oneChannel();
    b.instruments.push_back(b.instruments[0]);
    b.instruments[2].name = "gone";
    b.instruments[2].length = 5000;  // the file holds 40 bytes of it
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    // The third instrument has to be selected, or its data would not be looked for at all.
    b.patterns[0].cell(1, {.note = 0x40, .instrument = 3});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    EXPECT_NE(m->instruments[0].sample, nullptr);
    const RuxInstrument& lost = m->instruments[2];
    EXPECT_EQ(lost.sample, nullptr);
    EXPECT_EQ(lost.length, 0u);
    EXPECT_EQ(lost.type, 0);
    EXPECT_STREQ(lost.name, "");
    freeModule(m);

    // A short loop needs only the bytes up to its unrolled end.
    b.instruments[2].loopStart = 0;
    b.instruments[2].loopEnd = 16;
    b.instruments[2].flags = 1;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    EXPECT_EQ(m->instruments[2].sample, nullptr) << "16 x 16 bytes are not in the file";
    freeModule(m);
    // 256 / 8 = 32 copies end at 256, and the 300 bytes now in the file reach that far although
    // the header still claims 5000.
    b.instruments[2].loopEnd = 8;
    b.instruments[2].data = ramp(300);
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    ASSERT_NE(m->instruments[2].sample, nullptr);
    EXPECT_EQ(m->instruments[2].length, 256u);
    freeModule(m);
}

// An instrument with the SCRI tag is passed over and left without a name, while a tag of four zero
// bytes still loads its sample. An unknown tag refuses the whole file.
TEST_F(S3m, InstrumentTags) {
    S3mBuilder b = oneChannel();
    b.instruments[1].tag = "SCRI";
    b.instruments[1].name = "adlib";
    b.instruments.push_back(b.instruments[0]);
    // Built from a count, because a literal of zero bytes would end at the first one and give an
    // empty string.
    b.instruments[2].tag = std::string(4, '\0');
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 3});
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    EXPECT_STREQ(m->instruments[1].name, "");
    EXPECT_NE(m->instruments[2].sample, nullptr);
    freeModule(m);

    b.instruments[2].tag = "SCRX";
    // Neither null nor valid, so the check below proves that a failed load overwrites the caller's
    // pointer with null.
    m = reinterpret_cast<RuxModule*>(1);
    EXPECT_EQ(loadFromMemory(b.bytes(), &m), -3);
    EXPECT_EQ(m, nullptr);
}

// The limits are 256 orders, 255 instruments and 256 patterns, and the header's counts alone
// decide before the lists are used.
TEST_F(S3m, CountsBeyondTheWorkingListsAreRefused) {
    struct Case {
        const char* what;
        // -1 leaves the builder's own count in the header.
        int orders, instruments, patterns;
    } cases[] = {
        {"257 orders", 257, -1, -1},
        {"256 instruments", -1, 256, -1},
        {"257 patterns", -1, -1, 257},
    };
    for (const auto& c : cases) {
        S3mBuilder b = oneChannel();
        b.orderCount = c.orders;
        b.instrumentCount = c.instruments;
        b.patternCount = c.patterns;
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(b.bytes(), &m), -3) << c.what;
        EXPECT_EQ(m, nullptr);
    }
    // 256 orders are within the list, but 256 positions do not fit the record; 255 do.
    S3mBuilder b = oneChannel();
    b.orders.assign(256, 0);
    RuxModule* m = nullptr;
    EXPECT_EQ(loadFromMemory(b.bytes(), &m), -3);
    // A 255 among the orders is skipped, which brings 256 orders down to the 255 positions that
    // fit.
    b.orders[7] = 255;
    ASSERT_EQ(loadFromMemory(b.bytes(), &m), 0);
    EXPECT_EQ(m->patternCount, 255);
    freeModule(m);
}

// In the first byte of an entry 0x40 announces a volume and 0x80 a command with its parameter, the
// low bits are the channel, and 0x00 ends the row. An entry that runs past the end is dropped
// whole: 0xC0 needs three more bytes and finds one, so not even its volume is used.
TEST_F(S3m, PackedPatternsStayInsideTheirLength) {
    struct Case {
        const char* what;
        Bytes packed;
        int length;  // the length word; below 0: the data's size
        // A pattern that ends early is accepted as it is; only a length reaching past the file
        // fails the load.
        int result;
        std::vector<Event> want;
    } cases[] = {
        {"entry cut by the end", {0x40, 5, 0x00, 0xC0, 6}, -1, 0, {{0, code(Command::SetVolume), 5}}},
        {"entry cut by the length", {0x40, 5, 0x40, 6, 0x40, 7}, 3, 0, {{0, code(Command::SetVolume), 5}}},
        {"no row ends",
         {0x40, 1, 0x40, 2},
         -1,
         0,
         {{0, code(Command::SetVolume), 1}, {0, code(Command::SetVolume), 2}}},
        {"other channel cut short", {0x41, 1, 0xE1, 1, 2}, -1, 0, {}},
        {"empty", {}, 0, 0, {}},
        {"length past the file", {0x40, 1}, 5000, -2, {}},
    };
    for (const auto& c : cases) {
        S3mBuilder b = oneChannel();
        b.instruments.clear();
        b.patterns[0].raw(c.packed);
        // Overrides the length word without touching the data, which is how the second case hides
        // its last three bytes.
        b.patterns[0].packedLength = c.length;
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(b.bytes(), &m), c.result) << c.what;
        if (m) {
            EXPECT_EQ(positionEvents(m, 0, 0), c.want) << c.what;
        }
        freeModule(m);
    }
}

// The limit counts events, not rows. Each volume cell makes one event, so 400 cells in row 0 just
// fit and the next one fails the load.
TEST_F(S3m, MoreThan400EventsInATrack) {
    for (unsigned events : {400u, 401u}) {
        S3mBuilder b = oneChannel();
        // i % 64 keeps the volumes within 0..63.
        for (unsigned i = 0; i < events; ++i) b.patterns[0].cell(0, {.volume = int(i % 64)});
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(b.bytes(), &m), events > 400 ? -2 : 0) << events << " events";
        if (m) {
            EXPECT_EQ(positionEvents(m, 0, 0).size(), events);
        }
        freeModule(m);
    }
}

TEST_F(S3m, TruncatedFiles) {
    S3mBuilder b = oneChannel();
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    Bytes full = b.bytes();
    // Cut inside the header lists, an instrument header and the pattern: -2; inside the sample data the
    // instrument is lost and the load goes on.
    for (size_t cut : {size_t(60), size_t(97), b.instrumentAt[1] + 40, b.patternAt[0] + 3}) {
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(Bytes(full.begin(), full.begin() + cut), &m), -2) << "cut at " << cut;
        EXPECT_EQ(m, nullptr);
    }
    RuxModule* m = nullptr;
    // Ten of the 40 sample bytes remain.
    ASSERT_EQ(loadFromMemory(Bytes(full.begin(), full.begin() + b.sampleAt[0] + 10), &m), 0);
    EXPECT_EQ(m->instruments[0].sample, nullptr);
    freeModule(m);
}

TEST_F(S3m, NoChannelsEnabled) {
    S3mBuilder b = oneChannel();
    // 0xFF marks a channel as disabled, and a file without a single enabled one is refused.
    b.channels.fill(0xFF);
    RuxModule* m = nullptr;
    EXPECT_EQ(loadFromMemory(b.bytes(), &m), -3);
    EXPECT_EQ(m, nullptr);
}

// Lets the first allocation fail, then the second, and so on until a load gets through. By then
// each allocation of the load has failed once, so each clean-up path has been taken.
TEST_F(S3m, EveryAllocationFailureGivesMinusOne) {
    S3mBuilder b = oneChannel();
    b.enable(2);
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    b.patterns[0].cell(0, {.channel = 1, .volume = 3});
    Bytes bytes = b.bytes();
    int failures = 0;
    for (int n = 1;; ++n) {
        selk::memory::failAllocation(n);
        RuxModule* m = reinterpret_cast<RuxModule*>(1);
        int r = loadFromMemory(bytes, &m);
        // Switched off before the module is freed and before the next round sets its own count.
        selk::memory::failAllocation(0);
        if (r == 0) {
            freeModule(m);
            break;
        }
        ++failures;
        EXPECT_EQ(r, -1) << "allocation " << n;
        // Stops the loop if the load never succeeds.
        ASSERT_LT(n, 100);
    }
    EXPECT_GE(failures, 6);  // record, file, positions, instruments, track table, tracks, sample
}

// The converter's import fills a record supplied by the caller. Sharing changes only the track
// table: trackNo[2] stays 3, while entry 3 of the table points to the same track as entry 1. The
// track directly before is left out here too.
TEST_F(S3m, ConverterVariantSharesAndKeepsTrackNumbers) {
    S3mBuilder b = oneChannel();
    b.enable(3);
    for (unsigned c = 0; c < 3; ++c) b.patterns[0].cell(4, {.channel = c, .volume = 9});
    RuxModule m{};
    EXPECT_EQ(selk::test::importAsConverter(b.bytes(), m, 0), 0);
    ASSERT_EQ(m.type, RUX_TYPE_S3M);
    EXPECT_EQ(m.patterns[0].trackNo[0], 1);
    EXPECT_EQ(m.patterns[0].trackNo[2], 3);
    EXPECT_EQ(m.patterns[0].tracks[0], nullptr);  // no fix-up
    EXPECT_EQ(m.tracks[3], m.tracks[1]);
    EXPECT_NE(m.tracks[2], m.tracks[1]);
    RUXFREEMODULE(&m);
}

// Every good file of the corpus loads with what its header holds.
TEST_F(S3m, CorpusGoodFilesLoad) {
    SELK_REQUIRE_CORPUS();
    auto files = selk::test::corpusFiles("good", "s3m");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        Bytes f = selk::test::readFile(path);
        // The test decodes the header with its own little-endian readers, so an error in the
        // loader's cannot cancel itself out.
        auto u16 = [&](size_t at) { return unsigned(f[at] | f[at + 1] << 8); };
        auto u32 = [&](size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
        unsigned orders = u16(32), instruments = u16(34);
        unsigned positions = 0, enabled = 0;
        // Counts the orders that are neither 254 nor 255, the same rule that
        // HeaderChannelsAndOrders checks on a built file.
        for (unsigned i = 0; i < orders; ++i) positions += f[96 + i] < 254;
        for (unsigned c = 0; c < 16; ++c) enabled += f[64 + c] != 0xFF;
        std::string name(reinterpret_cast<const char*>(f.data()), 28);
        // The field has 28 bytes and need not be filled; assigning the C string back cuts it at
        // the first zero byte.
        name = name.c_str();
        for (uint32_t options : {0u, 1u}) {
            SCOPED_TRACE(path.filename().string() + " options " + std::to_string(options));
            RuxModule* m = nullptr;
            ASSERT_EQ(RUXLOADMODULE(path.c_str(), options, &m), 0);
            EXPECT_EQ(m->type, RUX_TYPE_S3M);
            EXPECT_EQ(m->name, name);
            EXPECT_EQ(m->speed, f[49]);
            EXPECT_EQ(m->tempo, f[50]);
            EXPECT_GE(m->channelCount, 1);
            // Only an upper bound, since enabled channels at the end that no pattern uses are not
            // counted.
            EXPECT_LE(m->channelCount, enabled);
            EXPECT_EQ(m->instrumentCount, instruments);
            EXPECT_EQ(m->patternCount, positions);
            EXPECT_EQ(m->fileSize, f.size());
            unsigned withData = 0;
            for (unsigned i = 0; i < instruments; ++i) {
                const RuxInstrument& ins = m->instruments[i];
                // The instrument pointers follow the order list as words and count in units of 16
                // bytes: a stored 0x20 means offset 0x200.
                size_t h = 16 * size_t(u16(96 + orders + 2 * i));
                size_t at = 16 * size_t(u16(h + 14));
                uint32_t length = u32(h + 16), loopEnd = u32(h + 24);
                bool loops = f[h + 31] & 1;
                // Instruments that no played pattern selects have no data to compare. withData
                // makes sure that at least one was compared.
                if (!ins.sample) continue;
                ++withData;
                EXPECT_EQ(ins.type, 1);
                // The data as stored, 16-bit samples by their high byte and stereo ones as the mean of
                // their two halves, up to the loop end where a short loop was unrolled.
                const bool stereo = f[h + 31] & 2, wide = f[h + 31] & 4;
                ASSERT_EQ(f[h + 30], 0) << "no packed sample in the corpus";
                const size_t width = wide ? 2 : 1;
                // Checked before the loop below, which indexes the file without a bounds check.
                ASSERT_LE(at + length * width * (stereo ? 2 : 1), f.size());
                Bytes stored;
                for (uint32_t s = 0; s < length; ++s) {
                    // For 16-bit data width - 1 is 1, which picks the high byte of the
                    // little-endian word; for 8-bit data it adds nothing.
                    unsigned v = f[at + s * width + width - 1];
                    // The second channel is stored as a whole behind the first, hence length + s.
                    // The mean is rounded down: 100 and 131 give 115.
                    if (stereo) v = (v + f[at + (length + s) * width + width - 1]) / 2;
                    stored.push_back(uint8_t(v));
                }
                // A sample that grew was unrolled, and behind the loop end it holds copies of the
                // loop instead of file data. A loop 100..132 in 300 bytes grows to 356, of which
                // 132 are compared.
                uint32_t same = loops && ins.length > length ? loopEnd : ins.length;
                EXPECT_EQ(Bytes(ins.sample, ins.sample + same), Bytes(stored.begin(), stored.begin() + same))
                    << "instrument " << i;
            }
            EXPECT_GT(withData, 0u);
            freeModule(m);
        }
    }
}

TEST_F(S3m, CorpusKnownFile) {
    SELK_REQUIRE_CORPUS();
    RuxModule* m = nullptr;
    auto path = selk::test::corpusDir() / "good/s3m/inside_out.s3m";
    ASSERT_EQ(RUXLOADMODULE(path.c_str(), 0, &m), 0);
    EXPECT_STREQ(m->name, "Insideout");
    EXPECT_EQ(m->instrumentCount, 31);
    EXPECT_EQ(m->patternCount, 27);
    EXPECT_EQ(m->speed, 7);
    // Tracks count by stored pattern, not by position, so the 27 positions do not enter here.
    EXPECT_EQ(m->trackCount, 25 * 8);
    // Settings 0, 8, 1, 9, ...: left, right, left, right.
    EXPECT_EQ(m->channelPanning[0], -63);
    EXPECT_EQ(m->channelPanning[1], 63);
    // Instrument 1: 12558 bytes, loop 9994..12558, C2 speed 8423.
    EXPECT_EQ(m->instruments[0].length, 12558u);
    EXPECT_EQ(m->instruments[0].loopStart, 9994u);
    EXPECT_EQ(m->instruments[0].loopEnd, 12558u);
    EXPECT_EQ(m->instruments[0].rate, 8423);
    // The loop of 2564 bytes is too long to be unrolled, so the byte behind the data repeats the
    // first one of the loop.
    EXPECT_EQ(m->instruments[0].sample[12558], m->instruments[0].sample[9994]);
    freeModule(m);
}

TEST_F(S3m, CorpusBadFilesGiveResultCodes) {
    SELK_REQUIRE_CORPUS();
    struct Known {
        const char* file;
        int result;
    } known[] = {
        {"load_s3m_invalid_sample_size.s3m", -3},  // instrument tags that are none of the three
        {"play_s3m_low_period_vibrato.s3m", 0},
    };
    auto files = selk::test::corpusFiles("bad", "s3m");
    for (const auto& path : files) {
        for (uint32_t options : {0u, 1u}) {
            RuxModule* m = nullptr;
            int r = RUXLOADMODULE(path.c_str(), options, &m);
            // A result of 1 is allowed too: it is not a failure, and like 0 it comes with a
            // module.
            EXPECT_TRUE(r >= -3 && r <= 1) << path;
            EXPECT_EQ(r >= 0, m != nullptr);
            for (const Known& k : known) {
                // The fixed results apply by file name, while the other files only have to stay
                // within the range of codes.
                if (path.filename() == k.file) {
                    EXPECT_EQ(r, k.result) << k.file;
                }
            }
            freeModule(m);
        }
    }
}

}  // namespace
