// Builds canonical 44-byte-header WAV files for the WAV loader's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace selk::test {

struct WavFile {
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 8;
    std::vector<uint8_t> data;
    int64_t statedSize = -1;  // the "data" chunk's size field; -1 = data.size()

    std::vector<unsigned char> bytes() const;
};

}  // namespace selk::test
