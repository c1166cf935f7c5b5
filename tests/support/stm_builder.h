// Builds STM module files byte by byte for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bytewriter.h"

namespace selk::test {

// One STM cell.
struct StmCell {
    uint8_t note = 0xFF;
    uint8_t instrument = 0;
    uint8_t volume = 65;
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct StmInstrument {
    std::string fileName;
    uint16_t length = 0;  // 0 with data: the data's size
    uint16_t loopStart = 0;
    uint16_t loopEnd = 0xFFFF;
    uint8_t volume = 64;
    uint16_t rate = 8448;
    Bytes data;  // signed, as stored
};

class StmBuilder {
  public:
    std::string name = "stm test";
    std::array<StmInstrument, 31> instruments;
    std::vector<uint8_t> orders;  // ended by 99 when shorter than 128
    std::vector<std::array<std::array<StmCell, 4>, 64>> patterns;
    int patternCount = -1;  // the count byte to write; below 0: the number of patterns

    StmBuilder& cell(unsigned pattern, unsigned row, unsigned channel, StmCell c);
    Bytes bytes() const;
    mutable std::array<size_t, 31> sampleAt{};
};

}  // namespace selk::test
