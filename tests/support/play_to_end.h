// Plays a module through the engine from its start to its natural end, on a sound system whose library
// time the test moves on by hand (the engine rig's): songs pass as fast as the engine walks them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selk.h"
#include "support/recording_device.h"

namespace selk::test {

struct SongPlay {
    bool started = false;  // RUXPLAYMODULE took the module
    int ends = 0;          // stop callbacks before the walk gave up
    size_t notes = 0;      // notes the device was told to play
    uint32_t length = 0;   // library time from the start to the end, or to where the walk gave up
};

// Plays the module once, without loop, with the stop callback set: the library time moves on by 10 ms
// before each poll until the song ends by itself or `limitSeconds` of song time have passed; a song still
// playing then is stopped. The device's record is emptied on the way, so a long song stays small.
SongPlay playToEnd(RuxModule* m, RecordingDevice& dev, long limitSeconds = 3600);

// Expects the natural end of a song played with playToEnd: one stop callback, the engine stopped past the
// last position, and some notes played.
void expectNaturalEnd(const SongPlay& play, const RuxModule* m);

}  // namespace selk::test
