// The effect commands: what each does when its event is applied on a row tick, and what an
// active effect does on the ticks that follow.
#include "engine/engine_internal.h"

namespace selk::engine {

namespace {

// An active effect is kept in its track as its command's place among the commands (0 = none).
enum Effect : uint8_t {
    // Place 0 belongs to SetInstrument, which never stays active, so 0 is free to mean no effect.
    // Commands that finish on their row without touching the active effect have no entry here.
    kVolumeSlide = commandIndex(Command::VolumeSlide),
    kPitchSlide = commandIndex(Command::PitchSlide),
    kTonePorta = commandIndex(Command::TonePorta),
    kTremolo = commandIndex(Command::Tremolo),
    kArpeggio = commandIndex(Command::Arpeggio),
    kVibrato = commandIndex(Command::Vibrato),
    kPortaVolumeSlide = commandIndex(Command::PortaVolumeSlide),
    kVibratoVolumeSlide = commandIndex(Command::VibratoVolumeSlide),
    kRetrigger = commandIndex(Command::Retrigger),
    kSampleOffset = commandIndex(Command::SampleOffset),
    kFineVolumeSlide = commandIndex(Command::FineVolumeSlide),
    kFinePitchSlide = commandIndex(Command::FinePitchSlide),
    kNoteDelay = commandIndex(Command::NoteDelay),
    kNoteCut = commandIndex(Command::NoteCut),
    kExtraFinePitchSlide = commandIndex(Command::ExtraFinePitchSlide),
    kSetPanning = commandIndex(Command::SetPanning),
};

// What a row action works on, built by applyCommand for one event. An action returns 1 when it has
// used up the following note event itself, else 0.
struct Action {
    int t;
    TrackState& ts;
    ChannelState& ch;
    uint8_t value;
    const uint8_t* event;
    const uint8_t* next;  // the following event when it lies in the same row, else null
    RowContext& row;
};

void sendVolume(int t, uint8_t volume) {
    WEZSETVOLUME(t, scaled(t, volume));
}

// Wave value of a vibrato or tremolo position: the half sine, its sign from the half of the cycle.
int32_t waveAt(uint8_t position) {
    // A cycle has 256 positions and the table covers half of it at two positions per entry:
    // position 130 reads entry 1 and negates it.
    int32_t w = kSineTable[(position & 127) / 2];
    return position < 128 ? w : -w;
}

// A nibble of 0 keeps the remembered nibble.
uint8_t mergeNibbles(uint8_t remembered, uint8_t value) {
    // With 0x48 remembered, a value of 0x03 gives 0x43: the high nibble is kept and the low one
    // replaced.
    uint8_t hi = (value & 0xF0) ? (value & 0xF0) : (remembered & 0xF0);
    uint8_t lo = (value & 0x0F) ? (value & 0x0F) : (remembered & 0x0F);
    return uint8_t(hi | lo);
}

// True when the next event in the row has the same first byte and carries a note, which lets a
// command take that note over.
bool nextIsNote(const Action& a) {
    return a.next && a.next[0] == a.event[0] && !isCommand(a.next[1]);
}

// --- row actions -------------------------------------------------------------------------------------

int setInstrument(Action& a) {
    EngineState& e = g_engine;
    // An index past the module's instruments names nothing: the command is ignored.
    if (a.value >= e.instrumentCount) return 0;
    const RuxInstrument& ins = e.instruments[a.value];
    a.ts.instrument = a.value;
    a.row.reference = nextIsNote(a) ? 0 : kNoEffect;
    WezInstrument& wi = a.ch.channelInstrument;
    // A sample the device holds has no address here, only its handle.
    wi.sample = ins.sample;
    wi.length = ins.length;
    wi.loopStart = ins.loopStart;
    wi.loopEnd = ins.loopEnd;
    // Bit 0 keeps the play position if it still lies inside the new sample, so changing the
    // instrument alone does not restart the sound.
    wi.flags = 1;
    // All mask bits must be set for the value to count as a device handle; only its low 16 bits
    // are passed on.
    wi.handle = (ins.sampleHandle & RUX_DEVICE_HANDLE_MASK) == RUX_DEVICE_HANDLE_MASK
                    ? uint16_t(ins.sampleHandle)
                    : 0;
    // Kept for vibratoTick, which turns periods into frequencies with it.
    a.ch.rate = ins.rate;
    a.ts.volume = ins.volume;
    WEZSETINSTRUMENT(a.t, &wi);
    sendVolume(a.t, a.ts.volume);
    return 0;
}

int setSpeed(Action& a) {
    // A speed of 0 is ignored and leaves the current speed in force.
    if (a.value && a.value != g_engine.speed) g_engine.speed = a.value;
    return 0;
}

// Only records the slide; volumeSlideTick applies it on the ticks after the row, reading the value
// as signed, so 0xFE lowers the volume by 2 a tick.
int volumeSlide(Action& a) {
    a.ts.effect = kVolumeSlide;
    a.ts.effectValue = a.value;
    return 0;
}

int setVolume(Action& a) {
    a.ts.volume = a.value;
    sendVolume(a.t, a.ts.volume);
    return 0;
}

// The values 0 and 0x80 reuse the remembered size, upward and downward in period; any other value
// is itself the signed step. After a step of -5, 0 gives 5 and 0x80 gives -5. As 0x80 is never
// stored as a step, the size stays within 127.
int pitchSlide(Action& a) {
    int8_t memory = a.ts.slideMemory;
    int size = memory < 0 ? -memory : memory;
    int8_t step = a.value == 0x80 ? int8_t(-size) : a.value == 0 ? int8_t(size) : int8_t(a.value);
    a.ts.slideMemory = step;
    a.ts.effect = kPitchSlide;
    a.ts.effectValue = uint8_t(step);
    return 0;
}

int nothing(Action&) {
    return 0;
}

// The following note is not started but becomes the target that tonePortaTick slides towards.
// Without a note the earlier target stays, and a speed of 0 reuses the last one.
int tonePorta(Action& a) {
    uint8_t speed = a.value ? a.value : a.ts.portaSpeed;
    a.ts.portaSpeed = speed;
    int consumed = 0;
    if (nextIsNote(a)) {
        if (a.next[1] != kReplayNote) a.ts.note = a.next[1];
        a.ts.targetPeriod = kPeriodTable[a.ts.note & 0x7F];
        if (a.next[2] != kKeepVolume) a.ts.volume = a.next[2];
        consumed = 1;
    }
    sendVolume(a.t, a.ts.volume);
    // The sign points from the current period to the target. Speeds above 128 change sign in
    // int8_t: 200 towards a higher target becomes -56, which tonePortaTick sees as moving away and
    // so lands on the target at once.
    a.ts.portaStep = int8_t(a.ts.targetPeriod >= a.ts.period ? speed : -speed);
    a.ts.effect = kTonePorta;
    return consumed;
}

int tremolo(Action& a) {
    a.ts.effectValue = a.value;
    // Speed and depth are remembered separately, so either can be changed alone; 0x42 means speed
    // 4, depth 2.
    a.ts.tremoloParams = mergeNibbles(a.ts.tremoloParams, a.value);
    a.ts.tremoloSpeed = a.ts.tremoloParams >> 4;
    a.ts.tremoloDepth = a.ts.tremoloParams & 15;
    a.ts.effect = kTremolo;
    return 0;
}

int arpeggio(Action& a) {
    if (!a.value) return 0;
    a.ts.effect = kArpeggio;
    a.ts.effectValue = a.value;
    // Widened to 64 bits so that the products below cannot overflow. The table holds ratios in
    // 1024ths, and 0x47 picks entries 4 and 7. The three frequencies are fixed here, and
    // tickEffect cycles through them.
    uint64_t f = a.ch.frequency;
    a.ts.arpFrequency[0] = uint32_t(f);
    a.ts.arpFrequency[1] = uint32_t(f * kArpeggioTable[a.value >> 4] / 1024);
    a.ts.arpFrequency[2] = uint32_t(f * kArpeggioTable[a.value & 15] / 1024);
    return 0;
}

int vibrato(Action& a) {
    // vibratoTick reads vibratoParams, not effectValue, which leaves effectValue free for the
    // slide in the combined vibrato and volume slide.
    a.ts.vibratoParams = mergeNibbles(a.ts.vibratoParams, a.value);
    a.ts.effectValue = a.ts.vibratoParams;
    a.ts.effect = kVibrato;
    return 0;
}

// The value is the volume slide alone; the pitch goes on with the step and target left by the last
// tonePorta.
int portaVolumeSlide(Action& a) {
    a.ts.effect = kPortaVolumeSlide;
    a.ts.effectValue = a.value;
    return 0;
}

int vibratoVolumeSlide(Action& a) {
    a.ts.effect = kVibratoVolumeSlide;
    a.ts.effectValue = a.value;
    return 0;
}

int patternBreak(Action&) {
    g_engine.breakFlag = 1;
    return 0;
}

int positionJump(Action& a) {
    EngineState& e = g_engine;
    // One less than the value is stored, and the comparisons are signed so that a value of 0 gives
    // -1, which counts as before position 0. At position 4, value 5 gives 4 and passes, while
    // value 4 gives 3 and needs loopFlag.
    int8_t j = int8_t(a.value - 1);
    if (j < int8_t(e.position) && !e.loopFlag) return 0;  // backward jumps only when looping
    if (j > int8_t(e.endPosition)) return 0;
    e.position = uint8_t(j);
    e.breakFlag = 1;
    return 0;
}

int sync(Action& a) {
    g_engine.syncValue = a.value;
    return 0;
}

int retrigger(Action& a) {
    // Ignoring 0 also keeps the divisor in tickEffect's retrigger case from being zero.
    if (!a.value) return 0;
    a.ts.effect = kRetrigger;
    a.ts.effectValue = a.value;
    return 0;
}

int sampleOffset(Action& a) {
    a.ts.effect = kSampleOffset;
    uint8_t offset = a.value ? a.value : a.ts.offsetMemory;
    a.ts.offsetMemory = offset;
    // The offset counts in steps of 256 bytes, so 0x10 starts at 4096. A position beyond the
    // sample's length falls back to the loop start.
    uint32_t position = 256u * offset;
    if (position > a.ch.channelInstrument.length) position = a.ch.channelInstrument.loopStart;
    WEZSETPOSITION(a.t, position);
    return 0;
}

// Applied once, here. Storing the effect replaces the previous one, and tickEffect then does
// nothing for it.
int fineVolumeSlide(Action& a) {
    a.ts.effect = kFineVolumeSlide;
    a.ts.effectValue = a.value;
    a.ts.volume = clampVolume(a.ts.volume + int8_t(a.value));
    sendVolume(a.t, a.ts.volume);
    return 0;
}

int finePitchSlide(Action& a) {
    a.ts.effect = kFinePitchSlide;
    a.ts.effectValue = a.value;
    // Uses the same scale of 16 as the ordinary pitch slide, but once per row: 0xFE changes the
    // period by -32.
    a.ts.period = clampPeriod(a.ts.period + 16 * int8_t(a.value));
    sendPeriod(a.t, a.ts.period);
    return 0;
}

int noteDelay(Action& a) {
    // A delay of 0 becomes 1 because tickEffect skips this effect on tick 0, so the note would
    // never start.
    a.ts.effectValue = a.value ? a.value : 1;
    if (!nextIsNote(a)) return 0;
    if (a.next[1] != kReplayNote) a.ts.note = a.next[1];
    if (a.next[2] != kKeepVolume) a.ts.volume = a.next[2];
    a.ts.effect = kNoteDelay;
    // Reports the note as used up: its pitch and volume are stored now, and startNote runs when
    // the tick counter reaches the delay.
    return 1;
}

int noteCut(Action& a) {
    a.ts.effect = kNoteCut;
    a.ts.effectValue = a.value;
    return 0;
}

int setTempo(Action& a) {
    EngineState& e = g_engine;
    if (!a.value || a.value == e.tempo) return 0;
    // The tempo has a floor of 32, and tickRate is derived from it, so the two must be changed
    // together.
    e.tempo = a.value < 32 ? 32 : a.value;
    e.tickRate = tickRateOf(e.tempo);
    return 0;
}

int extraFinePitchSlide(Action& a) {
    if (!a.value) return 0;
    a.ts.effect = kExtraFinePitchSlide;
    a.ts.effectValue = a.value;
    return 0;
}

int panning(Action& a) {
    a.ts.effect = kSetPanning;
    a.ts.effectValue = a.value;
    int32_t p = int8_t(a.value);
    // The special value 100 passes unchanged; everything else is limited, so 0xC0 (-64) becomes
    // -63.
    if (p != 100) p = p < -63 ? -63 : p > 63 ? 63 : p;
    setPanning(uint32_t(a.t), p);
    return 0;
}

using RowAction = int (*)(Action&);
struct RowEntry {
    Command command;
    RowAction action;
};
// Indexed by the command's place among the commands.
constexpr RowEntry kRowActions[kCommandCount] = {
    {Command::SetInstrument, setInstrument},
    {Command::SetSpeed, setSpeed},
    {Command::VolumeSlide, volumeSlide},
    {Command::SetVolume, setVolume},
    {Command::PitchSlide, pitchSlide},
    {Command::Nothing, nothing},
    {Command::TonePorta, tonePorta},
    {Command::Tremolo, tremolo},
    {Command::Arpeggio, arpeggio},
    {Command::Vibrato, vibrato},
    {Command::PortaVolumeSlide, portaVolumeSlide},
    {Command::VibratoVolumeSlide, vibratoVolumeSlide},
    {Command::PatternBreak, patternBreak},
    {Command::PositionJump, positionJump},
    {Command::Sync, sync},
    {Command::Retrigger, retrigger},
    {Command::SampleOffset, sampleOffset},
    {Command::FineVolumeSlide, fineVolumeSlide},
    {Command::FinePitchSlide, finePitchSlide},
    {Command::NoteDelay, noteDelay},
    {Command::NoteCut, noteCut},
    {Command::SetTempo, setTempo},
    {Command::ExtraFinePitchSlide, extraFinePitchSlide},
    {Command::SetPanning, panning},
};

// Checked at compile time because applyCommand indexes the table directly: a misplaced entry would
// run another command's action.
constexpr bool inCommandOrder() {
    for (unsigned i = 0; i < kCommandCount; ++i) {
        if (commandIndex(kRowActions[i].command) != i) return false;
    }
    return true;
}
static_assert(inCommandOrder(), "every command's action sits at the command's place");

// --- tick actions -------------------------------------------------------------------------------------

void volumeSlideTick(int t, TrackState& ts) {
    ts.volume = clampVolume(ts.volume + int8_t(ts.effectValue));
    sendVolume(t, ts.volume);
}

void tonePortaTick(int t, TrackState& ts) {
    // Steps are scaled by 16. From period 1000 to target 1100, a step of 4 moves 64 to 1064; the
    // next tick has only 36 left and lands on 1100.
    int16_t s = int16_t(16 * ts.portaStep);
    int16_t d = int16_t(uint16_t(ts.targetPeriod - ts.period));
    if (s == 0) return;
    // Overshooting the target, or moving away from it, lands on the target.
    bool past = d >= 0 ? (s < 0 || s > d) : (s > 0 || -s > -d);
    uint16_t period = past ? ts.targetPeriod : uint16_t(ts.period + s);
    if (period == 0) return;  // no note has been started or aimed at
    ts.period = period;
    sendPeriod(t, period);
}

void tremoloTick(int t, TrackState& ts) {
    // The first half of the cycle lowers the level and the second raises it. At depth 8, a wave
    // value of 512 changes it by 8 * 512 / 1024 = 4.
    int32_t w = waveAt(ts.tremoloPosition);
    int32_t delta = ts.tremoloDepth * (w < 0 ? -w : w) / 1024;
    int32_t level = ts.tremoloPosition < 128 ? ts.volume - delta : ts.volume + delta;
    // The level is only sent: the track's volume stays as it is.
    sendVolume(t, clampVolume(level));
    // The byte wraps at the end of a cycle; speed 4 advances 16 a tick and so repeats every 16
    // ticks.
    ts.tremoloPosition = uint8_t(ts.tremoloPosition + 4 * ts.tremoloSpeed);
}

void vibratoTick(int t, TrackState& ts, ChannelState& ch) {
    int32_t w = waveAt(ts.vibratoPosition);
    int32_t offset = (ts.vibratoParams & 15) * (w < 0 ? -w : w) / 128;
    int32_t period = ts.vibratoPosition < 128 ? ts.period + offset : ts.period - offset;
    // Keeps a deep vibrato on a small period from taking it to zero or below.
    if (period < kMinPeriod) period = kMinPeriod;
    // The momentary pitch only: neither the period nor the channel's frequency changes.
    WEZSETFREQUENCY(t, frequencyOf(ch.rate, uint32_t(period)));
    ts.vibratoPosition = uint8_t(ts.vibratoPosition + 4 * (ts.vibratoParams >> 4));
}

// Shared by both pitch slides: the ordinary one passes 16 units per step, the extra fine one a
// single unit.
void periodSlideTick(int t, TrackState& ts, int32_t step) {
    ts.period = clampPeriod(ts.period + step);
    sendPeriod(t, ts.period);
}

}  // namespace

int applyCommand(int t, const uint8_t* event, const uint8_t* next, RowContext& row) {
    // Unsigned subtraction turns anything below the first command into a huge index, so the one
    // comparison rejects both ends of the range.
    unsigned index = unsigned(event[1]) - kFirstCommand;
    if (index >= kCommandCount) return 0;
    EngineState& e = g_engine;
    Action a{t, e.tracks[t], e.channels[t], event[2], event, next, row};
    return kRowActions[index].action(a);
}

void tickEffect(int t) {
    EngineState& e = g_engine;
    TrackState& ts = e.tracks[t];
    ChannelState& ch = e.channels[t];
    if (ts.effect == 0) return;
    const uint8_t tick = e.tickCounter;
    // On the row tick only arpeggio and retrigger act.
    if (tick == 0 && ts.effect != kArpeggio && ts.effect != kRetrigger) return;
    switch (ts.effect) {
        case kVolumeSlide:
            volumeSlideTick(t, ts);
            break;
        case kPitchSlide:
            if (ts.effectValue) periodSlideTick(t, ts, 16 * int8_t(ts.effectValue));
            break;
        case kTonePorta:
            tonePortaTick(t, ts);
            break;
        case kTremolo:
            tremoloTick(t, ts);
            break;
        case kArpeggio:
            // Tick 0 plays the base frequency, ticks 1 and 2 the two shifted ones, and then the
            // cycle repeats.
            WEZSETFREQUENCY(t, ts.arpFrequency[tick % 3]);
            break;
        case kVibrato:
            vibratoTick(t, ts, ch);
            break;
        case kPortaVolumeSlide:
            tonePortaTick(t, ts);
            volumeSlideTick(t, ts);
            break;
        case kVibratoVolumeSlide:
            vibratoTick(t, ts, ch);
            volumeSlideTick(t, ts);
            break;
        case kRetrigger:
            // Tick 0 always matches, so the sample also restarts on the row itself.
            if (tick % ts.effectValue == 0) WEZSETPOSITION(t, 0);
            break;
        case kNoteDelay:
            if (tick == ts.effectValue) startNote(t, false);
            break;
        case kNoteCut:
            // A value of 0 cuts on the first tick after the row, since tick 0 never gets here. The
            // stored volume is cleared too, so later sends of it stay silent.
            if (ts.effectValue == 0 || ts.effectValue == tick) {
                ts.volume = 0;
                WEZSETVOLUME(t, 0);
            }
            break;
        case kExtraFinePitchSlide:
            periodSlideTick(t, ts, int8_t(ts.effectValue));
            break;
        default:  // sample offset, fine slides and panning act only on their row
            break;
    }
}

}  // namespace selk::engine
