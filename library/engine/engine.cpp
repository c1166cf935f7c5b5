// The engine's control surface: life cycle, play requests, stop, pause, muting, queries and the timing
// loop that runs the ticks that are due. One recursive lock serialises every call with the poll.
#include <cstring>

#include "engine/engine_internal.h"
#include "time/time.h"

namespace selk::engine {

EngineState g_engine;

namespace {

std::recursive_mutex g_lock;
// How deeply the current thread holds g_lock through EngineCall.
thread_local int t_depth = 0;
// Re-entry guards of RUXPOLL and RUXINTERRUPT: a poll that starts while one runs (from the stop
// callback or another thread) returns at once.
std::atomic_flag g_pollGuard = ATOMIC_FLAG_INIT;
std::atomic_flag g_interruptGuard = ATOMIC_FLAG_INIT;

bool sampleToLoad(const RuxInstrument& ins) {
    return ins.sample != nullptr;
}

// Unloads every sample of the playing module from the device, in instrument order.
void unloadSamples() {
    for (unsigned i = 0; i < g_engine.instrumentCount; ++i) {
        const RuxInstrument& ins = g_engine.instruments[i];
        if (sampleToLoad(ins)) WEZUNLOADSAMPLE(0, reinterpret_cast<uintptr_t>(ins.sample));
    }
}

}  // namespace

EngineCall::EngineCall() {
    g_lock.lock();
    ++t_depth;
}

EngineCall::~EngineCall() {
    RuxStopCallback cb = nullptr;
    uintptr_t value = 0;
    if (t_depth == 1 && g_engine.pendingCallback) {
        cb = g_engine.pendingCallback;
        value = g_engine.pendingValue;
        g_engine.pendingCallback = nullptr;
    }
    --t_depth;
    g_lock.unlock();
    if (cb) cb(value);
}

uint16_t tickRateOf(uint8_t tempo) {
    uint16_t rate = uint16_t(tempo * 50 / 125);
    return rate ? rate : 1;
}

uint16_t clampPeriod(int32_t period) {
    return uint16_t(period < kMinPeriod ? kMinPeriod : period > kMaxPeriod ? kMaxPeriod : period);
}

uint8_t clampVolume(int32_t volume) {
    return uint8_t(volume < 0 ? 0 : volume > 64 ? 64 : volume);
}

void resetTracks() {
    std::memset(g_engine.tracks, 0, sizeof g_engine.tracks);
}

void forgetModule() {
    EngineState& e = g_engine;
    e.patterns = nullptr;
    e.instruments = nullptr;
    e.instrumentCount = 0;
    for (TrackState& ts : e.tracks) ts.track = nullptr;
    for (ChannelState& ch : e.channels) ch.channelInstrument.sample = nullptr;
}

int32_t stopModule() {
    EngineState& e = g_engine;
    if (!(e.status & RUX_STATUS_PLAYING)) return -2;
    e.status = 0;
    for (unsigned t = 0; t < e.channelCount; ++t) WEZSTOPNOTE(t);
    // The device lets go of every sample before this returns, so once the engine has forgotten the
    // module too, the caller (or the stop callback) may free it at once.
    unloadSamples();
    forgetModule();
    if ((e.options & RUX_PLAY_CALLBACK) && e.callback) {
        // Owed to the caller: EngineCall runs it once the lock is released.
        e.pendingCallback = e.callback;
        e.pendingValue = e.callbackValue;
    }
    return 0;
}

int32_t muteTrack(uint32_t track) {
    EngineState& e = g_engine;
    if (track >= kTracks) return -1;
    if ((e.tracks[track].flags & RUX_TRACK_MUTED) || (e.status & RUX_STATUS_PAUSED)) return -2;
    e.tracks[track].flags |= RUX_TRACK_MUTED;
    WEZMUTE(track);
    return 0;
}

int32_t unmuteTrack(uint32_t track) {
    EngineState& e = g_engine;
    if (e.status & RUX_STATUS_PAUSED) return -2;
    int32_t r = WEZUNMUTE(track);
    if (track >= kTracks) return r;
    if (!(e.tracks[track].flags & RUX_TRACK_MUTED)) return -2;
    e.tracks[track].flags &= uint16_t(~RUX_TRACK_MUTED);
    return 0;
}

int32_t setPanning(uint32_t track, int32_t panning) {
    if (track >= kTracks) return -1;
    g_engine.tracks[track].panning = int8_t(panning);
    return WEZSETPANNING(track, panning);
}

void releaseModule(const RuxModule& m) {
    EngineCall call;
    EngineState& e = g_engine;
    bool ours = (m.patterns && e.patterns == m.patterns) || (m.instruments && e.instruments == m.instruments);
    if (!ours) return;
    if (e.initialised) stopModule();
    forgetModule();
}

void resetForTests() {
    EngineCall call;
    std::memset(&g_engine, 0, sizeof g_engine);
    g_pollGuard.clear();
    g_interruptGuard.clear();
}

namespace {

void setMasterVolume(int32_t track, uint32_t volume) {
    if (track == -1) {
        std::memset(g_engine.volumeScale, uint8_t(volume), sizeof g_engine.volumeScale);
    } else if (track >= 0 && track < kTracks) {
        g_engine.volumeScale[track] = uint8_t(volume);
    }
}

int32_t playRange(RuxModule* module, uint32_t start, uint32_t end, uint32_t options) {
    EngineState& e = g_engine;
    if (!e.initialised) return -1;
    if (!module || module->type == RUX_TYPE_NONE) return -1;
    // The engine has 32 track states; a module with more channels cannot be played.
    if (module->channelCount > kTracks) return -1;
    start &= 0xFF;
    end &= 0xFF;
    if (start >= module->patternCount || end > module->patternCount) return -2;

    e.status = 0;
    resetTracks();
    e.breakFlag = 0;
    e.currentRow = 0;
    e.syncValue = 0;
    e.rowCounter = 0;
    e.speed = module->speed;
    e.tempo = module->tempo;
    e.tickRate = tickRateOf(e.tempo);
    e.startPosition = uint8_t(start);
    e.position = uint8_t(start);
    e.endPosition = uint8_t(end);
    e.options = uint16_t(options);
    e.loopFlag = options & RUX_PLAY_LOOP;
    e.patterns = module->patterns;
    e.instruments = module->instruments;
    e.instrumentCount = module->instruments ? module->instrumentCount : 0;
    e.channelCount = module->channelCount;
    for (unsigned t = 0; t < e.channelCount; ++t) setPanning(t, module->channelPanning[t]);
    // A range that starts at or past its end without loop sets up no position: it plays nothing and
    // ends at its first row tick.
    if (!setupPosition()) e.rows = 0;
    for (unsigned t = 0; t < e.channelCount; ++t) unmuteTrack(t);
    for (unsigned i = 0; i < e.instrumentCount; ++i) {
        const RuxInstrument& ins = e.instruments[i];
        if (!sampleToLoad(ins)) continue;
        uintptr_t tag = reinterpret_cast<uintptr_t>(ins.sample);
        if (WEZDOWNLOADSAMPLE(0, ins.sample, tag, ins.length) != 0) {
            unloadSamples();
            return -2;
        }
    }
    e.status = RUX_STATUS_PLAYING;
    e.lastTickTime = GETSELKTIME();
    return 0;
}

}  // namespace

}  // namespace selk::engine

using namespace selk::engine;

extern "C" {

int32_t RUXINIT(int32_t) {
    EngineCall call;
    EngineState& e = g_engine;
    e.status = 0;
    e.options = 0;
    e.startPosition = e.endPosition = e.position = 0;
    e.rowCounter = e.currentRow = 0;
    e.tickCounter = 0;
    e.patterns = nullptr;
    e.instruments = nullptr;
    e.instrumentCount = 0;
    e.speed = e.tempo = 0;
    e.syncValue = 0;
    e.breakFlag = 0;
    e.channelCount = 0;
    e.rows = 0;
    resetTracks();
    e.initialised = true;
    e.tickRate = 50;
    e.lastTickTime = GETSELKTIME();
    setMasterVolume(-1, 64);
    return 0;
}

int32_t RUXCLOSE(void) {
    EngineCall call;
    if (!g_engine.initialised) return -1;
    g_engine.initialised = false;
    g_engine.status = 0;
    return 0;
}

int32_t RUXPLAYMULTIPLEPATTERNS(RuxModule* module, uint32_t start, uint32_t end, uint32_t options) {
    EngineCall call;
    return playRange(module, start, end, options);
}

int32_t RUXPLAYMODULE(RuxModule* module, uint32_t options) {
    EngineCall call;
    if (!g_engine.initialised || !module || module->type == RUX_TYPE_NONE) return -1;
    return playRange(module, 0, module->patternCount, options);
}

int32_t RUXPLAYPATTERN(RuxModule* module, uint32_t position, uint32_t options) {
    EngineCall call;
    if (!g_engine.initialised || !module || module->type == RUX_TYPE_NONE) return -1;
    if (position >= module->patternCount) return -2;
    return playRange(module, position, position + 1, options);
}

int32_t RUXSTOPMODULE(void) {
    EngineCall call;
    if (!g_engine.initialised) return -1;
    return stopModule();
}

int32_t RUXPAUSEMODULE(void) {
    EngineCall call;
    EngineState& e = g_engine;
    if (!e.initialised) return -1;
    if (e.status & RUX_STATUS_PAUSED) return -2;
    for (unsigned t = 0; t < e.channelCount; ++t) muteTrack(t);
    e.status |= RUX_STATUS_PAUSED;
    return 0;
}

int32_t RUXRESUMEMODULE(void) {
    EngineCall call;
    EngineState& e = g_engine;
    if (!e.initialised) return -1;
    if (!(e.status & RUX_STATUS_PAUSED)) return -2;
    e.status &= uint8_t(~RUX_STATUS_PAUSED);
    for (unsigned t = 0; t < e.channelCount; ++t) unmuteTrack(t);
    return 0;
}

int32_t RUXGETMODULESTATUS(void) {
    EngineCall call;
    return g_engine.initialised ? g_engine.status : -1;
}

int32_t RUXGETTRACKSTATUS(uint32_t track) {
    EngineCall call;
    if (!g_engine.initialised || track >= kTracks) return -1;
    return g_engine.tracks[track].flags;
}

int32_t RUXMUTETRACK(uint32_t track) {
    EngineCall call;
    if (!g_engine.initialised) return -1;
    return muteTrack(track);
}

int32_t RUXUNMUTETRACK(uint32_t track) {
    EngineCall call;
    if (!g_engine.initialised) return -1;
    return unmuteTrack(track);
}

int32_t RUXGETPATTERN(void) {
    EngineCall call;
    return g_engine.initialised ? g_engine.position : -1;
}

int32_t RUXGETROW(void) {
    EngineCall call;
    return g_engine.initialised ? g_engine.currentRow : -1;
}

int32_t RUXGETSYNC(void) {
    EngineCall call;
    if (!g_engine.initialised) return -1;
    int32_t v = g_engine.syncValue;
    g_engine.syncValue = 0;
    return v;
}

int32_t RUXGETTEMPO(void) {
    EngineCall call;
    return g_engine.initialised ? g_engine.speed + 256 * g_engine.tempo : -1;
}

int32_t RUXSETTEMPO(uint32_t packed) {
    EngineCall call;
    EngineState& e = g_engine;
    if (!e.initialised) return -1;
    uint8_t speed = uint8_t(packed), tempo = uint8_t(packed >> 8);
    if (speed) e.speed = speed;
    if (tempo) {
        e.tempo = tempo;
        e.tickRate = tickRateOf(tempo);
    }
    return 0;
}

RuxTrackData* RUXGETTRACKDATA(uint32_t track) {
    // Each thread fills a record of its own: a display thread and a control thread asking at once do
    // not overwrite each other's answer.
    thread_local RuxTrackData d;
    EngineCall call;
    EngineState& e = g_engine;
    if (!e.initialised) return nullptr;
    if (track < e.channelCount) {
        const TrackState& ts = e.tracks[track];
        d.flags = ts.flags;
        d.note = ts.note;
        d.instrument = ts.instrument;
        d.volume = ts.volume;
        d.noteAge = ts.noteAge;
        d.effect = uint8_t(selk::kFirstCommand | ts.effect);
        d.effectValue = ts.effectValue;
        d.panning = ts.panning;
    } else {
        std::memset(&d, 0, sizeof d);
    }
    return &d;
}

int32_t RUXBREAKPATTERN(int32_t step) {
    EngineCall call;
    EngineState& e = g_engine;
    if (!e.initialised || (e.position == 0 && step < 0)) return -1;
    if (step != 1 && step != -1) return step;
    bool wasPlaying = e.status & RUX_STATUS_PLAYING;
    uint8_t next = uint8_t(e.position + step);
    if (!e.patterns) {
        // No module is playing (none was started, or it stopped and may be freed): a step past the end
        // reports the end as ever; any other step would have to read positions that are not there.
        if (next < e.endPosition || e.loopFlag) return -2;
        e.position = next;
        return -1;
    }
    e.position = next;
    if (setupPosition()) return 0;
    return wasPlaying ? 65535 : -1;
}

int32_t RUXGETBUFFERDELTA(void) {
    EngineCall call;
    return g_engine.initialised ? tickPeriod() : -1;
}

int32_t RUXSETPANNING(uint32_t track, int32_t panning) {
    EngineCall call;
    if (!g_engine.initialised) return -1;
    return setPanning(track, panning);
}

void RUXSETMASTERVOLUME(int32_t track, uint32_t volume) {
    EngineCall call;
    setMasterVolume(track, volume);
}

void RUXLOOP(uint32_t loop) {
    EngineCall call;
    uint8_t v = uint8_t(loop);
    if (v <= 1) g_engine.loopFlag = v;
}

void RUXSETCALLBACK(RuxStopCallback callback, uintptr_t value) {
    EngineCall call;
    g_engine.callback = callback;
    g_engine.callbackValue = value;
}

int32_t RUXPOLL(void) {
    if (g_pollGuard.test_and_set()) return -1;
    {
        EngineCall call;
        EngineState& e = g_engine;
        if (!e.initialised) {
            g_pollGuard.clear();
            return -1;
        }
        // The library time stays fixed while the ticks run, so every command of this poll carries one
        // time stamp.
        LOCKSELKTIME();
        int32_t period = tickPeriod();
        int32_t remaining = int32_t(GETSELKTIME() - e.lastTickTime);
        for (;;) {
            remaining -= period;
            if (remaining <= 0) break;
            playRow();
            e.lastTickTime += uint32_t(period);
            period = tickPeriod();
        }
    }  // the lock is released here, then a stop callback that the ticks owe runs
    g_pollGuard.clear();
    return UNLOCKSELKTIME();
}

void RUXINTERRUPT(void) {
    if (g_interruptGuard.test_and_set()) return;
    RUXPOLL();
    g_interruptGuard.clear();
}

void RUXPLAYROW(void) {
    EngineCall call;
    playRow();
}

}  // extern "C"
