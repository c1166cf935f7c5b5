// The state the effect presets share with their processors, and the processors themselves. Internal to
// the library: programs use effect.h, and the library's tests reach these through its static copy.
#ifndef ORV_EFFECT_STATE_H
#define ORV_EFFECT_STATE_H

#include <cstdint>
#include <memory>
#include <mutex>

namespace orv::effects {

struct Tap {
    int32_t position;  // index into the delay lines, masked on every advance
    int32_t gain;      // 1/256 units
};

struct ReverbState {
    Tap taps[8];
    std::unique_ptr<int16_t[]> leftLine;
    std::unique_ptr<int16_t[]> rightLine;  // stereo output only
    int16_t lineSize;                      // 0 before the first set-up, then 2048..16384; never shrinks
    int16_t rightSize;                     // samples held by rightLine
    int16_t writeIndex;
    int16_t tapCount;
    int32_t feedback;  // 1/256 units
    int32_t reverbHistory[2];
    int32_t outputHistory[2];
};

struct LowpassState {
    int16_t filterKind;
    int16_t filterHistory[2];
};

ReverbState& reverbState();
LowpassState& lowpassState();

// Guards both states. Set-up holds it while it rewrites them; a processor only tries to take it and
// leaves its block as mixed when set-up is under way, so the driver's thread never waits and never
// sees a delay line being replaced.
std::mutex& stateLock();

// Sets the reverb up for `tapCount` taps given as (delay ms, gain) pairs. 0; -1 for a tap count outside
// 1..8; -2 when the longest delay exceeds 16384 samples at the mixer's rate or the lines cannot grow.
int32_t setupReverb(int32_t tapCount, int32_t feedback, const int32_t* pairs);

// The mixer's post-processing procedures. format: bit 0 signed 16-bit (else unsigned 8-bit), bit 1
// stereo.
void reverbEffectProc(uint32_t format, uint32_t frames, void* block);
void lowpassEffectProc(uint32_t format, uint32_t frames, void* block);

// Back to the state the library starts with. Only the library's static copy has it (effect_reset.cpp):
// the tests and the benchmark reset between cases, and nothing in a program ever does.
void resetState();

}  // namespace orv::effects

#endif
