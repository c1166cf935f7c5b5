// Builds MTM module files byte by byte for the importer's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace selk::test {

struct MtmSample {
    std::string name;
    uint32_t length = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint8_t finetune = 0;
    uint8_t volume = 64;
    std::vector<uint8_t> data;  // written as they are; `length` is what the record says
};

using MtmTrack = std::array<uint8_t, 192>;     // 64 rows of 3 bytes
using MtmSequence = std::array<uint16_t, 32>;  // the track numbers of one pattern, 0 = empty

struct MtmBuilder {
    std::string name = "an mtm song";
    uint8_t channels = 4;
    std::array<uint8_t, 32> pannings{};
    std::vector<MtmSample> samples;
    std::vector<MtmTrack> tracks;
    std::vector<MtmSequence> patterns = {MtmSequence{}};
    std::vector<uint8_t> orders = {0};
    int lastOrder = -1;     // the header's last order index; -1 = orders.size() - 1
    int storedTracks = -1;  // the header's track count; -1 = tracks.size()
    std::string comment;

    // A cell: note (0 = none), instrument (1-based, 0 = none), effect and parameter.
    static std::array<uint8_t, 3> cell(int note, int instrument, int effect = 0, int param = 0);
    // Adds a track holding one cell at a row; its number.
    uint16_t addTrack(int row, std::array<uint8_t, 3> cell);

    std::vector<unsigned char> bytes() const;
};

}  // namespace selk::test
