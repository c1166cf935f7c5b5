// Software mixer: set-up, the device-table slots, the time-stamped command queue and its executors, and
// the volume, amplification and clip tables.
#include <algorithm>
#include <cstring>

#include "mixer/mixer_internal.h"

namespace selk::mixer {

namespace {

MixerState g_state{};

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint16_t kAmplifyPercent[4] = {100, 200, 350, 500};

// Clip divisors for 1..24 voices; 785 from 25 voices on.
constexpr uint16_t kClipDivisor[24] = {170, 190, 220, 300, 340, 420, 485, 540, 590, 630, 670, 700,
                                       720, 730, 740, 750, 760, 765, 770, 775, 775, 780, 780, 780};

// Read only under the lock, which VEQINIT, VEQSTARTVOICE and VEQSTOPVOICE hold while they write it.
bool initialised() {
    return (VEQSTATUS & VEQ_STATUS_INITIALISED) != 0;
}

bool voiceOk(uint32_t ch) {
    return initialised() && ch < g_state.voiceCount;
}

// Queues a command for the poll; the caller holds the lock and has checked the voice. When the queue
// is full, everything pending takes effect at once before the new command is queued: timing detail is
// lost then, but no command is dropped and their order is kept. Inside a poll (an effect procedure
// calling back) the pending entries belong to the poll, so the new command acts at once instead.
int32_t enqueue(uint8_t op, uint32_t ch, uint32_t value, uint8_t param, const WezInstrument* instrument) {
    MixerState& s = g_state;
    VeqCommand c{};
    c.code = uint8_t(op * 32 + (ch % 32));
    c.value = value;
    c.param = param;
    c.time = now();
    uint32_t next = (s.tail + 1) % kQueueSize;
    if (next == s.head) {
        if (s.polling) {
            execute(c, instrument ? *instrument : WezInstrument{});
            return int32_t(c.time);
        }
        while (s.head != s.tail) {
            execute(s.queue[s.head], s.queuedInstruments[s.head]);
            s.head = (s.head + 1) % kQueueSize;
        }
        next = (s.tail + 1) % kQueueSize;
    }
    if (instrument) s.queuedInstruments[s.tail] = *instrument;
    s.queue[s.tail] = c;
    s.tail = next;
    return int32_t(c.time);
}

// Builds scale[] and the work-area tables for n voices.
void buildTables(uint32_t n) {
    MixerState& s = g_state;
    for (int k = 0; k < 32; ++k) s.scale[k] = uint16_t(baseLevel(k) * s.amplification / 100);
    switch (s.mode) {
        case OutputMode::Buffered8: {
            int16_t* t = tables16();
            for (int k = 0; k < 32; ++k)
                for (int u = 0; u < 256; ++u) t[k * 256 + u] = int16_t(((u - 128) * s.scale[k]) >> 5);
            std::memset(mixBuffer16(), 0, work::kMix16Bytes);
            uint8_t* clip = clipTable();
            int32_t d = clipDivisor(n);
            for (int v = 0; v <= kClipRange; ++v) {
                int32_t q = std::min(v * 127 / d, 127);
                clip[kClipRange + v] = uint8_t(128 + q);
                clip[kClipRange - v] = uint8_t(128 - q);
            }
            break;
        }
        case OutputMode::Direct16:
        case OutputMode::Buffered16: {
            for (int k = 0; k < 32; ++k)
                for (int u = 0; u < 256; ++u) {
                    int32_t t = (u - 128) * 256 * int32_t(s.scale[k]) / int32_t(n);
                    int32_t value = t >> 5;  // floor(t / 32)
                    if (s.mode == OutputMode::Direct16)
                        tables16()[k * 256 + u] = int16_t(value);  // wraps when it does not fit
                    else
                        tables32()[k * 256 + u] = value;
                }
            if (s.mode == OutputMode::Buffered16) std::memset(mixBuffer32(), 0, work::kMix32Bytes);
            break;
        }
    }
}

// ---- slots of WEZ_VEQ ----

int32_t veqSetInstrument(uint32_t ch, const WezInstrument* instrument) {
    Lock l(g_state.lock);
    if (!voiceOk(ch) || !instrument) return -1;
    return enqueue(kOpInstrument, ch, 0, 0, instrument);
}

int32_t veqPlayNote(uint32_t ch, uint32_t frequency, uint32_t volume) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return enqueue(kOpPlayNote, ch, frequency, uint8_t(volume), nullptr);
}

int32_t veqSetVolume(uint32_t ch, uint32_t volume) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return enqueue(kOpVolume, ch, volume, 0, nullptr);
}

int32_t veqSetFrequency(uint32_t ch, uint32_t frequency) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return enqueue(kOpFrequency, ch, frequency, 0, nullptr);
}

int32_t veqSetLinear(uint32_t, uint32_t) {
    return 0;
}

int32_t veqSetPosition(uint32_t ch, uint32_t position) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return enqueue(kOpPosition, ch, position, 0, nullptr);
}

int32_t veqSetPanning(uint32_t ch, int32_t panning) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return enqueue(kOpPanning, ch, uint32_t(panning), 0, nullptr);
}

int32_t veqSetMasterVolume(uint32_t volume) {
    Lock l(g_state.lock);
    if (!initialised() || volume > 64) return -1;
    g_state.masterVolume = uint8_t(volume);
    return int32_t(volume);
}

int32_t veqMute(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    VeqVoice& v = g_state.voices[ch];
    if (v.flags & VEQ_VOICE_MUTED) return -2;
    v.flags |= VEQ_VOICE_MUTED;
    return 0;
}

int32_t veqUnmute(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    VeqVoice& v = g_state.voices[ch];
    if (!(v.flags & VEQ_VOICE_MUTED)) return -2;
    v.flags &= uint16_t(~VEQ_VOICE_MUTED);
    return 0;
}

int32_t veqStopNote(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return enqueue(kOpStop, ch, 0, 0, nullptr);
}

int32_t veqMuteAll() {
    Lock l(g_state.lock);
    if (!initialised() || g_state.voiceCount == 0) return -1;
    for (uint32_t ch = 0; ch < g_state.voiceCount; ++ch) veqMute(ch);
    return 0;
}

int32_t veqUnmuteAll() {
    Lock l(g_state.lock);
    if (!initialised() || g_state.voiceCount == 0) return -1;
    for (uint32_t ch = 0; ch < g_state.voiceCount; ++ch) veqUnmute(ch);
    return 0;
}

// Samples play straight from the caller's memory: nothing to keep.
int32_t veqDownloadSample(const uint8_t*, uintptr_t, uint32_t) {
    return 0;
}

// The caller may free the sample as soon as this returns, so nothing may read it afterwards: every voice
// that plays it falls silent and drops it, and every queued instrument change that names it names no
// sample any more (it then changes nothing). Taking the lock waits for a poll that is mixing.
int32_t veqUnloadSample(uintptr_t tag) {
    Lock l(g_state.lock);
    MixerState& s = g_state;
    const auto* sample = reinterpret_cast<const uint8_t*>(tag);
    if (!sample) return 0;
    for (VeqVoice& v : s.voices) {
        if (v.sample != sample) continue;
        v.sample = nullptr;
        v.length = v.position = v.loopStart = v.loopEnd = 0;
        v.positionFrac = 0;
        v.flags &= uint16_t(~(VEQ_VOICE_PLAYING | VEQ_VOICE_INSTRUMENT));
    }
    for (uint32_t i = s.head; i != s.tail; i = (i + 1) % kQueueSize) {
        if ((s.queue[i].code >> 5) == kOpInstrument && s.queuedInstruments[i].sample == sample)
            s.queuedInstruments[i] = WezInstrument{};
    }
    return 0;
}
int32_t veqUnloadAll() {
    return 0;
}

int32_t veqGetVolume(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return 2 * g_state.voices[ch].level;
}

int32_t veqGetFrequency(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return int32_t(g_state.voices[ch].frequency);
}

int32_t veqGetPosition(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return int32_t(g_state.voices[ch].position);
}

int32_t veqGetPanning(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return g_state.stereo ? int32_t(g_state.voices[ch].panning) : 0;
}

intptr_t veqGetInstrument(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    const VeqVoice& v = g_state.voices[ch];
    return v.handle ? intptr_t(v.handle) : reinterpret_cast<intptr_t>(v.sample);
}

int32_t veqSetupChannels(uint32_t n) {
    Lock l(g_state.lock);
    MixerState& s = g_state;
    if (!initialised() || n == 0 || n > 32) return -1;
    if (s.options & VEQ_OPT_AUTO_AMPLIFY) s.amplification = amplificationByVoices(n);
    for (uint32_t ch = s.voiceCount; ch < n; ++ch) s.voices[ch] = VeqVoice{};
    s.voiceCount = n;
    buildTables(n);
    return 0;
}

int32_t veqGetChannelStatus(uint32_t ch) {
    Lock l(g_state.lock);
    if (!voiceOk(ch)) return -1;
    return g_state.voices[ch].flags;
}

int32_t veqPoll() {
    MixerState& s = g_state;
    if (s.busy.exchange(true)) return 0;  // a poll inside a running poll does nothing
    {
        // A slot call in progress on another thread holds the lock: skip this poll rather than make
        // the driver's thread wait; the next one catches up.
        std::unique_lock<std::recursive_mutex> l(s.lock, std::try_to_lock);
        if (l.owns_lock() && initialised()) {
            s.polling = true;
            pollLocked();
            s.polling = false;
        }
    }
    s.busy.store(false);
    return 0;
}

int32_t veqSetEffect(uint32_t enable, WezEffectProc proc) {
    Lock l(g_state.lock);
    g_state.hook = enable ? proc : nullptr;
    return int32_t(enable);
}

int32_t veqGetStatus(uint32_t what) {
    Lock l(g_state.lock);
    if (what == 1) return initialised() ? (1 | (g_state.stereo ? 2 : 0)) : 0;
    return int32_t(g_state.reportedRate);
}

}  // namespace

MixerState& state() {
    return g_state;
}

int16_t* tables16() {
    return static_cast<int16_t*>(g_state.config.workArea);
}
int32_t* tables32() {
    return static_cast<int32_t*>(g_state.config.workArea);
}
int16_t* mixBuffer16() {
    return reinterpret_cast<int16_t*>(static_cast<uint8_t*>(g_state.config.workArea) + work::kMix16At);
}
int32_t* mixBuffer32() {
    return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(g_state.config.workArea) + work::kMix32At);
}
uint8_t* clipTable() {
    return static_cast<uint8_t*>(g_state.config.workArea) + work::kClipAt;
}

uint16_t baseLevel(int k) {
    return k == 31 ? 31 : uint16_t(k + 1);
}

uint16_t amplificationByVoices(uint32_t n) {
    static constexpr uint16_t first[5] = {70, 80, 90, 100, 100};
    if (n >= 1 && n <= 5) return first[n - 1];
    if (n <= 24) return uint16_t(120 + (n - 6) * 20);
    return 500;
}

uint16_t clipDivisor(uint32_t n) {
    return n >= 1 && n <= 24 ? kClipDivisor[n - 1] : 785;
}

uint8_t levelOf(uint32_t volume) {
    return std::min<uint8_t>(uint8_t(uint8_t(volume + 1) / 2), 32);
}

void setVoiceFrequency(VeqVoice& v, uint32_t frequency, uint32_t rate) {
    v.frequency = frequency;
    if (rate == 0) {
        v.step = v.stepInt = v.stepFrac = 0;
        return;
    }
    // The 9.23 step holds advances below 512 samples per frame; a higher frequency plays as the highest
    // one that fits, so the step used to plan a run and the 16.16 advance that performs it agree.
    uint64_t f = std::min<uint64_t>(frequency, uint64_t(rate) * 512 - 1);
    v.step = uint32_t((f << 23) / rate);
    v.stepInt = uint16_t(f / rate);
    v.stepFrac = uint16_t(((f % rate) << 16) / rate);
}

uint32_t now() {
    return __GETSELKTIME ? __GETSELKTIME() : 0;
}

void execute(const VeqCommand& c, const WezInstrument& ins) {
    MixerState& s = g_state;
    VeqVoice& v = s.voices[c.code & 31];
    switch (c.code >> 5) {
        case kOpInstrument: {
            if (ins.handle != 0) {
                // A sample held by a device: the mixer keeps no samples, so the voice has nothing to
                // read and stays silent.
                v.sample = nullptr;
                v.length = 0;
                v.position = 0;
                v.loopStart = v.loopEnd = 0;
                v.handle = ins.handle;
                v.flags |= VEQ_VOICE_INSTRUMENT;
                break;
            }
            // No data, or no bytes of it: nothing to play, the voice keeps what it had.
            if (!ins.sample || ins.length == 0) break;
            v.sample = ins.sample;
            v.length = ins.length;
            // A loop reaching beyond the sample ends with the sample.
            uint32_t loopEnd = std::min(ins.loopEnd, ins.length);
            if (ins.flags & 1) {
                uint32_t limit = loopEnd ? loopEnd : ins.length;
                if (v.position >= limit) v.position = loopEnd ? ins.loopStart : 0;
            } else {
                v.position = 0;
            }
            v.loopStart = ins.loopStart;
            v.loopEnd = loopEnd;
            v.handle = 0;
            v.flags |= VEQ_VOICE_INSTRUMENT;
            break;
        }
        case kOpPlayNote:
            if (!(v.flags & VEQ_VOICE_INSTRUMENT)) break;
            v.level = levelOf(c.param);
            setVoiceFrequency(v, c.value, s.rate);
            v.position = 0;
            v.positionFrac = 0;
            v.flags = uint16_t((v.flags | VEQ_VOICE_PLAYING) & ~VEQ_VOICE_LOOPED);
            break;
        case kOpVolume:
            v.level = levelOf(c.value & 0xFF);
            break;
        case kOpFrequency:
            setVoiceFrequency(v, c.value, s.rate);
            break;
        case kOpPosition:
            if (!(v.flags & VEQ_VOICE_PLAYING)) break;
            if (c.value >= v.length) {
                v.position = v.length;
            } else {
                v.position = c.value;
                v.positionFrac = 0;
            }
            break;
        case kOpPanning:
            if (s.stereo) v.panning = int8_t(uint8_t(c.value & 0xFF));
            break;
        case kOpStop:
            v.flags &= uint16_t(~VEQ_VOICE_PLAYING);
            break;
        default:
            break;
    }
}

void clearOutput() {
    MixerState& s = g_state;
    if (s.ring) std::memset(s.ring, s.sixteenBit ? 0 : 128, s.ringSize);
    if (s.mode == OutputMode::Buffered8) std::memset(mixBuffer16(), 0, work::kMix16Bytes);
    if (s.mode == OutputMode::Buffered16) std::memset(mixBuffer32(), 0, work::kMix32Bytes);
}

}  // namespace selk::mixer

using namespace selk::mixer;

extern "C" {

uint8_t VEQSTATUS = 0;
VeqOutputBuffer __VEQOUTPUTBUFFER = {};
uint32_t (*__LUFGETBUFFERPOSITION)(void) = nullptr;
uint32_t (*__GETSELKTIME)(void) = nullptr;

const WezDeviceTable WEZ_VEQ = {
    veqSetInstrument, veqPlayNote,      veqSetVolume,        veqSetFrequency,   veqSetLinear,
    veqSetPosition,   veqSetPanning,    veqSetMasterVolume,  veqMute,           veqUnmute,
    veqStopNote,      veqMuteAll,       veqUnmuteAll,        veqDownloadSample, veqUnloadSample,
    veqUnloadAll,     veqGetVolume,     veqGetFrequency,     veqGetPosition,    veqGetPanning,
    veqGetInstrument, veqSetupChannels, veqGetChannelStatus, veqPoll,           veqSetEffect,
    veqGetStatus,
};

int32_t VEQINIT(const VeqConfig* config) {
    MixerState& s = state();
    std::lock_guard<std::recursive_mutex> l(s.lock);
    s.config = *config;
    s.sixteenBit = config->bytesPerSample == 2;
    s.stereo = config->stereo != 0;
    s.bytesPerFrame = (s.sixteenBit ? 2u : 1u) * (s.stereo ? 2u : 1u);
    s.options = config->options;
    if (!s.sixteenBit) s.options |= VEQ_OPT_BUFFERED;
    s.amplification = kAmplifyPercent[(s.options & VEQ_OPT_AMPLIFY_MASK) >> VEQ_OPT_AMPLIFY_SHIFT];

    s.ring = static_cast<uint8_t*>(__VEQOUTPUTBUFFER.address);
    s.ringSize = __VEQOUTPUTBUFFER.size;
    s.rate = __VEQOUTPUTBUFFER.rate & 0xFFFF;
    s.reportedRate = s.rate;

    s.voiceCount = 0;
    for (VeqVoice& v : s.voices) v = VeqVoice{};

    if (!(s.options & VEQ_OPT_BUFFERED))
        s.mode = OutputMode::Direct16;
    else
        s.mode = s.sixteenBit ? OutputMode::Buffered16 : OutputMode::Buffered8;

    VEQSTATUS |= VEQ_STATUS_INITIALISED;
    clearOutput();
    s.masterVolume = 64;
    s.hook = nullptr;
    return 0;
}

int32_t VEQSTARTVOICE(void) {
    MixerState& s = state();
    std::lock_guard<std::recursive_mutex> l(s.lock);
    if (!(VEQSTATUS & VEQ_STATUS_INITIALISED) || (VEQSTATUS & VEQ_STATUS_RUNNING)) return -1;
    s.mixPosition = 0;
    s.lastPollTime = now();
    s.head = s.tail = s.end = 0;
    clearOutput();
    VEQSTATUS |= VEQ_STATUS_RUNNING;
    return 0;
}

int32_t VEQSTOPVOICE(void) {
    MixerState& s = state();
    std::lock_guard<std::recursive_mutex> l(s.lock);
    if (!(VEQSTATUS & VEQ_STATUS_INITIALISED) || !(VEQSTATUS & VEQ_STATUS_RUNNING)) return -1;
    VEQSTATUS &= uint8_t(~VEQ_STATUS_RUNNING);
    clearOutput();
    return 0;
}

}  // extern "C"
