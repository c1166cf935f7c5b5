// Reads a loaded module record back for the tests: events of a track, a summary for comparisons.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "loaders/loaders.h"
#include "loaders/track.h"

namespace selk::test {

using Event = std::array<uint8_t, 3>;  // row, command, value
using selk::code;
using selk::Command;
using selk::kKeepVolume;
using selk::kNoteOff;
using selk::kReplayNote;

// The events of a track without its end marker; empty for none.
std::vector<Event> trackEvents(const RuxTrack* t);
// The events the channel plays at a position (after the fix-up).
std::vector<Event> positionEvents(const RuxModule* m, int position, int channel);

// Everything a load produced, as text: two loads of the same file give the same text.
std::string describe(const RuxModule* m);

}  // namespace selk::test
