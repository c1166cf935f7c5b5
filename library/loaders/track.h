// Byte access to a RuxTrack block: LE u16 event count (end marker included), type byte, 3-byte events.
#pragma once

#include <cstdint>

#include "loaders/loaders.h"

namespace selk {

inline const uint8_t* trackBytes(const RuxTrack* t) { return reinterpret_cast<const uint8_t*>(t); }
inline uint8_t* trackBytes(RuxTrack* t) { return reinterpret_cast<uint8_t*>(t); }
inline uint16_t trackEventCount(const RuxTrack* t) {
    const uint8_t* b = trackBytes(t);
    return uint16_t(b[0] | b[1] << 8);
}
inline const uint8_t* trackEvents(const RuxTrack* t) { return trackBytes(t) + 3; }
inline uint32_t trackBlockSize(uint16_t eventCount) { return 3u + 3u * eventCount; }

// Row value of the end marker.
constexpr uint8_t kEndRow = 0xFF;

}  // namespace selk
