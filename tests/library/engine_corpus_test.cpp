// The corpus MODs played from start to their natural end through the recording device, each song's
// length in library time checked against a walk of its positions, speeds and tempos.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "distributor/distributor_internal.h"
#include "engine/engine_internal.h"
#include "loaders/track.h"
#include "support/corpus.h"
#include "support/engine_rig.h"
#include "support/fixtures.h"
#include "support/recording_device.h"
#include "time/time_internal.h"

namespace {

using namespace selk::test;
using selk::code;
using selk::Command;

int g_ends = 0;
void onEnd(uintptr_t) {
    ++g_ends;
}

// The song's length in library time units as its events imply, walked without the engine: row 0 comes
// `speed` ticks after the start, every row lasts the speed in force after its events, a tick lasts
// 10000 / (tempo x 50 / 125) units; the song ends at the row tick after its last row. Pattern breaks
// move on to the next position; a position jump is obeyed forward only (no loop).
uint64_t expectedLength(const RuxModule* m) {
    unsigned speed = m->speed ? m->speed : 1, tempo = m->tempo;
    auto period = [&] { return 10000u / std::max(1u, tempo * 50 / 125); };
    uint64_t length = uint64_t(speed) * period();
    int position = 0;
    const int end = m->patternCount;
    while (position < end) {
        const RuxPattern& pat = m->patterns[position];
        int next = position + 1;
        for (unsigned row = 0; row < pat.rows; ++row) {
            bool leave = false;
            for (unsigned c = 0; c < m->channelCount; ++c) {
                const RuxTrack* t = pat.tracks[c];
                if (!t) continue;
                const uint8_t* ev = selk::trackEvents(t);
                for (unsigned k = 0; k + 1 < selk::trackEventCount(t); ++k, ev += 3) {
                    if (ev[0] != row) continue;
                    if (ev[1] == code(Command::SetSpeed) && ev[2]) speed = ev[2];
                    if (ev[1] == code(Command::SetTempo) && ev[2]) tempo = std::max<unsigned>(ev[2], 32);
                    if (ev[1] == code(Command::PatternBreak)) leave = true;
                    if (ev[1] == code(Command::PositionJump)) {
                        int8_t j = int8_t(ev[2] - 1);
                        if (j >= int8_t(position) && j <= int8_t(end)) {
                            next = j + 1;
                            leave = true;
                        }
                    }
                }
            }
            length += uint64_t(speed) * period();
            if (leave) break;
        }
        position = next;
    }
    return length;
}

class EngineCorpus : public EngineRig {
  protected:
    EngineCorpus() : EngineRig(100) {}
};

TEST_F(EngineCorpus, GoodModsPlayToTheirNaturalEnd) {
    SELK_REQUIRE_CORPUS();
    auto files = corpusFiles("good", "mod");
    ASSERT_FALSE(files.empty());
    for (auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        RuxModule* m = nullptr;
        int r = RUXLOADMODULE(path.c_str(), 0, &m);
        if (r < 0) r = RUXLOADMOD(path.c_str(), 0, &m);
        ASSERT_GE(r, 0);
        ASSERT_EQ(RUXINIT(0), 0);
        RUXSETCALLBACK(onEnd, 0);
        g_ends = 0;
        const uint32_t t0 = GETSELKTIME();
        ASSERT_EQ(RUXPLAYMODULE(m, RUX_PLAY_CALLBACK), 0);
        // At most an hour of song time: a song that does not end fails here instead of hanging.
        const long kMaxPolls = 3600L * 100;
        long polls = 0;
        size_t notes = 0;
        while (g_ends == 0 && polls < kMaxPolls) {
            INTERRUPTSELKTIME();
            RUXPOLL();
            ++polls;
            if (polls % 1000 == 0) {
                notes += dev.count(WezSlot::playNote);
                dev.clear();
            }
        }
        notes += dev.count(WezSlot::playNote);
        dev.clear();
        EXPECT_EQ(g_ends, 1) << "no natural end within an hour";
        EXPECT_EQ(RUXGETMODULESTATUS(), 0);
        EXPECT_EQ(RUXGETPATTERN(), m->patternCount);
        EXPECT_GT(notes, 0u);
        uint32_t length = GETSELKTIME() - t0;
        uint64_t expected = expectedLength(m);
        // The end is seen at the first 10 ms poll after it is due.
        EXPECT_GE(length, expected);
        EXPECT_LE(length, expected + 100);
        std::printf("  %-45s %3u positions  speed %2u tempo %3u  %8.2f s (walk %8.2f s)  %zu notes\n",
                    path.filename().c_str(), m->patternCount, m->speed, m->tempo, length / 10000.0,
                    expected / 10000.0, notes);
        freeModule(m);
    }
}

// Whatever the importers make of any corpus file, good or damaged, plays through the engine without a
// fault (the sanitizer builds watch the reads); songs are cut off after half an hour of song time.
TEST_F(EngineCorpus, EveryLoadableFilePlaysSafely) {
    SELK_REQUIRE_CORPUS();
    int played = 0;
    for (const char* group : {"good", "bad"}) {
        for (const char* format : {"mod", "s3m", "stm", "669", "mtm", "far", "amf"}) {
            for (auto& path : corpusFiles(group, format)) {
                SCOPED_TRACE(path.string());
                RuxModule* m = nullptr;
                int r = RUXLOADMODULE(path.c_str(), 0, &m);
                if (r < 0 && std::string(format) == "mod") r = RUXLOADMOD(path.c_str(), 0, &m);
                if (r < 0) continue;
                ASSERT_EQ(RUXINIT(0), 0);
                RUXSETCALLBACK(onEnd, 0);
                g_ends = 0;
                if (RUXPLAYMODULE(m, RUX_PLAY_CALLBACK) == 0) {
                    ++played;
                    for (long polls = 0; g_ends == 0 && polls < 1800L * 100; ++polls) {
                        INTERRUPTSELKTIME();
                        RUXPOLL();
                        if (polls % 1000 == 0) dev.clear();
                    }
                    RUXSTOPMODULE();
                }
                dev.clear();
                freeModule(m);
            }
        }
    }
    EXPECT_GT(played, 0);
}

}  // namespace
