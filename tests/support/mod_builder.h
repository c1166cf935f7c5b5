// Builds MOD module files byte by byte for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace selk::test {

struct ModSample {
    std::string name;
    uint8_t finetune = 0;
    uint8_t volume = 64;
    uint16_t loopStartWords = 0;
    uint16_t loopLengthWords = 1;  // 1 word = no loop
    uint16_t lengthWords = 0;      // 0 = data.size() / 2
    std::vector<int8_t> data;      // signed, as stored in the file
};

struct ModBuilder {
    std::string name = "test song";
    std::string tag = "M.K.";  // empty: the untagged 15-instrument form
    int channels = 4;
    std::vector<ModSample> samples = std::vector<ModSample>(31);
    uint8_t songLength = 1;
    std::array<uint8_t, 128> order{};
    std::vector<std::vector<uint8_t>> patterns;  // built on demand, channels * 256 bytes each

    // Writes a cell; patterns are added as needed. For "FLT8" channel 4..7 land in the second half.
    void cell(int pattern, int row, int channel, uint16_t period, uint8_t instrument, uint8_t effect = 0,
              uint8_t param = 0);
    std::vector<uint8_t> bytes() const;
};

}  // namespace selk::test
