// The loading core: detection, the loaders' results and references, track sharing, sample blocks,
// the fix-up and RUXFREEMODULE.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/files_internal.h"
#include "loaders/common.h"
#include "loaders/load.h"
#include "memory/memory_internal.h"
#include "support/fixtures.h"
#include "support/mod_builder.h"
#include "support/module_view.h"

namespace {

using namespace selk::test;
using selk::Reader;

// A recognisable address that must never be dereferenced. It tells a reference the loader left
// alone from one it set to null.
RuxModule* const kUntouched = reinterpret_cast<RuxModule*>(0x5E1C);

// Builds a zeroed file image and copies each text to its offset. The default size of 1084 ends
// right after a four-byte tag at 1080. Nothing checks the bounds, so offset plus text length must
// stay within size; where parts overlap, the later one wins.
std::vector<uint8_t> headerWith(std::initializer_list<std::pair<size_t, std::string>> parts,
                                size_t size = 1084) {
    std::vector<uint8_t> b(size, 0);
    for (auto& [at, text] : parts) std::memcpy(b.data() + at, text.data(), text.size());
    return b;
}

// One file image and what detection must make of it. Just the pannings listed are compared, so an
// empty list checks none, and the name is ignored when the type is 0.
struct DetectCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int type;
    int channels;
    std::vector<int> pannings;  // first channels
    std::string name;
};

TEST(Detection, TableOfRules) {
    const std::string modName = "song name 20 chars!!";
    auto mod = [&](const std::string& tag) { return headerWith({{0, modName}, {1080, tag}}); };
    // Several rows fix the order of the rules: a FAR mark wins over SCRM at 44, and "if" at the
    // start wins over M.K. at 1080. Channel counts come from the digits of the tag, so 16CH gives
    // 16, 99CH is held to 32, and a count of zero or a non-digit makes the tag unknown.
    std::vector<DetectCase> cases = {
        {"M.K.", mod("M.K."), 1, 4, {-63, 63, 63, -63, 0}, modName},
        {"FLT4", mod("FLT4"), 1, 4, {-63, 63, 63, -63}, modName},
        {"M!K!", mod("M!K!"), 1, 4, {-63, 63, 63, -63}, modName},
        {"6CHN", mod("6CHN"), 1, 6, {-63, 63, 63, -63, -63, 63, 0}, modName},
        {"16CH", mod("16CH"), 1, 16, {-63, 63, 63, -63, -63, 63, 63, -63}, modName},
        {"99CH clamped", mod("99CH"), 1, 32, {}, modName},
        {"FLT8", mod("FLT8"), 5, 8, {-63, 63, 63, -63, -63, 63, 63, -63}, modName},
        {"non-digit CHN", mod("ZCHN"), 0, 0, {}, ""},
        {"space CHN", mod(" CHN"), 0, 0, {}, ""},
        {"0CHN", mod("0CHN"), 0, 0, {}, ""},
        {"00CH", mod("00CH"), 0, 0, {}, ""},
        {"non-digit CH", mod("A1CH"), 0, 0, {}, ""},
        {"FAR before SCRM", headerWith({{0, std::string("FAR\xFE", 4)}, {44, "SCRM"}}), 9, 0, {}, ""},
        {"MTM", headerWith({{0, "MTM"}}), 8, 0, {}, ""},
        {"AMF v1",
         headerWith({{0, std::string("AMF\x01", 4)}, {4, "amf song"}}),
         3,
         4,
         {-63, 63, 63, -63},
         "amf song"},
        {"AMF v8",
         headerWith({{0, std::string("AMF\x08", 4)}, {4, "amf song"}}),
         3,
         4,
         {-63, 63, 63, -63},
         "amf song"},
        {"AMF v14", headerWith({{0, std::string("AMF\x0E", 4)}, {4, "amf song"}}), 3, 0, {0}, "amf song"},
        {"S3M",
         headerWith({{0, "scream tracker song name 28x"}, {44, "SCRM"}}),
         6,
         0,
         {},
         "scream tracker song name 28x"},
        {"669",
         headerWith({{0, "if"}, {2, "a 669 song whose name is 32 long"}}),
         7,
         0,
         {},
         "a 669 song whose name is 32 lon"},
        {"STM", headerWith({{0, "stm song"}, {28, "\x1A\x02"}}), 2, 4, {-63, 63, 63, -63}, "stm song"},
        {"MOD named if.. is 669", headerWith({{0, "if only"}, {1080, "M.K."}}), 7, 0, {}, " only"},
        {"nothing", headerWith({}), 0, 0, {}, ""},
        {"short file", headerWith({{0, "M.K."}}, 40), 0, 0, {}, ""},
    };
    for (auto& c : cases) {
        // Each row gets a zeroed record, so an expected 0 after the last channel shows that
        // detection set no panning beyond it.
        RuxModule m{};
        Reader r(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(selk::loaders::detectFormat(r, m), c.type) << c.what;
        EXPECT_EQ(m.type, c.type) << c.what;
        EXPECT_EQ(m.channelCount, c.channels) << c.what;
        for (size_t i = 0; i < c.pannings.size(); ++i)
            EXPECT_EQ(m.channelPanning[i], c.pannings[i]) << c.what << i;
        if (c.type) {
            // The name is read with a limit of 32 characters. The 669 row supplies a 32-character
            // title and expects 31, its last character being dropped.
            EXPECT_EQ(std::string(m.name, strnlen(m.name, 32)), c.name) << c.what;
        }
    }
}

class Loaders : public LibraryTest {};

TEST_F(Loaders, ResultsAndTheCallersReference) {
    // The marker shows that a file that cannot be opened leaves the caller's reference alone,
    // while an unrecognised one sets it to null.
    RuxModule* m = kUntouched;
    EXPECT_EQ(RUXLOADMODULE((tempDir_ / "missing.mod").c_str(), 0, &m), RUX_LOAD_FILE);
    EXPECT_EQ(m, kUntouched);

    // Unrecognised: -3, no module, the file closed again (its slot is the next one handed out).
    auto text = writeTemp("notes.txt", std::vector<uint8_t>(2000, 'x'));
    EXPECT_EQ(RUXLOADMODULE(text.c_str(), 0, &m), RUX_LOAD_FORMAT);
    EXPECT_EQ(m, nullptr);
    GenFileHandle h = OPENFILE(text.c_str(), GENFILE_READ);
    EXPECT_EQ(h, 0);
    CLOSEFILE(h);

    // A per-format loader's magic mismatch leaves the reference as it was.
    m = kUntouched;
    ModBuilder b;
    auto path = writeTemp("song.mod", b.bytes());
    for (auto loader : {RUXLOADSTM, RUXLOAD669, RUXLOADMTM, RUXLOADFAR, RUXLOADAMF}) {
        EXPECT_EQ(loader(path.c_str(), 0, &m), RUX_LOAD_FORMAT);
        EXPECT_EQ(m, kUntouched);
    }

    // Success: the caller's reference and the file's length.
    ASSERT_EQ(RUXLOADMODULE(path.c_str(), 0, &m), RUX_LOAD_OK);
    ASSERT_NE(m, nullptr);
    // The length recorded is that of the whole file, not of the part the loader needed.
    EXPECT_EQ(m->fileSize, b.bytes().size());
    freeModule(m);
    EXPECT_EQ(OPENFILE(path.c_str(), GENFILE_READ), 0);  // every loader closed its file
}

TEST_F(Loaders, EveryAllocationFailureGivesMinusOne) {
    ModBuilder b;
    b.samples[0].data.assign(100, 5);
    b.samples[1].data.assign(64, 7);
    // The unit is words, so 16 means a loop of 32 bytes.
    b.samples[1].loopLengthWords = 16;  // a short loop: unrolled
    b.cell(0, 0, 0, 428, 1);
    b.cell(0, 1, 1, 428, 2);
    auto bytes = b.bytes();
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(bytes, &m), RUX_LOAD_OK);
    // The text description serves as the reference: the run that finally succeeds must produce the
    // same module as this undisturbed load.
    std::string expected = describe(m);
    freeModule(m);

    // Fail each allocation of the load in turn: the first one (the record) leaves the reference as it
    // was, every later one gives none; nothing leaks (LeakSanitizer) and the last run succeeds.
    bool succeeded = false;
    // The loop ends at the first n beyond the number of allocations a load makes, since nothing
    // fails then. The limit of 200 keeps a load that never succeeds from looping forever, and the
    // final check reports it.
    for (int n = 1; n < 200 && !succeeded; ++n) {
        m = kUntouched;
        selk::memory::failAllocation(n);
        std::string name = "MEMORY:alloc";
        GenStream* s = CREATEMEMORYFILEFROMBUFFER(name.c_str(), bytes.data(), uint32_t(bytes.size()));
        ASSERT_NE(s, nullptr);  // the stream layer does not use the memory services
        int r = RUXLOADMODULE(name.c_str(), 0, &m);
        // Disarmed straight after the load, so that a count not yet reached cannot hit an
        // allocation made later.
        selk::memory::failAllocation(0);
        CLOSEMEMORYFILE(s);
        if (r == RUX_LOAD_OK) {
            EXPECT_EQ(describe(m), expected);
            freeModule(m);
            succeeded = true;
        } else {
            EXPECT_EQ(r, RUX_LOAD_NOMEM) << "allocation " << n;
            EXPECT_EQ(m, n == 1 ? kUntouched : nullptr) << "allocation " << n;
        }
    }
    EXPECT_TRUE(succeeded);
}

// The new end is the loop start plus as many whole copies as fit in 256 bytes. For 100..132 that
// is 256 / 32 = 8 copies, so 100 + 8 * 32 = 356. For 200 bytes just one copy fits, and the end
// stays at 300.
TEST(LoopUnrolling, Table) {
    struct Case {
        uint32_t length, loopStart, loopEnd;
        uint32_t newEnd;  // 0 = not unrolled
    } cases[] = {
        {400, 100, 132, 356},                      // 32 bytes: 8 repetitions
        {400, 100, 300, 300},                      // 200 bytes: once
        {400, 0, 1, 256},                          // a single byte
        {400, 0, 255, 255},   {600, 100, 356, 0},  // 256 bytes and more: left alone
        {400, 100, 100, 0},                        // no length
        {400, 0, 0, 0},                            // no loop
    };
    for (auto& c : cases) {
        RuxInstrument ins{};
        ins.length = c.length;
        ins.loopStart = c.loopStart;
        ins.loopEnd = c.loopEnd;
        EXPECT_EQ(selk::loaders::unrolledEnd(ins), c.newEnd) << c.loopStart << '-' << c.loopEnd;
    }
}

TEST(SampleBlocks, UnrolledLoopRepeatsAndSkipsTheRest) {
    // Sample of 400 bytes, loop 100..132 (32 bytes): 7 copies after the loop, end 356; the next 4 bytes
    // of the file are read from the right offset.
    std::vector<uint8_t> file(404);
    // Byte values follow the offset, so loop byte 100 + j holds 100 + j. The data after 132 has
    // other values, and a copy cannot be mistaken for bytes read on from the file.
    for (int i = 0; i < 400; ++i) file[i] = uint8_t(i);
    std::memcpy(file.data() + 400, "next", 4);
    Reader r(file.data(), file.size());
    RuxModule m{};
    RuxInstrument ins{};
    ins.length = 400;
    ins.loopStart = 100;
    ins.loopEnd = 132;
    auto res = selk::loaders::readSample(r, m, ins, false, selk::loaders::Guard::LastByte);
    ASSERT_EQ(res.code, 0);
    EXPECT_EQ(ins.length, 356u);
    EXPECT_EQ(ins.loopEnd, 356u);
    // Copy 0 is the loop itself and copies 1 to 7 replace what followed it.
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t j = 0; j < 32; ++j) ASSERT_EQ(ins.sample[100 + k * 32 + j], 100 + j) << k << ' ' << j;
    EXPECT_EQ(ins.sample[99], 99);
    // 132 bytes are needed, yet the reader has to end at 400, past the 268 unused ones, or the
    // next sample would start at the wrong place.
    EXPECT_EQ(r.tell(), 400u);
    // The record's total grows by the length kept after unrolling, plus 16, and not by the 400
    // bytes in the file.
    EXPECT_EQ(m.dataSize, 356u + 16);
    MEMFREE(ins.sample);

    // Cut short inside the part that must be read: -2.
    Reader cut(file.data(), 120);
    // Clears the pointer released above, so that the null check at the end really speaks about the
    // failed read. The 120 bytes available stop inside the loop, short of the 132 needed.
    ins = RuxInstrument{};
    ins.length = 400;
    ins.loopStart = 100;
    ins.loopEnd = 132;
    EXPECT_EQ(selk::loaders::readSample(cut, m, ins, false, selk::loaders::Guard::LastByte).code,
              RUX_LOAD_FILE);
    EXPECT_EQ(ins.sample, nullptr);
}

TEST(SampleBlocks, GuardByteAndCutLength) {
    std::vector<uint8_t> file = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
    for (auto guard : {selk::loaders::Guard::LastByte, selk::loaders::Guard::AfterData}) {
        Reader r(file.data(), file.size());
        RuxModule m{};
        RuxInstrument ins{};
        ins.length = 4;
        auto res = selk::loaders::readSample(r, m, ins, true, guard);
        ASSERT_EQ(res.code, 0);
        // Four of six bytes are wanted, so nothing has to be cut.
        EXPECT_FALSE(res.shortened);
        EXPECT_EQ(ins.sample[0], 0x80);  // signed data turned unsigned
        EXPECT_EQ(ins.sample[1], 0x90);
        // LastByte puts the guard in place of the final data byte: 0x30 would have become 0xB0 but
        // reads 0x80. AfterData keeps all four bytes and writes the guard at index 4, one past the
        // length, so the block must have room for it.
        if (guard == selk::loaders::Guard::LastByte)
            EXPECT_EQ(ins.sample[3], 0x80);
        else
            EXPECT_EQ(ins.sample[4], 0x80);
        MEMFREE(ins.sample);
    }
    // A length beyond the data is cut to what the file holds before anything is allocated.
    Reader r(file.data(), file.size());
    RuxModule m{};
    RuxInstrument ins{};
    // Length and loop end are far beyond the six bytes present, and both come down to 6. The loop
    // 2..6 is then just four bytes long, but the length stays 6, so it is not unrolled after the
    // cut.
    ins.length = 0xFFFFFFF0u;
    ins.loopStart = 2;
    ins.loopEnd = 0xFFFFFF00u;
    auto res = selk::loaders::readSample(r, m, ins, false, selk::loaders::Guard::AfterData);
    EXPECT_TRUE(res.shortened);
    EXPECT_EQ(ins.length, 6u);
    EXPECT_EQ(ins.loopEnd, 6u);
    EXPECT_EQ(ins.sample[6], 0x20);  // the guard repeats the loop start
    MEMFREE(ins.sample);
}

TEST_F(Loaders, CompactSharesIdenticalTracksAndFreesThemOnce) {
    ModBuilder b;
    b.samples[0].data.assign(64, 1);
    for (int c = 0; c < 4; ++c)
        b.cell(0, 5, c, c < 2 ? 428 : 404, 1);  // channels 0 and 1 alike, 2 and 3 alike
    b.cell(0, 6, 3, 0, 0, 0xC, 10);             // but channel 3 has one more event
    auto bytes = b.bytes();
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(bytes, &m, RUXLOADMODULE, RUX_OPT_COMPACT), RUX_LOAD_OK);
    EXPECT_EQ(m->patterns[0].tracks[0], m->patterns[0].tracks[1]);
    EXPECT_NE(m->patterns[0].tracks[1], m->patterns[0].tracks[2]);
    EXPECT_NE(m->patterns[0].tracks[2], m->patterns[0].tracks[3]);
    freeModule(m);  // ASan reports a double free if the shared track is released twice
    // The same bytes without the compact option: equal tracks now get a block each, although their
    // events still match.
    ASSERT_EQ(loadFromMemory(bytes, &m), RUX_LOAD_OK);
    EXPECT_NE(m->patterns[0].tracks[0], m->patterns[0].tracks[1]);
    EXPECT_EQ(trackEvents(m->patterns[0].tracks[0]), trackEvents(m->patterns[0].tracks[1]));
    freeModule(m);
}

TEST(FreeModule, SharedBlocksOnceAndTypeZeroNothing) {
    RuxModule m{};
    // The type has to be set, because a record of type 0 is taken as empty and nothing in it would
    // be released.
    m.type = RUX_TYPE_AMF;
    m.instrumentCount = 3;
    ASSERT_EQ(selk::loaders::allocArray(m, 3, &m.instruments), 0);
    void* shared = nullptr;
    MEMALLOC(20, &shared);
    // Instruments 0 and 2 share one block with another instrument between them, so comparing
    // neighbours would not be enough to prevent a double release.
    m.instruments[0].sample = m.instruments[2].sample = static_cast<uint8_t*>(shared);
    m.instruments[1].sampleHandle = 0xFFFF0007u;  // held by the device: nothing to free
    // Tracks are numbered from 1, so a count of 3 uses entries 1 to 3 of the table.
    m.trackCount = 3;
    ASSERT_EQ(selk::loaders::allocTrackTable(m, 3), 0);
    selk::loaders::TrackBuilder tb;
    tb.add(0, 60, 64);
    ASSERT_EQ(tb.store(m, 1, selk::loaders::ShareWindow::None), 0);
    m.tracks[2] = m.tracks[3] = m.tracks[1];
    ASSERT_EQ(selk::loaders::allocArray(m, 1, &m.patterns), 0);
    // The record itself lives on the stack here: the call releases what it points to and must not
    // release the record.
    RUXFREEMODULE(&m);  // ASan: each block once; LSan: all of them

    RuxModule none{};
    none.instruments = reinterpret_cast<RuxInstrument*>(0x1);  // never looked at for type 0
    RUXFREEMODULE(&none);
    // Null is accepted and does nothing, so callers may pass the result of a failed load.
    RUXFREEMODULE(nullptr);
}

TEST(TrackBuilder, SharingWindows) {
    using selk::loaders::ShareWindow;
    // Three identical tracks stored as entries 1, 2 and 3: which earlier entry each one references.
    const struct {
        ShareWindow window;
        int sharedWith[4];  // per entry: the entry whose block it holds
    } cases[] = {
        {ShareWindow::None, {0, 1, 2, 3}},
        {ShareWindow::AllEarlier, {0, 1, 1, 1}},
        {ShareWindow::AllButPrevious, {0, 1, 2, 1}},
    };
    for (const auto& c : cases) {
        RuxModule m{};
        m.type = RUX_TYPE_MOD;
        m.trackCount = 3;
        ASSERT_EQ(selk::loaders::allocTrackTable(m, 3), 0);
        selk::loaders::TrackBuilder tb;
        tb.add(4, 60, 64);
        // The builder is not cleared between calls, so the same events are stored three times and
        // the window alone decides about sharing.
        for (uint32_t e = 1; e <= 3; ++e) ASSERT_EQ(tb.store(m, e, c.window), 0);
        // With AllButPrevious, entry 2 may not use entry 1, its direct predecessor, and gets a
        // block of its own. Entry 3 skips entry 2 and finds entry 1. Index 0 of the list is a
        // filler that keeps the numbers in step with the table.
        for (int e = 1; e <= 3; ++e)
            EXPECT_EQ(m.tracks[e], m.tracks[c.sharedWith[e]]) << int(c.window) << " " << e;
        // The set folds equal pointers together, so a shared block is released once. The table
        // goes last because the set is built from it.
        for (RuxTrack* block : std::set<RuxTrack*>(m.tracks + 1, m.tracks + 4)) MEMFREE(block);
        MEMFREE(m.tracks);
    }
}

TEST(FixTrackPointers, NumbersOutsideTheTableBecomeEmpty) {
    RuxModule m{};
    m.type = RUX_TYPE_MOD;
    // Three channels, two tracks and one pattern, so that the three track numbers below cover a
    // valid one, one past the end and zero.
    m.channelCount = 3;
    m.trackCount = 2;
    ASSERT_EQ(selk::loaders::allocTrackTable(m, 2), 0);
    selk::loaders::TrackBuilder tb;
    tb.add(1, 2, 3);
    tb.store(m, 1, selk::loaders::ShareWindow::None);
    tb.store(m, 2, selk::loaders::ShareWindow::None);
    m.patternCount = 1;
    ASSERT_EQ(selk::loaders::allocArray(m, 1, &m.patterns), 0);
    m.patterns[0].trackNo[0] = 2;
    m.patterns[0].trackNo[1] = 3;  // beyond trackCount
    m.patterns[0].trackNo[2] = 0;
    // Turns the numbers of each pattern into pointers to the track table. Number 2 finds entry 2;
    // 3 and 0 give null, which stands for an empty track, so a bad number never leads outside the
    // table.
    ruxFixTrackPointers(&m);
    EXPECT_EQ(m.patterns[0].tracks[0], m.tracks[2]);
    EXPECT_EQ(m.patterns[0].tracks[1], nullptr);
    EXPECT_EQ(m.patterns[0].tracks[2], nullptr);
    RUXFREEMODULE(&m);
}

TEST_F(Loaders, MemoryFileLoadsLikeTheDiskFile) {
    ModBuilder b;
    b.samples[2].data.assign(300, -3);
    b.cell(0, 3, 2, 214, 3, 0xA, 0x20);
    auto bytes = b.bytes();
    auto path = writeTemp("disk.mod", bytes);
    RuxModule* disk = nullptr;
    RuxModule* mem = nullptr;
    ASSERT_EQ(RUXLOADMODULE(path.c_str(), 0, &disk), 0);
    ASSERT_EQ(loadFromMemory(bytes, &mem), 0);
    // The descriptions are compared because the two records own different blocks and their
    // pointers cannot match.
    EXPECT_EQ(describe(disk), describe(mem));
    EXPECT_EQ(mem->fileSize, bytes.size());
    freeModule(disk);
    freeModule(mem);
}

}  // namespace
