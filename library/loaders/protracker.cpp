// One cell of a MOD or MTM pattern as engine events.
#include "loaders/protracker.h"

#include <algorithm>

namespace selk::loaders {

// Appends the events of one cell to `out` in the order the engine has to act on them: instrument
// change, then note delay or tone portamento, then note or volume, then whatever effect is left.
// Callers pass the rows of a track in ascending order and start `last` at -1; it carries the
// zero-based current instrument from cell to cell, so a repeated number adds no SetInstrument.
// `cell.instrument` indexes the instrument table unchecked, so callers bring it into
// 0..instrumentCount first. The differences between MOD and MTM come in through `form`.
void translateProTracker(const ProTrackerCell& cell, uint8_t row, const ProTrackerForm& form, bool fSpeed,
                         RuxModule& m, int& last, TrackBuilder& out) {
    const uint8_t r = row;
    const uint8_t x = cell.param, y = x & 0x0F;
    const bool hasNote = cell.note != 0;
    const bool volumeEffect = cell.effect == 0xC;
    const uint8_t v = volumeEffect ? std::min<uint8_t>(x, 64) : kKeepVolume;
    const int i = cell.instrument;
    bool used = false;

    int k = last;
    if (i != 0) {
        k = i - 1;
        if (k != last) {
            out.add(r, Command::SetInstrument, uint8_t(k));
            // Compact loading later drops samples whose type is still 0. Marking on a change is
            // enough: `last` starts at -1 in each track, so an instrument's first use there always
            // passes here.
            m.instruments[k].type = 1;
            if (!hasNote && form.replayOnNewInstrument) out.add(r, kReplayNote, kKeepVolume);
        } else if (!hasNote && !volumeEffect) {
            // The same instrument again on its own resets the volume to its default.
            out.add(r, Command::SetVolume, m.instruments[k].volume);
        }
        last = k;
    }
    // A note delay and a tone portamento must reach the engine before the note they act on.
    if (cell.effect == 0xE && (x >> 4) == 0xD && y != 0 && hasNote) {
        out.add(r, Command::NoteDelay, y);
        used = true;
    }
    if (cell.effect == 0x3) {
        out.add(r, Command::TonePorta, x);
        used = true;
    }
    if (hasNote) {
        // An explicit volume wins over the instrument's default, and a note without an instrument
        // number keeps the current volume. `k` may still be -1 here, but it is only used as an
        // index when `i` is not 0.
        uint8_t w = volumeEffect ? v : (i != 0 ? m.instruments[k].volume : kKeepVolume);
        out.add(r, cell.note, w);
    } else if (volumeEffect) {
        out.add(r, Command::SetVolume, v);
    }
    // A cell has one effect, and it is already out; going on could add a second NoteDelay.
    if (used) return;

    switch (cell.effect) {
        case 0x0:
            if (x) out.add(r, Command::Arpeggio, x);
            break;
        case 0x1:
            // Upward slides are stored as negative signed bytes: 0x05 becomes 0xFB (-5). Without
            // the limit of 127, 0x90 would wrap to +112 and slide the other way.
            if (x) out.add(r, Command::PitchSlide, uint8_t(-std::min<int>(x, 127)));
            break;
        case 0x2:
            if (x) out.add(r, Command::PitchSlide, uint8_t(std::min<int>(x, 127)));
            break;
        case 0x4:
            out.add(r, Command::Vibrato, x);
            break;
        case 0x5:
            out.add(r, Command::PortaVolumeSlide, byteOf(slideValue(x)));
            break;
        case 0x6:
            out.add(r, Command::VibratoVolumeSlide, byteOf(slideValue(x)));
            break;
        case 0x7:
            out.add(r, Command::Tremolo, x);
            break;
        case 0x8:  // 0..128 pan from left to right; 0xA4 gives 100, surround
            out.add(r, Command::SetPanning, uint8_t(x - 64));
            break;
        case 0x9:
            out.add(r, Command::SampleOffset, x);
            break;
        case 0xA:
            out.add(r, Command::VolumeSlide, byteOf(slideValue(x)));
            break;
        case 0xB:
            out.add(r, Command::PositionJump, x);
            break;
        case 0xD:  // the break row in the parameter is not used
            out.add(r, Command::PatternBreak, 0);
            break;
        case 0xE: {
            const uint8_t extension = x >> 4;
            switch (extension) {
                case 0x1:
                    out.add(r, Command::FinePitchSlide, uint8_t(-y));
                    break;
                case 0x2:
                    out.add(r, Command::FinePitchSlide, y);
                    break;
                case 0x9:
                    out.add(r, Command::Retrigger, y);
                    break;
                case 0xA:
                    out.add(r, Command::FineVolumeSlide, y);
                    break;
                case 0xB:
                    out.add(r, Command::FineVolumeSlide, uint8_t(-y));
                    break;
                case 0xC:
                    out.add(r, Command::NoteCut, y);
                    break;
                case 0xD:
                    // Reached only when the cell has no note or the delay is 0.
                    if (form.delayWithoutNote) out.add(r, Command::NoteDelay, y);
                    break;
                default:
                    if (extension == form.syncExtension)
                        out.add(r, Command::Sync, y);
                    else if (extension == 0x8 && form.panningExtension)
                        out.add(r, Command::SetPanning, uint8_t(panning16(y)));
                    break;
            }
            break;
        }
        case 0xF:
            // Values from 32 set the tempo; trackers differ on 0, and option bit 1 picks the speed.
            if ((x >= 1 && x <= 31) || fSpeed)
                out.add(r, Command::SetSpeed, x);
            else
                out.add(r, Command::SetTempo, x);
            break;
        // Effect 0xC ends here too, its volume already sent with the note or as SetVolume.
        default:
            break;
    }
}

}  // namespace selk::loaders
