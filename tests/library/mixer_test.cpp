// Software mixer: set-up and refusals, tables, executors, the queue, the poll's timing and the mixed values.
// Expected output values are worked out by hand from the volume and clip table rules.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "mixer/mixer_internal.h"
#include "support/mixer_rig.h"

using selk::mixer::state;
using selk::test::MixerRig;

namespace {

// One call of the effect hook. The block is kept as a byte offset from the start of the ring, so
// expectations don't depend on where the ring was allocated.
struct HookCall {
    uint32_t format;
    uint32_t frames;
    ptrdiff_t offset;
};
// The hook is a plain function without a context argument, so its record and the ring's base have
// to be globals. SetUp empties the record for each test.
std::vector<HookCall> g_hookCalls;
uint8_t* g_hookRing = nullptr;
void recordHook(uint32_t format, uint32_t frames, void* block) {
    g_hookCalls.push_back({format, frames, static_cast<uint8_t*>(block) - g_hookRing});
}

// The mixer's state is global and outlives each test, while the ring belongs to the rig inside the
// fixture. Tests call init first, then setupChannels, and hook after init.
class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override { g_hookCalls.clear(); }
    // Stops a mixer that the test left running before the rig and its ring are destroyed.
    void TearDown() override {
        if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
    }
    void init(uint32_t ringSize, uint32_t rate, uint8_t bytesPerSample, bool stereo, bool buffered = true,
              uint16_t options = 0) {
        rig.init(ringSize, rate, bytesPerSample, stereo, buffered, options);
        // Read again after each init, because a ring of another size may lie at another address
        // and the recorded offsets would be wrong.
        g_hookRing = rig.ring.data();
    }
    void hook() { ASSERT_EQ(WEZ_VEQ.setEffect(1, recordHook), 1); }
    // Polls with the clock moved on far enough to pass the 12 ms gate.
    void poll(uint32_t advance = 200) {
        // A time unit is 0.1 ms whatever the output rate, so the default of 200 is 20 ms and the
        // gate is 120 units.
        MixerRig::time += advance;
        WEZ_VEQ.poll();
    }
    MixerRig rig;
};

// ---- set-up and refusals ----

TEST_F(MixerTest, RefusesVoiceSlotsUntilInitialisedAndSetUp) {
    // An earlier test may have left the mixer initialised. Stopping it and clearing the status and
    // the rate by hand brings back the state before VEQINIT.
    if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
    VEQSTATUS = 0;
    state().reportedRate = 0;
    WezInstrument ins{};
    // Gathers the result of each call that addresses a voice. It runs twice, before VEQINIT and
    // again between VEQINIT and setupChannels, because both steps are needed before voice 0
    // exists.
    auto voiceSlots = [&] {
        return std::vector<intptr_t>{WEZ_VEQ.setInstrument(0, &ins),
                                     WEZ_VEQ.playNote(0, 8000, 64),
                                     WEZ_VEQ.setVolume(0, 1),
                                     WEZ_VEQ.setFrequency(0, 1),
                                     WEZ_VEQ.setPosition(0, 1),
                                     WEZ_VEQ.setPanning(0, 1),
                                     WEZ_VEQ.mute(0),
                                     WEZ_VEQ.unmute(0),
                                     WEZ_VEQ.stopNote(0),
                                     WEZ_VEQ.getVolume(0),
                                     WEZ_VEQ.getFrequency(0),
                                     WEZ_VEQ.getPosition(0),
                                     WEZ_VEQ.getPanning(0),
                                     WEZ_VEQ.getInstrument(0),
                                     WEZ_VEQ.getChannelStatus(0)};
    };
    for (intptr_t r : voiceSlots()) EXPECT_EQ(r, -1);
    EXPECT_EQ(WEZ_VEQ.getStatus(1), 0);
    EXPECT_EQ(WEZ_VEQ.getStatus(2), 0);
    EXPECT_EQ(WEZ_VEQ.setupChannels(4), -1);
    EXPECT_EQ(WEZ_VEQ.setMasterVolume(10), -1);
    EXPECT_EQ(VEQSTARTVOICE(), -1);
    EXPECT_EQ(VEQSTOPVOICE(), -1);
    // The effect hook can be installed before the mixer exists; VEQINIT removes it.
    EXPECT_EQ(WEZ_VEQ.setEffect(1, recordHook), 1);
    EXPECT_EQ(state().hook, recordHook);
    EXPECT_EQ(WEZ_VEQ.poll(), 0);

    init(4096, 22050, 2, true);
    EXPECT_EQ(state().hook, nullptr);
    // 3 is 1 for 16-bit plus 2 for stereo, the same bits that the hook receives as its format.
    EXPECT_EQ(WEZ_VEQ.getStatus(1), 3);
    EXPECT_EQ(WEZ_VEQ.getStatus(2), 22050);
    for (intptr_t r : voiceSlots()) EXPECT_EQ(r, -1);
    EXPECT_EQ(WEZ_VEQ.muteAll(), -1);
    // 1 to 32 voices are accepted. With 32 set up the last index is 31, whose volume reads 0,
    // while index 32 is refused with -1.
    EXPECT_EQ(WEZ_VEQ.setupChannels(0), -1);
    EXPECT_EQ(WEZ_VEQ.setupChannels(33), -1);
    EXPECT_EQ(WEZ_VEQ.setupChannels(32), 0);
    EXPECT_EQ(WEZ_VEQ.getVolume(31), 0);
    EXPECT_EQ(WEZ_VEQ.getVolume(32), -1);
    EXPECT_EQ(WEZ_VEQ.setMasterVolume(65), -1);
    EXPECT_EQ(WEZ_VEQ.setMasterVolume(64), 64);
    // A first argument of 0 removes the hook even though a function is passed with it.
    EXPECT_EQ(WEZ_VEQ.setEffect(0, recordHook), 0);
    EXPECT_EQ(state().hook, nullptr);
    EXPECT_EQ(WEZ_VEQ.downloadSample(nullptr, 7, 100), 0);

    // Start and stop toggle the running bit only once each.
    EXPECT_EQ(VEQSTARTVOICE(), -1);
    EXPECT_EQ(VEQSTOPVOICE(), 0);
    EXPECT_EQ(VEQSTOPVOICE(), -1);
    EXPECT_EQ(VEQSTATUS & VEQ_STATUS_INITIALISED, VEQ_STATUS_INITIALISED);
    EXPECT_EQ(VEQSTARTVOICE(), 0);
}

TEST_F(MixerTest, MuteActsAtOnceAndReportsRepeats) {
    init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(3), 0);
    // Muting doesn't go through the command queue: the status changes without a poll. A repeat
    // returns -2, which tells it apart from the -1 of a refused voice.
    EXPECT_EQ(WEZ_VEQ.mute(1), 0);
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(1), VEQ_VOICE_MUTED);
    EXPECT_EQ(WEZ_VEQ.mute(1), -2);
    EXPECT_EQ(WEZ_VEQ.unmute(1), 0);
    EXPECT_EQ(WEZ_VEQ.unmute(1), -2);
    EXPECT_EQ(WEZ_VEQ.muteAll(), 0);
    for (uint32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(WEZ_VEQ.getChannelStatus(ch), VEQ_VOICE_MUTED);
    EXPECT_EQ(WEZ_VEQ.unmuteAll(), 0);
    for (uint32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(WEZ_VEQ.getChannelStatus(ch), 0);
}

TEST_F(MixerTest, SetupKeepsLowerVoicesAndClearsNewOnes) {
    init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(2), 0);
    // Levels are written straight into the state and getVolume reports twice the level, so 20
    // reads as 40. Voice 5 lies above the two voices in use, and growing to eight must clear it.
    state().voices[1].level = 20;
    state().voices[5].level = 9;  // left over from an earlier, larger set-up
    ASSERT_EQ(WEZ_VEQ.setupChannels(8), 0);
    EXPECT_EQ(WEZ_VEQ.getVolume(1), 40);
    EXPECT_EQ(WEZ_VEQ.getVolume(5), 0);
}

// ---- tables ----

TEST_F(MixerTest, AmplificationAndScaleFollowTheOptions) {
    struct Row {
        uint16_t options;
        uint32_t voices;
        uint16_t percent;
        uint16_t scale0, scale30, scale31;
    };
    // Options 0x00 to 0x30 give a fixed percentage, while 0x40 depends on the voice count: 6, 24
    // and 25 voices get 20 % each, one voice gets 70 %. A scale entry is floor(min(index + 1, 31)
    // * percent / 100). At 350 % index 0 gives floor(3.5) = 3 and index 30 gives floor(108.5) =
    // 108. Indexes 30 and 31 share the factor 31.
    const Row rows[] = {
        {0x00, 4, 100, 1, 31, 31},    {0x10, 4, 200, 2, 62, 62},    {0x20, 4, 350, 3, 108, 108},
        {0x30, 4, 500, 5, 155, 155},  {0x40, 6, 120, 1, 37, 37},    {0x40, 1, 70, 0, 21, 21},
        {0x40, 24, 480, 4, 148, 148}, {0x40, 25, 500, 5, 155, 155},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "options " << r.options << " voices " << r.voices);
        init(4096, 22050, 2, true, true, r.options);
        ASSERT_EQ(WEZ_VEQ.setupChannels(r.voices), 0);
        EXPECT_EQ(state().amplification, r.percent);
        EXPECT_EQ(state().scale[0], r.scale0);
        EXPECT_EQ(state().scale[30], r.scale30);
        EXPECT_EQ(state().scale[31], r.scale31);
    }
}

TEST_F(MixerTest, EightBitTablesAndClipTable) {
    init(4096, 22050, 1, false);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    // One row of 256 entries per level index, addressed as index * 256 + byte. The byte is
    // unsigned with its middle at 128, so an entry is floor((byte - 128) * scale / 32).
    const int16_t* t = selk::mixer::tables16();
    EXPECT_EQ(t[31 * 256 + 255], 123);  // floor(127 * 31 / 32)
    EXPECT_EQ(t[31 * 256 + 0], -124);   // floor(-128 * 31 / 32)
    EXPECT_EQ(t[0 * 256 + 255], 3);     // floor(127 / 32)
    EXPECT_EQ(t[0 * 256 + 1], -4);      // floor(-127 / 32): rounds down, not toward zero
    EXPECT_EQ(t[15 * 256 + 128], 0);
    // The offset of 4095 puts sum 0 at clip[0], so negative sums can be used as an index directly.
    // The curve is symmetric about 128: 123 * 127 / 170 is cut to 91, giving 219 above and 37
    // below.
    const uint8_t* clip = selk::mixer::clipTable() + 4095;  // divisor 170 for one voice
    EXPECT_EQ(clip[0], 128);
    EXPECT_EQ(clip[123], 219);  // 128 + floor(123 * 127 / 170)
    EXPECT_EQ(clip[-123], 37);
    EXPECT_EQ(clip[169], 254);  // 128 + floor(169 * 127 / 170) = 128 + 126
    EXPECT_EQ(clip[170], 255);
    EXPECT_EQ(clip[-170], 1);
    EXPECT_EQ(clip[4095], 255);
    EXPECT_EQ(clip[-4095], 1);

    // The pointer from before is used again: setupChannels rewrites the clip table in place. The
    // larger divisor lets a higher sum through before it saturates, as 784 * 127 / 785 is cut to
    // 126.
    ASSERT_EQ(WEZ_VEQ.setupChannels(25), 0);  // divisor 785
    EXPECT_EQ(clip[784], 128 + 126);
    EXPECT_EQ(clip[785], 255);
}

TEST_F(MixerTest, SixteenBitTablesDivideByVoicesAndDirectOnesWrap) {
    init(4096, 22050, 2, false, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(4), 0);
    // Buffered 16-bit output sums in 32 bits and has its own table. Entries are divided by the
    // voice count, here 4, so the share of one voice shrinks as more are set up.
    const int32_t* t32 = selk::mixer::tables32();
    EXPECT_EQ(t32[31 * 256 + 255], 7874);  // 127 * 256 * 31 / 4 = 251968, / 32
    EXPECT_EQ(t32[31 * 256 + 0], -7936);   // -128 * 256 * 31 / 4 / 32
    EXPECT_EQ(t32[0 * 256 + 127], -2);     // -1 * 256 / 4 = -64, / 32
    EXPECT_EQ(t32[2 * 256 + 129], 6);      // 256 * 3 / 4 = 192, / 32

    init(4096, 22050, 2, false, true, 0x30);  // 500 %, one voice: values beyond 16 bits
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    EXPECT_EQ(selk::mixer::tables32()[31 * 256 + 255], 157480);
    // The same options without the mix buffer use the 16-bit table, where the entry keeps its low
    // 16 bits instead of being limited.
    init(4096, 22050, 2, false, false, 0x30);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    EXPECT_EQ(selk::mixer::tables16()[31 * 256 + 255], 26408);  // 157480 - 2 * 65536
    EXPECT_EQ(selk::mixer::tables16()[31 * 256 + 0], -27648);   // -158720 + 2 * 65536
}

// ---- executors ----

TEST_F(MixerTest, LevelRuleAndStepArithmetic) {
    init(4096, 44100, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    // The pairs fit (volume + 1) / 2 in 8 bits, cut to 32: 63 gives level 32, 100 gives 50 and is
    // cut to 32, and 255 wraps to 0. The reported volume is twice the level.
    const std::pair<uint32_t, int> levels[] = {{64, 64}, {63, 64},  {1, 2},  {0, 0},
                                               {255, 0}, {100, 64}, {40, 40}};
    for (auto [volume, reported] : levels) {
        EXPECT_EQ(2 * selk::mixer::levelOf(volume), reported) << "volume " << volume;
    }

    struct Row {
        uint32_t frequency, rate, step, stepInt, stepFrac;
    };
    // The step is frequency / rate in 9.23 fixed point, and its top 9 bits and the next 16 bits
    // become stepInt and stepFrac. For 30000 Hz at 22050, 11413072 holds 1 whole sample and a rest
    // of 3024464, and 3024464 / 128 is cut to 23628. In the last two rows the step is that of
    // 4095999 Hz, one below 512 * 8000.
    const Row rows[] = {
        {8363, 44100, 1590792, 0, 12428},
        {22050, 11025, 16777216, 2, 0},
        {30000, 22050, 11413072, 1, 23628},
        {44100, 44100, 8388608, 1, 0},
        // 512 times the rate and more does not fit 9.23: played as the highest advance that fits
        {10000000, 8000, 4294966247u, 511, 65527},
        {0xFFFFFFFFu, 8000, 4294966247u, 511, 65527},
    };
    for (const Row& r : rows) {
        selk::mixer::VeqVoice v{};
        selk::mixer::setVoiceFrequency(v, r.frequency, r.rate);
        // The voice remembers the frequency that was asked for even where the step was limited.
        EXPECT_EQ(v.frequency, r.frequency);
        EXPECT_EQ(v.step, r.step) << r.frequency << " Hz at " << r.rate;
        EXPECT_EQ(v.stepInt, r.stepInt) << r.frequency << " Hz at " << r.rate;
        EXPECT_EQ(v.stepFrac, r.stepFrac) << r.frequency << " Hz at " << r.rate;
    }
}

TEST_F(MixerTest, InstrumentChangeKeepsOrMovesThePosition) {
    init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    std::vector<uint8_t> oldSample(8000, 128), newSample(8000, 128);
    struct Row {
        uint8_t flags;
        uint32_t loopStart, loopEnd, length;
        uint32_t expected;
    };
    // Each row starts at position 5000 in the old sample. A loop end of 0 means no loop, and bit 0
    // of the flags asks to keep the position where the new instrument allows it.
    const Row rows[] = {
        {1, 100, 4000, 8000, 100},   // beyond the new loop: to the loop start
        {1, 100, 6000, 8000, 5000},  // inside the new loop: kept
        {1, 0, 0, 8000, 5000},       // no loop, inside the sample: kept
        {1, 0, 0, 3000, 0},          // no loop, beyond the sample: to 0
        {0, 100, 6000, 8000, 0},     // keep flag clear: from 0
    };
    for (const Row& r : rows) {
        // Every row starts a fresh note on the old sample, so the position and flags left by the
        // row before don't matter.
        MixerRig::play(0, oldSample, 22050, 32);
        state().voices[0].position = 5000;
        state().voices[0].positionFrac = 777;
        WezInstrument ins{newSample.data(), r.length, r.loopStart, r.loopEnd, r.flags, 0};
        // A command holds time, value, parameter and code. The code has the operation in its top
        // three bits and the voice in the low five, so this one addresses voice 0. Calling execute
        // directly bypasses the queue and the poll.
        selk::mixer::execute({0, 0, 0, selk::mixer::kOpInstrument << 5}, ins);
        const auto& v = state().voices[0];
        EXPECT_EQ(v.position, r.expected) << "loop end " << r.loopEnd << " flags " << int(r.flags);
        // The fraction survives even when the whole position is moved to the loop start or to 0.
        EXPECT_EQ(v.positionFrac, 777);
        EXPECT_EQ(v.sample, newSample.data());
        EXPECT_EQ(v.flags & VEQ_VOICE_PLAYING, VEQ_VOICE_PLAYING);
    }
}

TEST_F(MixerTest, InstrumentsWithoutPlayableDataAreHarmless) {
    init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    std::vector<uint8_t> data(100, 200);
    // Code 0 is the instrument operation on voice 0. The fields of the instrument are sample,
    // length, loop start, loop end, flags and device handle.
    auto apply = [](const WezInstrument& ins) { selk::mixer::execute({0, 0, 0, 0}, ins); };
    auto& v = state().voices[0];

    // No sample, or a sample of no bytes: nothing changes, so a later note stays silent.
    apply({nullptr, 100, 0, 0, 1, 0});
    apply({data.data(), 0, 0, 0, 1, 0});
    // Not even the instrument bit is set, and without it the note that follows is dropped.
    EXPECT_EQ(v.flags, 0);
    selk::mixer::execute({0, 8000, 64, selk::mixer::kOpPlayNote << 5}, {});
    EXPECT_EQ(v.flags & VEQ_VOICE_PLAYING, 0);

    // A loop reaching beyond the sample ends with it.
    apply({data.data(), 100, 40, 5000, 1, 0});
    EXPECT_EQ(v.loopEnd, 100u);
    EXPECT_EQ(v.loopStart, 40u);

    // A sample held by a device: reported by its handle, never read.
    apply({nullptr, 100, 0, 0, 1, 12});
    EXPECT_EQ(WEZ_VEQ.getInstrument(0), 12);
    selk::mixer::execute({0, 8000, 64, selk::mixer::kOpPlayNote << 5}, {});
    // The stated length of 100 is not taken over when there is no sample pointer. With length 0
    // the mixer has no byte to read, whatever the voice's flags say.
    EXPECT_EQ(v.length, 0u);
    selk::mixer::mixBlock(64);  // nothing to read: stays silent without touching memory
}

TEST_F(MixerTest, NoteVolumePositionPanningAndStopExecutors) {
    init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    std::vector<uint8_t> data(1000, 128);
    using selk::mixer::execute;
    // Builds a command for voice 0 with time 0. Each execute call takes effect at once, so the
    // voice can be checked after every step.
    auto cmd = [](uint8_t op, uint32_t value, uint8_t param = 0) {
        return selk::mixer::VeqCommand{0, value, param, uint8_t(op << 5)};
    };
    auto& v = state().voices[0];
    execute(cmd(selk::mixer::kOpPlayNote, 8000, 64), {});  // no instrument yet: dropped
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(WEZ_VEQ.getFrequency(0), 0);
    execute(cmd(selk::mixer::kOpPosition, 10), {});  // not playing: ignored
    EXPECT_EQ(v.position, 0u);

    execute(cmd(selk::mixer::kOpInstrument, 0), {data.data(), 1000, 0, 0, 1, 0});
    // Both bits and the panning are set by hand to see what a new note does with them: the looped
    // bit goes because this instrument has no loop, while the mute and the panning stay.
    v.flags |= VEQ_VOICE_LOOPED | VEQ_VOICE_MUTED;
    v.panning = -20;
    execute(cmd(selk::mixer::kOpPlayNote, 8000, 63), {});
    EXPECT_EQ(v.flags, VEQ_VOICE_PLAYING | VEQ_VOICE_MUTED | VEQ_VOICE_INSTRUMENT);
    EXPECT_EQ(WEZ_VEQ.getVolume(0), 64);
    EXPECT_EQ(WEZ_VEQ.getFrequency(0), 8000);
    EXPECT_EQ(WEZ_VEQ.getPanning(0), -20);

    execute(cmd(selk::mixer::kOpVolume, 0x101), {});  // low 8 bits: 1
    EXPECT_EQ(WEZ_VEQ.getVolume(0), 2);
    execute(cmd(selk::mixer::kOpPosition, 300), {});
    EXPECT_EQ(WEZ_VEQ.getPosition(0), 300);
    // Setting the position changes the whole part only. The fraction of 99 must still be there
    // after the jump, and a position cut to the length doesn't stop the voice by itself.
    v.positionFrac = 99;
    execute(cmd(selk::mixer::kOpPosition, 5000), {});  // beyond the sample: at its length
    EXPECT_EQ(WEZ_VEQ.getPosition(0), 1000);
    EXPECT_EQ(v.positionFrac, 99);
    EXPECT_EQ(v.flags & VEQ_VOICE_PLAYING, VEQ_VOICE_PLAYING);
    // A negative panning travels through the unsigned value field and has to come back signed.
    execute(cmd(selk::mixer::kOpPanning, uint32_t(-63)), {});
    EXPECT_EQ(WEZ_VEQ.getPanning(0), -63);
    execute(cmd(selk::mixer::kOpPanning, 100), {});
    EXPECT_EQ(WEZ_VEQ.getPanning(0), 100);
    execute(cmd(selk::mixer::kOpStop, 0), {});
    EXPECT_EQ(v.flags & VEQ_VOICE_PLAYING, 0);

    init(4096, 22050, 2, false);  // mono: panning is ignored and reads 0
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    execute(cmd(selk::mixer::kOpPanning, 40), {});
    EXPECT_EQ(state().voices[0].panning, 0);
    EXPECT_EQ(WEZ_VEQ.getPanning(0), 0);
}

// ---- the queue ----

TEST_F(MixerTest, QueuedCommandsCarryTheirTimeAndActAtThePoll) {
    init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(2), 0);
    std::vector<uint8_t> data(100000, 128);
    WezInstrument ins{data.data(), 100000, 0, 0, 1, 0};
    MixerRig::time = 1234;
    // A queued call returns the time stamp it was given, so a result other than -1 also tells when
    // the command is due.
    EXPECT_EQ(WEZ_VEQ.setInstrument(1, &ins), 1234);
    EXPECT_EQ(WEZ_VEQ.playNote(1, 11025, 64), 1234);
    EXPECT_EQ(WEZ_VEQ.setPanning(1, 30), 1234);
    // Entry 1 is the second command queued. Its code 33 is operation 1 in the top three bits and
    // voice 1 in the low five.
    EXPECT_EQ(state().queue[1].code, (1 << 5) + 1);
    EXPECT_EQ(state().queue[1].param, 64);
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(1), 0);  // nothing applied yet
    poll();
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(1), VEQ_VOICE_PLAYING | VEQ_VOICE_INSTRUMENT);
    EXPECT_EQ(WEZ_VEQ.getPanning(1), 30);
    // The queue is empty when head and tail are equal.
    EXPECT_EQ(state().head, state().tail);

    // VEQSTARTVOICE drops what is pending.
    EXPECT_EQ(WEZ_VEQ.stopNote(1), int32_t(MixerRig::time));
    VEQSTOPVOICE();
    VEQSTARTVOICE();
    poll();
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(1) & VEQ_VOICE_PLAYING, VEQ_VOICE_PLAYING);
}

TEST_F(MixerTest, AFullQueueLosesNoCommandAndKeepsEachInstrument) {
    init(4096, 22050, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(32), 0);
    // Each sample is a buffer of its own, so its address tells which instrument a voice ended up
    // with.
    std::vector<std::vector<uint8_t>> samples(40, std::vector<uint8_t>(64, 128));
    MixerRig::time = 10;
    // Voice 0 loops over its whole sample and is therefore still playing at the end. The loop
    // below leaves it out, as 1 + i % 31 runs from 1 to 31.
    WezInstrument first{samples[0].data(), 64, 0, 64, 0, 0};
    WEZ_VEQ.setInstrument(0, &first);
    WEZ_VEQ.playNote(0, 8000, 64);
    // More instrument changes than there are voices, each kept until the poll, and more commands than
    // the queue holds.
    for (int i = 1; i < 40; ++i) {
        // This instrument is gone at the end of each turn, before the poll runs, so the mixer has
        // to keep the values and not the pointer. Voice 8 is changed at i = 7 and again at i = 38,
        // and the later one must win.
        WezInstrument ins{samples[i].data(), 64, 0, 0, 0, 0};
        WEZ_VEQ.setInstrument(1 + i % 31, &ins);
    }
    // With the 40 instruments and the note this makes 741 commands, all with time stamp 10. Order
    // has to hold across a full queue for the last frequency, 700, to be the one that stays.
    for (uint32_t f = 1; f <= 700; ++f) WEZ_VEQ.setFrequency(2, f);
    poll();
    EXPECT_EQ(WEZ_VEQ.getInstrument(0), reinterpret_cast<intptr_t>(samples[0].data()));
    EXPECT_EQ(WEZ_VEQ.getChannelStatus(0) & VEQ_VOICE_PLAYING, VEQ_VOICE_PLAYING);
    EXPECT_EQ(WEZ_VEQ.getInstrument(31), reinterpret_cast<intptr_t>(samples[30].data()));
    EXPECT_EQ(WEZ_VEQ.getInstrument(1), reinterpret_cast<intptr_t>(samples[31].data()));
    EXPECT_EQ(WEZ_VEQ.getInstrument(8), reinterpret_cast<intptr_t>(samples[38].data()));
    EXPECT_EQ(WEZ_VEQ.getFrequency(2), 700);
    EXPECT_EQ(state().head, state().tail);
}

// ---- stretches and the hook ----

TEST_F(MixerTest, StretchByteArithmetic) {
    struct Row {
        const char* what;
        uint8_t bytesPerSample;
        bool stereo;
        uint32_t ringSize, start, time;
        std::vector<std::pair<ptrdiff_t, uint32_t>> blocks;  // (offset, frames)
        uint32_t end;
    };
    // At 10000 Hz a time unit is one frame. A count of n bytes becomes n - 1 rounded down to a
    // multiple of 16: 33 units of 16-bit mono are 66 bytes, and 65 gives 64, or 32 frames. A
    // stretch that ends exactly at the ring's end keeps its full length, as with the 512 bytes
    // from 512. Start, offset and end are bytes, while block lengths are frames.
    const Row rows[] = {
        {"20 bytes of 16-bit stereo: 5 frames, 4 after rounding: not mixed", 2, true, 4096, 0, 5, {}, 0},
        {"80 bytes: 79 rounded down to 64 = 16 frames", 2, true, 4096, 0, 20, {{0, 16}}, 64},
        {"under 16 bytes", 1, false, 1024, 0, 15, {}, 0},
        {"a whole ring reduces to nothing", 1, false, 1024, 0, 1024, {}, 0},
        {"ends exactly at the ring's end: one part, back to 0", 1, false, 1024, 512, 512, {{512, 512}}, 0},
        {"crosses with 5 frames after the end: first part only", 1, false, 1024, 501, 529, {{501, 523}}, 0},
        {"crosses with more after the end", 1, false, 1024, 1000, 100, {{1000, 24}, {0, 72}}, 72},
        {"16-bit mono", 2, false, 4096, 100, 33, {{100, 32}}, 164},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        init(r.ringSize, 10000, r.bytesPerSample, r.stereo);
        // VEQINIT removes the hook, so it has to be installed again after the init of each row.
        hook();
        g_hookCalls.clear();
        // Start positions are set directly, which lets each row begin anywhere in the ring without
        // mixing up to that point.
        state().mixPosition = r.start;
        selk::mixer::mixStretch(r.time);
        ASSERT_EQ(g_hookCalls.size(), r.blocks.size());
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            EXPECT_EQ(g_hookCalls[i].offset, r.blocks[i].first);
            EXPECT_EQ(g_hookCalls[i].frames, r.blocks[i].second);
            EXPECT_EQ(g_hookCalls[i].format, (r.bytesPerSample == 2 ? 1u : 0u) | (r.stereo ? 2u : 0u));
        }
        EXPECT_EQ(state().mixPosition, r.end);
    }
}

TEST_F(MixerTest, PollFillsTheFreeSpaceAndStaysBehindThePlayPosition) {
    init(4096, 8000, 1, false);
    hook();
    // 1024 bytes of 8-bit mono at 8000 Hz last 128 ms, hence 1280 units. The polls move the clock
    // by much less, so the amount mixed follows the free space and not the time passed.
    MixerRig::playPosition = 1024;  // 1024 bytes free = 1280 time units
    poll(100);                      // under 12 ms since the start: nothing
    EXPECT_TRUE(g_hookCalls.empty());
    poll(100);
    ASSERT_EQ(g_hookCalls.size(), 1u);
    // 1023 rounded down to a multiple of 16 is 1008, which leaves the mix position 16 bytes short
    // of the play position.
    EXPECT_EQ(g_hookCalls[0].frames, 1008u);
    EXPECT_EQ(state().mixPosition, 1008u);
    EXPECT_EQ(state().lastPollTime, 200u);
}

TEST_F(MixerTest, HookSeesEveryBlockInRingOrderEvenWithoutVoices) {
    // 1000 is no multiple of 16, so the blocks meet the ring's end at changing distances.
    init(1000, 10000, 1, false);  // one time unit is one byte
    hook();
    uint32_t expectedStart = 0;
    uint32_t total = 0;
    for (int i = 0; i < 40; ++i) {
        MixerRig::playPosition = (MixerRig::playPosition + 130) % 1000;
        // 130 units are 13 ms, just past the gate, so each turn mixes about as much as the play
        // position moved.
        poll(130);
    }
    ASSERT_FALSE(g_hookCalls.empty());
    for (const HookCall& c : g_hookCalls) {
        EXPECT_EQ(c.format, 0u);
        EXPECT_GE(c.frames, 1u);
        // Each block has to begin where the one before ended, with no gap or overlap, and none may
        // run across the end of the ring.
        EXPECT_EQ(uint32_t(c.offset), expectedStart);
        EXPECT_LE(c.offset + c.frames, 1000);
        expectedStart = (uint32_t(c.offset) + c.frames) % 1000;
        total += c.frames;
    }
    // The play position moved 40 * 130 = 5200 bytes in all. What was mixed may lag behind that by
    // less than one ring.
    EXPECT_GT(total, 40u * 130 - 1000);
    for (uint8_t b : rig.ring) ASSERT_EQ(b, 128);  // no voices: the ring keeps its silence
}

// ---- the poll's timing ----

// Buffered 16-bit mono at 10000 Hz: a time unit is one frame of two bytes; one voice at level 32 plays
// byte 255, which the table turns into 127 * 248 = 31496.
class MixerTimingTest : public MixerTest {
  protected:
    void SetUp() override {
        MixerTest::SetUp();
        init(4096, 10000, 2, false);
        ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
        MixerRig::play(0, loud, 10000, 32);
        MixerRig::playPosition = 400;            // 200 frames free
        // The fill comes after init, which sets up the ring. 0x5555 is none of the values these
        // tests expect from mixing, so untouched frames stand out.
        rig.ring.assign(rig.ring.size(), 0x55);  // marks what the mixer leaves alone
    }
    std::vector<int16_t> frames(size_t n) {
        std::vector<int16_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(rig.sample16(i));
        return out;
    }
    // A member, because the voice goes on reading these bytes during the test. At one sample per
    // frame 20000 bytes outlast the mixing done here, so silence comes from a command and not from
    // the end of the sample.
    std::vector<uint8_t> loud = std::vector<uint8_t>(20000, 255);
};

// Spells out expected output as (count, value) pairs in playing order.
std::vector<int16_t> runs(std::initializer_list<std::pair<size_t, int16_t>> parts) {
    std::vector<int16_t> out;
    for (auto [n, v] : parts) out.insert(out.end(), n, v);
    return out;
}

TEST_F(MixerTimingTest, CommandsLandAtTheirTimeStamps) {
    MixerRig::time = 50;
    WEZ_VEQ.setVolume(0, 0);
    MixerRig::time = 100;
    WEZ_VEQ.setVolume(0, 64);
    MixerRig::time = 200;
    WEZ_VEQ.poll();
    // 50 units = 100 bytes, 96 after rounding = 48 frames; again 48; the rest of the 400 bytes, 208,
    // gives 192 bytes = 96 frames.
    EXPECT_EQ(frames(192), runs({{48, 31496}, {48, 0}, {96, 31496}}));
    EXPECT_EQ(rig.sample16(192), 0x5555);  // beyond what was mixed: untouched
}

TEST_F(MixerTimingTest, CommandsWithOneStampActTogether) {
    MixerRig::time = 50;
    // Equal stamps leave no time between the two commands, so nothing is mixed at volume 0 and the
    // second setting covers the whole stretch.
    WEZ_VEQ.setVolume(0, 0);
    WEZ_VEQ.setVolume(0, 64);
    MixerRig::time = 200;
    WEZ_VEQ.poll();
    EXPECT_EQ(frames(192), runs({{192, 31496}}));
}

TEST_F(MixerTimingTest, CommandStampedAtTheLastPollActsAtOnce) {
    // With a stamp equal to the last poll there is no stretch to mix before the command, so it
    // applies from the first frame.
    WEZ_VEQ.setVolume(0, 0);  // time 0 = the last mixing poll
    MixerRig::time = 200;
    WEZ_VEQ.poll();
    EXPECT_EQ(frames(192), runs({{192, 0}}));
}

TEST_F(MixerTimingTest, CommandsBeyondTheBudgetActAtOnce) {
    // The stamps 150 and 160 both lie past the 100 units that fit into the ring, so mixing can't
    // reach them in this poll. Holding the commands back would delay them, so they are applied in
    // order before the space is filled.
    MixerRig::playPosition = 200;  // 100 units free
    MixerRig::time = 150;
    WEZ_VEQ.setVolume(0, 0);
    MixerRig::time = 160;
    WEZ_VEQ.setVolume(0, 32);
    MixerRig::time = 200;
    WEZ_VEQ.poll();
    // both applied at the start of the free space: level 16 = table 15, 127 * 256 * 16 / 32 = 16256
    EXPECT_EQ(frames(96), runs({{96, 16256}}));
}

TEST_F(MixerTimingTest, PollsWithinTwelveMillisecondsWait) {
    MixerRig::time = 50;
    WEZ_VEQ.setVolume(0, 0);
    MixerRig::time = 119;
    WEZ_VEQ.poll();
    // A poll that comes too early takes nothing from the queue and leaves lastPollTime alone, so
    // the next one measures from the same start. 119 units are 11.9 ms and wait, 120 units are 12
    // ms and mix.
    EXPECT_EQ(state().head, 0u);
    EXPECT_EQ(state().lastPollTime, 0u);
    EXPECT_EQ(rig.sample16(0), 0x5555);  // not mixed
    MixerRig::time = 120;
    WEZ_VEQ.poll();
    EXPECT_EQ(state().head, 1u);
    EXPECT_EQ(state().lastPollTime, 120u);
}

// ---- voices ----

TEST_F(MixerTimingTest, VoiceReadsBelowEndMinusOneThenStopsOrLoops) {
    std::vector<uint8_t> ramp(10);
    std::iota(ramp.begin(), ramp.end(), uint8_t(100));
    // Table 31 at 100 % turns a byte into (byte - 128) * 256 * 31 / 32, which is (byte - 128) *
    // 248.
    auto value = [](int u) { return int16_t((u - 128) * 248); };

    MixerRig::play(0, ramp, 10000, 32);  // one sample per frame, from position 2
    state().voices[0].position = 2;
    selk::mixer::mixBlock(16);
    std::vector<int16_t> expected;
    // Ten bytes are read only up to index 8, because a voice ends at its length minus one. From
    // position 2 that makes seven frames, the other nine are silent, and the voice rests at 9.
    for (int p = 2; p <= 8; ++p) expected.push_back(value(100 + p));
    expected.insert(expected.end(), 9, 0);
    EXPECT_EQ(frames(16), expected);
    EXPECT_EQ(state().voices[0].flags & VEQ_VOICE_PLAYING, 0);
    EXPECT_EQ(state().voices[0].position, 9u);

    MixerRig::play(0, ramp, 10000, 32, 4, 10);
    state().voices[0].position = 2;
    // mixBlock writes at mixPosition and doesn't advance it, so each call here overwrites the
    // start of the ring and frames() reads the newest result.
    selk::mixer::mixBlock(16);
    expected.clear();
    // The loop from 4 to 10 wraps at 9 and repeats the five bytes 4 to 8. The 16 frames are 7 + 5
    // + 4, which leaves position 8 as the next to be read.
    for (int p : {2, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 4, 5, 6, 7}) expected.push_back(value(100 + p));
    EXPECT_EQ(frames(16), expected);
    EXPECT_EQ(state().voices[0].flags, VEQ_VOICE_PLAYING | VEQ_VOICE_LOOPED | VEQ_VOICE_INSTRUMENT);
    EXPECT_EQ(state().voices[0].position, 8u);

    // Put past the end of a looping sample: it carries on at the loop start.
    MixerRig::play(0, ramp, 10000, 32, 4, 10);
    state().voices[0].position = 10;
    selk::mixer::mixBlock(4);
    EXPECT_EQ(frames(4), (std::vector<int16_t>{value(104), value(105), value(106), value(107)}));
}

TEST_F(MixerTimingTest, MutedAndSilentVoices) {
    MixerRig::play(0, loud, 15000, 32);  // 1.5 samples per frame
    ASSERT_EQ(WEZ_VEQ.mute(0), 0);
    selk::mixer::mixBlock(16);
    EXPECT_EQ(frames(16), runs({{16, 0}}));
    EXPECT_EQ(state().voices[0].position, 0u);  // muted: does not move
    ASSERT_EQ(WEZ_VEQ.unmute(0), 0);

    // Level 1 is still heard at full master volume, where its index is 1 * 64 / 64 - 1 = 0.
    // Halving the master volume is what pushes it below the first table.
    state().voices[0].level = 1;
    ASSERT_EQ(WEZ_VEQ.setMasterVolume(32), 32);  // level index floor(1 * 32 / 64) - 1 = -1: silent
    selk::mixer::mixBlock(16);
    EXPECT_EQ(frames(16), runs({{16, 0}}));
    // 16 frames at 1.5 samples are 24. Unlike a muted voice, a silent one keeps its place in time
    // and comes back further on; the next block takes it to 48.
    EXPECT_EQ(state().voices[0].position, 24u);  // but moves on as if heard

    ASSERT_EQ(WEZ_VEQ.setMasterVolume(0), 0);
    state().voices[0].level = 32;
    selk::mixer::mixBlock(16);
    EXPECT_EQ(frames(16), runs({{16, 0}}));
    EXPECT_EQ(state().voices[0].position, 48u);
}

TEST_F(MixerTest, PanningClassesInStereo) {
    init(4096, 10000, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    std::vector<uint8_t> loud(100, 255);
    struct Row {
        int8_t panning;
        int16_t left, right;
    };
    // Level 32: table 31 gives 31496; panning 40 puts the left side on table floor(23 * 31 / 64) = 11,
    // whose scale 12 gives 127 * 256 * 12 / 32 = 12192.
    const Row rows[] = {
        {0, 31496, 31496},
        {-2, 31496, 31496},
        {2, 31496, 31496},
        {100, 31496, -31496},
        {63, 0, 31496},
        {-63, 31496, 0},
        {40, 12192, 31496},
        {-40, 31496, 12192},
        // panning 3: table floor(60 * 31 / 64) = 29, scale 30: 127 * 256 * 30 / 32 = 30480;
        // panning 62: table floor(1 * 31 / 64) = 0, scale 1: 127 * 256 / 32 = 1016
        {3, 30480, 31496},
        {62, 1016, 31496},
    };
    for (const Row& r : rows) {
        // Starting the note again puts the voice back at position 0, so the 100-byte sample
        // doesn't run out over the rows.
        MixerRig::play(0, loud, 10000, 32, 0, 0, r.panning);
        selk::mixer::mixBlock(4);
        EXPECT_EQ(rig.sample16(0), r.left) << "panning " << int(r.panning);
        EXPECT_EQ(rig.sample16(1), r.right) << "panning " << int(r.panning);
        // Samples 6 and 7 are the fourth frame, which shows that the sides don't swap or drift
        // within a block.
        EXPECT_EQ(rig.sample16(6), r.left) << "panning " << int(r.panning);
        EXPECT_EQ(rig.sample16(7), r.right) << "panning " << int(r.panning);
    }
}

TEST_F(MixerTest, OutputValuesInEachMode) {
    std::vector<uint8_t> loud(100, 255), quiet(100, 0);
    // 8-bit: one voice at level 32, master 64, 100 %: sum 123 -> 128 + floor(123 * 127 / 170) = 219.
    init(4096, 10000, 1, false);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    MixerRig::play(0, loud, 10000, 32);
    selk::mixer::mixBlock(8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.ring[i], 219);
    // The ninth byte still holds the 128 of 8-bit silence, so the block ended after eight frames.
    EXPECT_EQ(rig.ring[8], 128);

    // Buffered 16-bit at 500 %: 157480 is clamped; direct 16-bit wraps to 26408.
    init(4096, 10000, 2, false, true, 0x30);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    MixerRig::play(0, loud, 10000, 32);
    selk::mixer::mixBlock(4);
    EXPECT_EQ(rig.sample16(0), 32767);
    // Bytes of 0 give -158720 at 500 %, which tests the lower limit as 157480 tests the upper one.
    MixerRig::play(0, quiet, 10000, 32);
    selk::mixer::mixBlock(4);
    EXPECT_EQ(rig.sample16(0), -32768);
    init(4096, 10000, 2, false, false, 0x30);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    MixerRig::play(0, loud, 10000, 32);
    selk::mixer::mixBlock(4);
    EXPECT_EQ(rig.sample16(0), 26408);
    EXPECT_EQ(rig.sample16(3), 26408);

    // Direct 16-bit with no voices set up writes silence over the stretch.
    init(4096, 10000, 2, false, false);
    // The fill makes written silence visible. Without setupChannels there are no voices, yet the
    // four frames must become 0 and the fifth must stay as it was.
    rig.ring.assign(rig.ring.size(), 0x55);
    selk::mixer::mixBlock(4);
    EXPECT_EQ(rig.sample16(0), 0);
    EXPECT_EQ(rig.sample16(3), 0);
    EXPECT_EQ(rig.sample16(4), 0x5555);
}

TEST_F(MixerTest, BufferedBlocksLongerThanTheMixBuffer) {
    // 2500 stereo frames: passes of 1000, 1000 and 500 frames, each at its own place in the ring.
    init(20000, 10000, 2, true);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    std::vector<uint8_t> ramp(3000);
    // The values repeat every 7 frames and 1000 is no multiple of 7, so a pass that restarts the
    // sample or lands in the wrong place gives other values at the frames checked below.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i % 7 + 125);
    MixerRig::play(0, ramp, 10000, 32);
    state().mixPosition = 0;
    selk::mixer::mixBlock(2500);
    // The first and last frame of each pass. One sample per frame means that frame f comes from
    // byte f, and the centre panning puts the same value on both sides.
    for (size_t f : {0u, 999u, 1000u, 1999u, 2000u, 2499u}) {
        int16_t v = int16_t((int(f % 7) + 125 - 128) * 248);
        EXPECT_EQ(rig.sample16(2 * f), v) << f;
        EXPECT_EQ(rig.sample16(2 * f + 1), v) << f;
    }
    EXPECT_EQ(state().mixPosition, 0u);
    EXPECT_EQ(state().voices[0].position, 2500u);
}

// ---- hostile voices ----

TEST_F(MixerTest, ShortAndBrokenLoopsStopInsteadOfHanging) {
    init(4096, 10000, 2, false);
    ASSERT_EQ(WEZ_VEQ.setupChannels(1), 0);
    struct Row {
        const char* what;
        uint32_t frequency, loopStart, loopEnd;
        uint32_t framesBeforeStop;
    };
    // A voice turns back at loop end minus one, and the loop must be longer than nothing and than
    // one step. Loop 4 to 5 ends at position 4, so frames 0 to 3 sound and no length is left to
    // repeat. At 30000 Hz the step is 3: positions 0 and 3 sound, and position 6 meets a loop of
    // only two bytes.
    const Row rows[] = {
        {"loop of one byte", 10000, 4, 5, 4},
        {"loop end before loop start", 10000, 8, 6, 5},
        {"loop end equal to loop start", 10000, 6, 6, 5},
        {"loop shorter than one frame's step", 30000, 4, 7, 2},
    };
    std::vector<uint8_t> data(10, 255);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        MixerRig::play(0, data, r.frequency, 32, r.loopStart, r.loopEnd);
        selk::mixer::mixBlock(64);
        EXPECT_EQ(state().voices[0].flags & VEQ_VOICE_PLAYING, 0);
        // The frames before the stop keep their value and the rest of the block is silence, so
        // stopping early doesn't leave old ring contents behind.
        for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(rig.sample16(i), i < r.framesBeforeStop ? 31496 : 0) << i;
    }
}

TEST_F(MixerTest, HostileSamplesStayInsideTheirMemory) {
    // Run under AddressSanitizer: samples are exact-size heap blocks, so any read past them is caught.
    for (uint32_t rate : {8000u, 11025u, 44100u}) {
        init(8192, rate, 1, true);
        ASSERT_EQ(WEZ_VEQ.setupChannels(4), 0);
        // The buffers live until the end of each turn, since the voices read them during the polls
        // below.
        std::vector<uint8_t> tiny(3, 200), small(50, 60), onebyte(1, 255);
        MixerRig::time = 0;
        WezInstrument a{small.data(), 50, 10, 5000, 1, 0};  // loop end far beyond the sample
        WezInstrument b{tiny.data(), 3, 0, 3, 1, 0};
        WezInstrument c{onebyte.data(), 1, 0, 0, 1, 0};
        WezInstrument d{small.data(), 50, 0, 50, 1, 0};
        WEZ_VEQ.setInstrument(0, &a);
        WEZ_VEQ.setInstrument(1, &b);
        WEZ_VEQ.setInstrument(2, &c);
        WEZ_VEQ.setInstrument(3, &d);
        WEZ_VEQ.playNote(0, 0xFFFFFFFFu, 64);  // far beyond 512 times the rate
        WEZ_VEQ.playNote(1, 3000000, 64);
        WEZ_VEQ.playNote(2, 100, 64);
        // At 8000 Hz this is 500 samples per frame, just under the limit of 512, so one step
        // crosses the 50-byte loop many times over.
        WEZ_VEQ.playNote(3, 4000000, 64);
        WEZ_VEQ.setPanning(1, 100);
        WEZ_VEQ.setPanning(3, 20);
        for (int i = 0; i < 30; ++i) {
            // The play position moves 1000 bytes per turn to free space, and 150 units are 15 ms,
            // so each poll gets past the gate and mixes.
            MixerRig::playPosition = (MixerRig::playPosition + 1000) % 8192;
            poll(150);
            // Values up to 203 reach far beyond the 50 bytes. Each is queued here and applied by
            // the poll of the next turn.
            WEZ_VEQ.setPosition(3, uint32_t(i * 7));
        }
    }
}

TEST_F(MixerTest, ThirtyTwoLoudVoicesAtFiveHundredPercentStayInTheClipTable) {
    init(4096, 10000, 1, true, true, 0x30);
    ASSERT_EQ(WEZ_VEQ.setupChannels(32), 0);
    std::vector<uint8_t> loud(5000, 255), low(5000, 0);
    for (uint32_t ch = 0; ch < 32; ++ch) MixerRig::play(ch, loud, 10000, 32, 0, 0, 0);
    // The clip table covers sums from -4095 to 4095 only, so larger ones have to be limited before
    // they are used as an index. 100 stereo frames fill the 200 bytes checked.
    selk::mixer::mixBlock(100);  // 32 * floor(127 * 155 / 32) = 19680, far beyond 4095
    for (int i = 0; i < 200; ++i) ASSERT_EQ(rig.ring[i], 255) << i;
    // All voices start again on the low sample. Odd ones are set to 100, which negates their right
    // side, and even ones to -30, so the left side sums to a large negative value and the right
    // side to a positive one.
    for (uint32_t ch = 0; ch < 32; ++ch) MixerRig::play(ch, low, 10000, 32, 0, 0, int8_t(ch % 2 ? 100 : -30));
    selk::mixer::mixBlock(100);
    // left: 32 * floor(-128 * 155 / 32) = -19840 -> 1; right: 16 surround voices give +9920 and 16
    // voices panned -30 (table floor(33 * 31 / 64) = 15, scale 80: -320 each) give -5120: 4800 -> 255
    EXPECT_EQ(rig.ring[0], 1);
    EXPECT_EQ(rig.ring[1], 255);
}

// ---- the inner loops against a plain reading of the mixing rule ----

// One voice added frame by frame as the rule says: the byte at the integer position through the level's
// table, into the frame as its panning class says, then the 16.16 step with carry.
template <typename T>
void referenceMix(std::vector<int64_t>& out, const selk::mixer::VeqVoice& v, const T* tables, bool stereo,
                  uint8_t master, uint32_t frames) {
    // Level 32 at master 64 gives index 31. Anything below zero is silence and has no table, so
    // nothing is added.
    int idx = v.level * master / 64 - 1;
    if (idx < 0) return;
    int left = idx, right = idx, sign = 1;
    bool onlyLeft = false, onlyRight = false;
    int p = v.panning;
    // 100 is tested first because it would also pass the test for 63 and above, and would then be
    // played on the right side only.
    if (stereo && p == 100) {
        sign = -1;
    } else if (stereo && p >= 63) {
        onlyRight = true;
    } else if (stereo && p <= -63) {
        onlyLeft = true;
    } else if (stereo && (p <= -3 || p >= 3)) {
        // The far side's index shrinks with the distance from the centre. For panning 40 and index
        // 31 the left index is (63 - 40) * 31 / 64, cut to 11.
        if (p < 0)
            right = (p + 63) * idx / 64;
        else
            left = (63 - p) * idx / 64;
    }
    uint32_t pos = v.position, frac = v.positionFrac;
    for (uint32_t i = 0; i < frames; ++i) {
        // There is no test for the end of the sample or a loop, so the caller has to supply enough
        // bytes for the whole run.
        uint8_t u = v.sample[pos];
        if (!stereo) {
            out[i] += tables[left * 256 + u];
        } else {
            if (!onlyRight) out[2 * i] += tables[left * 256 + u];
            if (!onlyLeft) out[2 * i + 1] += sign * tables[right * 256 + u];
        }
        // Two 16-bit values are added in 32 bits, so the carry lands in bit 16. It has to be moved
        // into the position before the mask clears it.
        frac += v.stepFrac;
        pos += v.stepInt + (frac >> 16);
        frac &= 0xFFFF;
    }
}

// Every output mode and panning class, steps below and above one sample per frame, a run length that
// is no multiple of the loops' unrolling: the mixed sums and where each voice ends up equal the rule's.
TEST_F(MixerTest, InnerLoopsAddWhatTheRuleSays) {
    struct Mode {
        uint8_t bytes;
        bool stereo, buffered;
    } modes[] = {{1, false, true}, {1, true, true},  {2, false, false},
                 {2, true, false}, {2, false, true}, {2, true, true}};
    const int8_t pannings[] = {0, -63, 63, 100, 40, -40, 2, -2, 62, -62, 3, -30, 90, -90};
    // The entries are one byte each, so the size of the array is also the number of voices, one
    // per panning.
    const uint32_t voices = sizeof pannings;
    std::vector<uint8_t> sample(40000);
    // A fixed seed makes the same pseudo-random bytes on each run, so a mismatch can be repeated.
    // The multiplication wraps at 32 bits as unsigned arithmetic does.
    uint32_t seed = 12345;
    for (uint8_t& b : sample) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    // 997 leaves a remainder after groups of 2, 4, 8 or 16 frames, so the tail of the loops is
    // tested too.
    constexpr uint32_t kFrames = 997;
    for (const Mode& m : modes) {
        SCOPED_TRACE(testing::Message()
                     << "bytes " << int(m.bytes) << " stereo " << m.stereo << " buffered " << m.buffered);
        init(8192, 22050, m.bytes, m.stereo, m.buffered);
        ASSERT_EQ(WEZ_VEQ.setupChannels(voices), 0);
        // With a master volume below 64 the level has to be scaled. Level 32 would give index 32 *
        // 50 / 64 - 1 = 24.
        ASSERT_EQ(WEZ_VEQ.setMasterVolume(50), 50);
        // Buffered 16-bit is the one mode that sums in 32 bits. The mode picks the table and the
        // receiving buffer together, since mixVoices takes a pointer of either width.
        const bool wide = state().mode == selk::mixer::OutputMode::Buffered16;
        std::vector<int64_t> expected(kFrames * (m.stereo ? 2 : 1), 0);
        std::vector<selk::mixer::VeqVoice> before(voices);
        for (uint32_t ch = 0; ch < voices; ++ch) {
            // Frequencies from 2000 to 55443 Hz are about 0.09 to 2.5 samples per frame. Voice 0
            // has level 1, which at master 50 gives index -1: it adds nothing but still has to
            // move. No voice gets beyond byte 4000 of the 40000.
            MixerRig::play(ch, sample, 2000 + ch * 4111, uint8_t(1 + ch * 31 / voices), 0, 0, pannings[ch]);
            state().voices[ch].position = ch * 97;
            state().voices[ch].positionFrac = uint16_t(ch * 4099);
            // The copy is taken after the position and fraction are set and before mixVoices moves
            // them, because the rule has to start from the same point.
            before[ch] = state().voices[ch];
            if (wide)
                referenceMix(expected, before[ch], selk::mixer::tables32(), m.stereo, 50, kFrames);
            else
                referenceMix(expected, before[ch], selk::mixer::tables16(), m.stereo, 50, kFrames);
        }
        std::vector<int32_t> got32(expected.size());
        std::vector<int16_t> got16(expected.size());
        if (wide)
            selk::mixer::mixVoices(kFrames, got32.data());
        else
            selk::mixer::mixVoices(kFrames, got16.data());
        for (size_t i = 0; i < expected.size(); ++i) {
            // 16-bit sums wrap, 32-bit ones never come near it here.
            int64_t want = wide ? expected[i] : int16_t(uint16_t(expected[i]));
            ASSERT_EQ(wide ? int64_t(got32[i]) : int64_t(got16[i]), want) << "sample " << i;
        }
        for (uint32_t ch = 0; ch < voices; ++ch) {
            const auto& v = state().voices[ch];
            // Position and fraction form one number with 16 fractional bits, so all 997 steps
            // become a single multiplication. Voice 1 starts at 97 with fraction 4099 and has a
            // step fraction of 18162: 997 * 18162 + 4099 = 18111613, which is 276 whole samples
            // and a rest of 23677, so it ends at position 373.
            uint64_t at = (uint64_t(before[ch].position) << 16 | before[ch].positionFrac) +
                          uint64_t(kFrames) * (uint64_t(v.stepInt) << 16 | v.stepFrac);
            EXPECT_EQ(v.position, uint32_t(at >> 16)) << "voice " << ch;
            EXPECT_EQ(v.positionFrac, uint16_t(at & 0xFFFF)) << "voice " << ch;
        }
    }
}

}  // namespace
