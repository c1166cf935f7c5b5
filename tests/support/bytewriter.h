// A little-endian byte writer for building module and WAV files in tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace selk::test {

using Bytes = std::vector<unsigned char>;

// Stores into a header laid out in place: little-endian numbers, text cut to its field, and padding
// to the next 16-byte boundary.
inline void put16(Bytes& b, size_t at, unsigned v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void putText(Bytes& b, size_t at, const std::string& s, size_t n) {
    std::memcpy(b.data() + at, s.data(), std::min(n, s.size()));
}
inline void align16(Bytes& b) {
    b.resize((b.size() + 15) / 16 * 16);
}

class ByteWriter {
  public:
    ByteWriter& u8(unsigned v) {
        bytes_.push_back(uint8_t(v));
        return *this;
    }
    ByteWriter& u16le(unsigned v) { return u8(v).u8(v >> 8); }
    ByteWriter& u32le(uint32_t v) { return u16le(v & 0xFFFF).u16le(v >> 16); }
    // The text in a field of n bytes, cut or padded with zeros.
    ByteWriter& text(const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i) u8(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    ByteWriter& raw(const std::vector<uint8_t>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& fill(size_t n, uint8_t v) {
        bytes_.insert(bytes_.end(), n, v);
        return *this;
    }
    size_t size() const { return bytes_.size(); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

  private:
    std::vector<unsigned char> bytes_;
};

}  // namespace selk::test
