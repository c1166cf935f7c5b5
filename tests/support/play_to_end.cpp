/*
 * Drives the engine with a hand-moved clock until the stop callback fires, the engine stops or the
 * time limit is reached. The callback reports through a file-wide counter, so only one play can
 * run at a time. Notes are tallied in batches from the device's record.
 */
#include "support/play_to_end.h"

#include <gtest/gtest.h>

#include <atomic>

#include "time/time_internal.h"

namespace selk::test {
namespace {

std::atomic<int> g_ends{0};
void onEnd(uintptr_t) {
    ++g_ends;
}

// How often the device's record is counted and emptied, in polls.
constexpr long kCountEvery = 1000;

}  // namespace

SongPlay playToEnd(RuxModule* m, RecordingDevice& dev, long limitSeconds) {
    SongPlay play;
    EXPECT_EQ(RUXINIT(0), 0);
    RUXSETCALLBACK(onEnd, 0);
    // Cleared before the start, so ends from an earlier play don't count.
    g_ends = 0;
    const uint32_t t0 = GETSELKTIME();
    play.started = RUXPLAYMODULE(m, RUX_PLAY_CALLBACK) == 0;
    if (!play.started) return play;
    // Each poll is 10 ms, hence 100 per second: the default 3600 seconds allow 360000 polls.
    for (long polls = 0; g_ends == 0 && RUXGETMODULESTATUS() != 0 && polls < limitSeconds * 100; ++polls) {
        selk::time::setTimeForTests(GETSELKTIME() + 100);
        RUXPOLL();
        if (polls % kCountEvery == 0) {
            play.notes += dev.count(WezSlot::playNote);
            dev.clear();
        }
    }
    // Adds the notes recorded since the last batch, up to 999 polls' worth.
    play.notes += dev.count(WezSlot::playNote);
    dev.clear();
    play.ends = g_ends;
    play.length = GETSELKTIME() - t0;
    if (RUXGETMODULESTATUS() != 0) RUXSTOPMODULE();
    dev.clear();
    return play;
}

void expectNaturalEnd(const SongPlay& play, const RuxModule* m) {
    EXPECT_TRUE(play.started);
    EXPECT_EQ(play.ends, 1) << "no natural end within the time allowed";
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_EQ(RUXGETPATTERN(), m->patternCount);
    EXPECT_GT(play.notes, 0u);
}

}  // namespace selk::test
