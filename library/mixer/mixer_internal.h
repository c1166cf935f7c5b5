// The software mixer's state, tables and mixing stages, shared by its two source files and the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "mixer/mixer.h"

namespace selk::mixer {

constexpr int kVoices = 32;
constexpr uint32_t kQueueSize = 350;
constexpr uint32_t kMixBufferSamples = 2000;
constexpr int32_t kPollGate = 120;  // units of 1/10000 s: polls closer together than 12 ms do nothing
constexpr int kClipRange = 4095;    // the 8-bit clip table covers mixed sums -4095..4095

// Command opcodes (bits 5-7 of VeqCommand::code; bits 0-4 hold the voice).
enum Opcode : uint8_t {
    kOpInstrument = 0,
    kOpPlayNote = 1,
    kOpVolume = 2,
    kOpFrequency = 3,
    kOpPosition = 4,
    kOpPanning = 5,
    kOpStop = 6,
};

// The caller's work area: the volume tables (32 levels of 256 entries) first, then by output mode the
// mix buffer and, for 8-bit output, the clip table. The sizes each mode asks for are these sums.
namespace work {
constexpr uint32_t kTables16 = 32 * 256 * sizeof(int16_t);  // 8-bit and direct 16-bit output
constexpr uint32_t kTables32 = 32 * 256 * sizeof(int32_t);  // buffered 16-bit output
constexpr uint32_t kMix16At = kTables16;
constexpr uint32_t kMix16Bytes = 4096;
constexpr uint32_t kClipAt = kMix16At + kMix16Bytes;
constexpr uint32_t kClipBytes = 8192;
constexpr uint32_t kMix32At = kTables32;
constexpr uint32_t kMix32Bytes = 8192;
static_assert(kTables16 == VEQ_WORK_16BIT_DIRECT);
static_assert(kClipAt + kClipBytes == VEQ_WORK_8BIT);
static_assert(kMix32At + kMix32Bytes == VEQ_WORK_16BIT_BUFFERED);
static_assert(kMix16Bytes >= kMixBufferSamples * sizeof(int16_t));
static_assert(kMix32Bytes >= kMixBufferSamples * sizeof(int32_t));
static_assert(kClipBytes >= 2 * kClipRange + 1);
}  // namespace work

enum class OutputMode : uint8_t { Direct16, Buffered8, Buffered16 };

struct VeqVoice {
    uint16_t flags;
    const uint8_t* sample;
    uint32_t length;
    uint32_t step;  // advance per output frame, 9.23 fixed point
    uint32_t position;
    uint32_t loopStart;
    uint32_t loopEnd;  // 0 = no loop
    uint8_t level;     // 0..32
    uint32_t frequency;
    uint16_t stepInt;   // the same advance as 16.16: integer part
    uint16_t stepFrac;  // and fraction
    uint16_t positionFrac;
    uint16_t handle;
    int8_t panning;
};

struct VeqCommand {
    uint32_t time;
    uint32_t value;
    uint8_t param;
    uint8_t code;
};

struct MixerState {
    VeqConfig config;
    uint16_t options;        // effective options
    uint16_t amplification;  // percent
    uint32_t bytesPerFrame;
    bool stereo;
    bool sixteenBit;
    OutputMode mode;
    uint8_t* ring;
    uint32_t ringSize;
    uint32_t rate;
    uint32_t reportedRate;  // the rate of the last VEQINIT, 0 before the first
    uint32_t voiceCount;
    uint8_t masterVolume;
    uint16_t scale[32];
    WezEffectProc hook;
    uint32_t mixPosition;
    uint32_t lastPollTime;
    uint32_t playPosition;
    std::atomic<bool> busy;
    bool polling;  // the poll runs on the thread that holds the lock
    VeqVoice voices[kVoices];

    // The command queue: head = tail is empty; the poll drains up to `end`, taken at its start. Each
    // entry keeps its own instrument copy, so an instrument change never picks up a later one.
    VeqCommand queue[kQueueSize];
    WezInstrument queuedInstruments[kQueueSize];
    uint32_t head;
    uint32_t tail;
    uint32_t end;

    // Serialises every slot against the poll: the engine queues from the polling thread and from the
    // player's threads, and the player mutes and sets up voices while the poll mixes. Recursive so that
    // an effect procedure (which runs inside the poll) cannot deadlock by calling back into the mixer.
    std::recursive_mutex lock;
};

MixerState& state();

// Work-area views for the current mode.
int16_t* tables16();  // 32 x 256 (8-bit and direct 16-bit output)
int32_t* tables32();  // 32 x 256 (buffered 16-bit output)
int16_t* mixBuffer16();
int32_t* mixBuffer32();
uint8_t* clipTable();  // 8191 bytes: entry for sum v at v + 4095

// Table constants.
uint16_t baseLevel(int k);
uint16_t amplificationByVoices(uint32_t n);
uint16_t clipDivisor(uint32_t n);

// Level from a 0..64 volume (the low 8 bits count): (volume + 1) on 8 bits, halved, at most 32.
uint8_t levelOf(uint32_t volume);
// Sets frequency, step, stepInt and stepFrac.
void setVoiceFrequency(VeqVoice& v, uint32_t frequency, uint32_t rate);
void execute(const VeqCommand& c, const WezInstrument& instrument);
void clearOutput();
uint32_t now();

// Mixing stages (mixing.cpp); the lock is held by the caller.
void pollLocked();
void mixStretch(uint32_t timeUnits);
void mixBlock(uint32_t frames);
void mixVoices(uint32_t frames, void* destination);

}  // namespace selk::mixer
