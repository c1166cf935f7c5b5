// Reading converted tracks back in tests: the events of a track without its end marker.
#pragma once

#include <ostream>
#include <vector>

#include "loaders/loaders.h"
#include "loaders/track.h"

namespace selk::test {

struct Event {
    int row;
    int command;
    int value;
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.row << ", 0x" << std::hex << e.command << ", 0x" << e.value << std::dec << "}";
}

// The events of a track in stored order, the end marker left out; none for a null track.
inline std::vector<Event> eventsOf(const RuxTrack* t) {
    std::vector<Event> out;
    if (!t) return out;
    const uint8_t* e = selk::trackEvents(t);
    for (unsigned i = 0; i + 1 < selk::trackEventCount(t); ++i)
        out.push_back({e[3 * i], e[3 * i + 1], e[3 * i + 2]});
    return out;
}

// The track the module plays at a position on a channel (after the track fix-up).
inline std::vector<Event> eventsAt(const RuxModule* m, unsigned position, unsigned channel) {
    return eventsOf(m->patterns[position].tracks[channel]);
}

}  // namespace selk::test
