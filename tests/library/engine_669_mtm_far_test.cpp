// 669, MTM and FAR modules played through the engine from their start to their natural end: the corpus
// files and a built 669 song (the corpus holds no good 669 file).
#include <gtest/gtest.h>

#include "distributor/distributor_internal.h"
#include "engine/engine_internal.h"
#include "support/corpus.h"
#include "support/engine_rig.h"
#include "support/fixtures.h"
#include "support/module669.h"
#include "support/recording_device.h"
#include "time/time_internal.h"

namespace selk::test {
namespace {

int g_ends = 0;
void onEnd(uintptr_t) {
    ++g_ends;
}

class EnginePlays669MtmFar : public EngineRig {
  protected:
    EnginePlays669MtmFar() : EngineRig(100) {}
    // Plays the module until the engine reports its natural end (at most an hour of song time); the
    // notes started on the way.
    size_t playToTheEnd(RuxModule* m) {
        EXPECT_EQ(RUXINIT(0), 0);
        RUXSETCALLBACK(onEnd, 0);
        g_ends = 0;
        EXPECT_EQ(RUXPLAYMODULE(m, RUX_PLAY_CALLBACK), 0);
        size_t notes = 0;
        for (long polls = 0; g_ends == 0 && polls < 3600L * 100; ++polls) {
            INTERRUPTSELKTIME();
            RUXPOLL();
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
        return notes;
    }
};

TEST_F(EnginePlays669MtmFar, CorpusSongsEnd) {
    SELK_REQUIRE_CORPUS();
    int played = 0;
    for (const char* format : {"669", "mtm", "far"}) {
        for (const auto& path : corpusFiles("good", format)) {
            SCOPED_TRACE(path.filename().string());
            RuxModule* m = nullptr;
            ASSERT_EQ(RUXLOADMODULE(path.c_str(), 0, &m), 0);
            EXPECT_GT(playToTheEnd(m), 0u);
            freeModule(m);
            ++played;
        }
    }
    EXPECT_GT(played, 0);
}

TEST_F(EnginePlays669MtmFar, A669SongWithSpeedAndBreakEnds) {
    Module669 f;
    f.patterns.assign(2, Module669::emptyPattern());
    f.orders = {0, 1, 0};
    f.speeds[0] = 3;
    f.breaks[0] = 15;  // pattern 0 ends after row 15
    Module669::Sample s;
    s.length = 300;
    s.data.assign(300, 0x90);
    f.samples = {s};
    f.setCell(0, 0, 0, Module669::cell(24, 0, 15));
    f.setCell(1, 10, 3, Module669::cell(30, 0, 8));
    RuxModule* m = nullptr;
    ASSERT_EQ(loadFromMemory(f.bytes(), &m), 0);
    EXPECT_EQ(playToTheEnd(m), 3u);  // two notes in pattern 0's positions, one in pattern 1
    freeModule(m);
}

}  // namespace
}  // namespace selk::test
