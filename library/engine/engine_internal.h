// The engine's state and the internal steps shared by control, tick and effect code. Every function
// here expects the engine lock to be held (EngineCall).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "distributor/distributor.h"
#include "engine/engine.h"
#include "loaders/track.h"

namespace selk::engine {

constexpr int kTracks = 32;
// Byte offset of a track's next event once its end marker has been met.
constexpr uint32_t kTrackEnded = 0xFFFFFFFFu;
constexpr uint16_t kMinPeriod = 100;
constexpr uint16_t kMaxPeriod = 54783;
// The period of note 60, at which a sample plays at its instrument's rate; half the period is an octave
// higher.
constexpr uint32_t kBasePeriod = 6848;

// The frequency in Hz of a sample of `rate` played at `period` (at least kMinPeriod), truncated.
constexpr uint32_t frequencyOf(uint16_t rate, uint32_t period) {
    return uint32_t(rate) * kBasePeriod / period;
}

struct TrackState {
    const RuxTrack* track;  // null: empty channel
    uint32_t nextEvent;     // byte offset into the track block, or kTrackEnded
    uint16_t flags;         // RUX_TRACK_MUTED
    uint8_t note;
    uint8_t instrument;
    uint8_t volume;
    uint16_t noteAge;
    uint16_t period;
    uint8_t effect;  // commandIndex of the active effect command, 0 = none
    uint8_t effectValue;
    uint16_t targetPeriod;
    int8_t portaStep;
    uint8_t portaSpeed;
    int8_t slideMemory;
    uint32_t arpFrequency[3];
    uint8_t vibratoPosition;
    uint8_t vibratoParams;
    uint8_t tremoloParams;
    uint8_t tremoloSpeed;
    uint8_t tremoloDepth;
    uint8_t tremoloPosition;
    uint8_t offsetMemory;
    int8_t panning;
};

struct ChannelState {
    WezInstrument channelInstrument;
    uint16_t rate;
    uint32_t frequency;
};

struct EngineState {
    RuxStopCallback callback;
    uintptr_t callbackValue;
    uint32_t loopFlag;
    uint8_t status;
    uint16_t options;
    uint8_t startPosition;
    uint8_t endPosition;
    uint8_t position;
    uint16_t rowCounter;
    uint16_t currentRow;
    uint8_t tickCounter;
    const RuxPattern* patterns;
    const RuxInstrument* instruments;
    uint8_t instrumentCount;
    uint8_t speed;
    uint8_t tempo;
    uint8_t syncValue;
    uint8_t breakFlag;
    uint16_t channelCount;
    uint16_t rows;
    TrackState tracks[kTracks];
    ChannelState channels[kTracks];
    uint8_t volumeScale[kTracks];
    bool initialised;
    uint16_t tickRate;
    uint32_t lastTickTime;
    // A stop callback owed to the caller, run once the outermost engine call has let go of the lock.
    RuxStopCallback pendingCallback;
    uintptr_t pendingValue;
};

extern EngineState g_engine;

// Holds the engine lock for one exported call. The lock is recursive, so exports may call exports.
// When the outermost call of a thread ends it releases the lock and then runs a stop callback that
// the call owes, so the callback never runs with the lock held.
class EngineCall {
  public:
    EngineCall();
    ~EngineCall();
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
};

// Note tables, indexed by note number.
extern const uint16_t kFrequencyTable[132];
extern const uint16_t kPeriodTable[128];
// One half sine wave, 0 .. 4095 .. 200, for vibrato and tremolo.
extern const uint16_t kSineTable[64];
// Frequency ratios of 0 .. 15 semitones in units of 1/1024, for arpeggio.
extern const uint16_t kArpeggioTable[16];

// Tick rate for a tempo: tempo x 50 / 125, but at least 1 so a tick period always exists.
uint16_t tickRateOf(uint8_t tempo);
// The tick period in library time units.
inline int32_t tickPeriod() {
    return 10000 / g_engine.tickRate;
}
// The track's volume scaled by its master volume scale.
inline uint32_t scaled(int t, uint32_t volume) {
    return volume * g_engine.volumeScale[t] / 64;
}
uint16_t clampPeriod(int32_t period);
uint8_t clampVolume(int32_t volume);
// Stores the channel's frequency at `period` and sends it.
void sendPeriod(int t, uint16_t period);

// Control steps.
// Stops playback; the engine keeps no pointer into the module afterwards.
int32_t stopModule();
// Drops every pointer into the playing module: patterns, instruments, tracks and channel samples.
void forgetModule();
int32_t muteTrack(uint32_t track);
int32_t unmuteTrack(uint32_t track);
int32_t setPanning(uint32_t track, int32_t panning);
void resetTracks();

// Tick steps.
void playRow();
// Sets up `position`; false when playback stopped instead (end of the range without loop).
bool setupPosition();
void startNote(int t, bool resetVibrato);

// What one row of a track passes to the effect commands.
struct RowContext {
    int reference;  // the effect the row started with, or kNoEffect
};
// A frequency-refresh reference that matches no effect: the row always sends the frequency again.
constexpr int kNoEffect = 0x100;
// Applies an effect command; returns how many following events it consumed (0 or 1). next is the
// event stored right after this one, or null when the track has none.
int applyCommand(int t, const uint8_t* event, const uint8_t* next, RowContext& row);
void tickEffect(int t);

// Called before a module is freed (takes the lock itself): when the engine plays the module, or is
// paused on it, playback stops (with the stop callback, owed to the caller); then the engine forgets it.
void releaseModule(const RuxModule& m);

// Test support: the whole state back to how the library starts (callback and channels included).
void resetForTests();

}  // namespace selk::engine
