/*
 * Writes the header and then the data; a statedSize of 0 or more replaces the real size in both
 * size fields.
 */
#include "support/wavfile.h"

#include "support/bytewriter.h"

namespace selk::test {

std::vector<unsigned char> WavFile::bytes() const {
    const uint32_t size = statedSize < 0 ? uint32_t(data.size()) : uint32_t(statedSize);
    const uint16_t align = uint16_t(channels * bits / 8);
    ByteWriter w;
    // 36 is the 44-byte header without the RIFF tag and its size field.
    w.text("RIFF", 4).u32le(36 + size).text("WAVE", 4).text("fmt ", 4).u32le(16);
    w.u16le(1).u16le(channels).u32le(rate).u32le(rate * align).u16le(align).u16le(bits);
    w.text("data", 4).u32le(size).raw(data);
    return w.bytes();
}

}  // namespace selk::test
