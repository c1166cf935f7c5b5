// The library's one byte reader: every part that reads a file (the importers, the WAV loader, the driver
// files) reads through it, bounds-checked and field by field.
//
// Reads past the end never touch memory outside the data: they return zeros and set a sticky error that
// the caller checks once at the end (the loading core does so after the importer returns, so an importer
// cannot forget it). A sub-reader
// covers a declared block (a packed pattern, a track) and cannot read into its neighbour even when the
// declared length lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/files.h"

namespace selk {

class Reader {
  public:
    Reader() = default;
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }
    size_t tell() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool failed() const { return failed_; }
    // Marks the read as failed without reading (a count in the file that cannot be true).
    void fail() { failed_ = true; }

    // Positions at an absolute offset; beyond the end the reader sits at the end and fails.
    bool seek(size_t pos) {
        if (pos > size_) {
            pos_ = size_;
            failed_ = true;
            return false;
        }
        pos_ = pos;
        return true;
    }
    bool skip(size_t n) {
        if (n > remaining()) return seek(size_ + 1);
        pos_ += n;
        return true;
    }

    uint8_t u8() {
        if (pos_ >= size_) {
            failed_ = true;
            return 0;
        }
        return data_[pos_++];
    }
    int8_t s8() { return int8_t(u8()); }
    uint16_t u16le() {
        uint16_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    uint16_t u16be() {
        uint16_t hi = u8();
        return uint16_t(hi << 8 | u8());
    }
    uint32_t u32le() {
        uint32_t lo = u16le();
        return lo | uint32_t(u16le()) << 16;
    }
    uint32_t u32be() {
        uint32_t hi = u16be();
        return hi << 16 | u16be();
    }

    // Reads n bytes; what the data do not hold is zero-filled and fails the reader.
    bool read(void* dst, size_t n) {
        size_t got = readSome(dst, n);
        if (got < n) {
            std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
            failed_ = true;
            return false;
        }
        return true;
    }
    // Reads up to n bytes without failing the reader; the count read.
    size_t readSome(void* dst, size_t n) {
        size_t got = n < remaining() ? n : remaining();
        if (got) std::memcpy(dst, data_ + pos_, got);
        pos_ += got;
        return got;
    }
    // A fixed-size text field: n bytes copied into dst, then dst[n] = 0 (dst holds n + 1 bytes).
    void text(char* dst, size_t n) {
        read(dst, n);
        dst[n] = 0;
    }

    // The next n bytes as a reader of their own; this reader moves past them. A block that the data do
    // not hold in full is cut at the end and fails this reader.
    Reader sub(size_t n) {
        size_t len = n < remaining() ? n : remaining();
        Reader r(data_ + pos_, len);
        if (len < n) failed_ = true;
        pos_ += len;
        return r;
    }
    // The bytes at an absolute offset without moving; null when the data do not hold all n of them.
    const uint8_t* peek(size_t offset, size_t n) const {
        return offset <= size_ && n <= size_ - offset ? data_ + offset : nullptr;
    }
    bool matches(size_t offset, const char* magic, size_t n) const {
        const uint8_t* p = peek(offset, n);
        return p && std::memcmp(p, magic, n) == 0;
    }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
};

// A whole file read into one block from the memory services, so that one allocation failure there is
// reported like any other.
class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    // Results of load: the loaders' codes 0, -1 and -2, which the loading core passes on as they stand.
    static constexpr int kOk = 0;
    static constexpr int kNoMemory = -1;
    static constexpr int kUnreadable = -2;

    // Reads the open file from its start: kOk, kNoMemory or kUnreadable. With a limit, only the first
    // `limit` bytes are read (a shorter file is no error).
    int load(GenFileHandle h, size_t limit = SIZE_MAX);
    Reader reader() const { return Reader(data_, size_); }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace selk
