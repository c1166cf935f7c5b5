// The stream layer under the file layer: buffered disk files and named memory files behind one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace selk::streams {

class Stream {
  public:
    virtual ~Stream() = default;
    // Item-count semantics of the C runtime, with items of one byte: the number of bytes moved.
    virtual size_t read(void* buffer, size_t n) = 0;
    virtual size_t write(const void* buffer, size_t n) = 0;
    // origin: 0 start, 1 current position, 2 end. 0 on success.
    virtual int seek(long offset, int origin) = 0;
    virtual long tell() = 0;
    virtual int flush() = 0;
    virtual bool eof() = 0;
    virtual bool error() = 0;
    virtual void clearError() = 0;
    virtual int close() = 0;
};

// Opens a stream by name with a mode string of the C runtime ("rb", "r+b", "wb", "a+b" ...). With
// `memory` set, the name is that of a memory file: a write open creates it (or empties it), a read or
// update open needs it to exist. Null when the open fails.
std::unique_ptr<Stream> open(const std::string& name, const std::string& mode, bool memory);

// Memory files that exist right now (tests check that none are left behind).
size_t memoryFileCount();

}  // namespace selk::streams

// What the exports hand out for a memory file created by a program.
struct GenStream {
    std::unique_ptr<selk::streams::Stream> stream;
};
