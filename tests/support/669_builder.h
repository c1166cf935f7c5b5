// Builds 669 module files byte by byte for the importer's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace selk::test {

struct Sample669 {
    std::string fileName;
    uint32_t length = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0xFFFFF;  // beyond the length: no loop
    std::vector<uint8_t> data;   // written as they are; `length` is what the record says
};

// 64 rows x 8 channels x 3 bytes, all cells empty (0xFF, 0, 0xFF) at first.
using Pattern669 = std::array<uint8_t, 1536>;

struct Builder669 {
    std::string message = "a song";
    std::vector<uint8_t> orders = {0};  // the rest of the 128 entries are 0xFF
    std::array<uint8_t, 128> speeds{};  // 0 = unchanged
    std::array<uint8_t, 128> breaks{};  // break row of each pattern
    std::vector<Sample669> samples;
    std::vector<Pattern669> patterns;
    int storedPatternCount = -1;  // the header's count; -1 = patterns.size()

    Builder669();
    static Pattern669 emptyPattern();
    // The three bytes of a cell at a row and channel of a stored pattern.
    void setCell(size_t pattern, int row, int channel, std::array<uint8_t, 3> bytes);
    // A cell with a note (0..63), an instrument (0..63), a volume (0..15) and an effect (-1 = none).
    static std::array<uint8_t, 3> cell(int note, int instrument, int volume, int effect = -1, int param = 0);

    std::vector<unsigned char> bytes() const;
};

}  // namespace selk::test
