// How long a module plays, found before it is heard.
#pragma once

#include <cstdint>

#include "selk.h"

namespace selk::tools {

// Plays the module once, without loop, through a device that accepts everything and plays nothing,
// moving the library time on by 10 ms per poll: only the engine's events are walked, nothing is mixed.
// The song's length in library time (1/10000 s), or 0 when it has not ended within an hour (a song that
// loops back on itself). Uses the library's time base, distributor and engine and leaves them closed,
// so it runs before the sound system starts.
uint32_t songLength(RuxModule* module);

}  // namespace selk::tools
