// Builds FAR module files byte by byte for the importer's tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace selk::test {

struct FarPattern {
    uint8_t breakByte = 63;
    uint8_t tempo = 0;
    std::vector<uint8_t> rows;  // 64 bytes a row: 16 cells of note, instrument, volume, effect
    int length = -1;            // the length the header states; -1 = 2 + rows.size()
    // Sets a cell, growing the rows to hold it.
    void setCell(int row, int channel, std::array<uint8_t, 4> cell);
};

struct FarSample {
    std::string name;
    uint32_t length = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint8_t loopMode = 0;
    uint8_t type = 0;           // bit 0: 16-bit data (length and loops count bytes)
    std::vector<uint8_t> data;  // signed, written as they are
};

struct FarBuilder {
    std::string name = "a far song";
    std::array<uint8_t, 16> channelOn;
    uint8_t tempo = 4;
    std::array<uint8_t, 16> pannings;
    std::string text;
    std::vector<uint8_t> orders = {0};
    int songLength = -1;                 // -1 = orders.size()
    std::map<int, FarPattern> patterns;  // by stored pattern number
    std::map<int, FarSample> samples;    // by sample number 0..63

    FarBuilder();
    // A cell: note (0 = none), instrument, volume (0 = none), effect and parameter.
    static std::array<uint8_t, 4> cell(int note, int instrument, int volume, int effect = 0, int param = 0);

    std::vector<unsigned char> bytes() const;
};

}  // namespace selk::test
