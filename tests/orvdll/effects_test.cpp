#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "effect.h"
#include "effect_state.h"
#include "selk.h"

namespace {

using namespace orv::effects;

// Runs a processor over samples in the block's own width (16-bit when the format's bit 0 is set,
// else 8-bit unsigned) and returns what it wrote.
template <class Proc>
std::vector<int32_t> processBlock(Proc proc, uint32_t format, uint32_t frames,
                                  const std::vector<int32_t>& in) {
    if (format & 1) {
        std::vector<int16_t> block(in.begin(), in.end());
        proc(format, frames, block.data());
        return {block.begin(), block.end()};
    }
    std::vector<uint8_t> block(in.begin(), in.end());
    proc(format, frames, block.data());
    return {block.begin(), block.end()};
}

// ---- preset texts ----

struct ParseCase {
    const char* text;
    int32_t type;
    const char* name;
    int32_t count;                // checked for types 1 and 3 only
    std::vector<int32_t> params;  // params[0 .. count]
};

TEST(EffectPreset, TextsParseToTypeNameAndScaledValues) {
    const ParseCase cases[] = {
        // The built-in presets.
        {"No_effect", 0, "No_effect", 0, {}},
        {"Lowpass_filter~F~1", 3, "Lowpass filter", 1, {1}},
        {"Soft_lowpass_filter~F~2", 3, "Soft lowpass filter", 1, {2}},
        {"Hall_reverb~R~30~100~-15~120~30~140~-35~175~30~200~20",
         1,
         "Hall reverb",
         10,
         {76, 100, -38, 120, 76, 140, -89, 175, 76, 200, 51}},
        {"Room_reverb~R~35~5~20~20~-30~30~-20~40~40",
         1,
         "Room reverb",
         8,
         {89, 5, 51, 20, -76, 30, -51, 40, 102}},
        {"Hall_reverb_big~R~86~42~16~79~-19~107~24~157~-27~163~28",
         1,
         "Hall reverb big",
         10,
         {220, 42, 40, 79, -48, 107, 61, 157, -69, 163, 71}},
        {"Metallic_reverb~R~60~30~30~40~-25~50~25~80~25",
         1,
         "Metallic reverb",
         8,
         {153, 30, 76, 40, -64, 50, 64, 80, 64}},
        {"Air_Duct_Reverb~R~60~20~18~40~-48~50~-58~90~13",
         1,
         "Air Duct Reverb",
         8,
         {153, 20, 46, 40, -122, 50, -148, 90, 33}},
        {"Distant_echo~R~75~160~30~300~50", 1, "Distant echo", 4, {192, 160, 76, 300, 128}},
        {"Bass_boost~R~0~0~60", 1, "Bass boost", 2, {0, 0, 153}},
        {"Heavy_bass_boost~R~-10~0~150", 1, "Heavy bass boost", 2, {-25, 0, 384}},
        // Letters in either case; anything else is no effect.
        {"Small~r~50~10~50", 1, "Small", 2, {128, 10, 128}},
        {"Soft~f~2", 3, "Soft", 1, {2}},
        {"Odd~X~1~2~3", 0, "Odd", 0, {}},
        {"Kind_three~F~3", 0, "Kind three", 0, {}},
        {"Kind_minus~F~-1", 0, "Kind minus", 0, {}},
        {"Flat~F~0", 3, "Flat", 1, {0}},
        {"Filter_without_kind~F", 0, "Filter without kind", 0, {}},
        {"Too_short~R~30~100", 0, "Too short", 0, {}},
        // An odd count: the last delay has no gain and is not scaled.
        {"Odd_count~R~100~10~100~20", 1, "Odd count", 3, {256, 10, 256, 20}},
        // Reading stops at the first field that is not a number.
        {"Stops~R~10~20~30~x~40", 1, "Stops", 2, {25, 20, 76}},
        // Decimal only: a leading 0 is not octal and "0x" stops after the 0.
        {"Leading_zero~R~010~08~100", 1, "Leading zero", 2, {25, 8, 256}},
        {"Hex~F~0x2", 3, "Hex", 1, {0}},
        // A bare name keeps its underscores; nothing at all is an empty name.
        {"Just_a_name", 0, "Just_a_name", 0, {}},
        {"", 0, "", 0, {}},
        {"~~~", 0, "", 0, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        Effect e(c.text);
        EXPECT_EQ(e.type, c.type);
        EXPECT_STREQ(e.name, c.name);
        if (c.type == 0) continue;
        EXPECT_EQ(e.count, c.count);
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(e.params[i], c.params[i]) << "params[" << i << "]";
    }
}

TEST(EffectPreset, NothingIsWrittenPastAField) {
    // A name longer than the field is cut to 31 characters; the rest of the word is not the letter.
    std::string longName(45, 'A');
    Effect cut((longName + "~F~1").c_str());
    EXPECT_EQ(std::string(cut.name), std::string(31, 'A'));
    EXPECT_EQ(cut.type, 3);
    EXPECT_EQ(cut.params[0], 1);

    // 21 numbers: the 21st is not read, and the field after params is intact.
    std::string many = "Many~R";
    for (int i = 1; i <= 21; ++i) many += "~" + std::to_string(i);
    struct Guarded {
        Effect e{""};
        int32_t after = 0x5A5A5A5A;
    } g;
    new (&g.e) Effect(many.c_str());
    EXPECT_EQ(g.after, 0x5A5A5A5A);
    EXPECT_EQ(g.e.type, 1);
    EXPECT_EQ(g.e.count, 19);
    EXPECT_EQ(g.e.params[19], 20);  // the last delay, no gain after it: unscaled
    EXPECT_EQ(g.e.params[18], 19 * 256 / 100);

    // Numbers beyond 32 bits stand for the nearest that fits; percentages whose units overflow 32 bits
    // wrap modulo 2^32 (no undefined behaviour under the sanitizers).
    Effect big("Big~F~99999999999999999999");
    EXPECT_EQ(big.type, 0);
    EXPECT_EQ(big.params[0], INT32_MAX);
    Effect small("Small~F~-99999999999");
    EXPECT_EQ(small.params[0], INT32_MIN);
    Effect loud("Loud~R~2147483647~10~-2147483648");
    EXPECT_EQ(loud.type, 1);
    EXPECT_EQ(loud.params[0], -2);  // 0x7FFFFFFF * 256 is 0xFFFFFF00 on 32 bits
    EXPECT_EQ(loud.params[2], 0);   // 0x80000000 * 256 is 0
}

TEST(EffectPreset, InitEffectsAppendsTheElevenPresetsEachCall) {
    EXPECT_EQ(numbereffects(), 11);
    const int32_t before = effs.numberOfElements();
    initeffects();
    ASSERT_EQ(effs.numberOfElements(), before + 11);
    EXPECT_STREQ(effs.elementAtPosition(before + 1).name, "No_effect");
    EXPECT_STREQ(effs.elementAtPosition(before + 4).name, "Hall reverb");
    EXPECT_STREQ(effs.elementAtPosition(before + 11).name, "Heavy bass boost");
    initeffects();
    ASSERT_EQ(effs.numberOfElements(), before + 22);
    EXPECT_STREQ(effs.elementAtPosition(before + 15).name, "Hall reverb");
    EXPECT_NE(&effs.elementAtPosition(before + 4), &effs.elementAtPosition(before + 15));
    EXPECT_EQ(numbereffects(), 11);

    // The presets are the caller's to free; the test gives back what it added.
    while (effs.numberOfElements() > before) {
        delete &effs.elementAtPosition(before + 1);
        effs.deleteElement(before + 1);
    }
}

// ---- processors, driven directly ----

class ProcessorTest : public ::testing::Test {
  protected:
    void SetUp() override { resetState(); }
    void TearDown() override { resetState(); }
    // A reverb state without the mixer: lines of `size`, one tap.
    static void reverb(int16_t size, int32_t feedback, int32_t position, int32_t gain) {
        ReverbState& s = reverbState();
        s.leftLine.reset(new int16_t[size_t(size)]());
        s.rightLine.reset(new int16_t[size_t(size)]());
        s.lineSize = s.rightSize = size;
        s.tapCount = 1;
        s.feedback = feedback;
        s.taps[0] = {position, gain};
    }
};

TEST_F(ProcessorTest, LowpassVectors) {
    struct Case {
        const char* what;
        int16_t kind;
        uint32_t format;
        int16_t history[2];
        std::vector<int32_t> in, out;
        int16_t after[2];
    };
    const Case cases[] = {
        {"kind 1, 16-bit mono", 1, 1, {0, 0}, {100, 200}, {50, 150}, {200, 0}},
        {"kind 1, negative", 1, 1, {0, 0}, {-101}, {-51}, {-101, 0}},
        {"kind 2, 8-bit mono", 2, 0, {0, 0}, {128, 128}, {96, 128}, {128, 0}},
        {"kind 2, 16-bit", 2, 1, {100, 0}, {200}, {175}, {200, 0}},
        {"kind 0 leaves block and history", 0, 1, {7, 9}, {100, 200}, {100, 200}, {7, 9}},
        {"only the low 8 bits of the kind count", 0x101, 1, {0, 0}, {100}, {50}, {100, 0}},
        {"kind 3 is no filter", 3, 0, {0, 0}, {40}, {40}, {0, 0}},
        {"stereo 16-bit keeps two histories",
         1,
         3,
         {0, 0},
         {100, -100, 300, -300},
         {50, -50, 200, -200},
         {300, -300}},
        {"stereo 8-bit", 1, 2, {0, 255}, {100, 255, 200, 1}, {50, 255, 150, 128}, {200, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LowpassState& s = lowpassState();
        s.filterKind = c.kind;
        s.filterHistory[0] = c.history[0];
        s.filterHistory[1] = c.history[1];
        const uint32_t frames = uint32_t(c.in.size()) / ((c.format & 2) ? 2 : 1);
        const std::vector<int32_t> got = processBlock(lowpassEffectProc, c.format, frames, c.in);
        EXPECT_EQ(got, c.out);
        EXPECT_EQ(s.filterHistory[0], c.after[0]);
        EXPECT_EQ(s.filterHistory[1], c.after[1]);
    }
}

TEST_F(ProcessorTest, ZeroFramesChangeNothing) {
    reverb(2048, 256, 5, 256);
    reverbState().reverbHistory[0] = 3;
    lowpassState().filterKind = 1;
    lowpassState().filterHistory[0] = 11;
    int16_t block[2] = {1000, -1000};
    reverbEffectProc(3, 0, block);
    lowpassEffectProc(3, 0, block);
    EXPECT_EQ(block[0], 1000);
    EXPECT_EQ(block[1], -1000);
    EXPECT_EQ(reverbState().taps[0].position, 5);
    EXPECT_EQ(reverbState().writeIndex, 0);
    EXPECT_EQ(reverbState().reverbHistory[0], 3);
    EXPECT_EQ(lowpassState().filterHistory[0], 11);
}

TEST_F(ProcessorTest, ReverbWithoutTapsSmoothsOnceAndFillsTheLine) {
    for (int16_t x : {int16_t(1001), int16_t(-1001)}) {
        SCOPED_TRACE(x);
        resetState();
        reverb(2048, 0, 0, 0);
        std::vector<int16_t> block(6, x);
        reverbEffectProc(1, 6, block.data());
        // The first frame meets an output history of 0: x / 2 rounded down; then x.
        EXPECT_EQ(block[0], x >> 1);
        for (size_t i = 1; i < block.size(); ++i) EXPECT_EQ(block[i], x) << i;
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(reverbState().leftLine[i], x) << i;
        EXPECT_EQ(reverbState().writeIndex, 6);
        EXPECT_EQ(reverbState().taps[0].position, 6);
    }
}

TEST_F(ProcessorTest, ReverbEightBitPathAndLimits) {
    struct Case {
        const char* what;
        uint32_t format;
        int32_t lineValue, reverbHistory, feedback, outputHistory;
        int32_t x;           // block sample as stored (8-bit value or 16-bit sample)
        int32_t out;         // block sample afterwards
        int16_t lineStored;  // the fed-back value written to the line
    };
    const Case cases[] = {
        {"8-bit silence enters as 0", 0, 0, 0, 0, 0, 128, 128, 0},
        {"16-bit 32767 leaves the 8-bit path as 255", 0, 0, 0, 0, 33022, 255, 255, 32512},
        {"-32768 leaves it as 0", 0, 0, 0, 0, -32768, 0, 0, -32768},
        // r = 32767 from the tap; w = 32767 + 32767, out far above: both limited to 32767.
        {"out and w limited above together", 1, 32767, 32767, 256, 65534, 32767, 32767, 32767},
        {"and below", 1, -32768, -32768, 256, -65536, -32768, -32768, -32768},
        // r = 32767, w = 2 * 32767 + 0 while out = (32767 - 32767) / 2 = 0: w keeps its low 16 bits.
        {"w outside 16 bits stored as its low bits", 1, 32767, 32767, 512, -32767, 0, 0, int16_t(65534)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetState();
        reverb(2048, c.feedback, 0, 256);
        ReverbState& s = reverbState();
        s.leftLine[1] = int16_t(c.lineValue);  // where the tap reads after its advance
        s.reverbHistory[0] = c.reverbHistory;
        s.outputHistory[0] = c.outputHistory;
        EXPECT_EQ(processBlock(reverbEffectProc, c.format, 1, {c.x}), std::vector<int32_t>{c.out});
        EXPECT_EQ(s.leftLine[1], c.lineStored);
    }
}

TEST_F(ProcessorTest, StereoReverbKeepsALineAndAHistoryPerChannel) {
    // One tap of gain 1 reading where the line is written, feedback 1/2. The two channels start from
    // different line values and get different samples, so a channel that read or wrote the other's
    // line or history shows in every value.
    struct Case {
        const char* what;
        uint32_t format;
        std::vector<int32_t> in, out;      // left, right, left, right ... as stored
        std::vector<int16_t> left, right;  // the lines from index 1 afterwards
        int32_t reverbHistory[2], outputHistory[2];
    };
    const Case cases[] = {
        // Left: r = 1000 / 2 = 500, w = 500 / 2 + 100, y = 600, out = 300; then r = 250, w = 325, y =
        // 450, out = (450 + 600) / 2. Right the same from -2000 and -300, -400.
        {"16-bit",
         3,
         {100, -300, 200, -400},
         {300, -650, 525, -1100},
         {350, 325},
         {-800, -650},
         {250, -500},
         {450, -900}},
        // 129 and 127 enter as 256 and -256; out 378 and -628 leave as 129 and 125.
        {"8-bit", 2, {129, 127}, {129, 125}, {506}, {-756}, {500, -1000}, {756, -1256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetState();
        reverb(2048, 128, 0, 256);
        ReverbState& s = reverbState();
        s.leftLine[1] = 1000;  // where the tap reads after its first advance
        s.rightLine[1] = -2000;
        const uint32_t frames = uint32_t(c.in.size() / 2);
        const std::vector<int32_t> got = processBlock(reverbEffectProc, c.format, frames, c.in);
        EXPECT_EQ(got, c.out);
        EXPECT_EQ(std::vector<int16_t>(&s.leftLine[1], &s.leftLine[1] + frames), c.left);
        EXPECT_EQ(std::vector<int16_t>(&s.rightLine[1], &s.rightLine[1] + frames), c.right);
        EXPECT_EQ(s.leftLine[frames + 1], 0);
        EXPECT_EQ(s.rightLine[frames + 1], 0);
        EXPECT_EQ(s.reverbHistory[0], c.reverbHistory[0]);
        EXPECT_EQ(s.reverbHistory[1], c.reverbHistory[1]);
        EXPECT_EQ(s.outputHistory[0], c.outputHistory[0]);
        EXPECT_EQ(s.outputHistory[1], c.outputHistory[1]);
        EXPECT_EQ(s.writeIndex, int16_t(frames));
        EXPECT_EQ(s.taps[0].position, int32_t(frames));
    }
}

TEST_F(ProcessorTest, ReverbSumsWrapOn32BitsWithoutUndefinedBehaviour) {
    // A user preset's gain of millions of percent: 32767 * 0x7FFFFFFF wraps to 0x7FFF8001 on 32 bits.
    reverb(2048, INT32_MAX, 0, INT32_MAX);
    reverbState().leftLine[1] = 32767;
    int16_t block[2] = {32767, 32767};
    reverbEffectProc(1, 1, block);
    EXPECT_EQ(reverbState().reverbHistory[0], (0x7FFF8001 >> 8) >> 1);
    EXPECT_EQ(block[0], 32767);
    EXPECT_EQ(block[1], 32767);  // past the frame count: untouched
}

// ---- presets on the library's real mixer ----

// The mixer on an in-memory ring, set up through the library's exports as the sound-driver module
// does, with a clock and a play position the test moves.
class MixerOutput : public ::testing::Test {
  protected:
    static inline uint32_t time = 0;
    static uint32_t getTime() { return time; }
    // The device has played most of the ring: the mixer fills it from the start up to there.
    static uint32_t getPosition() { return 4000; }

    void SetUp() override { resetState(); }
    void TearDown() override {
        if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
        resetState();
    }

    void init(uint32_t rate, bool stereo, uint8_t bytesPerSample = 2) {
        if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
        bytes = bytesPerSample;
        channels = stereo ? 2 : 1;
        ring.assign(4096, bytesPerSample == 2 ? 0 : 128);
        __VEQOUTPUTBUFFER = {};
        __VEQOUTPUTBUFFER.address = ring.data();
        __VEQOUTPUTBUFFER.size = uint16_t(ring.size());
        __VEQOUTPUTBUFFER.rate = rate;
        __GETSELKTIME = getTime;
        __LUFGETBUFFERPOSITION = getPosition;
        time = 0;
        VeqConfig c{};
        c.options = VEQ_OPT_BUFFERED;
        c.workArea = work.data();
        c.stereo = stereo ? 1 : 0;
        c.bytesPerSample = bytesPerSample;
        ASSERT_EQ(VEQINIT(&c), 0);
        WEZINIT();
        ASSERT_EQ(WEZREGISTER(&WEZ_VEQ), 0);
        ASSERT_EQ(VEQSTARTVOICE(), 0);
    }

    // Plays a two-byte sample at the output rate (the last byte is only interpolated towards, so one
    // loud frame, then silence) and mixes the ring.
    std::vector<int32_t> renderImpulse(uint32_t rate) {
        EXPECT_EQ(WEZSETUPCHANNELS(0, 1), 0);
        WezInstrument ins{};
        ins.sample = impulse;
        ins.length = 2;
        EXPECT_EQ(WEZSETINSTRUMENT(0, &ins), 0);
        EXPECT_EQ(WEZPLAYNOTE(0, rate, 64), 0);
        time += 200;
        WEZPOLL(0);
        std::vector<int32_t> out;
        for (size_t i = 0; i + bytes <= ring.size(); i += bytes)
            out.push_back(bytes == 2 ? int16_t(ring[i] | ring[i + 1] << 8) : ring[i]);
        return out;
    }

    static inline const uint8_t impulse[2] = {255, 128};
    std::vector<uint8_t> ring;
    std::vector<uint32_t> work = std::vector<uint32_t>(VEQ_WORK_16BIT_BUFFERED / 4 + 16);
    uint8_t bytes = 2;
    int channels = 1;
};

TEST_F(MixerOutput, ReverbLinesFollowTheRateAndGrowOnly) {
    Effect hall("Hall_reverb~R~30~100~-15~120~30~140~-35~175~30~200~20");
    init(22050, false);
    EXPECT_EQ(hall.Activate(), 2);  // the mixer's own answer to WEZSETEFFECT
    EXPECT_EQ(reverbState().lineSize, 8192);
    EXPECT_EQ(reverbState().tapCount, 5);
    EXPECT_EQ(reverbState().feedback, 76);
    EXPECT_EQ(reverbState().taps[4].position, 8192 - 4410 - 1);
    EXPECT_EQ(reverbState().taps[0].gain, -38);
    EXPECT_EQ(reverbState().rightSize, 0);  // mono output: no right line

    init(44100, false);
    EXPECT_EQ(hall.Activate(), 2);
    EXPECT_EQ(reverbState().lineSize, 16384);
    EXPECT_EQ(reverbState().taps[4].position, 16384 - 8820 - 1);

    // A stereo set-up after the mono one brings the right line to the same size.
    init(22050, true);
    EXPECT_EQ(hall.Activate(), 2);
    EXPECT_EQ(reverbState().lineSize, 16384);  // never shrinks
    EXPECT_EQ(reverbState().rightSize, 16384);
    EXPECT_EQ(reverbState().taps[4].position, 16384 - 4410 - 1);
    std::vector<int32_t> out = renderImpulse(22050);  // runs both lines under the sanitizers
    EXPECT_FALSE(out.empty());
}

TEST_F(MixerOutput, RefusedSetUpsKeepTheInstalledProcedure) {
    init(44100, false);
    EXPECT_EQ(Effect("Fits~R~0~371~100").Activate(), 2);  // 16361 samples
    EXPECT_EQ(reverbState().lineSize, 16384);
    EXPECT_EQ(Effect("Too_long~R~0~372~100").Activate(), -2);  // 16405 samples

    // With the low-pass installed, a refused reverb leaves the low-pass running.
    init(10000, false);
    std::vector<int32_t> dry = renderImpulse(10000);
    init(10000, false);
    EXPECT_EQ(Effect("Lowpass_filter~F~1").Activate(), 1);
    std::string nine = "Nine~R~10";
    for (int i = 1; i <= 9; ++i) nine += "~" + std::to_string(i) + "~50";
    EXPECT_EQ(Effect(nine.c_str()).Activate(), -1);
    EXPECT_EQ(Effect("Too_long~R~0~1700~100").Activate(), -2);
    std::vector<int32_t> wet = renderImpulse(10000);
    ASSERT_EQ(dry.size(), wet.size());
    size_t s = 0;
    while (s < dry.size() && dry[s] == 0) ++s;
    ASSERT_LT(s + 2, dry.size());
    EXPECT_EQ(wet[s], dry[s] >> 1);
    EXPECT_EQ(wet[s + 1], (dry[s] + dry[s + 1]) >> 1);

    // No effect removes the procedure: the block is left as mixed.
    init(10000, false);
    EXPECT_EQ(Effect("Lowpass_filter~F~1").Activate(), 1);
    EXPECT_EQ(Effect("No_effect").Activate(), 0);
    EXPECT_EQ(renderImpulse(10000), dry);
}

TEST_F(MixerOutput, ReverbTapEchoesAMixedImpulseDelayTimesRatePlusOneFramesLater) {
    // 16-bit mono at 10000 Hz; one tap of 10 ms at 100 %, no feedback: the echo of frame s starts at
    // s + 10 * 10000 / 1000 + 1.
    init(10000, false);
    std::vector<int32_t> dry = renderImpulse(10000);
    size_t s = 0;
    while (s < dry.size() && dry[s] == 0) ++s;
    ASSERT_LT(s + 200, dry.size());
    const int32_t a = dry[s];
    ASSERT_GT(a, 1000);
    for (size_t i = s + 1; i < dry.size(); ++i) ASSERT_EQ(dry[i], 0) << i;

    init(10000, false);
    ASSERT_EQ(Effect("Echo~R~0~10~100").Activate(), 2);
    std::vector<int32_t> wet = renderImpulse(10000);
    ASSERT_EQ(wet.size(), dry.size());
    EXPECT_EQ(wet[s], a >> 1);      // (a + 0) / 2
    EXPECT_EQ(wet[s + 1], a >> 1);  // (0 + a) / 2
    for (size_t i = s + 2; i < s + 101; ++i) ASSERT_EQ(wet[i], 0) << i;
    // The tap reads a: r = a / 2, then halves frame by frame while the output smooths it.
    const int32_t r1 = a >> 1, r2 = r1 >> 1, r3 = r2 >> 1;
    EXPECT_EQ(wet[s + 101], r1 >> 1);
    EXPECT_EQ(wet[s + 102], (r2 + r1) >> 1);
    EXPECT_EQ(wet[s + 103], (r3 + r2) >> 1);
}

TEST_F(MixerOutput, SetUpNeverReplacesALineUnderTheRunningProcessor) {
    // The driver's thread runs the reverb while the window thread sets up reverbs that grow the lines;
    // under the address sanitizer a line replaced under the processor is a use after free.
    init(44100, true);
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        std::vector<int16_t> block(512);
        while (!stop.load()) reverbEffectProc(3, 256, block.data());
    });
    for (int i = 0; i < 3000; ++i) {
        resetState();
        ASSERT_EQ(Effect("Short~R~10~10~50").Activate(), 2);
        ASSERT_EQ(Effect("Long~R~10~300~50").Activate(), 2);
    }
    stop.store(true);
    driver.join();
}

}  // namespace
