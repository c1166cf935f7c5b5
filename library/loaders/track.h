// Byte access to a RuxTrack block: LE u16 event count (end marker included), type byte, 3-byte events;
// and what the events' bytes mean to the importers that write them and the engine that plays them.
#pragma once

#include <cstdint>

#include "loaders/loaders.h"

namespace selk {

inline const uint8_t* trackBytes(const RuxTrack* t) {
    return reinterpret_cast<const uint8_t*>(t);
}
inline uint8_t* trackBytes(RuxTrack* t) {
    return reinterpret_cast<uint8_t*>(t);
}
inline uint16_t trackEventCount(const RuxTrack* t) {
    const uint8_t* b = trackBytes(t);
    return uint16_t(b[0] | b[1] << 8);
}
inline const uint8_t* trackEvents(const RuxTrack* t) {
    return trackBytes(t) + 3;
}
inline uint32_t trackBlockSize(uint16_t eventCount) {
    return 3u + 3u * eventCount;
}

// Row value of the end marker.
constexpr uint8_t kEndRow = 0xFF;

// The command byte of an event: 1..126 play a note, these two act on the playing note, and the effect
// commands from 0x80 on follow.
constexpr uint8_t kNoteOff = 0x00;
constexpr uint8_t kReplayNote = 0x7F;
// The value of a note event, kReplayNote's included: the track's new volume 0..64, or this to leave the
// track's volume as it is.
constexpr uint8_t kKeepVolume = 0xFF;

// Note 60 plays an instrument at its rate; formats that store no rate give every instrument this one.
constexpr uint16_t kBaseRate = 8368;

// The effect commands, each with the value its event carries.
enum class Command : uint8_t {
    SetInstrument = 0x80,        // 0-based instrument index
    SetSpeed = 0x81,             // ticks per row
    VolumeSlide = 0x82,          // signed amount, on each later tick of the row
    SetVolume = 0x83,            // 0..64
    PitchSlide = 0x84,           // signed amount (0 and 0x80 have meanings of their own)
    Nothing = 0x85,              //
    TonePorta = 0x86,            // speed, towards the next note event of the row
    Tremolo = 0x87,              // the source parameter (two nibbles)
    Arpeggio = 0x88,             // the source parameter (two nibbles)
    Vibrato = 0x89,              // the source parameter (two nibbles)
    PortaVolumeSlide = 0x8A,     // signed slide
    VibratoVolumeSlide = 0x8B,   // signed slide
    PatternBreak = 0x8C,         // 0
    PositionJump = 0x8D,         // position
    Sync = 0x8E,                 // mark for the caller
    Retrigger = 0x8F,            // ticks
    SampleOffset = 0x90,         // offset / 256
    FineVolumeSlide = 0x91,      // signed amount
    FinePitchSlide = 0x92,       // signed amount
    NoteDelay = 0x93,            // ticks
    NoteCut = 0x94,              // ticks
    SetTempo = 0x95,             // beats per minute
    ExtraFinePitchSlide = 0x96,  // signed amount
    SetPanning = 0x97,           // -63..63, 100 surround
};

constexpr uint8_t kFirstCommand = uint8_t(Command::SetInstrument);
constexpr unsigned kCommandCount = unsigned(Command::SetPanning) - kFirstCommand + 1;

constexpr uint8_t code(Command c) {
    return uint8_t(c);
}
// The command's place among the effect commands, 0 for SetInstrument.
constexpr unsigned commandIndex(Command c) {
    return unsigned(c) - kFirstCommand;
}
// Whether an event's command byte is an effect command rather than a note.
constexpr bool isCommand(uint8_t command) {
    return command >= kFirstCommand;
}

}  // namespace selk
