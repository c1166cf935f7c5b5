// The two post-processing procedures that effect presets install on the mixer. They run on the
// sound driver's thread for every block the mixer has just mixed and rewrite it in place.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "effect_state.h"

namespace orv::effects {

namespace {

// The procedures compute on 32 bits and wrap modulo 2^32: a user preset with gains of thousands of
// percent overflows, and the result is the wrapped value, never undefined behaviour.
int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// One channel of one frame: x in, the smoothed sum of the taps plus x out; the fed-back value goes
// into `line` at the write position.
int32_t reverbSample(ReverbState& s, int16_t* line, int ch, int32_t x) {
    int32_t sum = 0;
    for (int t = 0; t < s.tapCount; ++t) sum = add32(sum, mul32(line[s.taps[t].position], s.taps[t].gain));
    int32_t r = add32(sum >> 8, s.reverbHistory[ch]) >> 1;
    s.reverbHistory[ch] = r;
    int32_t w = add32(mul32(s.feedback, r) >> 8, x);
    int32_t y = add32(r, x);
    int32_t out = add32(y, s.outputHistory[ch]) >> 1;
    s.outputHistory[ch] = y;
    // The fed-back value is limited only along with the output; otherwise its low 16 bits are kept.
    if (out > 32767) {
        out = 32767;
        if (w > 32767) w = 32767;
    } else if (out < -32768) {
        out = -32768;
        if (w < -32768) w = -32768;
    }
    line[s.writeIndex] = static_cast<int16_t>(w);
    return out;
}

int32_t from8(uint8_t b) {
    return (int32_t(b) - 128) * 256;
}
uint8_t to8(int32_t out) {
    return static_cast<uint8_t>((out >> 8) + 128);
}

int32_t lowpass(int kind, int16_t& history, int32_t x) {
    int32_t p = history;
    history = static_cast<int16_t>(x);
    return kind == 1 ? (p + x) >> 1 : (p + 3 * x) >> 2;
}

}  // namespace

void reverbEffectProc(uint32_t format, uint32_t frames, void* block) {
    if (frames == 0 || block == nullptr) return;
    std::unique_lock<std::mutex> l(stateLock(), std::try_to_lock);
    if (!l.owns_lock()) return;  // set-up is rewriting the state: this block passes unprocessed
    ReverbState& s = reverbState();
    const bool stereo = (format & 2) != 0;
    if (s.lineSize <= 0 || s.tapCount < 1 || s.tapCount > 8) return;
    if (stereo && s.rightSize < s.lineSize) return;
    const uint32_t mask = uint32_t(s.lineSize) - 1;
    const uint32_t channels = stereo ? 2 : 1;

    auto advance = [&] {
        for (int t = 0; t < s.tapCount; ++t)
            s.taps[t].position = static_cast<int32_t>((static_cast<uint32_t>(s.taps[t].position) + 1) & mask);
        s.writeIndex = static_cast<int16_t>((uint32_t(s.writeIndex) + 1) & mask);
    };
    if (format & 1) {
        int16_t* p = static_cast<int16_t*>(block);
        for (uint32_t f = 0; f < frames; ++f, p += channels) {
            advance();
            p[0] = static_cast<int16_t>(reverbSample(s, s.leftLine.get(), 0, p[0]));
            if (stereo) p[1] = static_cast<int16_t>(reverbSample(s, s.rightLine.get(), 1, p[1]));
        }
    } else {
        uint8_t* p = static_cast<uint8_t*>(block);
        for (uint32_t f = 0; f < frames; ++f, p += channels) {
            advance();
            p[0] = to8(reverbSample(s, s.leftLine.get(), 0, from8(p[0])));
            if (stereo) p[1] = to8(reverbSample(s, s.rightLine.get(), 1, from8(p[1])));
        }
    }
}

void lowpassEffectProc(uint32_t format, uint32_t frames, void* block) {
    if (frames == 0 || block == nullptr) return;
    std::unique_lock<std::mutex> l(stateLock(), std::try_to_lock);
    if (!l.owns_lock()) return;
    LowpassState& s = lowpassState();
    const int kind = s.filterKind & 0xFF;
    if (kind != 1 && kind != 2) return;
    const size_t samples = size_t(frames) * ((format & 2) ? 2u : 1u);
    const uint32_t channelMask = (format & 2) ? 1u : 0u;
    // 8-bit samples are filtered as their unsigned values; the two histories serve every format.
    if (format & 1) {
        int16_t* p = static_cast<int16_t*>(block);
        for (size_t i = 0; i < samples; ++i)
            p[i] = static_cast<int16_t>(lowpass(kind, s.filterHistory[i & channelMask], p[i]));
    } else {
        uint8_t* p = static_cast<uint8_t*>(block);
        for (size_t i = 0; i < samples; ++i)
            p[i] = static_cast<uint8_t>(lowpass(kind, s.filterHistory[i & channelMask], p[i]));
    }
}

}  // namespace orv::effects
