// Software mixer throughput: voice-frames mixed per second in each output mode, 8 looping voices either
// spread over the panning classes or panned hard left and right as in most MODs and S3Ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "mixer/mixer_internal.h"

namespace {

// Times mixBlock on voices written straight into the mixer's shared state. The output buffer and
// callbacks are filled in before VEQINIT, and the voices after setupChannels. Both callbacks
// return zero throughout, so neither time nor playback position moves during a run.
uint32_t g_time = 0;
uint32_t getTime() {
    return g_time;
}
uint32_t getPosition() {
    return 0;
}

void mixerThroughput(benchmark::State& st) {
    const uint8_t bytesPerSample = uint8_t(st.range(0));
    const bool stereo = st.range(1) != 0;
    const bool buffered = st.range(2) != 0;
    const bool hardPanned = st.range(3) != 0;
    constexpr uint32_t kVoices = 8;
    constexpr uint32_t kFrames = 4000;

    // The largest block, 4000 frames of 16-bit stereo, takes 16,000 bytes and fits; 65520 also
    // fits the 16-bit size field.
    std::vector<uint8_t> ring(65520);
    // The constant counts bytes, hence the division by 4; unbuffered runs get the same area.
    std::vector<uint32_t> work(VEQ_WORK_16BIT_BUFFERED / 4);
    std::vector<uint8_t> sample(30000);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = uint8_t((i * 37) ^ (i >> 3));

    __VEQOUTPUTBUFFER = {};
    __VEQOUTPUTBUFFER.address = ring.data();
    __VEQOUTPUTBUFFER.size = uint16_t(ring.size());
    __VEQOUTPUTBUFFER.rate = 44100;
    __GETSELKTIME = getTime;
    __LUFGETBUFFERPOSITION = getPosition;
    VeqConfig c{};
    c.options = buffered ? VEQ_OPT_BUFFERED : 0;
    c.workArea = work.data();
    c.stereo = stereo;
    c.bytesPerSample = bytesPerSample;
    VEQINIT(&c);
    WEZ_VEQ.setupChannels(kVoices);
    const int8_t spread[kVoices] = {0, -63, 63, 100, 30, -30, 1, 50};
    const int8_t hard[kVoices] = {-63, 63, 63, -63, -63, 63, 63, -63};
    const int8_t* pannings = hardPanned ? hard : spread;
    for (uint32_t ch = 0; ch < kVoices; ++ch) {
        auto& v = selk::mixer::state().voices[ch];
        v = {};
        v.sample = sample.data();
        v.length = uint32_t(sample.size());
        // Looping from 1000 to the sample's end keeps a voice from running out however many blocks
        // are mixed.
        v.loopStart = 1000;
        v.loopEnd = uint32_t(sample.size());
        v.level = 28;
        v.panning = pannings[ch];
        v.flags = VEQ_VOICE_PLAYING | VEQ_VOICE_INSTRUMENT;
        // Comes after the reset above, which would wipe it; the rates run from 8363 to 29363 Hz, a
        // different step for each voice.
        selk::mixer::setVoiceFrequency(v, 8363 + ch * 3000, 44100);
    }
    for (auto _ : st) {
        // Rewinding makes every block start at the same place in the ring.
        selk::mixer::state().mixPosition = 0;
        selk::mixer::mixBlock(kFrames);
        benchmark::ClobberMemory();
    }
    // One iteration counts 8 × 4000 = 32,000 voice-frames; the flag scales that by iterations and
    // divides by time.
    st.counters["voice_frames_per_s"] =
        benchmark::Counter(double(kVoices) * kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// (bytes per sample, stereo, buffered, hard left and right)
BENCHMARK(mixerThroughput)
    ->ArgNames({"bytes", "stereo", "buffered", "hard"})
    ->Args({1, 0, 1, 0})
    ->Args({1, 1, 1, 0})
    ->Args({2, 0, 0, 0})
    ->Args({2, 1, 0, 0})
    ->Args({2, 0, 1, 0})
    ->Args({2, 1, 1, 0})
    ->Args({2, 1, 1, 1});
