// The module player engine driven through a recording device in the distributor and a hand-advanced
// library time: control and state, timing, rows and notes, and the effect commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "distributor/distributor_internal.h"
#include "engine/engine_internal.h"
#include "support/engine_module.h"
#include "support/engine_rig.h"
#include "support/fixtures.h"
#include "support/recording_device.h"
#include "time/time_internal.h"

namespace {

using namespace selk::test;
using selk::engine::g_engine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Calls = std::vector<DeviceCall>;

// The stop callback of the tests: counts its calls and runs an optional action.
std::atomic<int> g_stops{0};
// Atomic like the counter above, because one test lets the engine stop on a driver thread while
// the test thread does the checking.
std::atomic<uintptr_t> g_stopValue{0};
// Not synchronised, unlike the two atomics, so a test assigns it before the play whose end will
// run it. The lambdas stored here capture locals of a test body by reference and must not outlive
// that body.
std::function<void()> g_onStop;
void onStop(uintptr_t value) {
    ++g_stops;
    g_stopValue = value;
    if (g_onStop) g_onStop();
}

// Tests drive the engine in two ways. Timing tests move the library clock with advance() and poll,
// so the engine decides how many ticks are due. The others call RUXPLAYROW, directly or through
// run(), which makes one tick each time whatever the clock says.
class EngineTest : public EngineRig {
  protected:
    void SetUp() override {
        EngineRig::SetUp();
        g_stops = 0;
        g_stopValue = 0;
        g_onStop = nullptr;
        // Cleared last, so that nothing recorded while the rig sets up counts in the exact call
        // lists the tests compare.
        dev.clear();
    }
    void TearDown() override {
        // The action goes before the rig tears down. The locals it refers to are gone once the
        // test body returns, so it must not run if the teardown ends a play.
        g_onStop = nullptr;
        EngineRig::TearDown();
    }

    // Moves the clock forward from its present value and runs no tick by itself; a poll has to
    // follow. The tests' numbers put 10000 units in a second, so the tick period of 200 at tempo
    // 125 is 50 ticks a second.
    static void advance(uint32_t units) { selk::time::setTimeForTests(GETSELKTIME() + units); }

    // Ticks run so far in a play whose speed is high enough never to reach a row.
    static int ticks() { return g_engine.tickCounter; }

    // Starts `m` so that the next tick is a row tick.
    void start(EngineModule& m, uint32_t options = 0) {
        // A failed ASSERT in a void helper leaves just the helper; the calling test goes on after
        // it.
        ASSERT_EQ(RUXPLAYMODULE(m.get(), options), 0);
        // A row is processed when the tick counter, raised by the tick, reaches the speed. At
        // speed 6 the counter is set to 5 and the next tick is the row tick. Speed 0 is handled
        // apart because 0 - 1 would wrap to 255 in the byte.
        g_engine.tickCounter = uint8_t(g_engine.speed ? g_engine.speed - 1 : 0);
        // Drops the pannings, unmutes and downloads of the play request, so a test sees what its
        // ticks send and nothing else.
        dev.clear();
    }

    // Runs n ticks; the calls each tick made.
    std::vector<Calls> run(int n) {
        std::vector<Calls> out;
        for (int i = 0; i < n; ++i) {
            // Emptied before each tick so that out[i] holds the calls of tick i alone. After
            // start(), out[0] is the row tick and out[1] onwards are the ticks between rows.
            dev.clear();
            RUXPLAYROW();
            out.push_back(dev.calls());
        }
        dev.clear();
        return out;
    }

    // First argument of each call of this slot on channel ch.
    static std::vector<uint64_t> sent(const Calls& calls, WezSlot slot, int64_t ch = 0) {
        std::vector<uint64_t> v;
        // A matching call without arguments still adds an entry, as 0, so the size of the result
        // can be used to count calls such as stopNote.
        for (auto& c : calls)
            if (c.slot == slot && c.ch == ch) v.push_back(c.args.empty() ? 0 : c.args[0]);
        return v;
    }
    // The last value each tick sent through this slot on channel 0 (-1 for a tick that sent none).
    static std::vector<int64_t> perTick(const std::vector<Calls>& ticks, WezSlot slot) {
        std::vector<int64_t> v;
        for (auto& t : ticks) {
            // A row tick may send the same slot twice, for example the volume from an event and
            // again at the row's end; the last value is what the channel is left with. The marker
            // -1 cannot be mistaken for a frequency, a volume or a sample position, but it would
            // equal a panning of -1.
            auto s = sent(t, slot);
            v.push_back(s.empty() ? -1 : int64_t(s.back()));
        }
        return v;
    }
};

// A one-channel module: instrument 0 of rate 8368 and volume 64, the events on channel 0 of position 0.
struct OneTrack {
    // Each event is a row, then a note or command code, then its value. The speed is written into
    // the module, so it reaches the engine with the play request; a test that wants another speed
    // later sets g_engine.speed after that request.
    explicit OneTrack(const std::vector<Event>& events, uint8_t speed = 6, int positions = 1,
                      uint16_t rows = 64)
        : m(1, positions, 1, rows) {
        m.instrument(0);
        m->speed = speed;
        m.track(0, 0, events);
    }
    EngineModule m;
};

// ----- tables -------------------------------------------------------------------------------------

TEST(EngineTables, NoteTablesAtEveryOctaveAndTheExceptions) {
    using selk::engine::kFrequencyTable;
    using selk::engine::kPeriodTable;
    // Entry k is note 12 x k, as a factor in 1/1024 of the instrument's rate. Up to note 60 the
    // octaves are one short of the power of two, from note 72 on they are exact. Note 60 at rate
    // 8368 therefore starts at 8368 x 1023 / 1024 = 8359, the number many tests below expect.
    const int freqOctaves[] = {31, 63, 127, 255, 511, 1023, 2048, 4096, 8192, 16384, 32768};
    // A smaller period is a higher pitch: note 60 has 6848 and note 72 half of it, 3424. Notes 0,
    // 12 and 24 share the ceiling of 54783, so the lowest octaves cannot be told apart by period.
    const int periodOctaves[] = {54783, 54783, 54783, 27391, 13695, 6848, 3424, 1712, 856, 428, 214};
    for (int k = 0; k <= 10; ++k) {
        EXPECT_EQ(kFrequencyTable[12 * k], freqOctaves[k]) << "note " << 12 * k;
        EXPECT_EQ(kPeriodTable[12 * k], periodOctaves[k]) << "note " << 12 * k;
    }
    // These entries do not follow the plain cut-off used elsewhere. 1024 x 2^(20/12) is 3250.997
    // and is stored as 3251, and the same note one, two and three octaves up is rounded up too.
    // Note 118 is 29163 where the formula gives about 29193. A table regenerated from the formula
    // would fail here.
    EXPECT_EQ(kFrequencyTable[80], 3251);
    EXPECT_EQ(kFrequencyTable[92], 6502);
    EXPECT_EQ(kFrequencyTable[104], 13004);
    EXPECT_EQ(kFrequencyTable[116], 26008);
    EXPECT_EQ(kFrequencyTable[118], 29163);
    for (int n = 120; n < 132; ++n) EXPECT_EQ(kFrequencyTable[n], 32768) << n;
    for (int n = 0; n <= 24; ++n) EXPECT_EQ(kPeriodTable[n], 54783) << n;
    // From note 120 on the frequency stands still while the period goes on falling: 214 x
    // 2^(-6/12) = 151 at note 126. Note 127 has period 0, which cannot be used as a divisor.
    EXPECT_EQ(kFrequencyTable[126], 32768);
    EXPECT_EQ(kPeriodTable[126], 151);
    EXPECT_EQ(kPeriodTable[127], 0);
    // Off the octaves the tables follow the formulas: note 61 is 1024 x 2^(1/12) = 1084.9.
    EXPECT_EQ(kFrequencyTable[61], 1084);
    // 6848 / 2^(1/12) = 6463.6, cut to a whole number like the frequency.
    EXPECT_EQ(kPeriodTable[61], 6463);
    // The table holds one half wave of magnitudes, 64 steps long with its peak at step 32, so
    // entries 1 and 63 agree. Vibrato and tremolo take their sign from the half of the 256-step
    // cycle they are in and look up position / 2 modulo 64: position 80 reads entry 40.
    EXPECT_EQ(selk::engine::kSineTable[32], 4095);
    EXPECT_EQ(selk::engine::kSineTable[63], 200);
    EXPECT_EQ(selk::engine::kSineTable[1], 200);
}

// ----- control and state ------------------------------------------------------------------------

TEST_F(EngineTest, EveryOperationBeforeInitIsRefusedAndSendsNothing) {
    EngineModule m(4, 2);
    // The fixture begins with an initialised engine, so it has to be closed first. The RUXCLOSE in
    // the list below is then a second close, which is refused like the rest.
    RUXCLOSE();
    dev.clear();
    const std::vector<std::pair<const char*, std::function<int32_t()>>> ops = {
        {"RUXCLOSE", [] { return RUXCLOSE(); }},
        {"RUXPLAYMODULE", [&] { return RUXPLAYMODULE(m.get(), 0); }},
        {"RUXPLAYPATTERN", [&] { return RUXPLAYPATTERN(m.get(), 0, 0); }},
        {"RUXPLAYMULTIPLEPATTERNS", [&] { return RUXPLAYMULTIPLEPATTERNS(m.get(), 0, 1, 0); }},
        {"RUXSTOPMODULE", [] { return RUXSTOPMODULE(); }},
        {"RUXPAUSEMODULE", [] { return RUXPAUSEMODULE(); }},
        {"RUXRESUMEMODULE", [] { return RUXRESUMEMODULE(); }},
        {"RUXGETMODULESTATUS", [] { return RUXGETMODULESTATUS(); }},
        {"RUXGETTRACKSTATUS", [] { return RUXGETTRACKSTATUS(0); }},
        {"RUXMUTETRACK", [] { return RUXMUTETRACK(0); }},
        {"RUXUNMUTETRACK", [] { return RUXUNMUTETRACK(0); }},
        {"RUXGETPATTERN", [] { return RUXGETPATTERN(); }},
        {"RUXGETROW", [] { return RUXGETROW(); }},
        {"RUXGETSYNC", [] { return RUXGETSYNC(); }},
        {"RUXGETTEMPO", [] { return RUXGETTEMPO(); }},
        {"RUXSETTEMPO", [] { return RUXSETTEMPO(0x7D06); }},
        {"RUXBREAKPATTERN", [] { return RUXBREAKPATTERN(1); }},
        {"RUXGETBUFFERDELTA", [] { return RUXGETBUFFERDELTA(); }},
        {"RUXSETPANNING", [] { return RUXSETPANNING(0, 10); }},
        {"RUXPOLL", [] { return RUXPOLL(); }},
    };
    for (auto& [name, op] : ops) EXPECT_EQ(op(), -1) << name;
    // This call returns a pointer, so its refusal is null instead of -1 and it cannot join the
    // list above.
    EXPECT_EQ(RUXGETTRACKDATA(0), nullptr);
    // These two are judged by the device log alone: a tick or an interrupt before RUXINIT must
    // send nothing.
    RUXPLAYROW();
    RUXINTERRUPT();
    EXPECT_TRUE(dev.calls().empty());

    // These three work in any state.
    RUXLOOP(1);
    RUXSETCALLBACK(onStop, 77);
    RUXSETMASTERVOLUME(3, 20);
    EXPECT_EQ(g_engine.loopFlag, 1u);
    EXPECT_EQ(g_engine.callbackValue, 77u);
    EXPECT_EQ(g_engine.volumeScale[3], 20);
    // RUXINIT keeps the callback and the loop flag and resets the scale.
    EXPECT_EQ(RUXINIT(0), 0);
    EXPECT_EQ(g_engine.loopFlag, 1u);
    EXPECT_EQ(g_engine.callback, &onStop);
    EXPECT_EQ(g_engine.volumeScale[3], 64);
}

// The status is made of two bits, 1 for playing and 2 for paused, so 3 is a paused play and 2 is a
// pause with nothing playing. The result -2 marks a request that does not fit the state, such as a
// second pause, while -1 is kept for an engine without RUXINIT.
TEST_F(EngineTest, StatusMachine) {
    EngineModule m(4, 2);
    // Paused while stopped, and back.
    EXPECT_EQ(RUXPAUSEMODULE(), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 2);
    EXPECT_EQ(RUXPAUSEMODULE(), -2);
    EXPECT_EQ(RUXRESUMEMODULE(), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_EQ(RUXRESUMEMODULE(), -2);
    RUXSETCALLBACK(onStop, 1);
    // With nothing playing there is nothing to stop: the request is refused and the callback stays
    // silent.
    EXPECT_EQ(RUXSTOPMODULE(), -2);
    EXPECT_EQ(g_stops, 0);

    // A play request ends "paused while stopped".
    EXPECT_EQ(RUXPAUSEMODULE(), 0);
    EXPECT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 1);
    dev.clear();
    EXPECT_EQ(RUXPAUSEMODULE(), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 3);
    // A pause reaches the device as one mute for each of the module's four channels, and the
    // resume below as four unmutes.
    EXPECT_EQ(dev.count(WezSlot::mute), 4u);
    EXPECT_EQ(RUXRESUMEMODULE(), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 1);
    EXPECT_EQ(dev.count(WezSlot::unmute), 4u);
    // Stop clears both bits, also from playing and paused.
    EXPECT_EQ(RUXPAUSEMODULE(), 0);
    EXPECT_EQ(RUXSTOPMODULE(), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    // RUXINIT while playing forgets the module and sends nothing.
    EXPECT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    dev.clear();
    EXPECT_EQ(RUXINIT(0), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_TRUE(dev.calls().empty());
    // RUXCLOSE leaves the engine uninitialised.
    EXPECT_EQ(RUXCLOSE(), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), -1);
}

// A track's status reads 2 while it is muted and 0 otherwise. A pause uses the same mute slot on
// the device, and this is why mutes made by the caller and mutes made by the pause affect one
// another.
TEST_F(EngineTest, MuteSemantics) {
    EngineModule m(4, 1);
    ASSERT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    dev.clear();
    EXPECT_EQ(RUXMUTETRACK(1), 0);
    EXPECT_EQ(RUXGETTRACKSTATUS(1), 2);
    // The second mute is refused before the device hears of it, so the count below stays at 1.
    EXPECT_EQ(RUXMUTETRACK(1), -2);
    EXPECT_EQ(dev.count(WezSlot::mute), 1u);
    // The pause mutes the three other tracks only.
    EXPECT_EQ(RUXPAUSEMODULE(), 0);
    // One mute from the caller and three from the pause make 4; track 1 is already silent and is
    // not muted again.
    EXPECT_EQ(dev.count(WezSlot::mute), 4u);
    // Muting and unmuting are refused while paused, and send nothing.
    dev.clear();
    EXPECT_EQ(RUXMUTETRACK(2), -2);
    EXPECT_EQ(RUXUNMUTETRACK(2), -2);
    EXPECT_TRUE(dev.calls().empty());
    // The resume unmutes every track, the one muted before the pause too.
    EXPECT_EQ(RUXRESUMEMODULE(), 0);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(sent(dev.calls(), WezSlot::unmute, t).size(), 1u) << t;
        EXPECT_EQ(RUXGETTRACKSTATUS(t), 0) << t;
    }
    // Unmuting an unmuted track is refused but still reaches the device.
    dev.clear();
    EXPECT_EQ(RUXUNMUTETRACK(0), -2);
    EXPECT_EQ(dev.count(WezSlot::unmute), 1u);
    // Track numbers of 32 and more.
    dev.setResult(WezSlot::unmute, 7);
    EXPECT_EQ(RUXUNMUTETRACK(40), 7);
    EXPECT_EQ(dev.last(WezSlot::unmute)->ch, 40);
    EXPECT_EQ(RUXMUTETRACK(32), -1);
    EXPECT_EQ(RUXGETTRACKSTATUS(32), -1);
    EXPECT_EQ(RUXGETTRACKSTATUS(uint32_t(-1)), -1);
    EXPECT_EQ(RUXSETPANNING(32, 0), -1);
}

TEST_F(EngineTest, PlayRequestSendsPanningsUnmutesAndDownloadsInOrder) {
    EngineModule m(2, 3, 3);
    // Instrument 1 is left empty, so the request below must skip it: two pannings, two unmutes and
    // two downloads make the six calls.
    m.instrument(0, 100);
    m.instrument(2, 300);
    m->channelPanning[1] = 100;
    ASSERT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    Calls c = dev.calls();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0].slot, WezSlot::setPanning);
    EXPECT_EQ(c[0].ch, 0);
    // The recorder keeps arguments as unsigned 64-bit values, so a negative panning has to be cast
    // back before it is compared.
    EXPECT_EQ(int64_t(c[0].args[0]), -63);
    EXPECT_EQ(c[1].slot, WezSlot::setPanning);
    EXPECT_EQ(c[1].ch, 1);
    EXPECT_EQ(c[1].args[0], 100u);
    EXPECT_EQ(c[2].slot, WezSlot::unmute);
    EXPECT_EQ(c[3].slot, WezSlot::unmute);
    EXPECT_EQ(c[3].ch, 1);
    auto addr = [](const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); };
    EXPECT_EQ(c[4].slot, WezSlot::downloadSample);
    // The sample's address goes out twice, followed by its length. The same address names the
    // sample again when it is unloaded.
    EXPECT_THAT(c[4].args, ElementsAre(addr(m->instruments[0].sample), addr(m->instruments[0].sample), 100u));
    EXPECT_THAT(c[5].args, ElementsAre(addr(m->instruments[2].sample), addr(m->instruments[2].sample), 300u));
    EXPECT_EQ(RUXGETMODULESTATUS(), 1);
    EXPECT_EQ(RUXGETTRACKDATA(1)->panning, 100);
    // Speed sits in the low byte and tempo in the next one: 6 + 256 x 125 = 0x7D06.
    EXPECT_EQ(RUXGETTEMPO(), 6 + 256 * 125);
}

TEST_F(EngineTest, RefusedPlayRequestsLeaveThePlayingModuleAlone) {
    EngineModule playing(4, 3);
    // Each of these modules is unusable in one respect, so its result points at one check. The
    // result -1 means the module itself is refused, -2 that the range of positions does not fit
    // it.
    EngineModule empty(4, 0);
    EngineModule untyped(4, 2);
    untyped->type = RUX_TYPE_NONE;
    EngineModule wide(33, 2);
    // The play starts at position 1 and not 0, so that a refused request which had already reset
    // the position would show in the checks below.
    ASSERT_EQ(RUXPLAYMULTIPLEPATTERNS(playing.get(), 1, 3, 0), 0);
    dev.clear();
    struct Case {
        const char* what;
        std::function<int32_t()> request;
        int32_t result;
    };
    const Case cases[] = {
        {"null module", [] { return RUXPLAYMODULE(nullptr, 0); }, -1},
        {"type 0", [&] { return RUXPLAYMODULE(untyped.get(), 0); }, -1},
        {"type 0, one position", [&] { return RUXPLAYPATTERN(untyped.get(), 0, 0); }, -1},
        {"more than 32 channels", [&] { return RUXPLAYMODULE(wide.get(), 0); }, -1},
        {"no positions", [&] { return RUXPLAYMODULE(empty.get(), 0); }, -2},
        {"start at the count", [&] { return RUXPLAYMULTIPLEPATTERNS(playing.get(), 3, 3, 0); }, -2},
        {"end past the count", [&] { return RUXPLAYMULTIPLEPATTERNS(playing.get(), 0, 4, 0); }, -2},
        {"position at the count", [&] { return RUXPLAYPATTERN(playing.get(), 3, 0); }, -2},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.request(), c.result) << c.what;
        EXPECT_EQ(RUXGETMODULESTATUS(), 1) << c.what;
        EXPECT_EQ(RUXGETPATTERN(), 1) << c.what;
    }
    EXPECT_TRUE(dev.calls().empty());
    // The end of a range is the first position no longer played; 3 is therefore a valid end for
    // three positions, though not a valid start.
    EXPECT_EQ(g_engine.endPosition, 3);
    // Positions count their low 8 bits only: 256 + 2 is position 2.
    EXPECT_EQ(RUXPLAYMULTIPLEPATTERNS(playing.get(), 258, 259, 0), 0);
    EXPECT_EQ(RUXGETPATTERN(), 2);
}

TEST_F(EngineTest, RefusedDownloadUnloadsEverySampleAndStops) {
    EngineModule m(1, 1, 4);
    m.instrument(0);
    m.instrument(1);
    m.instrument(3);
    int downloads = 0;
    dev.setHandler([&](const DeviceCall& c) -> intptr_t {
        // Any other slot ends the condition before the counter is raised, so downloads counts
        // download requests alone, and the second of them, instrument 1, answers with a refusal.
        return c.slot == WezSlot::downloadSample && ++downloads == 2 ? 1 : 0;
    });
    RUXSETCALLBACK(onStop, 0);
    EXPECT_EQ(RUXPLAYMODULE(m.get(), RUX_PLAY_CALLBACK), -2);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    // Unloading belongs to no channel, so the helper's default of channel 0 would find nothing.
    // The expected list names each instrument that has a sample, including the one whose download
    // was refused, and leaves out the empty instrument 2.
    auto tags = sent(dev.calls(), WezSlot::unloadSample, DeviceCall::kNoChannel);
    auto addr = [&](int i) { return uint64_t(reinterpret_cast<uintptr_t>(m->instruments[i].sample)); };
    EXPECT_THAT(tags, ElementsAre(addr(0), addr(1), addr(3)));
    // The play never began, so its failure is told by the result -2 and not by the stop callback,
    // although the request asked for one.
    EXPECT_EQ(g_stops, 0);
}

TEST_F(EngineTest, DeviceHeldSamplesAreNeitherDownloadedNorGivenAnAddress) {
    EngineModule m(1, 1, 2);
    m.instrument(0);
    // A handle of this form means that the device already holds the sample. The device receives
    // the low half, 7, with a null address, while instrument 0 is sent with its address and handle
    // 0.
    m->instruments[1].sampleHandle = 0xFFFF0007u;
    m->instruments[1].length = 500;
    m->instruments[1].rate = 8000;
    m.track(0, 0, {{0, code(Command::SetInstrument), 1}, {0, code(Command::SetInstrument), 0}});
    ASSERT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    EXPECT_EQ(dev.count(WezSlot::downloadSample), 1u);
    // The module plays at speed 6, so a counter of 5 makes the next tick the row tick; both
    // SetInstrument events lie on row 0 and go out in stored order.
    g_engine.tickCounter = 5;
    dev.clear();
    RUXPLAYROW();
    auto set = dev.calls(WezSlot::setInstrument);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].instrument.sample, nullptr);
    EXPECT_EQ(set[0].instrument.handle, 7);
    EXPECT_EQ(set[0].instrument.length, 500u);
    EXPECT_EQ(set[0].instrument.flags, 1);
    EXPECT_EQ(set[1].instrument.sample, m->instruments[0].sample);
    EXPECT_EQ(set[1].instrument.handle, 0);
    EXPECT_EQ(set[1].instrument.flags, 1);
    EXPECT_EQ(set[1].instrument.length, 1000u);
    dev.clear();
    RUXSTOPMODULE();
    // One unload for two instruments: the engine gives back what it downloaded and leaves the
    // sample held by the device alone.
    EXPECT_EQ(dev.count(WezSlot::unloadSample), 1u);
}

TEST_F(EngineTest, StopCallsTheCallbackOnceAfterEveryStopAndUnload) {
    EngineModule m(3, 1, 2);
    m.instrument(0);
    m.instrument(1);
    size_t callsAtCallback = 0;
    // The number of calls recorded when the callback runs proves the order. It must already be 5,
    // three stopNote and two unloadSample calls, so a callback may release the module's data.
    g_onStop = [&] { callsAtCallback = dev.calls().size(); };
    RUXSETCALLBACK(onStop, 1234);
    ASSERT_EQ(RUXPLAYMODULE(m.get(), RUX_PLAY_CALLBACK), 0);
    dev.clear();
    EXPECT_EQ(RUXSTOPMODULE(), 0);
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_stopValue, 1234u);
    Calls c = dev.calls();
    ASSERT_EQ(c.size(), 5u);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(c[t].slot, WezSlot::stopNote);
        EXPECT_EQ(c[t].ch, t);
    }
    EXPECT_EQ(c[3].slot, WezSlot::unloadSample);
    EXPECT_EQ(c[4].slot, WezSlot::unloadSample);
    EXPECT_EQ(callsAtCallback, 5u);
    // A second stop finds nothing playing and must not run the callback again.
    EXPECT_EQ(RUXSTOPMODULE(), -2);
    EXPECT_EQ(g_stops, 1);
    // Without option bit 1 no callback.
    ASSERT_EQ(RUXPLAYMODULE(m.get(), RUX_PLAY_LOOP), 0);
    EXPECT_EQ(RUXSTOPMODULE(), 0);
    EXPECT_EQ(g_stops, 1);
}

// ----- timing -----------------------------------------------------------------------------------

TEST_F(EngineTest, PollRunsATickForEachWholePeriodStrictlyPassed) {
    struct Case {
        uint32_t elapsed;
        int ticks;
    };
    // Tick n is due once more than n x 200 units have passed. Exactly 1000 units give 4 ticks and
    // 1001 give 5; exactly 200 give none.
    for (Case c : {Case{5 * 200 + 1, 5}, Case{5 * 200, 4}, Case{200, 0}, Case{201, 1}, Case{0, 0}}) {
        EngineModule m(1, 1);
        // At speed 255 the few ticks run here never reach a row, so the tick counter is a plain
        // count of ticks.
        m->speed = 255;
        // A play request keeps the tick counter, so without this reset each case would begin with
        // the ticks of the one before. The reset also drops the initialisation, hence the RUXINIT
        // after it.
        selk::engine::resetForTests();
        ASSERT_EQ(RUXINIT(0), 0);
        ASSERT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
        uint32_t t0 = g_engine.lastTickTime;
        advance(c.elapsed);
        EXPECT_EQ(RUXPOLL(), 0);
        EXPECT_EQ(ticks(), c.ticks) << c.elapsed;
        // The time of the last tick moves by whole periods and not to the present time. After 1001
        // units it stands at t0 + 1000 and the remaining unit counts towards the next tick, so no
        // time is lost between polls.
        EXPECT_EQ(g_engine.lastTickTime, t0 + 200u * uint32_t(c.ticks)) << c.elapsed;
    }
}

// Ticks per second are tempo x 2 / 5 in whole numbers, and the period is 10000 divided by that.
// Tempo 130 gives 52 and 192; 131 and 132 are also cut to 52, so they share the period while the
// tempo read back still differs. Tempo 2 would give 0 ticks and is held at 1.
TEST_F(EngineTest, TickPeriodFollowsTheTempo) {
    struct Case {
        uint32_t packed;
        int32_t delta;
        int32_t tempo;
    };
    const Case cases[] = {
        {125 << 8, 200, 0x7D06},
        {130 << 8, 192, 0x8206},
        {131 << 8, 192, 0x8306},
        {132 << 8, 192, 0x8406},
        {0, 192, 0x8406},
        {0x0003, 192, 0x8403},
        // A tempo below 3 would give no tick rate at all: the rate stays at 1 tick per second.
        {2 << 8, 10000, 0x0203},
        {1 << 8, 10000, 0x0103},
    };
    EngineModule m(1, 1);
    ASSERT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    // The cases build on each other and must keep their order, because a zero byte leaves the
    // present value. Packed 0 changes nothing, and 0x0003 sets speed 3 while the tempo of 132 from
    // the case before stays.
    for (auto& c : cases) {
        RUXSETTEMPO(c.packed);
        EXPECT_EQ(RUXGETBUFFERDELTA(), c.delta) << std::hex << c.packed;
        EXPECT_EQ(RUXGETTEMPO(), c.tempo) << std::hex << c.packed;
    }
    // The poll still works at that rate.
    advance(10001);
    EXPECT_EQ(RUXPOLL(), 0);
}

TEST_F(EngineTest, ModuleTempoBelowThreeDoesNotStopThePoll) {
    EngineModule m(1, 1);
    // In a module a zero tempo is not read as "keep the present one", as it is in RUXSETTEMPO. It
    // ends at the lowest rate of one tick a second, and the poll below has to get through two such
    // periods without dividing by zero.
    m->tempo = 0;
    ASSERT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    EXPECT_EQ(RUXGETBUFFERDELTA(), 10000);
    advance(20001);
    EXPECT_EQ(RUXPOLL(), 0);
}

TEST_F(EngineTest, NoBurstAfterAPause) {
    EngineModule m(1, 1);
    m->speed = 255;
    ASSERT_EQ(RUXPLAYMODULE(m.get(), 0), 0);
    ASSERT_EQ(RUXPAUSEMODULE(), 0);
    // Ten whole periods and 50 units pass during the pause. The poll lets the periods go by
    // without running a tick but keeps the remainder.
    advance(10 * 200 + 50);
    RUXPOLL();
    EXPECT_EQ(ticks(), 0);
    ASSERT_EQ(RUXRESUMEMODULE(), 0);
    // The 50 units left over and these 200 make 250, more than one period, so one tick runs. Had
    // the resume restarted the clock, exactly 200 would have passed and no tick would be due.
    advance(200);
    RUXPOLL();
    EXPECT_EQ(ticks(), 1);
}

TEST_F(EngineTest, SpeedSixRowZeroComesAtTheSixthTick) {
    OneTrack t({{0, 60, 64}});
    ASSERT_EQ(RUXPLAYMODULE(t.m.get(), 0), 0);
    dev.clear();
    // 1200 units are six periods exactly, which makes five ticks due. The single unit added below
    // brings the sixth tick and with it row 0.
    advance(1200);
    RUXPOLL();
    EXPECT_EQ(dev.count(WezSlot::playNote), 0u);
    advance(1);
    RUXPOLL();
    EXPECT_EQ(dev.count(WezSlot::playNote), 1u);
    EXPECT_EQ(RUXGETROW(), 0);
}

TEST_F(EngineTest, TickCounterSurvivesAPlayRequest) {
    OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 60, 64}});
    ASSERT_EQ(RUXPLAYMODULE(t.m.get(), 0), 0);
    RUXPLAYROW();
    RUXPLAYROW();
    ASSERT_EQ(RUXPLAYMODULE(t.m.get(), 0), 0);
    dev.clear();
    auto trace = run(4);
    // The two ticks before the second request still count, so at speed 6 the fourth tick from here
    // is the sixth in all and starts the note.
    EXPECT_THAT(perTick(trace, WezSlot::playNote), ElementsAre(-1, -1, -1, 8359));
}

TEST_F(EngineTest, PollFromTheStopCallbackIsRefused) {
    // One position of one row at speed 1: the first tick plays the row and the second passes the
    // end. The stop callback therefore runs inside the poll, with further ticks still due.
    OneTrack t({}, 1, 1, 1);
    int32_t inner = 0;
    g_onStop = [&] { inner = RUXPOLL(); };
    RUXSETCALLBACK(onStop, 0);
    ASSERT_EQ(RUXPLAYMODULE(t.m.get(), RUX_PLAY_CALLBACK), 0);
    advance(5 * 200 + 1);
    EXPECT_EQ(RUXPOLL(), 0);
    EXPECT_EQ(g_stops, 1);
    // The poll made from inside the callback is turned away, and the outer poll ends its run
    // without a second stop.
    EXPECT_EQ(inner, -1);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
}

// ----- moving between positions -----------------------------------------------------------------

TEST_F(EngineTest, BreakPattern) {
    EngineModule m(1, 3);
    m.instrument(0);
    // Before any play the range is empty: a step forward reaches its end with no module playing.
    EXPECT_EQ(RUXBREAKPATTERN(1), -1);
    EXPECT_EQ(RUXBREAKPATTERN(-1), -1);
    RUXLOOP(1);  // with the loop flag it would need the start position's pattern, which is not there
    EXPECT_EQ(RUXBREAKPATTERN(1), -2);
    RUXLOOP(0);
    EXPECT_EQ(RUXBREAKPATTERN(2), 2);
    RUXSETCALLBACK(onStop, 0);
    ASSERT_EQ(RUXPLAYMODULE(m.get(), RUX_PLAY_CALLBACK), 0);
    EXPECT_EQ(RUXBREAKPATTERN(-1), -1);
    // A step of 2 is answered with 2 and moves nothing, as the position read below shows; the
    // steps that move are 1 and -1.
    EXPECT_EQ(RUXBREAKPATTERN(2), 2);
    EXPECT_EQ(RUXBREAKPATTERN(-5), -1);
    EXPECT_EQ(RUXGETPATTERN(), 0);
    // Set to a row other than 0 so that the check below can show that a step begins the new
    // position at its first row.
    g_engine.rowCounter = 9;
    EXPECT_EQ(RUXBREAKPATTERN(1), 0);
    EXPECT_EQ(RUXGETPATTERN(), 1);
    EXPECT_EQ(g_engine.rowCounter, 0);
    EXPECT_EQ(RUXBREAKPATTERN(1), 0);
    EXPECT_EQ(RUXBREAKPATTERN(-1), 0);
    EXPECT_EQ(RUXBREAKPATTERN(1), 0);
    EXPECT_EQ(RUXGETPATTERN(), 2);
    dev.clear();
    // 65535 is the answer to a step that runs past the end and stops the play; the callback and
    // the unload come with it, and the position is left at the end of the range.
    EXPECT_EQ(RUXBREAKPATTERN(1), 65535);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(dev.count(WezSlot::unloadSample), 1u);
    EXPECT_EQ(RUXGETPATTERN(), 3);
    EXPECT_EQ(RUXBREAKPATTERN(1), -1);  // past the end with no module playing
    // With the loop flag the step past the end goes to the start position.
    ASSERT_EQ(RUXPLAYMULTIPLEPATTERNS(m.get(), 1, 3, RUX_PLAY_LOOP), 0);
    EXPECT_EQ(RUXBREAKPATTERN(1), 0);
    EXPECT_EQ(RUXBREAKPATTERN(1), 0);
    // The range began at position 1, so the loop goes back there and not to position 0.
    EXPECT_EQ(RUXGETPATTERN(), 1);
    EXPECT_EQ(g_stops, 1);
}

TEST_F(EngineTest, EndOfRangeStopsOrLoops) {
    // The loop variable is both the case and the option bit that is added to the play request.
    for (uint32_t loop : {0u, 1u}) {
        EngineModule m(1, 3, 1, 2);
        m.instrument(0);
        m.track(0, 0, {{0, 48, 64}});
        g_stops = 0;
        RUXSETCALLBACK(onStop, 0);
        ASSERT_EQ(RUXPLAYMULTIPLEPATTERNS(m.get(), 0, 2, RUX_PLAY_CALLBACK | loop), 0);
        // At speed 1 each tick is a row tick, so ticks can be counted as rows.
        g_engine.speed = 1;
        auto trace = run(4);  // rows 0 and 1 of positions 0 and 1
        EXPECT_EQ(g_stops, 0);
        EXPECT_EQ(RUXGETPATTERN(), 1);
        // Two positions of two rows take four ticks; the fifth is the one that crosses the end of
        // the range.
        trace = run(1);
        if (loop) {
            EXPECT_EQ(RUXGETPATTERN(), 0);
            EXPECT_EQ(RUXGETROW(), 0);
            EXPECT_EQ(sent(trace[0], WezSlot::playNote).size(), 1u);
            EXPECT_EQ(g_stops, 0);
            RUXSTOPMODULE();
        } else {
            EXPECT_EQ(RUXGETPATTERN(), 2);
            EXPECT_EQ(RUXGETMODULESTATUS(), 0);
            EXPECT_EQ(g_stops, 1);
            EXPECT_EQ(sent(trace[0], WezSlot::stopNote).size(), 1u);
            // The tick that ends the play stops the notes and processes no row, so the volume each
            // row normally ends with does not go out.
            EXPECT_EQ(sent(trace[0], WezSlot::setVolume).size(), 0u);
        }
    }
}

TEST_F(EngineTest, SinglePositionAndBackwardRanges) {
    EngineModule m(1, 5, 1, 1);
    m.instrument(0);
    // Each position plays its own note, 50 plus its number, so the frequency sent tells which
    // position was played.
    for (int p = 0; p < 5; ++p)
        m.track(p, 0, {{0, code(Command::SetInstrument), 0}, {0, uint8_t(50 + p), 64}});
    // The last position once, then the end.
    ASSERT_EQ(RUXPLAYPATTERN(m.get(), 4, 0), 0);
    g_engine.speed = 1;
    auto trace = run(3);
    // Position 4 plays note 54, whose table entry is 724: 8368 x 724 / 1024 = 5916. The second
    // tick passes the end and the third finds nothing playing.
    EXPECT_THAT(perTick(trace, WezSlot::playNote), ElementsAre(int64_t(8368) * 724 / 1024, -1, -1));
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    // Start 3, end 2 with the loop flag: position 3 over and over.
    ASSERT_EQ(RUXPLAYMULTIPLEPATTERNS(m.get(), 3, 2, RUX_PLAY_LOOP), 0);
    // Set again after each request, because a play request loads the speed from the module.
    g_engine.speed = 1;
    for (int i = 0; i < 4; ++i) {
        RUXPLAYROW();
        EXPECT_EQ(RUXGETPATTERN(), 3);
    }
    // Without the loop flag such a range plays nothing and ends at its first row tick.
    ASSERT_EQ(RUXPLAYMULTIPLEPATTERNS(m.get(), 3, 2, 0), 0);
    g_engine.speed = 1;
    trace = run(1);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_EQ(sent(trace[0], WezSlot::playNote).size(), 0u);
}

TEST_F(EngineTest, ZeroRowPositionIsLeftAtItsFirstRowTick) {
    EngineModule m(1, 2, 1, 64);
    m.instrument(0);
    // The track still holds note 40, which must be passed over. The position has no row to play,
    // so the same tick goes on to position 1 and plays that position's row 0.
    m->patterns[0].rows = 0;
    m.track(0, 0, {{0, 40, 64}});
    m.track(1, 0, {{0, code(Command::SetInstrument), 0}, {0, 60, 64}});
    start(m);
    auto trace = run(1);
    EXPECT_EQ(RUXGETPATTERN(), 1);
    EXPECT_EQ(sent(trace[0], WezSlot::playNote), std::vector<uint64_t>{8359});
}

// ----- rows and notes ---------------------------------------------------------------------------

TEST_F(EngineTest, NoteEvents) {
    struct Case {
        const char* what;
        std::vector<Event> events;  // row 0
        int64_t playFrequency;      // -1: no note starts
        int64_t playVolume;
        bool stop;
        uint8_t volumeAfter;
    };
    // A repeat without an earlier note uses note 0, whose table entry is 31: 8368 x 31 / 1024 =
    // 253. A note off in the same row does not cancel the note before it: both reach the device
    // and the volume ends at 0.
    const Case cases[] = {
        {"note 60 at rate 8368", {{0, 60, 40}}, 8359, 40, false, 40},
        {"note keeps the volume",
         {{0, code(Command::SetVolume), 20}, {0, 72, kKeepVolume}},
         8368 * 2048 / 1024,
         20,
         false,
         20},
        {"note off", {{0, 60, 40}, {0, kNoteOff, 0}}, 8359, 40, true, 0},
        {"repeat with volume 40",
         {{0, code(Command::SetVolume), 10}, {0, kReplayNote, 40}},
         8368 * 31 / 1024,
         40,
         false,
         40},
        {"repeat keeps the volume",
         {{0, code(Command::SetVolume), 10}, {0, kReplayNote, kKeepVolume}},
         8368 * 31 / 1024,
         10,
         false,
         10},
        {"command above 0x97 is skipped",
         {{0, 0x98, 1}, {0, 0xFE, 1}, {0, 61, 64}},
         8368 * 1084 / 1024,
         64,
         false,
         64},
    };
    for (auto& c : cases) {
        // Each row begins with the instrument, which supplies the rate of 8368 and the volume of
        // 64 that the case's own events then change.
        std::vector<Event> ev{{0, code(Command::SetInstrument), 0}};
        ev.insert(ev.end(), c.events.begin(), c.events.end());
        OneTrack t(ev);
        start(t.m);
        auto trace = run(1);
        const Calls& notes = trace[0];
        std::vector<DeviceCall> plays;
        for (auto& call : notes)
            if (call.slot == WezSlot::playNote) plays.push_back(call);
        if (c.playFrequency < 0) {
            EXPECT_TRUE(plays.empty()) << c.what;
        } else {
            ASSERT_EQ(plays.size(), 1u) << c.what;
            EXPECT_EQ(int64_t(plays[0].args[0]), c.playFrequency) << c.what;
            EXPECT_EQ(int64_t(plays[0].args[1]), c.playVolume) << c.what;
        }
        EXPECT_EQ(sent(notes, WezSlot::stopNote).size(), c.stop ? 1u : 0u) << c.what;
        // Every row ends with the track's volume.
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back().slot, WezSlot::setVolume) << c.what;
        EXPECT_EQ(notes.back().args[0], c.volumeAfter) << c.what;
        RUXSTOPMODULE();
    }
}

TEST_F(EngineTest, MutedTrackUpdatesItsStateWithoutStartingTheNote) {
    OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 72, 50}});
    start(t.m);
    // This has to follow start(), because the play request unmutes the tracks it plays.
    ASSERT_EQ(RUXMUTETRACK(0), 0);
    auto trace = run(1);
    EXPECT_TRUE(sent(trace[0], WezSlot::playNote).empty());
    EXPECT_EQ(g_engine.tracks[0].note, 72);
    EXPECT_EQ(g_engine.tracks[0].period, 3424);
    // The stored frequency moves to 8368 x 2048 / 1024 = 16736 although no note was started, so
    // later effects work from the note the track would be playing.
    EXPECT_EQ(g_engine.channels[0].frequency, 8368u * 2048 / 1024);
    EXPECT_THAT(sent(trace[0], WezSlot::setVolume), ::testing::Contains(50u));
}

TEST_F(EngineTest, EveryTrackGetsItsScaledVolumeAtEveryRow) {
    EngineModule m(3, 1);
    m.instrument(0);
    m.track(0, 0, {{0, code(Command::SetInstrument), 0}, {1, code(Command::SetVolume), 40}});
    start(m);
    RUXSETMASTERVOLUME(0, 32);
    RUXSETMASTERVOLUME(-1, 64);
    RUXSETMASTERVOLUME(0, 32);
    // Track 40 does not exist, so this must not write beyond the scales of the 32 tracks.
    RUXSETMASTERVOLUME(40, 0);  // ignored
    g_engine.speed = 1;
    auto trace = run(2);
    for (int ch = 1; ch < 3; ++ch) {
        // Tracks 1 and 2 have no events and volume 0, yet both rows send it.
        EXPECT_THAT(sent(trace[0], WezSlot::setVolume, ch), ElementsAre(0u)) << ch;
        EXPECT_THAT(sent(trace[1], WezSlot::setVolume, ch), ElementsAre(0u)) << ch;
    }
    // Instrument volume 64 at scale 32: 32; then 40 at scale 32: 20.
    EXPECT_THAT(sent(trace[0], WezSlot::setVolume, 0), ElementsAre(32u, 32u));
    EXPECT_THAT(sent(trace[1], WezSlot::setVolume, 0), ElementsAre(20u, 20u));
    // The scale changes what the device gets, not the track: its own volume still reads 40.
    EXPECT_EQ(RUXGETTRACKDATA(0)->volume, 40);
}

TEST_F(EngineTest, EventsPastThePatternsRowsAreNeverReached) {
    OneTrack t({{0, code(Command::SetInstrument), 0}, {70, 60, 64}}, 1, 1, 64);
    start(t.m, RUX_PLAY_LOOP);
    // Three full passes at speed 1. The event of row 70 may not slip into a later pass either,
    // when the row number has started again from 0.
    auto trace = run(64 * 3);
    for (auto& tick : trace) EXPECT_TRUE(sent(tick, WezSlot::playNote).empty());
}

TEST_F(EngineTest, EventsOfEarlierRowsNotYetProcessedAreApplied) {
    // A break step starts the new position at row 0 while rowCounter has moved on: events stored for
    // rows 0 to 2 all apply at the first row processed.
    OneTrack t({{0, code(Command::SetInstrument), 0}, {1, 50, 64}, {2, 60, 64}, {5, 72, 64}}, 1);
    start(t.m);
    g_engine.rowCounter = 3;
    g_engine.tracks[0].nextEvent = 3;
    auto trace = run(1);
    // Both notes that are due start in the same tick, in stored order. Note 50 has the table entry
    // 574, giving 4690, and note 60 gives 8359. Row 5 is still ahead of row 3, so note 72 waits.
    EXPECT_THAT(sent(trace[0], WezSlot::playNote), ElementsAre(8368u * 574 / 1024, 8359u));
}

TEST_F(EngineTest, TrackWalkStaysInsideItsBlock) {
    EngineModule m(1, 1);
    m.instrument(0);
    // No end marker: the walk ends with the last event the block holds.
    m.track(0, 0, {{0, code(Command::SetInstrument), 0}, {0, 60, 64}, {1, 62, 64}}, false);
    start(m, RUX_PLAY_LOOP);
    g_engine.speed = 1;
    // 64 rows and then six more after the loop, so the two notes are met twice.
    auto trace = run(70);
    EXPECT_EQ(perTick(trace, WezSlot::playNote)[0], 8359);
    // Note 62 has the table entry 1149: 8368 x 1149 / 1024 = 9389.
    EXPECT_EQ(perTick(trace, WezSlot::playNote)[1], 8368 * 1149 / 1024);
    size_t notes = 0;
    for (auto& tick : trace) notes += sent(tick, WezSlot::playNote).size();
    EXPECT_EQ(notes, 4u);  // rows 0 and 1, and again after the loop
    // A note-consuming command as the block's last event finds nothing to consume.
    EngineModule m2(1, 1);
    m2.instrument(0);
    m2.track(0, 0, {{0, code(Command::SetInstrument), 0}, {0, code(Command::TonePorta), 4}}, false);
    start(m2);
    run(6);
    // TonePorta takes the note that follows it as its target. Here the block ends right after the
    // command, so the track must be marked as ended instead of reading on.
    EXPECT_EQ(g_engine.tracks[0].nextEvent, selk::engine::kTrackEnded);
}

// ----- effect commands --------------------------------------------------------------------------

TEST_F(EngineTest, VolumeCommands) {
    struct Case {
        const char* what;
        std::vector<Event> row;
        std::vector<int64_t> laterTicks;  // volume sent on ticks 1..5 (-1: none)
        uint8_t volumeAfter;
    };
    // Values are signed bytes: 0xFB is -5 and 0xF0 is -16. A slide acts on each tick after the
    // row, so 62 + 5 is held at 64 and sent five times. A fine slide acts once within the row and
    // later ticks send nothing. At speed 6 the ticks after the row are 1 to 5, so a cut at tick 6
    // never comes.
    const Case cases[] = {
        {"slide up clamps",
         {{0, code(Command::SetVolume), 62}, {0, code(Command::VolumeSlide), 5}},
         {64, 64, 64, 64, 64},
         64},
        {"slide down clamps",
         {{0, code(Command::SetVolume), 3}, {0, code(Command::VolumeSlide), 0xFB}},
         {0, 0, 0, 0, 0},
         0},
        {"fine slide once",
         {{0, code(Command::SetVolume), 60}, {0, code(Command::FineVolumeSlide), 10}},
         {-1, -1, -1, -1, -1},
         64},
        {"fine slide down",
         {{0, code(Command::SetVolume), 5}, {0, code(Command::FineVolumeSlide), 0xF0}},
         {-1, -1, -1, -1, -1},
         0},
        {"note cut 0",
         {{0, code(Command::SetVolume), 50}, {0, code(Command::NoteCut), 0}},
         {0, 0, 0, 0, 0},
         0},
        {"note cut 3",
         {{0, code(Command::SetVolume), 50}, {0, code(Command::NoteCut), 3}},
         {-1, -1, 0, -1, -1},
         0},
        {"note cut at speed",
         {{0, code(Command::SetVolume), 50}, {0, code(Command::NoteCut), 6}},
         {-1, -1, -1, -1, -1},
         50},
        {"last effect wins",
         {{0, code(Command::SetVolume), 30},
          {0, code(Command::VolumeSlide), 5},
          {0, code(Command::Vibrato), 0x40}},
         {-1, -1, -1, -1, -1},
         30},
        {"set volume is not limited", {{0, code(Command::SetVolume), 80}}, {-1, -1, -1, -1, -1}, 80},
    };
    for (auto& c : cases) {
        std::vector<Event> ev{{0, code(Command::SetInstrument), 0}};
        ev.insert(ev.end(), c.row.begin(), c.row.end());
        OneTrack t(ev);
        start(t.m);
        auto trace = run(6);
        // The row tick is dropped, since it sends a volume whatever the effect is and would hide
        // which later ticks send one.
        trace.erase(trace.begin());
        EXPECT_THAT(perTick(trace, WezSlot::setVolume), ElementsAreArray(c.laterTicks)) << c.what;
        EXPECT_EQ(g_engine.tracks[0].volume, c.volumeAfter) << c.what;
        RUXSTOPMODULE();
    }
}

TEST_F(EngineTest, TremoloVariesOnlyTheSentVolume) {
    struct Case {
        uint8_t startPosition;
        std::vector<int64_t> levels;
    };
    // Depth 8, speed 4: the position moves 16 a tick; 8 x |wave| / 1024 off the volume 32.
    for (Case c : {Case{0, {32, 20, 10, 3, 1}}, Case{144, {44, 54, 61, 63, 61}}}) {
        // In 0x48 the high nibble is the speed and the low nibble the depth. Each tick moves the
        // position by 4 x 4 = 16.
        OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 60, 32}, {0, code(Command::Tremolo), 0x48}});
        start(t.m);
        g_engine.tracks[0].tremoloPosition = c.startPosition;
        auto trace = run(6);
        trace.erase(trace.begin());
        // From position 0 the table gives 0, 1567, 2895, 3783 and 4095. The second tick takes 8 x
        // 1567 / 1024 = 12 off 32 and sends 20. From position 144, in the second half of the
        // cycle, the same amounts are added: 32 + 12 = 44.
        EXPECT_THAT(perTick(trace, WezSlot::setVolume), ElementsAreArray(c.levels));
        EXPECT_EQ(g_engine.tracks[0].volume, 32);
        // A note does not reset the tremolo position.
        EXPECT_EQ(g_engine.tracks[0].tremoloPosition, uint8_t(c.startPosition + 80));
        RUXSTOPMODULE();
    }
    // A zero nibble keeps the remembered one.
    OneTrack t({{0, code(Command::Tremolo), 0x48},
                {1, code(Command::Tremolo), 0x02},
                {2, code(Command::Tremolo), 0x50}});
    start(t.m);
    run(1);
    EXPECT_EQ(g_engine.tracks[0].tremoloParams, 0x48);
    // Six ticks at speed 6 end on the next row tick, so the parameters are read just after that
    // row's command took effect.
    run(6);
    EXPECT_EQ(g_engine.tracks[0].tremoloParams, 0x42);
    run(6);
    EXPECT_EQ(g_engine.tracks[0].tremoloParams, 0x52);
    EXPECT_EQ(g_engine.tracks[0].tremoloSpeed, 5);
    EXPECT_EQ(g_engine.tracks[0].tremoloDepth, 2);
}

TEST_F(EngineTest, PitchSlides) {
    // An effect's frequency is this product divided by the track's period, so adding to the period
    // lowers the pitch. The product, 57304064, fits in 32 bits.
    const uint32_t k = 8368u * 6848u;  // rate x the period of note 60
    struct Case {
        const char* what;
        std::vector<Event> events;
        uint16_t startPeriod;  // 0: as the note left it
        int ticks;
        std::vector<int64_t> frequencies;  // sent on each tick after the first row tick
        uint16_t periodAfter;
    };
    // A slide moves the period by 16 x its signed value a tick: 3 gives 48, so 6848 becomes 6896
    // and then 6944. The values 0x80 and 0 reuse the last size and set the direction themselves,
    // less period and more. The fine slide uses the same unit once, 6848 + 32 = 6880, while the
    // extra-fine slide moves by the bare value on each later tick.
    const Case cases[] = {
        {"slide 3 lowers the pitch",
         {{0, 60, 64}, {0, code(Command::PitchSlide), 3}},
         0,
         3,
         {int64_t(k / 6896), int64_t(k / 6944)},
         6944},
        {"0x80 repeats the size going up",
         {{0, 60, 64}, {0, code(Command::PitchSlide), 3}, {1, code(Command::PitchSlide), 0x80}},
         0,
         8,
         {k / 6896, k / 6944, k / 6992, k / 7040, k / 7088, -1, k / 7040},
         7040},
        {"0 repeats the size going down",
         {{0, 60, 64}, {0, code(Command::PitchSlide), 0xFD}, {1, code(Command::PitchSlide), 0}},
         0,
         8,
         {k / 6800, k / 6752, k / 6704, k / 6656, k / 6608, -1, k / 6656},
         6656},
        {"slide clamps at 100", {{0, code(Command::PitchSlide), 0xF8}}, 150, 2, {k / 100}, 100},
        {"slide clamps at 54783", {{0, code(Command::PitchSlide), 0x7F}}, 54000, 2, {k / 54783}, 54783},
        {"fine slide on the row", {{0, 60, 64}, {0, code(Command::FinePitchSlide), 2}}, 0, 2, {-1}, 6880},
        {"extra-fine slide each later tick",
         {{0, 60, 64}, {0, code(Command::ExtraFinePitchSlide), 0xFE}},
         0,
         3,
         {k / 6846, k / 6844},
         6844},
        {"extra-fine 0 does nothing",
         {{0, 60, 64}, {0, code(Command::ExtraFinePitchSlide), 0}},
         0,
         3,
         {-1, -1},
         6848},
    };
    for (auto& c : cases) {
        std::vector<Event> ev{{0, code(Command::SetInstrument), 0}};
        ev.insert(ev.end(), c.events.begin(), c.events.end());
        OneTrack t(ev);
        start(t.m);
        // Set after start() and before the row tick; these cases have no note that would overwrite
        // it. From 150 a step of -8 x 16 would leave 22 and is held at 100; from 54000 a step of
        // 127 x 16 would pass the ceiling of 54783.
        if (c.startPeriod) g_engine.tracks[0].period = c.startPeriod;
        auto trace = run(c.ticks);
        trace.erase(trace.begin());
        EXPECT_THAT(perTick(trace, WezSlot::setFrequency), ElementsAreArray(c.frequencies)) << c.what;
        EXPECT_EQ(g_engine.tracks[0].period, c.periodAfter) << c.what;
        RUXSTOPMODULE();
    }
    // The fine slide's frequency goes out with the row.
    OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 60, 64}, {0, code(Command::FinePitchSlide), 2}});
    start(t.m);
    auto trace = run(1);
    EXPECT_THAT(sent(trace[0], WezSlot::setFrequency), ::testing::Contains(k / 6880));
    EXPECT_EQ(g_engine.channels[0].frequency, k / 6880);
}

TEST_F(EngineTest, NoteFrequencyAndEffectFrequencyDiffer) {
    // Note 60 starts at 1023/1024 of the rate; a pitch effect that leaves the period at 6848 sends the rate.
    OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 60, 64}, {0, code(Command::FinePitchSlide), 0}});
    start(t.m);
    auto trace = run(1);
    EXPECT_THAT(sent(trace[0], WezSlot::playNote), ElementsAre(8359u));
    EXPECT_THAT(sent(trace[0], WezSlot::setFrequency), ::testing::Contains(8368u));
}

TEST_F(EngineTest, TonePortamento) {
    const uint32_t k = 8368u * 6848u;
    // 6848 towards 6000 at speed 10: 160 a tick, then exactly 6000.
    {
        OneTrack t({{0, code(Command::SetInstrument), 0},
                    {0, 60, 64},
                    {1, code(Command::TonePorta), 10},
                    {2, code(Command::TonePorta), 0}},
                   7);
        start(t.m);
        run(7);
        // The target is planted by hand, after the note has played and before row 1 fixes the
        // direction of the slide, to get a distance that is no multiple of the step.
        g_engine.tracks[0].targetPeriod = 6000;
        auto trace = run(7);
        trace.erase(trace.begin());
        // Row 2 gives speed 0, which keeps the 10. Its row tick is left out and the tick after it
        // is added, to show that a track that has arrived goes on sending the target's frequency.
        trace.push_back(run(2)[1]);
        // Five steps of 160 lead from 6848 to 6048. A sixth would overshoot to 5888, so the period
        // lands on 6000 exactly.
        EXPECT_THAT(perTick(trace, WezSlot::setFrequency),
                    ElementsAre(k / 6688, k / 6528, k / 6368, k / 6208, k / 6048, k / 6000, k / 6000));
        EXPECT_EQ(g_engine.tracks[0].period, 6000);
        EXPECT_EQ(g_engine.tracks[0].portaSpeed, 10);
    }
    // Speed 0 with no speed ever given: nothing moves.
    {
        OneTrack t({{0, code(Command::SetInstrument), 0},
                    {0, 60, 64},
                    {0, code(Command::TonePorta), 0},
                    {0, 72, 64}});
        start(t.m);
        auto trace = run(6);
        EXPECT_TRUE(sent(trace[0], WezSlot::playNote).size() == 1);
        for (int i = 1; i < 6; ++i) EXPECT_TRUE(sent(trace[i], WezSlot::setFrequency).empty()) << i;
        // The target was taken from note 72, but with a speed of 0 the period has no step to move
        // by, so no frequency is sent.
        EXPECT_EQ(g_engine.tracks[0].period, 6848);
        EXPECT_EQ(g_engine.tracks[0].targetPeriod, 3424);
    }
    // The note after the command becomes the target, with its volume; it does not start.
    struct Case {
        const char* what;
        Event next;
        uint8_t note;
        uint16_t target;
        uint8_t volume;
    };
    // At speed 1 the two ticks are rows 0 and 1 with no tick between them, so the checks see the
    // target and the step before any sliding. A note off becomes note 0 with period 54783 and
    // volume 0, and no stop is sent.
    const Case cases[] = {
        {"note 72", {1, 72, 30}, 72, 3424, 30},
        {"repeat keeps the note", {1, kReplayNote, kKeepVolume}, 60, 6848, 64},
        {"note off aims at note 0", {1, kNoteOff, 0}, 0, 54783, 0},
        {"a later row is no target", {2, 72, 30}, 60, 6848, 64},
    };
    for (auto& c : cases) {
        OneTrack t(
            {{0, code(Command::SetInstrument), 0}, {0, 60, 64}, {1, code(Command::TonePorta), 8}, c.next}, 1);
        start(t.m);
        auto trace = run(2);
        EXPECT_TRUE(sent(trace[1], WezSlot::playNote).empty()) << c.what;
        EXPECT_TRUE(sent(trace[1], WezSlot::stopNote).empty()) << c.what;
        EXPECT_EQ(g_engine.tracks[0].note, c.note) << c.what;
        EXPECT_EQ(g_engine.tracks[0].targetPeriod, c.target) << c.what;
        EXPECT_EQ(g_engine.tracks[0].volume, c.volume) << c.what;
        // The sign of the step is the direction of the slide and its size is the speed. A target
        // equal to the present period counts as upward, hence 8 for the repeated note.
        EXPECT_EQ(g_engine.tracks[0].portaStep, c.target >= 6848 ? 8 : -8) << c.what;
        RUXSTOPMODULE();
    }
    // Neither target nor period: nothing happens.
    {
        OneTrack t({{0, code(Command::TonePorta), 5}});
        start(t.m);
        auto trace = run(3);
        EXPECT_TRUE(sent(trace[1], WezSlot::setFrequency).empty());
        // Without a note the track has no period, and a slide from 0 would divide by it to get a
        // frequency.
        EXPECT_EQ(g_engine.tracks[0].period, 0);
    }
    // With a volume slide: a note of the same row plays as an ordinary note.
    {
        OneTrack t({{0, code(Command::SetInstrument), 0},
                    {0, 60, 64},
                    {1, code(Command::TonePorta), 16},
                    {1, 72, 64},
                    {3, code(Command::PortaVolumeSlide), 0xFE},
                    {3, 60, 40}},
                   1);
        start(t.m);
        run(3);
        // Row 3. Unlike TonePorta, the combined command does not take the note after it as a
        // target, so note 60 starts in the usual way.
        auto trace = run(1);
        EXPECT_EQ(sent(trace[0], WezSlot::playNote), std::vector<uint64_t>{8359});
        EXPECT_EQ(g_engine.tracks[0].effect, 10);
    }
}

TEST_F(EngineTest, PortamentoAndVolumeSlideTicks) {
    const uint32_t k = 8368u * 6848u;
    OneTrack t({{0, code(Command::SetInstrument), 0},
                {0, 60, 64},
                {0, code(Command::TonePorta), 1},
                {0, 72, kKeepVolume},
                {1, code(Command::PortaVolumeSlide), 0xFF}},
               3);
    start(t.m);
    // Row 0 and its two later ticks: speed 1 moves the period by 16 a tick, from 6848 to 6816,
    // which is where the next row finds it.
    run(3);
    auto trace = run(3);
    // Row 1: the stored step (-1 x 16) and target 3424, then the volume slide of -1.
    EXPECT_THAT(perTick(trace, WezSlot::setFrequency),
                ElementsAre(k / 6816 /* the effect changed */, k / 6800, k / 6784));
    EXPECT_THAT(perTick(trace, WezSlot::setVolume), ElementsAre(64, 63, 62));
}

TEST_F(EngineTest, Arpeggio) {
    OneTrack t({{0, code(Command::Arpeggio), 0x37}, {1, code(Command::Arpeggio), 0x00}});
    start(t.m);
    // Set by hand, since no note is played: the arpeggio works from the channel's frequency and
    // not from the period.
    g_engine.channels[0].frequency = 8000;
    auto trace = run(7);
    // The nibbles of 0x37 are semitones above that frequency, taken in turn: the base, three up at
    // about 8000 x 2^(3/12), seven up at about 8000 x 2^(7/12), then the base again. The seventh
    // value belongs to row 1.
    EXPECT_THAT(perTick(trace, WezSlot::setFrequency),
                ElementsAre(8000, 9515, 11984, 8000, 9515, 11984, 8000));
    // Arpeggio 0 sets no effect: only the end-of-row refresh goes out, and the period never changed.
    EXPECT_EQ(g_engine.tracks[0].effect, 0);
    EXPECT_EQ(g_engine.channels[0].frequency, 8000u);
    EXPECT_EQ(g_engine.tracks[0].period, 0);
}

TEST_F(EngineTest, Vibrato) {
    // Speed 4, depth 8 on note 60: 8 x |wave| / 128 added to 6848 in the first half of the cycle.
    OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 60, 64}, {0, code(Command::Vibrato), 0x48}});
    start(t.m);
    auto trace = run(6);
    trace.erase(trace.begin());
    // Positions 0, 16, 32, 48 and 64 read the waves 0, 1567, 2895, 3783 and 4095. The second tick
    // adds 8 x 1567 / 128 = 97 to the period: 57304064 / 6945 = 8251.
    EXPECT_THAT(perTick(trace, WezSlot::setFrequency), ElementsAre(8368, 8251, 8153, 8089, 8067));
    // The vibrato changes what is sent and nothing that is stored: the channel keeps the note's
    // frequency and the track its period, so the swing does not add up from tick to tick.
    EXPECT_EQ(g_engine.channels[0].frequency, 8359u);
    EXPECT_EQ(g_engine.tracks[0].period, 6848);
    EXPECT_EQ(g_engine.tracks[0].vibratoPosition, 80);
    RUXSTOPMODULE();

    // Depth 0 sends the unchanged pitch; the second half subtracts; a note resets the position.
    OneTrack t2({{0, code(Command::SetInstrument), 0},
                 {0, 60, 64},
                 {0, code(Command::Vibrato), 0x40},
                 {1, code(Command::Vibrato), 0x08},
                 {2, 60, 64},
                 {2, code(Command::Vibrato), 0}});
    start(t2.m);
    trace = run(6);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(perTick(trace, WezSlot::setFrequency)[i], 8368) << i;
    // The position moves on by 16 a tick even at depth 0, five ticks making 80.
    EXPECT_EQ(g_engine.tracks[0].vibratoPosition, 80);
    // Moved by hand into the second half of the cycle, which begins at 128. The row about to run
    // sets depth 8 and keeps the speed of 4.
    g_engine.tracks[0].vibratoPosition = 144;
    trace = run(2);
    // Position 144: 8 x 1567 / 128 = 97 below 6848.
    EXPECT_EQ(perTick(trace, WezSlot::setFrequency)[1], int64_t(8368u * 6848u / (6848 - 97)));
    run(4);
    // Row 2: its note sets the position back to 0, and the vibrato command with value 0 keeps both
    // remembered nibbles, 4 from row 0 and 8 from row 1.
    run(1);
    EXPECT_EQ(g_engine.tracks[0].vibratoPosition, 0);
    EXPECT_EQ(g_engine.tracks[0].vibratoParams, 0x48);
}

TEST_F(EngineTest, VibratoAndVolumeSlide) {
    OneTrack t({{0, code(Command::SetInstrument), 0},
                {0, 60, 64},
                {0, code(Command::Vibrato), 0x48},
                {1, code(Command::VibratoVolumeSlide), 0xFC}});
    start(t.m);
    run(6);
    auto trace = run(3);
    // The vibrato goes on from position 80 with the remembered parameters (sine[40] = 3783).
    EXPECT_EQ(perTick(trace, WezSlot::setFrequency)[1], int64_t(8368u * 6848u / (6848 + 8 * 3783 / 128)));
    // 0xFC is -4, applied on the two ticks after the row tick: 64, 60, 56.
    EXPECT_THAT(perTick(trace, WezSlot::setVolume), ElementsAre(64, 60, 56));
}

TEST_F(EngineTest, RetriggerAndSampleOffset) {
    {
        OneTrack t({{0, code(Command::Retrigger), 3}});
        start(t.m);
        auto trace = run(6);
        // With value 3 the sample is set back to its start on each tick whose number divides by 3,
        // the row tick included. The value 0 in the next block sends no position at all.
        EXPECT_THAT(perTick(trace, WezSlot::setPosition), ElementsAre(0, -1, -1, 0, -1, -1));
        RUXSTOPMODULE();
    }
    {
        OneTrack t({{0, code(Command::Retrigger), 0}});
        start(t.m);
        auto trace = run(6);
        EXPECT_THAT(perTick(trace, WezSlot::setPosition), ElementsAre(-1, -1, -1, -1, -1, -1));
        RUXSTOPMODULE();
    }
    EngineModule m(1, 1);
    m.instrument(0, 2000).loopStart = 300;
    m->instruments[0].loopEnd = 1800;
    m.track(0, 0,
            {{0, code(Command::SetInstrument), 0},
             {0, 60, 64},
             {0, code(Command::SampleOffset), 4},
             {1, code(Command::SampleOffset), 0},
             {2, code(Command::SampleOffset), 8},
             {3, code(Command::SampleOffset), 0},
             {4, code(Command::SampleOffset), 7}});
    start(m);
    g_engine.speed = 1;
    auto trace = run(5);
    // Offsets count in units of 256: 4 is 1024, and 0 uses the last offset again. 8 would be 2048,
    // past the loop's end at 1800, so playback goes to the loop's start at 300. 7 is 1792 and
    // still fits.
    EXPECT_THAT(perTick(trace, WezSlot::setPosition), ElementsAre(1024, 1024, 300, 300, 1792));
    EXPECT_EQ(g_engine.tracks[0].effect, 16);
}

TEST_F(EngineTest, NoteDelay) {
    struct Case {
        const char* what;
        std::vector<Event> row;
        int playTick;  // -1: never
        uint8_t volumeAtRow;
    };
    const Case cases[] = {
        {"delay 0 counts as 1", {{0, code(Command::NoteDelay), 0}, {0, 72, 40}}, 1, 40},
        {"delay 3", {{0, code(Command::NoteDelay), 3}, {0, 72, 40}}, 3, 40},
        {"delay at speed never starts", {{0, code(Command::NoteDelay), 6}, {0, 72, 40}}, -1, 40},
        {"no note: nothing", {{0, code(Command::NoteDelay), 2}}, -1, 64},
    };
    for (auto& c : cases) {
        std::vector<Event> ev{{0, code(Command::SetInstrument), 0}};
        ev.insert(ev.end(), c.row.begin(), c.row.end());
        OneTrack t(ev);
        start(t.m);
        // A marker value: a note started at once would set the vibrato position to 0.
        g_engine.tracks[0].vibratoPosition = 40;
        auto trace = run(6);
        // The volume of a delayed note goes out with the row, before the note itself starts.
        // Without a note the instrument's 64 remains.
        EXPECT_EQ(sent(trace[0], WezSlot::setVolume).back(), c.volumeAtRow) << c.what;
        for (int i = 0; i < 6; ++i) {
            auto plays = sent(trace[i], WezSlot::playNote);
            if (i == c.playTick) {
                EXPECT_THAT(plays, ElementsAre(8368u * 2048 / 1024)) << c.what;
            } else {
                EXPECT_TRUE(plays.empty()) << c.what << " tick " << i;
            }
        }
        // The delayed start leaves the vibrato position alone.
        EXPECT_EQ(g_engine.tracks[0].vibratoPosition, 40) << c.what;
        RUXSTOPMODULE();
    }
}

TEST_F(EngineTest, SpeedTempoAndSync) {
    struct Case {
        Command command;
        uint8_t value;
        int32_t tempoPacked;
        int32_t delta;
    };
    // Speed 0 and tempo 0 change nothing. A tempo of 20 is raised to the least allowed, 32, which
    // gives 32 x 2 / 5 = 12 ticks a second and a period of 10000 / 12 = 833.
    const Case cases[] = {
        {Command::SetSpeed, 3, 3 + 256 * 125, 200},   {Command::SetSpeed, 0, 6 + 256 * 125, 200},
        {Command::SetTempo, 20, 6 + 256 * 32, 833},   {Command::SetTempo, 0, 6 + 256 * 125, 200},
        {Command::SetTempo, 200, 6 + 256 * 200, 125}, {Command::SetTempo, 32, 6 + 256 * 32, 833},
    };
    for (auto& c : cases) {
        OneTrack t({{0, code(c.command), c.value}});
        start(t.m);
        run(1);
        EXPECT_EQ(RUXGETTEMPO(), c.tempoPacked) << int(c.command) << " " << int(c.value);
        EXPECT_EQ(RUXGETBUFFERDELTA(), c.delta) << int(c.command) << " " << int(c.value);
        RUXSTOPMODULE();
    }
    // A new speed applies within the row: with speed 2 the next row comes two ticks later.
    OneTrack t({{0, code(Command::SetSpeed), 2}, {1, code(Command::Sync), 9}});
    start(t.m);
    // Row 0 and one more tick, so the sync value of row 1 has not been reached yet.
    run(2);
    EXPECT_EQ(RUXGETSYNC(), 0);
    run(1);
    EXPECT_EQ(RUXGETSYNC(), 9);
    // Reading the sync value also clears it, so each one is reported once.
    EXPECT_EQ(RUXGETSYNC(), 0);
}

TEST_F(EngineTest, SetPanning) {
    struct Case {
        uint8_t value;
        int8_t panning;
    };
    // The value is a signed byte limited to the range from -63 to 63, with 100 let through as it
    // is. 120 becomes 63, 0x9C is -100 and 0xC0 is -64, both held at -63, and 0xEC is -20.
    for (Case c :
         {Case{100, 100}, Case{120, 63}, Case{0x9C, -63}, Case{0xC0, -63}, Case{20, 20}, Case{0xEC, -20}}) {
        OneTrack t({{0, code(Command::SetPanning), c.value}});
        start(t.m);
        auto trace = run(1);
        auto p = sent(trace[0], WezSlot::setPanning);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(int64_t(p[0]), c.panning) << int(c.value);
        EXPECT_EQ(RUXGETTRACKDATA(0)->panning, c.panning) << int(c.value);
        EXPECT_EQ(RUXGETTRACKDATA(0)->effect, code(Command::SetPanning));
        RUXSTOPMODULE();
    }
}

TEST_F(EngineTest, PositionJumpAndPatternBreak) {
    struct Case {
        const char* what;
        uint32_t start;
        Event command;
        uint32_t options;
        int positionAfter;  // at the next row tick; -1: stopped
    };
    // The range ends at 10. A jump to exactly 10 is a jump to the end and stops the play, while 12
    // lies outside and is ignored. A jump to an earlier position needs the loop flag, as it could
    // otherwise repeat forever in a play that was meant to end.
    const Case cases[] = {
        {"jump 0 without loop is ignored", 2, {0, code(Command::PositionJump), 0}, 0, 2},
        {"jump 0 with loop", 2, {0, code(Command::PositionJump), 0}, RUX_PLAY_LOOP, 0},
        {"jump 5 from 2", 2, {0, code(Command::PositionJump), 5}, 0, 5},
        {"backward jump without loop", 4, {0, code(Command::PositionJump), 2}, 0, 4},
        {"backward jump with loop", 4, {0, code(Command::PositionJump), 2}, RUX_PLAY_LOOP, 2},
        {"jump to the end stops", 2, {0, code(Command::PositionJump), 10}, 0, -1},
        {"jump past the end is ignored", 2, {0, code(Command::PositionJump), 12}, 0, 2},
        {"pattern break", 2, {0, code(Command::PatternBreak), 0}, 0, 3},
    };
    for (auto& c : cases) {
        EngineModule m(1, 10, 1, 4);
        m.instrument(0);
        // Each position plays note 40 plus its number, so the track's note shows where the second
        // tick landed.
        for (int p = 0; p < 10; ++p) m.track(p, 0, {{0, uint8_t(40 + p), 64}});
        m.track(int(c.start), 0, {{0, uint8_t(40 + c.start), 64}, c.command});
        ASSERT_EQ(RUXPLAYMULTIPLEPATTERNS(m.get(), c.start, 10, c.options), 0);
        g_engine.speed = 1;
        g_engine.tickCounter = 0;
        // The first tick plays the row with the command and the second shows its effect. After an
        // ignored command that is row 1 of the same position, otherwise row 0 of the new one.
        run(2);
        if (c.positionAfter < 0) {
            EXPECT_EQ(RUXGETMODULESTATUS(), 0) << c.what;
        } else {
            EXPECT_EQ(RUXGETPATTERN(), c.positionAfter) << c.what;
            EXPECT_EQ(RUXGETROW(), c.positionAfter == int(c.start) ? 1 : 0) << c.what;
            EXPECT_EQ(g_engine.tracks[0].note,
                      c.positionAfter == int(c.start) ? 40 + c.start : 40 + c.positionAfter)
                << c.what;
        }
        RUXSTOPMODULE();
    }
}

TEST_F(EngineTest, SetInstrument) {
    // Followed by a note and no effect at the row's end: no extra frequency send.
    {
        OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 60, kKeepVolume}});
        start(t.m);
        auto trace = run(1);
        EXPECT_TRUE(sent(trace[0], WezSlot::setFrequency).empty());
        EXPECT_EQ(trace[0][0].slot, WezSlot::setInstrument);
        EXPECT_EQ(trace[0][0].instrument.flags, 1);
        EXPECT_EQ(trace[0][0].instrument.sample, t.m->instruments[0].sample);
        RUXSTOPMODULE();
    }
    // With an effect active at the row's end the frequency goes out.
    {
        OneTrack t(
            {{0, code(Command::SetInstrument), 0}, {0, 60, kKeepVolume}, {0, code(Command::VolumeSlide), 1}});
        start(t.m);
        auto trace = run(1);
        // This is the note's own frequency from the channel, 8359, and not 8368, the one a pitch
        // effect would work out from the period.
        EXPECT_THAT(sent(trace[0], WezSlot::setFrequency), ElementsAre(8359u));
        RUXSTOPMODULE();
    }
    // On its own: the channel's frequency is sent again at the row's end.
    {
        OneTrack t({{0, code(Command::SetInstrument), 0}, {1, code(Command::SetInstrument), 0}}, 1);
        start(t.m);
        // A value no note would give, so the check proves that the channel's stored frequency is
        // sent again and not one worked out anew.
        g_engine.channels[0].frequency = 4321;
        auto trace = run(2);
        EXPECT_THAT(sent(trace[1], WezSlot::setFrequency), ElementsAre(4321u));
        // The first 64 is the instrument's own volume, the second the one that ends the row.
        EXPECT_THAT(sent(trace[1], WezSlot::setVolume), ElementsAre(64u, 64u));
        RUXSTOPMODULE();
    }
    // An index past the instruments is ignored.
    {
        EngineModule m(1, 1, 2);
        m.instrument(0, 1000, 8000, 50);
        m.instrument(1, 1000, 9000, 60);
        m.track(0, 0,
                {{0, code(Command::SetInstrument), 1},
                 {1, code(Command::SetInstrument), 2},
                 {1, code(Command::SetInstrument), 200}});
        start(m);
        g_engine.speed = 1;
        run(1);
        auto trace = run(1);
        // Two instruments make 2 the first index that is refused. The track keeps instrument 1
        // with its rate and volume, and the device hears nothing.
        EXPECT_TRUE(sent(trace[0], WezSlot::setInstrument).empty());
        EXPECT_EQ(g_engine.tracks[0].instrument, 1);
        EXPECT_EQ(g_engine.channels[0].rate, 9000);
        EXPECT_EQ(g_engine.tracks[0].volume, 60);
    }
}

TEST_F(EngineTest, TrackDataReportsTheTrack) {
    OneTrack t({{0, code(Command::SetInstrument), 0}, {0, 62, 33}, {0, code(Command::VolumeSlide), 2}});
    start(t.m);
    RUXPLAYROW();
    RUXPLAYROW();
    const RuxTrackData* d = RUXGETTRACKDATA(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->note, 62);
    // The row sets 33 and the one tick after it adds the slide of 2.
    EXPECT_EQ(d->volume, 35);
    EXPECT_EQ(d->effect, code(Command::VolumeSlide));
    EXPECT_EQ(d->effectValue, 2);
    EXPECT_EQ(int(d->noteAge), 2);  // a packed field: read by value
    EXPECT_EQ(d->panning, -63);
    EXPECT_EQ(int(d->flags), 0);
    // The module has one channel, yet track 1 is a valid number: the answer is a record of zeros
    // and not null.
    d = RUXGETTRACKDATA(1);
    const RuxTrackData zero{};
    EXPECT_EQ(std::memcmp(d, &zero, sizeof zero), 0);
    // The record is packed and callers read it by its layout, so its size must stay at 10 bytes.
    // Having no padding also makes the memcmp above a fair comparison.
    EXPECT_EQ(sizeof(RuxTrackData), 10u);
    // Without an effect the field reads 0x80.
    run(6);
    EXPECT_EQ(RUXGETTRACKDATA(0)->effect, 0x80);
    // The note age stops counting at 65535.
    g_engine.tracks[0].noteAge = 65534;
    // Two ticks from 65534 would wrap to 0 if the age were not held at its limit.
    run(2);
    EXPECT_EQ(int(RUXGETTRACKDATA(0)->noteAge), 65535);
}

// ----- threads ----------------------------------------------------------------------------------

TEST_F(EngineTest, ControlCallsAgainstAConcurrentPoll) {
    EngineModule m(4, 4, 2, 16);
    m.instrument(0);
    m.instrument(1);
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 4; ++c)
            m.track(p, c,
                    {{0, code(Command::SetInstrument), uint8_t(c & 1)},
                     {0, uint8_t(48 + c), 64},
                     {0, code(Command::Vibrato), 0x44},
                     {8, code(Command::VolumeSlide), 1}});
    m->speed = 1;
    RUXSETCALLBACK(onStop, 0);
    // The loop option matters here: neither the poll nor the break steps below can then run past
    // the end and stop the play before the final check.
    ASSERT_EQ(RUXPLAYMODULE(m.get(), RUX_PLAY_LOOP | RUX_PLAY_CALLBACK), 0);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done) {
            INTERRUPTSELKTIME();
            for (int i = 0; i < 200; ++i) INTERRUPTSELKTIME();
            RUXINTERRUPT();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        RUXMUTETRACK(i % 4);
        RUXUNMUTETRACK(i % 4);
        RUXGETTRACKDATA(i % 4);
        RUXGETPATTERN();
        RUXGETROW();
        RUXSETTEMPO(0x7D00 | (1 + i % 3));
        if (i % 50 == 0) {
            // Paused and resumed in pairs, so the loop never leaves the engine paused; the break
            // step follows once the play is running again.
            RUXPAUSEMODULE();
            RUXRESUMEMODULE();
            RUXBREAKPATTERN(1);
        }
    }
    done = true;
    driver.join();
    EXPECT_EQ(RUXSTOPMODULE(), 0);
    EXPECT_EQ(g_stops, 1);
}

TEST_F(EngineTest, StopCallbackMayWaitForAThreadThatCallsTheLibrary) {
    // The player's callback runs its work on a new thread and waits for it; that thread calls the
    // engine, which must not be locked by the stopping thread.
    OneTrack t({}, 1, 1, 1);
    // No status has the value -5, so it shows whether the worker really ran. It is set again
    // before the second stop.
    std::atomic<int32_t> seen{-5};
    g_onStop = [&] {
        std::thread worker([&] {
            seen = RUXGETMODULESTATUS();
            RUXSETTEMPO(0x8006);
        });
        // If the stopping thread still held the engine's lock, the worker would wait for the lock
        // and this join for the worker, and the test would hang here.
        worker.join();
    };
    RUXSETCALLBACK(onStop, 0);
    // The natural end, inside a poll on a driver thread.
    ASSERT_EQ(RUXPLAYMODULE(t.m.get(), RUX_PLAY_CALLBACK), 0);
    std::thread driver([] {
        // Ten periods are far more than the single row needs at speed 1: the second tick already
        // ends the play, and the callback runs inside this poll.
        advance(10 * 200 + 1);
        RUXPOLL();
    });
    driver.join();
    EXPECT_EQ(g_stops, 1);
    // The worker reads 0, so the engine already counts as stopped when its callback runs.
    EXPECT_EQ(seen, 0);
    // A stop the caller requests.
    ASSERT_EQ(RUXPLAYMODULE(t.m.get(), RUX_PLAY_CALLBACK), 0);
    seen = -5;
    EXPECT_EQ(RUXSTOPMODULE(), 0);
    EXPECT_EQ(g_stops, 2);
    EXPECT_EQ(seen, 0);
    // A break step past the end.
    ASSERT_EQ(RUXPLAYMODULE(t.m.get(), RUX_PLAY_CALLBACK), 0);
    EXPECT_EQ(RUXBREAKPATTERN(1), 65535);
    EXPECT_EQ(g_stops, 3);
}

}  // namespace
