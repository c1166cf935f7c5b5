// Builds S3M module files byte by byte for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bytewriter.h"

namespace selk::test {

// One packed S3M entry; a field below 0 is absent.
struct S3mCell {
    unsigned channel = 0;
    int note = -1;  // with the instrument: flag bit 5
    int instrument = 0;
    int volume = -1;   // flag bit 6
    int command = -1;  // with the parameter: flag bit 7; 1 = A, 2 = B, ...
    int param = 0;
};

// A packed S3M pattern: entries per row, each row ended by a 0 byte.
class S3mPattern {
  public:
    S3mPattern& cell(unsigned row, S3mCell c);
    // Raw packed bytes instead of rows (malformed data); the length word is still written for them
    // unless `packedLength` is set.
    S3mPattern& raw(Bytes bytes);
    Bytes packed() const;
    int packedLength = -1;  // the length word to write; below 0: the real length

  private:
    std::array<std::vector<S3mCell>, 64> rows_{};
    Bytes raw_;
    bool isRaw_ = false;
};

struct S3mInstrument {
    std::string tag = "SCRS";
    std::string name;
    std::string fileName;
    uint32_t length = 0;  // in samples; 0: the data's size (8-bit mono)
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint8_t volume = 64;
    uint8_t pack = 0;   // 0 raw, 4 packed as 4-bit deltas
    uint8_t flags = 0;  // bit 0 loop, bit 1 stereo, bit 2 16-bit
    uint32_t rate = 8363;
    Bytes data;
    int dataAt = -1;  // file offset of the data (multiple of 16); below 0: laid out after the patterns
};

class S3mBuilder {
  public:
    std::string name = "s3m test";
    uint8_t speed = 6;
    uint8_t tempo = 125;
    std::array<uint8_t, 32> channels;  // channel settings; 0xFF off
    std::vector<uint8_t> orders;
    std::vector<S3mInstrument> instruments;
    std::vector<S3mPattern> patterns;
    // Header counts written instead of the lists' sizes (below 0: the sizes).
    int orderCount = -1, instrumentCount = -1, patternCount = -1;

    S3mBuilder();
    // Channels 0..n-1 enabled, left and right alternately.
    S3mBuilder& enable(unsigned n);
    Bytes bytes() const;
    // File offsets of the parts, valid after bytes().
    mutable std::vector<size_t> instrumentAt, patternAt, sampleAt;
};

}  // namespace selk::test
