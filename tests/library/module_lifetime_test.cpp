// A module's life against the sound system that plays it: stopping and freeing it at once while the
// driver's thread polls, freeing it in the stop callback, freeing the module that plays, freeing twice,
// and the mixer letting go of an unloaded sample. Run under the sanitizers, any read of a freed module
// fails these tests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/engine_internal.h"
#include "mixer/mixer_internal.h"
#include "support/live_rig.h"
#include "support/mixer_rig.h"

namespace {

using namespace selk::test;
using selk::engine::g_engine;

std::atomic<int> g_stops{0};
std::atomic<bool> g_freedInCallback{false};

void countStop(uintptr_t) {
    ++g_stops;
}

// The stop callback of a program that frees its module there.
void freeInCallback(uintptr_t value) {
    auto* m = reinterpret_cast<RuxModule*>(value);
    RUXFREEMODULE(m);
    MEMFREE(m);
    g_freedInCallback = true;
    ++g_stops;
}

void expectEmpty(const RuxModule& m) {
    EXPECT_EQ(m.type, RUX_TYPE_NONE);
    EXPECT_EQ(m.patterns, nullptr);
    EXPECT_EQ(m.instruments, nullptr);
    EXPECT_EQ(m.tracks, nullptr);
    EXPECT_EQ(m.patternCount, 0);
    EXPECT_EQ(m.instrumentCount, 0);
}

class ModuleLifetime : public LiveRig {
  protected:
    void SetUp() override {
        LiveRig::SetUp();
        g_stops = 0;
        g_freedInCallback = false;
        startPolling();
    }
    // Plays the module and waits until the mixer plays its samples.
    void playUntilHeard(RuxModule* m, uint32_t options) {
        ASSERT_EQ(RUXPLAYMODULE(m, options), 0);
        for (int i = 0; i < 200 && !voicesPlay(*m); ++i) ASSERT_TRUE(waitRounds(1));
        ASSERT_TRUE(voicesPlay(*m));
    }
};

TEST_F(ModuleLifetime, StopThenFreeAtOnceWhileTheDriverPolls) {
    RUXSETCALLBACK(countStop, 0);
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        RuxModule* m = loadLoopingModule();
        ASSERT_NE(m, nullptr);
        playUntilHeard(m, RUX_PLAY_LOOP | RUX_PLAY_CALLBACK);
        ASSERT_EQ(RUXSTOPMODULE(), 0);
        // When the stop returns, no voice plays the module and the engine holds nothing of it.
        EXPECT_FALSE(voicesPlay(*m));
        EXPECT_EQ(g_engine.patterns, nullptr);
        EXPECT_EQ(g_engine.instruments, nullptr);
        for (const auto& ts : g_engine.tracks) EXPECT_EQ(ts.track, nullptr);
        RUXFREEMODULE(m);
        MEMFREE(m);
        // The driver goes on mixing: the voices must not read what was freed.
        ASSERT_TRUE(waitRounds(30));
    }
    EXPECT_EQ(g_stops, 20);
}

TEST_F(ModuleLifetime, FreeInTheStopCallback) {
    struct Case {
        const char* what;
        uint32_t loop;  // without loop the song ends by itself, on the polling thread
    };
    for (const Case c : {Case{"RUXSTOPMODULE", RUX_PLAY_LOOP}, Case{"end of the song", 0u}}) {
        SCOPED_TRACE(c.what);
        for (int cycle = 0; cycle < 5; ++cycle) {
            g_freedInCallback = false;
            RuxModule* m = loadLoopingModule(1);
            ASSERT_NE(m, nullptr);
            RUXSETCALLBACK(freeInCallback, reinterpret_cast<uintptr_t>(m));
            if (c.loop) {
                playUntilHeard(m, c.loop | RUX_PLAY_CALLBACK);
                EXPECT_EQ(RUXSTOPMODULE(), 0);
            } else {
                // The module may be gone at any moment from here on: this thread no longer reads it.
                ASSERT_EQ(RUXPLAYMODULE(m, RUX_PLAY_CALLBACK), 0);
            }
            for (int i = 0; i < 5000 && !g_freedInCallback; ++i) ASSERT_TRUE(waitRounds(1));
            ASSERT_TRUE(g_freedInCallback);
            EXPECT_EQ(RUXGETMODULESTATUS(), 0);
            ASSERT_TRUE(waitRounds(30));
        }
    }
}

TEST_F(ModuleLifetime, FreeingThePlayingOrPausedModuleStopsItFirst) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        g_stops = 0;
        RUXSETCALLBACK(countStop, 0);
        RuxModule* m = loadLoopingModule();
        ASSERT_NE(m, nullptr);
        playUntilHeard(m, RUX_PLAY_LOOP | RUX_PLAY_CALLBACK);
        if (paused) {
            ASSERT_EQ(RUXPAUSEMODULE(), 0);
        }
        RUXFREEMODULE(m);
        EXPECT_EQ(RUXGETMODULESTATUS(), 0);
        EXPECT_EQ(g_stops, 1);
        expectEmpty(*m);
        // Nothing of the module is left to reach: a second free frees nothing, a step reads no
        // positions, and the empty record does not play.
        RUXFREEMODULE(m);
        EXPECT_EQ(g_stops, 1);
        EXPECT_EQ(RUXBREAKPATTERN(1), -2);
        EXPECT_EQ(RUXPLAYMODULE(m, 0), -1);
        ASSERT_TRUE(waitRounds(30));
        MEMFREE(m);
    }
}

TEST_F(ModuleLifetime, StepAfterStopAndFreeReadsNothing) {
    RuxModule* m = loadLoopingModule(3);
    ASSERT_NE(m, nullptr);
    playUntilHeard(m, RUX_PLAY_LOOP);
    ASSERT_EQ(RUXSTOPMODULE(), 0);
    RUXFREEMODULE(m);
    MEMFREE(m);
    EXPECT_EQ(RUXBREAKPATTERN(1), -2);
}

TEST_F(ModuleLifetime, FreeingAModuleThatAnotherPlayRequestReplacedSilencesIt) {
    RuxModule* first = loadLoopingModule();
    RuxModule* second = loadLoopingModule();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    playUntilHeard(first, RUX_PLAY_LOOP);
    // A play request replaces the playing module without stopping it: the first module's voices may
    // still sound until the second one's notes take them over.
    ASSERT_EQ(RUXPLAYMODULE(second, RUX_PLAY_LOOP), 0);
    RUXFREEMODULE(first);
    MEMFREE(first);
    EXPECT_EQ(RUXGETMODULESTATUS(), 1);
    for (int i = 0; i < 200 && !voicesPlay(*second); ++i) ASSERT_TRUE(waitRounds(1));
    EXPECT_TRUE(voicesPlay(*second));
    ASSERT_TRUE(waitRounds(30));
    RUXFREEMODULE(second);
    MEMFREE(second);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
}

// Control calls from several threads while the driver's thread polls and a loader thread replaces the
// module as the player does: stop, wait for the stopped status, free, play the next one.
TEST_F(ModuleLifetime, ControlsFromSeveralThreadsWhileModulesAreReplaced) {
    std::atomic<bool> done{false};
    std::vector<std::thread> controls;
    for (int k = 0; k < 3; ++k) {
        controls.emplace_back([k, &done] {
            unsigned n = 0;
            while (!done.load()) {
                switch ((n++ + unsigned(k)) % 6) {
                    case 0:
                        RUXPAUSEMODULE();
                        break;
                    case 1:
                        RUXRESUMEMODULE();
                        break;
                    case 2:
                        RUXMUTETRACK(n % 4);
                        break;
                    case 3:
                        RUXUNMUTETRACK(n % 4);
                        break;
                    case 4: {
                        const RuxTrackData* d = RUXGETTRACKDATA(n % 4);
                        if (d) {
                            EXPECT_LE(d->volume, 64);
                        }
                        break;
                    }
                    default:
                        RUXGETPATTERN();
                        WEZSETMASTERVOLUME(0, n % 65);
                        break;
                }
            }
        });
    }
    RuxModule* playing = nullptr;
    for (int cycle = 0; cycle < 20; ++cycle) {
        RuxModule* next = loadLoopingModule();
        ASSERT_NE(next, nullptr);
        if (playing) {
            RUXSTOPMODULE();
            while (RUXGETMODULESTATUS() & RUX_STATUS_PLAYING) std::this_thread::yield();
            RUXFREEMODULE(playing);
            MEMFREE(playing);
        }
        playing = next;
        ASSERT_EQ(RUXPLAYMODULE(playing, RUX_PLAY_LOOP), 0);
        ASSERT_TRUE(waitRounds(10));
    }
    done = true;
    for (auto& t : controls) t.join();
    RUXFREEMODULE(playing);
    MEMFREE(playing);
}

TEST_F(ModuleLifetime, TrackDataIsEachThreadsOwn) {
    RuxModule* m = loadLoopingModule();
    ASSERT_NE(m, nullptr);
    playUntilHeard(m, RUX_PLAY_LOOP);
    const RuxTrackData* mine = RUXGETTRACKDATA(0);
    const RuxTrackData* theirs = nullptr;
    std::thread([&] { theirs = RUXGETTRACKDATA(5); }).join();
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine->volume, 64);  // the other thread's call for a silent track did not clear it
    EXPECT_EQ(mine->effect, 0x80);
    RUXFREEMODULE(m);
    MEMFREE(m);
}

// ---- the mixer's side: an unloaded sample is let go at once ----

class MixerUnload : public ::testing::Test {
  protected:
    void TearDown() override {
        if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
    }
    MixerRig rig;
};

TEST_F(MixerUnload, VoicesAndQueuedInstrumentsLetGoOfTheSample) {
    using namespace selk::mixer;
    rig.init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(4), 0);
    auto* doomed = new std::vector<uint8_t>(1000, 200);
    std::vector<uint8_t> other(1000, 60);
    MixerRig::play(0, *doomed, 22050, 32, 0, 1000);
    MixerRig::play(1, other, 22050, 32, 0, 1000);
    // Voice 2 is about to take the sample up: its instrument change and note wait in the queue.
    WezInstrument ins{doomed->data(), 1000, 0, 1000, 1, 0};
    ASSERT_GE(WEZ_VEQ.setInstrument(2, &ins), 0);
    ASSERT_GE(WEZ_VEQ.playNote(2, 22050, 64), 0);

    EXPECT_EQ(WEZ_VEQ.unloadSample(reinterpret_cast<uintptr_t>(doomed->data())), 0);
    delete doomed;

    auto& s = state();
    EXPECT_EQ(s.voices[0].sample, nullptr);
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(0) & (VEQ_VOICE_PLAYING | VEQ_VOICE_INSTRUMENT), 0);
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(1) & VEQ_VOICE_PLAYING, VEQ_VOICE_PLAYING);
    // The queued change now names nothing: the poll applies it without the sample, and mixes on.
    MixerRig::playPosition = 2048;
    MixerRig::time += 200;
    WEZ_VEQ.poll();
    EXPECT_EQ(s.voices[2].sample, nullptr);
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(2) & VEQ_VOICE_PLAYING, 0);
    EXPECT_EQ(s.voices[1].sample, other.data());
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(1) & VEQ_VOICE_PLAYING, VEQ_VOICE_PLAYING);
}

}  // namespace
