// Reads a whole open file of the file layer into memory for the byte reader.
#include "reader/reader.h"

#include "files/files_internal.h"
#include "memory/memory.h"

namespace selk {

FileBytes::~FileBytes() {
    MEMFREE(data_);
}

int FileBytes::load(GenFileHandle h, size_t limit) {
    if (SEEKFILE(h, 0, 2) != 0) return kUnreadable;
    int32_t end = TELLFILE(h);
    if (end < 0 || SEEKFILE(h, 0, 0) != 0) return kUnreadable;
    size_t n = size_t(end) < limit ? size_t(end) : limit;
    void* p = nullptr;
    if (MEMALLOC(uint32_t(n), &p) != MEM_OK) return kNoMemory;
    MEMFREE(data_);
    data_ = static_cast<uint8_t*>(p);
    size_ = 0;
    int32_t r = READFILE(h, data_, uint32_t(n));
    if (r < 0) return kUnreadable;
    // A file that shrank since its length was taken is read as far as it goes.
    size_ = r == 0 ? n : size_t(r - 1);
    return kOk;
}

}  // namespace selk
