// Effect processors: frames processed per second for each output format. The mixer calls them on the
// driver's thread for every mixed block, so they must stay far ahead of any output rate (44100 frames a
// second); the counters report how many times faster than real time at 44100 Hz they run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "effect_state.h"

namespace {

using namespace orv::effects;

constexpr uint32_t kFrames = 4096;

// A reverb of the largest kind: 8 taps over a 16384-sample line.
void prepareReverb() {
    resetState();
    ReverbState& s = reverbState();
    s.leftLine.reset(new int16_t[16384]());
    s.rightLine.reset(new int16_t[16384]());
    s.lineSize = s.rightSize = 16384;
    s.tapCount = 8;
    s.feedback = 153;
    for (int i = 0; i < 8; ++i) s.taps[i] = {16384 - 1 - 1000 * (i + 1), (i % 2 ? -1 : 1) * (40 + 10 * i)};
}

template <void (*Proc)(uint32_t, uint32_t, void*)>
void run(benchmark::State& st) {
    const uint32_t format = uint32_t(st.range(0));
    const uint32_t channels = (format & 2) ? 2 : 1;
    const uint32_t bytes = (format & 1) ? 2 : 1;
    std::vector<uint8_t> block(kFrames * channels * bytes);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 37 + (i >> 5));
    if (Proc == reverbEffectProc)
        prepareReverb();
    else {
        resetState();
        lowpassState().filterKind = 2;
    }
    for (auto _ : st) {
        Proc(format, kFrames, block.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kFrames);
    st.counters["x_realtime_44100"] =
        benchmark::Counter(double(st.iterations()) * kFrames / 44100.0, benchmark::Counter::kIsRate);
    resetState();
}

}  // namespace

// format: bit 0 16-bit, bit 1 stereo
BENCHMARK(run<reverbEffectProc>)->Name("reverb8taps")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(run<lowpassEffectProc>)->Name("lowpass")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
