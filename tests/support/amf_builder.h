// Builds AMF files byte by byte for the tests, in any version's layout, including files that lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selk::test {

struct AmfInstrument {
    uint8_t type = 1;
    std::string name;
    std::string fileName;
    uint32_t sample = 0;  // stored sample number, 1-based
    uint32_t length = 0;
    uint16_t rate = 8363;
    uint8_t volume = 64;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;  // 59-byte records: 0xFFFF = no loop
};

struct AmfTrack {
    std::vector<unsigned char> events;  // 3 bytes each, written as given (end marker included or not)
    int count = -1;                     // the stored event count; -1 = events.size() / 3
    std::vector<unsigned char> tail;    // version 1: the three bytes after the events
};

struct AmfPosition {
    uint16_t rows = 64;
    std::vector<uint16_t> tracks;  // logical track per channel
};

struct AmfBuilder {
    uint8_t version = 14;
    // Version 10 as early writers stored it: 59-byte instruments with a 32-bit length, a 16-bit loop
    // start and no loop end.
    bool earlyRecords = false;
    std::string name;
    int instrumentCount = -1;  // -1 = instruments.size()
    int trackCount = -1;       // logical tracks; -1 = trackMap.size()
    uint8_t channels = 4;      // written from version 9 on
    std::vector<int8_t> pannings = std::vector<int8_t>(32, 0);
    uint8_t tempo = 125;
    uint8_t speed = 6;
    std::vector<AmfPosition> positions;
    std::vector<AmfInstrument> instruments;
    std::vector<uint16_t> trackMap;
    std::vector<AmfTrack> tracks;                     // stored tracks 1, 2, ...
    std::vector<std::vector<unsigned char>> samples;  // stored sample data 1, 2, ...

    std::vector<unsigned char> bytes() const;
};

// Events helper: {row, command, value, row, command, value, ...} with the end marker appended.
std::vector<unsigned char> amfEvents(std::vector<unsigned char> events);

}  // namespace selk::test
