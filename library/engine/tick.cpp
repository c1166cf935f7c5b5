// One engine tick: the tick counter, a new row every `speed` ticks, moving between play positions,
// applying each track's events of the row and starting and stopping notes.
#include "engine/engine_internal.h"
#include "loaders/track.h"

namespace selk::engine {

namespace {

void applyNote(int t, const uint8_t* event) {
    EngineState& e = g_engine;
    TrackState& ts = e.tracks[t];
    uint8_t command = event[1], value = event[2];
    // The volume is zeroed as well because processTrackRow sends the track's volume after its
    // events.
    if (command == kNoteOff) {
        ts.volume = 0;
        WEZSTOPNOTE(t);
        return;
    }
    // A replay event leaves ts.note alone, so startNote strikes the track's last note again.
    if (command != kReplayNote) ts.note = command;
    if (value != kKeepVolume) ts.volume = value;
    startNote(t, true);
}

void processTrackRow(int t) {
    EngineState& e = g_engine;
    TrackState& ts = e.tracks[t];
    // The old effect has to be saved before it is cleared, since the refresh test at the end of
    // the row compares against it.
    RowContext row{ts.effect};
    ts.effect = 0;
    ts.effectValue = 0;
    if (ts.track && ts.nextEvent != kTrackEnded) {
        const uint8_t* block = trackBytes(ts.track);
        // The walk never leaves the block its event count describes, end marker or not.
        const uint32_t end = trackBlockSize(trackEventCount(ts.track));
        for (;;) {
            // The size test comes first so that the end marker is only read inside the block.
            if (ts.nextEvent + 3 > end || block[ts.nextEvent] == kEndRow) {
                ts.nextEvent = kTrackEnded;
                break;
            }
            const uint8_t* event = block + ts.nextEvent;
            // An event for a later row stays unread, and nextEvent still points at it when that
            // row comes.
            if (event[0] > e.rowCounter) break;
            int consumed = 0;
            if (isCommand(event[1])) {
                const uint8_t* next = ts.nextEvent + 6 <= end ? event + 3 : nullptr;
                consumed = applyCommand(t, event, next, row);
            } else {
                applyNote(t, event);
            }
            // Events are 3 bytes long, so a command that used up its successor moves the offset by
            // 6.
            ts.nextEvent += 3u * (1 + consumed);
        }
    }
    if (ts.effect != row.reference) WEZSETFREQUENCY(t, e.channels[t].frequency);
    WEZSETVOLUME(t, scaled(t, ts.volume));
}

}  // namespace

void startNote(int t, bool resetVibrato) {
    EngineState& e = g_engine;
    TrackState& ts = e.tracks[t];
    ChannelState& ch = e.channels[t];
    uint8_t note = ts.note & 0x7F;
    ts.noteAge = 0;
    if (resetVibrato) ts.vibratoPosition = 0;
    // Setting both periods drops any slide target left from the previous note.
    ts.period = ts.targetPeriod = kPeriodTable[note];
    ch.frequency = uint32_t(ch.rate) * kFrequencyTable[note] / 1024;
    // A muted track still gets its new period and frequency; only the play command is held back.
    if (!(ts.flags & RUX_TRACK_MUTED)) WEZPLAYNOTE(t, ch.frequency, scaled(t, ts.volume));
}

void sendPeriod(int t, uint16_t period) {
    ChannelState& ch = g_engine.channels[t];
    ch.frequency = frequencyOf(ch.rate, period);
    WEZSETFREQUENCY(t, ch.frequency);
}

bool setupPosition() {
    EngineState& e = g_engine;
    e.rowCounter = 0;
    // With loop, a range from 2 to 5 plays 2, 3 and 4, and position 5 turns back into 2. Without
    // loop the function must return here, because stopModule has cleared e.patterns.
    if (e.position >= e.endPosition) {
        if (!e.loopFlag) {
            stopModule();
            return false;
        }
        e.position = e.startPosition;
    }
    const RuxPattern& pattern = e.patterns[e.position];
    e.rows = pattern.rows;
    for (unsigned t = 0; t < e.channelCount; ++t) {
        e.tracks[t].track = pattern.tracks[t];
        e.tracks[t].nextEvent = 3;
    }
    return true;
}

void playRow() {
    EngineState& e = g_engine;
    if (!(e.status & RUX_STATUS_PLAYING) || (e.status & RUX_STATUS_PAUSED)) return;
    ++e.tickCounter;
    // Comparing with >= lets a lowered speed act at once: with the counter at 5 and speed cut to
    // 3, the next tick starts a row.
    if (e.tickCounter >= e.speed) {
        e.tickCounter = 0;
        // The move waits until a new row is due, so the last row keeps its full number of ticks.
        if (e.breakFlag || e.rowCounter >= e.rows) {
            e.breakFlag = 0;
            ++e.position;
            if (!setupPosition()) return;
        }
        for (unsigned t = 0; t < e.channelCount; ++t) processTrackRow(int(t));
        e.currentRow = e.rowCounter;
        // From here on rowCounter names the next row, while currentRow keeps the one now sounding.
        ++e.rowCounter;
    }
    for (unsigned t = 0; t < e.channelCount; ++t) tickEffect(int(t));
    for (unsigned t = 0; t < e.channelCount; ++t) {
        // The age stops at 65535 instead of wrapping to 0, which would look like a fresh note.
        if (e.tracks[t].noteAge != 0xFFFF) ++e.tracks[t].noteAge;
    }
}

}  // namespace selk::engine
