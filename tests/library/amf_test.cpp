// AMF reader: every version's layout, shared tracks and samples, and files that lie about themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "loaders/common.h"
#include "loaders/track.h"
#include "memory/memory_internal.h"
#include "support/amf_builder.h"
#include "support/corpus.h"
#include "support/fixtures.h"

namespace {

using selk::test::AmfBuilder;
using selk::test::amfEvents;
using selk::test::AmfInstrument;
using selk::test::AmfTrack;
using selk::test::freeModule;
using selk::test::loadFromMemory;

// Adds nothing to LibraryTest but the suite's name and a base for the parameterised tests below.
class Amf : public selk::test::LibraryTest {};

// Copies the block's header and events. The size follows from the event count in the header, so
// bytes stored behind the counted events are not included.
std::vector<unsigned char> bytesOf(const RuxTrack* t) {
    const uint8_t* b = selk::trackBytes(t);
    return {b, b + selk::trackBlockSize(selk::trackEventCount(t))};
}

// Builds the block a loaded track should equal: the event count as two bytes, low byte first, a
// zero byte, then the events of three bytes each. The length must be a multiple of 3. One event
// plus its end marker is 6 bytes, which gives the header 2, 0, 0.
std::vector<unsigned char> trackBlock(std::vector<unsigned char> events) {
    std::vector<unsigned char> b(3 + events.size());
    b[0] = uint8_t(events.size() / 3);
    b[1] = uint8_t(events.size() / 3 >> 8);
    std::copy(events.begin(), events.end(), b.begin() + 3);
    return b;
}

// Bytes rise by 7 and repeat only after 256, and the start value tells one sample from another, so
// swapped or shifted sample data fails the comparison.
std::vector<unsigned char> ramp(size_t n, unsigned start = 0) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + i * 7);
    return v;
}

// A small module of any version: 4 channels (or `channels` from version 9), two positions, two
// instruments sharing nothing, three logical tracks on two stored tracks.
AmfBuilder smallModule(uint8_t version, uint8_t channels = 4) {
    AmfBuilder f;
    f.version = version;
    f.name = "Small song";
    f.channels = channels;
    // Runs from -16 to 15, values that the fixed left and right pannings never take, so it is
    // plain which source a reader used.
    for (int c = 0; c < 32; ++c) f.pannings[c] = int8_t(c - 16);
    f.tempo = 140;
    f.speed = 3;
    // Each position gives its row count and then one logical track number per channel, where 0
    // means an empty channel.
    f.positions = {{32, {1, 2, 0, 3}}, {48, {3, 0, 0, 1}}};
    f.instruments.resize(2);
    f.instruments[0] = {1, "Bass", "BASS.SMP", 1, 300, 8363, 50, 100, 300};
    // Two ways to say that there is no loop: 0xFFFF before version 10 and 0 from then on. Both
    // must load as a loop of 0 to 0.
    f.instruments[1] = {0, "Lead", "LEAD.SMP", 2, 40, 16000, 64, 0, version >= 10 ? 0u : 0xFFFFu};
    // Logical tracks 1 and 3 name stored track 1, and logical track 2 names stored track 2.
    f.trackMap = {1, 2, 1};
    f.tracks = {{amfEvents({0, 60, 64, 4, 0x80, 1}), -1, {}}, {amfEvents({16, 0x83, 10}), -1, {}}};
    f.samples = {ramp(300), ramp(40, 9)};
    return f;
}

// What a version's file holds. Where a flag is false the file lacks the item and the test expects
// the reader's default instead.
struct VersionCase {
    uint8_t version;
    bool channelByte;
    bool panningsUsed;  // else channels 0-15 get -63, 63, 63, -63
    // Channels from this number on are expected at 0, even when the module uses them.
    int storedPannings;
    // Without it the module gets tempo 125 and speed 6.
    bool tempoSpeed;
    // Without it each position has 64 rows.
    bool rows;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in failure
// messages. The cast makes the version print as a number and not as a character.
void PrintTo(const VersionCase& v, std::ostream* os) {
    *os << "version " << int(v.version);
}

class AmfVersions : public Amf, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AmfVersions, LayoutOfEachVersion) {
    const VersionCase& v = GetParam();
    // 20 channels differ from the 4 that versions without a channel byte must report, and pass the
    // 16 pannings that versions 9 to 11 store.
    AmfBuilder f = smallModule(v.version, 20);
    if (v.version == 1) {
        for (auto& t : f.tracks) t.tail = {0xAA, 0xBB, 0xCC};
    }
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(f.bytes(), &m), 0);
    EXPECT_EQ(m->type, RUX_TYPE_AMF);
    EXPECT_STREQ(m->name, "Small song");
    unsigned ch = v.channelByte ? 20 : 4;
    EXPECT_EQ(m->channelCount, ch);
    static const int8_t leftRightRightLeft[4] = {-63, 63, 63, -63};
    // All 32 entries are checked, also those beyond the channels in use.
    for (int c = 0; c < 32; ++c) {
        int8_t want;
        // The first condition that fits decides. Channel 5 in version 9 gets the fixed pattern's
        // entry 5 % 4 = 1, so 63. Channel 17 gets 0 in version 11, which stores 16 pannings, but
        // 17 - 16 = 1 in version 12, which stores 32.
        if (!v.channelByte)
            want = c < 4 ? leftRightRightLeft[c] : 0;
        else if (c >= v.storedPannings)
            want = 0;
        else if (!v.panningsUsed)
            want = leftRightRightLeft[c % 4];
        else
            want = int8_t(c - 16);
        EXPECT_EQ(m->channelPanning[c], want) << "channel " << c;
    }
    EXPECT_EQ(m->tempo, v.tempoSpeed ? 140 : 125);
    EXPECT_EQ(m->speed, v.tempoSpeed ? 3 : 6);
    ASSERT_EQ(m->patternCount, 2);
    EXPECT_EQ(m->patterns[0].rows, v.rows ? 32 : 64);
    EXPECT_EQ(m->patterns[1].rows, v.rows ? 48 : 64);

    // Logical tracks 1 and 3 are both stored track 1.
    ASSERT_EQ(m->trackCount, 3);
    // The same pointer, not just equal contents: one stored track is loaded into one block.
    EXPECT_EQ(m->tracks[1], m->tracks[3]);
    EXPECT_EQ(m->patterns[0].tracks[0], m->tracks[1]);
    EXPECT_EQ(m->patterns[0].tracks[1], m->tracks[2]);
    EXPECT_EQ(m->patterns[0].tracks[2], nullptr);
    EXPECT_EQ(m->patterns[0].tracks[3], m->tracks[1]);
    // The end marker counts as an event, so these two events make a block with a count of 3.
    EXPECT_EQ(bytesOf(m->tracks[1]), trackBlock(amfEvents({0, 60, 64, 4, 0x80, 1})));
    EXPECT_EQ(bytesOf(m->tracks[2]), trackBlock(amfEvents({16, 0x83, 10})));
    // bytesOf stops at the counted events, so the tail needs a check of its own: 3 header bytes
    // and 9 event bytes come before it.
    if (v.version == 1) {
        // The three extra bytes sit behind the events, after the end marker.
        EXPECT_EQ(0, std::memcmp(selk::trackBytes(m->tracks[1]) + 3 + 9, "\xAA\xBB\xCC", 3));
    }

    ASSERT_EQ(m->instrumentCount, 2);
    const RuxInstrument& a = m->instruments[0];
    EXPECT_EQ(a.type, 1);
    EXPECT_STREQ(a.name, "Bass");
    EXPECT_STREQ(a.fileName, "BASS.SMP");
    EXPECT_EQ(a.length, 300u);
    EXPECT_EQ(a.rate, 8363);
    EXPECT_EQ(a.volume, 50);
    EXPECT_EQ(a.loopStart, 100u);
    EXPECT_EQ(a.loopEnd, 300u);
    ASSERT_NE(a.sample, nullptr);
    EXPECT_EQ(0, std::memcmp(a.sample, ramp(300).data(), 300));
    const RuxInstrument& b = m->instruments[1];
    // Type 0 is passed on as stored and does not keep the instrument from getting its sample.
    EXPECT_EQ(b.type, 0);
    EXPECT_EQ(b.rate, 16000);
    EXPECT_EQ(b.length, 40u);
    EXPECT_EQ(b.loopStart, 0u);
    EXPECT_EQ(b.loopEnd, 0u);
    ASSERT_NE(b.sample, nullptr);
    EXPECT_EQ(0, std::memcmp(b.sample, ramp(40, 9).data(), 40));
    EXPECT_GT(m->fileSize, 0u);
    freeModule(m);
}

// Takes versions on both sides of each change in the layout and ends with 127, the highest one
// read. The last argument names the tests v1, v8 and so on.
INSTANTIATE_TEST_SUITE_P(Versions, AmfVersions,
                         ::testing::Values(VersionCase{1, false, false, 0, false, false},
                                           VersionCase{8, false, false, 0, false, false},
                                           VersionCase{9, true, false, 16, false, false},
                                           VersionCase{10, true, false, 16, false, false},
                                           VersionCase{11, true, true, 16, false, false},
                                           VersionCase{12, true, true, 32, false, false},
                                           VersionCase{13, true, true, 32, true, false},
                                           VersionCase{14, true, true, 32, true, true},
                                           VersionCase{15, true, true, 32, true, true},
                                           VersionCase{127, true, true, 32, true, true}),
                         [](const auto& info) { return "v" + std::to_string(info.param.version); });

// A version-10 file as early writers stored it: 59-byte instruments without a loop end.
AmfBuilder earlyVersion10() {
    AmfBuilder f = smallModule(10, 6);
    f.earlyRecords = true;
    // The builder's loop end of 0 is what a short record has no room for; the loaded module must
    // show 200, worked out from the loop start of 50 and the length.
    f.instruments.push_back({1, "Pad", "PAD.SMP", 3, 200, 22000, 40, 50, 0});
    f.samples.push_back(ramp(200, 3));
    return f;
}

TEST_F(Amf, EarlyVersion10InstrumentRecords) {
    AmfBuilder f = earlyVersion10();
    RuxModule* m = loadKept(f.bytes(), RUXLOADMODULE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->channelCount, 6);
    ASSERT_EQ(m->instrumentCount, 3);
    // The expected values of one instrument, its sample data included, as a record read at the
    // wrong width would spoil the fields of those after it.
    struct Want {
        const char* name;
        uint32_t length, loopStart, loopEnd;
        uint16_t rate;
        uint8_t volume;
        std::vector<unsigned char> data;
    } want[] = {
        // A loop start other than 0 loops to the sample's end.
        {"Bass", 300, 100, 300, 8363, 50, ramp(300)},
        {"Lead", 40, 0, 0, 16000, 64, ramp(40, 9)},
        {"Pad", 200, 50, 200, 22000, 40, ramp(200, 3)},
    };
    for (int i = 0; i < 3; ++i) {
        const RuxInstrument& ins = m->instruments[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(ins.name, want[i].name);
        EXPECT_EQ(ins.length, want[i].length);
        EXPECT_EQ(ins.loopStart, want[i].loopStart);
        EXPECT_EQ(ins.loopEnd, want[i].loopEnd);
        EXPECT_EQ(ins.rate, want[i].rate);
        EXPECT_EQ(ins.volume, want[i].volume);
        ASSERT_NE(ins.sample, nullptr);
        // Compares as many bytes as the loaded length says, so a wrong length fails here as well.
        EXPECT_EQ(std::vector<unsigned char>(ins.sample, ins.sample + ins.length), want[i].data);
    }
    // A wrong record width would also throw off what is read after the records, so the tracks are
    // checked too.
    EXPECT_EQ(m->tracks[1], m->tracks[3]);
    EXPECT_EQ(bytesOf(m->tracks[1]), trackBlock(amfEvents({0, 60, 64, 4, 0x80, 1})));
    EXPECT_EQ(bytesOf(m->tracks[2]), trackBlock(amfEvents({16, 0x83, 10})));
}

// Early records are recognised by the sizes adding up to the file's exact length, so a single byte
// more or less makes the file fit neither form.
TEST_F(Amf, Version10FilesThatFitNeitherRecordAreRefused) {
    // The short records no longer account for the file when it is cut or carries bytes more.
    std::vector<unsigned char> longer = earlyVersion10().bytes();
    longer.push_back(0);
    std::vector<unsigned char> cut = earlyVersion10().bytes();
    cut.pop_back();
    for (const auto& bytes : {longer, cut}) {
        RuxModule* m = nullptr;
        EXPECT_EQ(loadFromMemory(bytes, &m), -2);
        EXPECT_EQ(m, nullptr);
    }
    // 65-byte records that hold what a writer stores stay 65-byte records, trailing bytes or not.
    std::vector<unsigned char> wide = smallModule(10, 6).bytes();
    wide.push_back(0);
    RuxModule* m = loadKept(wide, RUXLOADMODULE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->instruments[0].loopEnd, 300u);
}

TEST_F(Amf, VersionsNotReadAreRefusedBeforeAnythingIsAllocated) {
    // Versions 2 to 7 form a gap between 1 and 8, and everything from 128 up is refused; the list
    // takes the edges of both ranges.
    for (int version : {0, 2, 7, 128, 200, 255}) {
        AmfBuilder f = smallModule(14);
        f.version = uint8_t(version);
        RuxModule* m = reinterpret_cast<RuxModule*>(0x1);
        EXPECT_EQ(loadFromMemory(f.bytes(), &m), -3) << "version " << version;
        // The refused load sets the reference to null, unlike RUXLOADAMF on a file of another
        // kind, which leaves it alone.
        EXPECT_EQ(m, nullptr);
        // The reader itself refuses before it allocates anything: every allocation would fail.
        std::vector<unsigned char> bytes = f.bytes();
        selk::Reader r(bytes.data(), bytes.size());
        RuxModule record{};
        record.type = RUX_TYPE_AMF;
        long before = selk::memory::allocationCount();
        // With all allocations set to fail, a reader that asked for memory before checking the
        // version would return -1 instead of -3.
        selk::memory::failAllocation(1, true);
        EXPECT_EQ(selk::loaders::importAMF(r, record, {}), -3) << "version " << version;
        // Has to be switched off before anything else needs memory.
        selk::memory::failAllocation(0);
        // An unchanged count shows that no allocation was even tried. The record also has to stay
        // empty, since the caller has nothing to release after a refusal.
        EXPECT_EQ(selk::memory::allocationCount(), before);
        EXPECT_EQ(record.instruments, nullptr);
        EXPECT_EQ(record.patterns, nullptr);
        EXPECT_EQ(record.tracks, nullptr);
        EXPECT_EQ(m, nullptr);
    }
}

TEST_F(Amf, LoaderRefusesOtherFilesAndKeepsTheReference) {
    // Long enough to hold a header, so it is refused for its contents and not for being short.
    std::vector<unsigned char> text(2000, 'x');
    RuxModule* sentinel = reinterpret_cast<RuxModule*>(0x10);
    RuxModule* m = sentinel;
    EXPECT_EQ(loadFromMemory(text, &m, RUXLOADAMF), -3);
    EXPECT_EQ(m, sentinel);
    // A file that cannot be opened gives -2, not the -3 of a foreign file, but leaves the
    // reference alone just the same.
    EXPECT_EQ(RUXLOADAMF((tempDir_ / "missing.amf").c_str(), 0, &m), -2);
    EXPECT_EQ(m, sentinel);
}

TEST_F(Amf, SharedSampleIsOneBlockAndLengthZeroIsNoSample) {
    AmfBuilder f = smallModule(14);
    // A and B both name stored sample 1, with B using only its first 60 bytes and a loop inside
    // them. C names a sample of length 0 and D none at all.
    f.instruments = {
        {1, "A", "", 1, 100}, {1, "B", "", 1, 60, 8363, 64, 10, 50}, {1, "C", "", 2, 0}, {1, "D", "", 0, 0}};
    f.samples = {ramp(100)};  // stored sample 2 has length 0: no bytes
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(f.bytes(), &m), 0);
    ASSERT_NE(m->instruments[0].sample, nullptr);
    EXPECT_EQ(m->instruments[0].sample, m->instruments[1].sample);
    // Length and loop belong to the instrument, so sharing a block does not give B the 100 bytes
    // of A.
    EXPECT_EQ(m->instruments[1].length, 60u);
    EXPECT_EQ(m->instruments[1].loopStart, 10u);
    EXPECT_EQ(m->instruments[1].loopEnd, 50u);
    EXPECT_EQ(m->instruments[2].sample, nullptr);
    EXPECT_EQ(m->instruments[3].sample, nullptr);
    freeModule(m);  // the shared block is released once (the sanitizer build checks)
}

TEST_F(Amf, EmptyTracks) {
    AmfBuilder f = smallModule(14);
    // Two ways to an empty track: logical track 1 maps to no stored track, and logical track 2
    // maps to one without events. Logical track 3 keeps the real one, which shows that the empty
    // ones do not shift the numbering.
    f.trackMap = {0, 2, 1};
    f.tracks = {{amfEvents({0, 60, 64}), -1, {}}, {{}, 0, {}}};  // stored track 2 has no events
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(f.bytes(), &m), 0);
    EXPECT_EQ(m->tracks[1], nullptr);
    EXPECT_EQ(m->tracks[2], nullptr);
    ASSERT_NE(m->tracks[3], nullptr);
    // Position 0 plays tracks 1, 2, 0 and 3, so its fourth channel is the one that has events.
    EXPECT_EQ(m->patterns[0].tracks[0], nullptr);
    EXPECT_EQ(m->patterns[0].tracks[3], m->tracks[3]);
    freeModule(m);
}

TEST_F(Amf, FileCutInsideTheSampleData) {
    std::vector<unsigned char> bytes = smallModule(14).bytes();
    // erase, not resize: GCC 12 warns falsely of resize()'s growing path, which a shrink never takes.
    bytes.erase(bytes.end() - 10, bytes.end());
    // The load must replace this value with null, so that the caller is not left with a pointer to
    // a module that failed halfway.
    RuxModule* m = reinterpret_cast<RuxModule*>(0x10);
    EXPECT_EQ(loadFromMemory(bytes, &m), -2);
    EXPECT_EQ(m, nullptr);
}

TEST_F(Amf, EveryAllocationFailureGivesMinusOneAndLeaksNothing) {
    std::vector<unsigned char> bytes = smallModule(14).bytes();
    // Makes the first allocation fail, then the second and so on, until n is larger than the
    // number of allocations a load makes and the load succeeds.
    for (long n = 1;; ++n) {
        RuxModule* m = nullptr;
        selk::memory::failAllocation(n);
        int r = loadFromMemory(bytes, &m);
        // Reset before the module is freed and before the next round, so that the failure strikes
        // within the load alone.
        selk::memory::failAllocation(0);
        if (r == 0) {
            freeModule(m);
            // Success on the first try would mean that nothing was tested. Above 5 means that at
            // least five allocations were made to fail in turn.
            EXPECT_GT(n, 5);
            break;
        }
        EXPECT_EQ(r, -1) << "allocation " << n;
        EXPECT_EQ(m, nullptr);
    }
}

// Files that lie: each is refused with its code or loads cut to what it really holds.
struct HostileCase {
    const char* what;
    // Changes a fresh version-14 module before its bytes are written. The lambdas capture nothing,
    // so they convert to plain function pointers.
    void (*damage)(AmfBuilder&);
    int expected;
    // Runs on the loaded module; null where the file is refused or nothing more is looked at.
    void (*check)(const RuxModule&);
};

// Channel counts outside 1 to 32 count as a format that is not read and give -3. Counts that
// promise more than the file holds give -2, and wrong numbers or values inside a complete file are
// repaired and the load goes on.
const HostileCase kHostile[] = {
    {"no channels", [](AmfBuilder& f) { f.channels = 0; }, -3, nullptr},
    {"33 channels", [](AmfBuilder& f) { f.channels = 33; }, -3, nullptr},
    {"255 channels", [](AmfBuilder& f) { f.channels = 255; }, -3, nullptr},
    {"position track beyond the table", [](AmfBuilder& f) { f.positions[0].tracks[1] = 4; }, 0,
     [](const RuxModule& m) {
         // The module has three logical tracks, so number 4 is out of range. Both the pointer and
         // the number are cleared, so the two stay in agreement.
         EXPECT_EQ(m.patterns[0].tracks[1], nullptr);
         EXPECT_EQ(m.patterns[0].trackNo[1], 0);
     }},
    {"track without its end marker", [](AmfBuilder& f) { f.tracks[1].events = {16, 0x83, 10, 20, 0x83, 5}; },
     0,
     [](const RuxModule& m) {
         // The file's two events are kept and an end marker is added, so the loaded count is 3.
         EXPECT_EQ(bytesOf(m.tracks[2]), trackBlock(amfEvents({16, 0x83, 10, 20, 0x83, 5})));
     }},
    {"track ending early",
     [](AmfBuilder& f) { f.tracks[1].events = {16, 0x83, 10, 0xFF, 1, 2, 30, 0x83, 5}; }, 0,
     [](const RuxModule& m) {
         // The first event starting with 0xFF ends the track: its other bytes, 1 and 2, become a
         // full marker and the event after it is dropped.
         EXPECT_EQ(bytesOf(m.tracks[2]), trackBlock(amfEvents({16, 0x83, 10})));
     }},
    {"event count beyond the file", [](AmfBuilder& f) { f.tracks[1].count = 60000; }, -2, nullptr},
    {"track map beyond the stored tracks", [](AmfBuilder& f) { f.trackMap[2] = 900; }, -2, nullptr},
    {"sample number beyond the stored samples", [](AmfBuilder& f) { f.instruments[1].sample = 7; }, 0,
     [](const RuxModule& m) {
         // The length goes to 0 along with the pointer, so no instrument claims bytes it does not
         // have.
         EXPECT_EQ(m.instruments[1].sample, nullptr);
         EXPECT_EQ(m.instruments[1].length, 0u);
     }},
    {"sample numbers out of order",
     [](AmfBuilder& f) {
         // Number 3 comes first: its length is listed for stored sample 1, which nobody uses.
         f.instruments[0].sample = 3;
         // Number 0 means no sample, which leaves number 3 as the one reference to stored data.
         f.instruments[1].sample = 0;
         f.samples = {ramp(300)};
     },
     0,
     [](const RuxModule& m) {
         EXPECT_EQ(m.instruments[0].sample, nullptr);
         EXPECT_EQ(m.instruments[1].sample, nullptr);
     }},
    {"length and loop beyond a shared block",
     [](AmfBuilder& f) { f.instruments[1] = {1, "Long", "", 1, 5000, 8363, 64, 4000, 4800}; }, 0,
     [](const RuxModule& m) {
         // The instrument still shares the block but is cut from 5000 to the 300 bytes there are.
         // Its loop from 4000 to 4800 then lies wholly outside and is removed.
         EXPECT_EQ(m.instruments[1].sample, m.instruments[0].sample);
         EXPECT_EQ(m.instruments[1].length, 300u);
         EXPECT_EQ(m.instruments[1].loopEnd, 0u);
         EXPECT_EQ(m.instruments[1].loopStart, 0u);
     }},
    {"loop end beyond the length", [](AmfBuilder& f) { f.instruments[0].loopEnd = 900; }, 0,
     [](const RuxModule& m) {
         // Here the loop starts inside the data, so it is kept and just its end comes down from
         // 900 to 300.
         EXPECT_EQ(m.instruments[0].loopStart, 100u);
         EXPECT_EQ(m.instruments[0].loopEnd, 300u);
     }},
    {"device sample handle",
     [](AmfBuilder& f) {
         f.instruments[1].sample = 0xFFFF0002u;
         // Takes the instrument's bytes out of the file, as the handle stands in the place of a
         // stored sample number.
         f.samples.pop_back();
     },
     0,
     [](const RuxModule& m) {
         EXPECT_EQ(m.instruments[1].sample, nullptr);
         // The handle is not carried into the module either; the instrument ends up as one without
         // a sample.
         EXPECT_EQ(m.instruments[1].sampleHandle, 0u);
         EXPECT_EQ(m.instruments[1].length, 0u);
     }},
    {"volume and pannings out of range",
     [](AmfBuilder& f) {
         f.instruments[0].volume = 200;
         f.pannings[0] = -128;
         f.pannings[1] = 100;
         f.pannings[2] = 101;
     },
     0,
     [](const RuxModule& m) {
         // A volume of 200 comes down to 64. Pannings are limited to -63 and 63, so -128 and 101
         // go to the nearer end, while exactly 100 passes unchanged.
         EXPECT_EQ(m.instruments[0].volume, 64);
         EXPECT_EQ(m.channelPanning[0], -63);
         EXPECT_EQ(m.channelPanning[1], 100);
         EXPECT_EQ(m.channelPanning[2], 63);
     }},
    {"header only",
     [](AmfBuilder& f) {
         // Replaces the prepared module altogether: the header announces five instruments and no
         // records follow.
         f = AmfBuilder{};
         f.positions.resize(3);
         f.instrumentCount = 5;
     },
     -2, nullptr},
};

TEST_F(Amf, HostileFiles) {
    for (const HostileCase& c : kHostile) {
        SCOPED_TRACE(c.what);
        AmfBuilder f = smallModule(14);
        c.damage(f);
        RuxModule* m = nullptr;
        ASSERT_EQ(loadFromMemory(f.bytes(), &m), c.expected);
        // Null exactly when the result is negative. The test stops here otherwise, which the
        // dereference in the next step relies on.
        ASSERT_EQ(m != nullptr, c.expected >= 0);
        if (c.check) c.check(*m);
        freeModule(m);
    }
}

TEST_F(Amf, EveryGoodCorpusFileLoads) {
    SELK_REQUIRE_CORPUS();
    auto files = selk::test::corpusFiles("good", "amf");
    // An empty list is a failure here, where the 669 test skips.
    ASSERT_FALSE(files.empty());
    for (const auto& p : files) {
        for (auto loader : {RUXLOADMODULE, RUXLOADAMF}) {
            RuxModule* m = nullptr;
            ASSERT_EQ(loader(p.c_str(), 0, &m), 0) << p;
            EXPECT_EQ(m->type, RUX_TYPE_AMF);
            EXPECT_GE(m->channelCount, 1);
            EXPECT_LE(m->channelCount, 32);
            // Entries are numbered from 1, so the last valid index is trackCount itself. An empty
            // track is null and has no block to look at.
            for (unsigned t = 1; t <= m->trackCount; ++t) {
                if (!m->tracks[t]) continue;
                uint16_t n = selk::trackEventCount(m->tracks[t]);
                // The next check looks at event n - 1, so a count of 0 has to stop the test first.
                ASSERT_GT(n, 0);
                // The last counted event must be the end marker, whether it came from the file or
                // was added by the reader.
                EXPECT_EQ(0, std::memcmp(selk::trackEvents(m->tracks[t]) + 3 * (n - 1), "\xFF\xFF\xFF", 3))
                    << p;
            }
            freeModule(m);
        }
    }
}

TEST_F(Amf, BadCorpusFilesGiveAResult) {
    SELK_REQUIRE_CORPUS();
    for (const auto& p : selk::test::corpusFiles("bad", "amf")) {
        RuxModule* m = nullptr;
        int r = RUXLOADMODULE(p.c_str(), 0, &m);
        // What a bad file gives is left open: it may be refused with a known code or still load.
        // The result must be in range and agree with whether a module was returned.
        EXPECT_TRUE(r >= -3 && r <= 1) << p;
        EXPECT_EQ(r >= 0, m != nullptr) << p;
        freeModule(m);
    }
}

}  // namespace
