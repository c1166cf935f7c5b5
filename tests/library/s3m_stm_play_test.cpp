// S3M and STM modules of the corpus played through the engine to their natural end: a recording device
// in the distributor and a library time advanced by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "distributor/distributor_internal.h"
#include "engine/engine_internal.h"
#include "support/corpus.h"
#include "support/engine_rig.h"
#include "support/fixtures.h"
#include "support/recording_device.h"
#include "time/time_internal.h"

namespace {

using namespace selk::test;

std::atomic<int> g_stops{0};
void onStop(uintptr_t) {
    ++g_stops;
}

class S3mStmPlay : public EngineRig {
  protected:
    void SetUp() override {
        EngineRig::SetUp();
        g_stops = 0;
    }

    // Plays the module without looping until it stops by itself; the notes it played, or -1 when it
    // was still playing after `limit` seconds of library time.
    long playToEnd(RuxModule* m, int limit) {
        RUXSETCALLBACK(onStop, 0);
        EXPECT_EQ(RUXPLAYMODULE(m, RUX_PLAY_CALLBACK), 0);
        long notes = 0;
        // 10 ms steps of 1/10000 s units.
        for (int step = 0; step < limit * 100 && RUXGETMODULESTATUS() != 0; ++step) {
            selk::time::setTimeForTests(GETSELKTIME() + 100);
            RUXPOLL();
            notes += long(dev.count(WezSlot::playNote));
            dev.clear();
        }
        if (RUXGETMODULESTATUS() != 0) {
            RUXSTOPMODULE();
            return -1;
        }
        return notes;
    }
};

TEST_F(S3mStmPlay, CorpusFilesPlayToTheirEnd) {
    SELK_REQUIRE_CORPUS();
    int played = 0;
    for (const char* format : {"s3m", "stm"}) {
        for (const auto& p : corpusFiles("good", format)) {
            SCOPED_TRACE(p.filename().string());
            RuxModule* m = nullptr;
            ASSERT_EQ(RUXLOADMODULE(p.c_str(), 0, &m), 0);
            g_stops = 0;
            long notes = playToEnd(m, 20 * 60);
            EXPECT_GT(notes, 0);
            EXPECT_EQ(g_stops, 1);
            freeModule(m);
            ++played;
        }
    }
    EXPECT_GT(played, 0);
}

}  // namespace
