/*
 * Checks shared by the loader tests: running out of memory at every allocation, agreement between
 * the general and a format's own loader, sample bytes against the file, and damaged corpus files.
 * Modules loaded here are freed here, except the one loadWithBothLoaders hands to its caller. An
 * ASSERT ends only the helper it stands in, and the calling test goes on.
 */
#include "support/loadchecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "memory/memory_internal.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/module_view.h"

namespace selk::test {

// A first, undisturbed load counts the allocations; the bytes are then loaded once for each of
// them with that one made to fail. If the first load fails there is no count to go by, so the
// check ends there.
void expectEachAllocationFailureGivesNoMemory(const std::vector<unsigned char>& bytes, Loader loader,
                                              uint32_t options) {
    RuxModule* m = nullptr;
    long before = selk::memory::allocationCount();
    ASSERT_EQ(loadFromMemory(bytes, &m, loader, options), 0);
    long count = selk::memory::allocationCount() - before;
    freeModule(m);
    for (long n = 1; n <= count; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
        RuxModule* failed = nullptr;
        selk::memory::failAllocation(n);
        int r = loadFromMemory(bytes, &failed, loader, options);
        // Disarmed right after the load, so a failure that was not reached cannot strike the
        // expectations or the next round.
        selk::memory::failAllocation(0);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(failed, nullptr);
        freeModule(failed);
    }
}

void expectLoadersAgree(const RuxModule* a, const RuxModule* b) {
    // The type and the counts of channels, patterns and instruments are asserted, not just
    // expected: the loops below index both modules by the counts of the first.
    ASSERT_EQ(a->type, b->type);
    EXPECT_STREQ(a->name, b->name);
    ASSERT_EQ(a->channelCount, b->channelCount);
    ASSERT_EQ(a->patternCount, b->patternCount);
    ASSERT_EQ(a->instrumentCount, b->instrumentCount);
    EXPECT_EQ(a->trackCount, b->trackCount);
    EXPECT_EQ(a->tempo, b->tempo);
    EXPECT_EQ(a->speed, b->speed);
    EXPECT_EQ(std::memcmp(a->channelPanning, b->channelPanning, 32), 0);
    for (unsigned i = 0; i < a->instrumentCount; ++i) {
        const RuxInstrument& x = a->instruments[i];
        const RuxInstrument& y = b->instruments[i];
        EXPECT_EQ(x.length, y.length) << i;
        EXPECT_EQ(x.loopStart, y.loopStart) << i;
        EXPECT_EQ(x.loopEnd, y.loopEnd) << i;
        ASSERT_EQ(x.sample == nullptr, y.sample == nullptr) << i;
        if (x.sample) {
            EXPECT_EQ(std::memcmp(x.sample, y.sample, x.length), 0) << i;
        }
    }
    for (unsigned p = 0; p < a->patternCount; ++p) {
        EXPECT_EQ(a->patterns[p].rows, b->patterns[p].rows);
        for (unsigned c = 0; c < a->channelCount; ++c) {
            EXPECT_EQ(positionEvents(a, p, c), positionEvents(b, p, c)) << p << "/" << c;
        }
    }
}

// The caller owns the returned module and must free it; it can be null when the general loader
// failed.
RuxModule* loadWithBothLoaders(const std::filesystem::path& p, Loader own) {
    RuxModule* general = nullptr;
    RuxModule* direct = nullptr;
    EXPECT_EQ(RUXLOADMODULE(p.c_str(), 0, &general), 0);
    EXPECT_EQ(own(p.c_str(), 0, &direct), 0);
    if (general && direct) expectLoadersAgree(general, direct);
    freeModule(direct);
    return general;
}

// Works out each expected byte from the file, where the sample starts at `at`. Short loops are
// expected to be repeated in memory, and signed file data to be stored as unsigned.
void expectSampleFromFile(const RuxInstrument& ins, const std::vector<unsigned char>& file, size_t at,
                          uint32_t length, bool isSigned, uint32_t loopStart, uint32_t loopEnd) {
    // A missing sample block is accepted only with a length of 0.
    if (!ins.sample) {
        EXPECT_EQ(ins.length, 0u);
        return;
    }
    ASSERT_GT(ins.length, 0u);
    if (loopEnd > length) loopEnd = length;
    const uint32_t loop = loopEnd > loopStart ? loopEnd - loopStart : 0;
    // Only loops of 1 to 255 bytes are repeated; from 256 on the bytes are compared straight with
    // the file.
    const bool unrolled = loop > 0 && loop < 256;
    const uint32_t fromFile = unrolled ? loopEnd : std::min(length, ins.length);
    ASSERT_LE(at + fromFile, file.size());
    for (uint32_t i = 0; i < ins.length; ++i) {
        // With a loop from 100 to 150, bytes 0 to 149 come straight from the file; byte 150 is
        // file byte 100 again, byte 199 is 149, and byte 200 starts over at 100.
        uint8_t want = i < fromFile ? file[at + i] : file[at + loopStart + (i - loopEnd) % loop];
        // Flipping the top bit turns signed into unsigned: 0x00 becomes 0x80.
        if (isSigned) want ^= 0x80;
        if (ins.sample[i] != want) {
            ADD_FAILURE() << "sample byte " << i << " differs";
            // Stops at the first difference, as a shifted sample would otherwise report nearly
            // every byte.
            return;
        }
    }
}

// Damaged files may still load, so success is allowed. What is checked is that the result stays
// within -3 to 1 and agrees with the module pointer. Without a corpus the list is empty and
// nothing is checked.
void expectBadCorpusFilesEndInAResultCode(const std::string& format, Loader own) {
    for (const auto& p : corpusFiles("bad", format)) {
        for (Loader loader : {RUXLOADMODULE, own}) {
            for (uint32_t options : {0u, RUX_OPT_COMPACT | RUX_OPT_FSPEED}) {
                SCOPED_TRACE(p.filename().string() + " options " + std::to_string(options));
                RuxModule* m = nullptr;
                int r = loader(p.c_str(), options, &m);
                EXPECT_TRUE(r >= -3 && r <= 1) << r;
                // Results 0 and 1 must come with a module, negative ones without.
                EXPECT_EQ(m != nullptr, r >= 0);
                if (m) {
                    EXPECT_GE(m->channelCount, 1);
                    EXPECT_LE(m->channelCount, 32);
                    for (unsigned i = 0; i < m->instrumentCount; ++i) {
                        if (m->instruments[i].sample) {
                            EXPECT_GT(m->instruments[i].length, 0u);
                        }
                    }
                }
                freeModule(m);
            }
        }
    }
}

}  // namespace selk::test
