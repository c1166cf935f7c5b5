// A little-endian byte writer for building module and WAV files in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selk::test {

using Bytes = std::vector<unsigned char>;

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
