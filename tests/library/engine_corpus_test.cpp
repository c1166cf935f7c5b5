// The corpus songs played through the engine from their start to their natural end, into the recording
// device: every good song of each format ends by itself; each MOD's length in library time is checked
// against a walk of its positions, speeds and tempos; whatever loads of any file plays safely.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "loaders/track.h"
#include "support/corpus.h"
#include "support/engine_rig.h"
#include "support/fixtures.h"
#include "support/play_to_end.h"

namespace {

using namespace selk::test;
using selk::code;
using selk::Command;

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
        SongPlay play = playToEnd(m, dev);
        expectNaturalEnd(play, m);
        uint32_t length = play.length;
        uint64_t expected = expectedLength(m);
        // The end is seen at the first 10 ms poll after it is due.
        EXPECT_GE(length, expected);
        EXPECT_LE(length, expected + 100);
        std::printf("  %-45s %3u positions  speed %2u tempo %3u  %8.2f s (walk %8.2f s)  %zu notes\n",
                    path.filename().c_str(), m->patternCount, m->speed, m->tempo, length / 10000.0,
                    expected / 10000.0, play.notes);
        freeModule(m);
    }
}

TEST_F(EngineCorpus, GoodS3mAndStmFilesPlayToTheirEnd) {
    SELK_REQUIRE_CORPUS();
    int played = 0;
    for (const char* format : {"s3m", "stm"}) {
        for (const auto& p : corpusFiles("good", format)) {
            SCOPED_TRACE(p.filename().string());
            RuxModule* m = nullptr;
            ASSERT_EQ(RUXLOADMODULE(p.c_str(), 0, &m), 0);
            expectNaturalEnd(playToEnd(m, dev, 20 * 60), m);
            freeModule(m);
            ++played;
        }
    }
    EXPECT_GT(played, 0);
}

TEST_F(EngineCorpus, Good669MtmAndFarFilesPlayToTheirEnd) {
    SELK_REQUIRE_CORPUS();
    int played = 0;
    for (const char* format : {"669", "mtm", "far"}) {
        for (const auto& path : corpusFiles("good", format)) {
            SCOPED_TRACE(path.filename().string());
            RuxModule* m = nullptr;
            ASSERT_EQ(RUXLOADMODULE(path.c_str(), 0, &m), 0);
            expectNaturalEnd(playToEnd(m, dev), m);
            freeModule(m);
            ++played;
        }
    }
    EXPECT_GT(played, 0);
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
                if (playToEnd(m, dev, 1800).started) ++played;
                freeModule(m);
            }
        }
    }
    EXPECT_GT(played, 0);
}

}  // namespace
