// Software mixer: the poll that drains the command queue in time, and the mixing of voices into the
// output ring (stretches, blocks, voices, inner loops, clip and clamp).
#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mixer/mixer_internal.h"

namespace selk::mixer {

namespace {

// ---- inner loops ----

// How a voice is added into a frame. Right-only voices use Side with the destination moved one sample.
enum class Pan : uint8_t { Mono, Side, Centre, Surround, Split };

// A voice's read state for one run; the caller has worked out that the run stays inside the sample.
struct Run {
    const uint8_t* sample;
    uint32_t position;
    uint32_t frac;
    uint32_t stepInt;
    uint32_t stepFrac;
};

// One table look-up and one add per output sample, then the 16.16 step with carry. T is the width of
// the volume tables and the destination: 16-bit for 8-bit output (into the mix buffer) and for direct
// 16-bit output (into the ring, wrapping on overflow), 32-bit for buffered 16-bit output.
//
// Position and fraction travel as one 48.16 value, so that a single add steps the fraction and carries
// into the position; everything the loop reads stays in registers (a store into the destination could
// otherwise alias the voice's fields and force them to be read again every frame).
template <typename T, Pan P>
void mixRun(void* destination, const void* leftTable, const void* rightTable, Run& r, uint32_t frames) {
    T* __restrict dst = static_cast<T*>(destination);
    const T* __restrict lt = static_cast<const T*>(leftTable);
    const T* __restrict rt = static_cast<const T*>(rightTable);
    const uint8_t* __restrict smp = r.sample;
    uint64_t at = uint64_t(r.position) << 16 | r.frac;
    const uint64_t step = uint64_t(r.stepInt) << 16 | r.stepFrac;
    constexpr uint32_t stride = P == Pan::Mono ? 1 : 2;
    T* const stop = dst + size_t(frames) * stride;
#pragma GCC unroll 8
    for (; dst != stop; dst += stride) {
        const uint8_t u = smp[at >> 16];  // below the run's end, so below 2^32
        at += step;
        if constexpr (P == Pan::Mono || P == Pan::Side) {
            dst[0] = T(dst[0] + lt[u]);
        } else if constexpr (P == Pan::Centre) {
            const T v = lt[u];
            dst[0] = T(dst[0] + v);
            dst[1] = T(dst[1] + v);
        } else if constexpr (P == Pan::Surround) {
            const T v = lt[u];
            dst[0] = T(dst[0] + v);
            dst[1] = T(dst[1] - v);
        } else {
            dst[0] = T(dst[0] + lt[u]);
            dst[1] = T(dst[1] + rt[u]);
        }
    }
    r.position = uint32_t(at >> 16);
    r.frac = uint32_t(at & 0xFFFF);
}

using MixFn = void (*)(void*, const void*, const void*, Run&, uint32_t);

// The ten inner-loop variants, indexed by table width (0: 16-bit, 1: 32-bit) * 5 + panning class.
enum MixVariant : uint8_t {
    kMix16Mono,
    kMix16Side,
    kMix16Centre,
    kMix16Surround,
    kMix16Split,
    kMix32Mono,
    kMix32Side,
    kMix32Centre,
    kMix32Surround,
    kMix32Split,
};

constexpr MixFn kMixTable[10] = {
    mixRun<int16_t, Pan::Mono>,     mixRun<int16_t, Pan::Side>,   mixRun<int16_t, Pan::Centre>,
    mixRun<int16_t, Pan::Surround>, mixRun<int16_t, Pan::Split>,  mixRun<int32_t, Pan::Mono>,
    mixRun<int32_t, Pan::Side>,     mixRun<int32_t, Pan::Centre>, mixRun<int32_t, Pan::Surround>,
    mixRun<int32_t, Pan::Split>,
};

// Moves a silent voice on exactly as far as mixing `frames` frames would have.
void advance(Run& r, uint32_t frames) {
    uint64_t total = uint64_t(r.frac) + uint64_t(frames) * r.stepFrac;
    r.position += uint32_t(uint64_t(frames) * r.stepInt + (total >> 16));
    r.frac = uint32_t(total & 0xFFFF);
}

// What one voice adds in this block: the variant, its tables and where in the frame it starts.
struct VoicePlan {
    MixFn fn;
    const void* left;
    const void* right;
    uint32_t sideOffset;  // 1 for a right-only voice
    bool silent;
    Pan pan;
};

VoicePlan planVoice(const MixerState& s, const VeqVoice& v) {
    VoicePlan p{};
    int idx = v.level * s.masterVolume / 64 - 1;
    if (idx < 0) {
        p.silent = true;
        return p;
    }
    bool wide = s.mode == OutputMode::Buffered16;
    const uint8_t* tables = static_cast<const uint8_t*>(s.config.workArea);
    size_t tableBytes = 256 * (wide ? sizeof(int32_t) : sizeof(int16_t));
    auto table = [&](int k) { return static_cast<const void*>(tables + size_t(k) * tableBytes); };
    uint8_t base = wide ? kMix32Mono : kMix16Mono;
    Pan pan = Pan::Centre;
    int leftIdx = idx, rightIdx = idx;
    int p8 = v.panning;
    if (!s.stereo) {
        pan = Pan::Mono;
    } else if (p8 == 100) {
        pan = Pan::Surround;
    } else if (p8 >= 63) {
        pan = Pan::Side;
        p.sideOffset = 1;
    } else if (p8 <= -63) {
        pan = Pan::Side;
    } else if (p8 > -3 && p8 < 3) {
        pan = Pan::Centre;
    } else {
        pan = Pan::Split;
        if (p8 < 0)
            rightIdx = (p8 + 63) * idx / 64;
        else
            leftIdx = (63 - p8) * idx / 64;
    }
    p.pan = pan;
    p.fn = kMixTable[base + uint8_t(pan)];
    p.left = table(leftIdx);
    p.right = table(rightIdx);
    return p;
}

// Mixes one voice into `frames` frames of the destination, following its loop. A loop too short to
// last a single output frame (it would wrap again without playing anything) stops the voice.
template <typename T>
void mixVoice(MixerState& s, VeqVoice& v, const VoicePlan& plan, T* dst, uint32_t frames) {
    const uint32_t channels = s.stereo ? 2 : 1;
    Run r{v.sample, v.position, v.positionFrac, v.stepInt, v.stepFrac};
    uint32_t left = frames;
    uint32_t done = 0;
    bool idleWrap = false;
    while (left > 0) {
        uint32_t end = v.loopEnd ? v.loopEnd : v.length;
        int64_t avail = int64_t(end) - 1 - int64_t(r.position);
        uint64_t need = (uint64_t(v.step) * left) >> 23;
        uint32_t m;
        bool wrap = false;
        if (avail <= 0) {
            if (!v.loopEnd) break;  // at the end without a loop: nothing more, still marked playing
            m = 0;
            wrap = true;
        } else if (uint64_t(avail) > need) {
            m = left;
        } else {
            m = uint32_t((uint64_t(avail) << 23) / v.step);
            v.flags &= uint16_t(~VEQ_VOICE_PLAYING);
            if (v.loopEnd) {
                v.flags |= VEQ_VOICE_PLAYING | VEQ_VOICE_LOOPED;
                wrap = true;
            }
        }
        if (m > 0) {
            if (plan.silent)
                advance(r, m);
            else
                plan.fn(dst + size_t(done) * channels + plan.sideOffset, plan.left, plan.right, r, m);
            assert(r.position < end);  // the run was planned to stop short of the end
            done += m;
            left -= m;
        }
        if (!wrap) break;
        if (m == 0 && idleWrap) {
            v.flags &= uint16_t(~VEQ_VOICE_PLAYING);
            break;
        }
        idleWrap = m == 0;
        v.flags |= VEQ_VOICE_LOOPED;
        r.position = v.loopStart;
    }
    v.position = r.position;
    v.positionFrac = uint16_t(r.frac);
}

// ---- two voices at once ----
// Two voices that add into the same samples in the same way (both mono, both left only, both right
// only or both centre) and play the whole pass without reaching an end are mixed in one loop, which
// reads and writes the destination once for both. The sums are those of one voice after the other:
// 16-bit adds wrap in any order, 32-bit ones stay far from overflow.

struct PairVoice {
    VeqVoice* voice;
    const void* table;
    uint32_t offset;  // 1: the right sample of each frame
};

template <typename T, Pan P>
void mixPair(T* __restrict dst, const PairVoice& a, const PairVoice& b, uint32_t frames) {
    const uint8_t* __restrict s0 = a.voice->sample;
    const uint8_t* __restrict s1 = b.voice->sample;
    const T* __restrict t0 = static_cast<const T*>(a.table);
    const T* __restrict t1 = static_cast<const T*>(b.table);
    uint64_t at0 = uint64_t(a.voice->position) << 16 | a.voice->positionFrac;
    uint64_t at1 = uint64_t(b.voice->position) << 16 | b.voice->positionFrac;
    const uint64_t step0 = uint64_t(a.voice->stepInt) << 16 | a.voice->stepFrac;
    const uint64_t step1 = uint64_t(b.voice->stepInt) << 16 | b.voice->stepFrac;
    constexpr size_t stride = P == Pan::Mono ? 1 : 2;
    T* const stop = dst + size_t(frames) * stride;
#pragma GCC unroll 4
    for (; dst != stop; dst += stride) {
        const uint32_t v = uint32_t(t0[s0[at0 >> 16]]) + uint32_t(t1[s1[at1 >> 16]]);
        at0 += step0;
        at1 += step1;
        dst[0] = T(uint32_t(dst[0]) + v);
        if constexpr (P == Pan::Centre) dst[1] = T(uint32_t(dst[1]) + v);
    }
    a.voice->position = uint32_t(at0 >> 16);
    a.voice->positionFrac = uint16_t(at0 & 0xFFFF);
    b.voice->position = uint32_t(at1 >> 16);
    b.voice->positionFrac = uint16_t(at1 & 0xFFFF);
}

// The slot in which a voice waits for a partner (0 mono or left only, 1 right only, 2 centre), or -1
// when it is mixed on its own: silent, surround or split, or an end (or loop end) comes within the pass.
int pairSlot(const VeqVoice& v, const VoicePlan& plan, uint32_t frames) {
    if (plan.silent) return -1;
    int slot;
    if (plan.pan == Pan::Mono)
        slot = 0;
    else if (plan.pan == Pan::Side)
        slot = int(plan.sideOffset);
    else if (plan.pan == Pan::Centre)
        slot = 2;
    else
        return -1;
    // mixVoice's test for mixing every frame in one run.
    uint32_t end = v.loopEnd ? v.loopEnd : v.length;
    int64_t avail = int64_t(end) - 1 - int64_t(v.position);
    uint64_t need = (uint64_t(v.step) * frames) >> 23;
    return avail > 0 && uint64_t(avail) > need ? slot : -1;
}

template <typename T>
bool mixVoicesInto(MixerState& s, T* dst, uint32_t frames) {
    const uint32_t channels = s.stereo ? 2 : 1;
    std::fill(dst, dst + size_t(frames) * channels, T(0));
    if (s.voiceCount == 0) return false;
    struct Waiting {
        VeqVoice* voice = nullptr;
        VoicePlan plan;
    } waiting[3];
    for (uint32_t ch = 0; ch < s.voiceCount; ++ch) {
        VeqVoice& v = s.voices[ch];
        if (!(v.flags & VEQ_VOICE_PLAYING) || (v.flags & VEQ_VOICE_MUTED)) continue;
        VoicePlan plan = planVoice(s, v);
        int slot = pairSlot(v, plan, frames);
        if (slot < 0) {
            mixVoice(s, v, plan, dst, frames);
        } else if (!waiting[slot].voice) {
            waiting[slot] = {&v, plan};
        } else {
            PairVoice a{waiting[slot].voice, waiting[slot].plan.left, waiting[slot].plan.sideOffset};
            PairVoice b{&v, plan.left, plan.sideOffset};
            if (plan.pan == Pan::Mono)
                mixPair<T, Pan::Mono>(dst, a, b, frames);
            else if (plan.pan == Pan::Side)
                mixPair<T, Pan::Side>(dst + plan.sideOffset, a, b, frames);
            else
                mixPair<T, Pan::Centre>(dst, a, b, frames);
            waiting[slot].voice = nullptr;
        }
    }
    for (Waiting& w : waiting)
        if (w.voice) mixVoice(s, *w.voice, w.plan, dst, frames);
    return true;
}

// 8-bit output: each 16-bit sum picks its byte in the clip table.
void clipInto(uint8_t* __restrict out, const int16_t* __restrict sums, uint32_t samples) {
    const uint8_t* clip = clipTable() + kClipRange;
    for (uint32_t i = 0; i < samples; ++i)
        out[i] = clip[std::clamp<int32_t>(sums[i], -kClipRange, kClipRange)];
}

// Buffered 16-bit output: each 32-bit sum clamped to -32768..32767, which is what a saturating pack
// does to eight sums at a time.
void clampInto(int16_t* __restrict out, const int32_t* __restrict sums, uint32_t samples) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= samples; i += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < samples; ++i) out[i] = int16_t(std::clamp<int32_t>(sums[i], -32768, 32767));
}

void callHook(MixerState& s, uint32_t start, uint32_t frames) {
    if (!s.hook || frames == 0) return;
    uint32_t format = (s.sixteenBit ? 1u : 0u) | (s.stereo ? 2u : 0u);
    s.hook(format, frames, s.ring + start);
}

// Free space from the mix position forward to the play position, in time units (the whole ring when
// the two meet).
int64_t freeTime(const MixerState& s, uint32_t playPosition) {
    int64_t d = int64_t(playPosition) - int64_t(s.mixPosition);
    if (d <= 0) d += s.ringSize;
    return (d / s.bytesPerFrame) * 10000 / s.rate;
}

}  // namespace

void mixVoices(uint32_t frames, void* destination) {
    MixerState& s = state();
    if (s.mode == OutputMode::Buffered16)
        mixVoicesInto(s, static_cast<int32_t*>(destination), frames);
    else
        mixVoicesInto(s, static_cast<int16_t*>(destination), frames);
}

void mixBlock(uint32_t frames) {
    MixerState& s = state();
    if (s.mode == OutputMode::Direct16) {
        mixVoicesInto(s, reinterpret_cast<int16_t*>(s.ring + s.mixPosition), frames);
        return;
    }
    const uint32_t channels = s.stereo ? 2 : 1;
    const uint32_t perPass = kMixBufferSamples / channels;
    const uint32_t saved = s.mixPosition;
    while (frames > 0) {
        uint32_t n = std::min(frames, perPass);
        uint32_t samples = n * channels;
        if (s.mode == OutputMode::Buffered8) {
            int16_t* buf = mixBuffer16();
            if (mixVoicesInto(s, buf, n)) clipInto(s.ring + s.mixPosition, buf, samples);
        } else {
            int32_t* buf = mixBuffer32();
            if (mixVoicesInto(s, buf, n))
                clampInto(reinterpret_cast<int16_t*>(s.ring + s.mixPosition), buf, samples);
        }
        s.mixPosition += n * s.bytesPerFrame;
        frames -= n;
    }
    s.mixPosition = saved;
}

void mixStretch(uint32_t timeUnits) {
    MixerState& s = state();
    if (!(VEQSTATUS & VEQ_STATUS_INITIALISED)) return;
    uint64_t n = uint64_t(s.rate) * timeUnits / 10000 * s.bytesPerFrame;
    if (n < 16) return;
    n %= s.ringSize;
    if (n == 0) return;
    bool crossing = s.mixPosition + n >= s.ringSize;
    // Rounded down so that the mix position always stays behind the play position.
    int64_t frames = int64_t(((n - 1) & ~uint64_t(15)) / s.bytesPerFrame);
    if (crossing) {
        uint32_t first = (s.ringSize - s.mixPosition) / s.bytesPerFrame;
        frames -= first;
        if (first > 0) {
            mixBlock(first);
            callHook(s, s.mixPosition, first);
        }
        s.mixPosition = 0;
    }
    if (frames < 8) return;
    mixBlock(uint32_t(frames));
    callHook(s, s.mixPosition, uint32_t(frames));
    s.mixPosition += uint32_t(frames) * s.bytesPerFrame;
}

void pollLocked() {
    MixerState& s = state();
    if (!s.ring || s.ringSize == 0 || s.rate == 0 || s.bytesPerFrame == 0) return;
    uint32_t play = (__LUFGETBUFFERPOSITION ? __LUFGETBUFFERPOSITION() : 0) & 0xFFFF;
    s.playPosition = play;
    // A new VEQINIT keeps the mix position; a smaller ring must not leave it outside (VEQSTARTVOICE
    // normally resets it before the first poll).
    if (s.mixPosition >= s.ringSize) s.mixPosition = 0;
    int64_t budget = freeTime(s, play);
    uint32_t t0 = now();
    s.end = s.tail;
    if (int32_t(t0 - s.lastPollTime) < kPollGate) return;

    auto apply = [&s] {
        execute(s.queue[s.head], s.queuedInstruments[s.head]);
        s.head = (s.head + 1) % kQueueSize;
    };
    bool late = false;  // the rest of the queue takes effect at once
    if (s.head != s.end) {
        uint32_t prev = s.lastPollTime;
        bool first = true;
        while (s.head != s.end) {
            int32_t t = int32_t(s.queue[s.head].time - prev);
            if (t <= 0) {
                if (first) {
                    late = true;  // stamped at or before the last mixing poll
                    break;
                }
                apply();
                continue;
            }
            first = false;
            prev = s.queue[s.head].time;
            budget -= t;
            if (budget < 0) {
                late = true;
                break;
            }
            mixStretch(uint32_t(t));
            apply();
        }
        if (late)
            while (s.head != s.end) apply();
    }
    if (late || budget >= 0) mixStretch(uint32_t(freeTime(s, s.playPosition)));
    s.lastPollTime = t0;
}

}  // namespace selk::mixer
