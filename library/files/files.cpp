// The general file layer: a table of open streams addressed by small integer handles.
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/files_internal.h"
#include "files/resources.h"
#include "files/streams.h"

namespace {

using selk::streams::Stream;

// Mode strings indexed by the low four mode bits (text, read, write, append). Append with read alone is
// "ab": reading is only granted together with writing.
const char* const modeStrings[16] = {"rb", "rt", "rb", "rt", "wb",  "wt",  "r+b", "r+t",
                                     "ab", "at", "ab", "at", "a+b", "a+t", "a+b", "a+t"};

// Guards the table itself; reads, writes and seeks run after it has been released.
std::mutex slotLock;
std::vector<std::shared_ptr<Stream>> slots;  // empty until INITGENERALFILESYS

// Hands out a shared reference, so the stream object outlives a CLOSEFILE or a table swap that
// happens while a call is still using it. Null stands for a handle out of range or an empty slot.
std::shared_ptr<Stream> streamOf(GenFileHandle h) {
    std::lock_guard g(slotLock);
    if (h < 0 || size_t(h) >= slots.size()) return nullptr;
    return slots[size_t(h)];
}

// Ignores case, so "memory:song" matches. A name shorter than the prefix fails at its terminating
// zero and is not read beyond it.
bool isMemoryName(const char* name) {
    static const char prefix[] = "MEMORY:";
    for (int i = 0; i < 7; ++i) {
        if (name[i] == 0 || std::toupper(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" {

int32_t INITGENERALFILESYS(int32_t count) {
    if (count <= 0) count = 20;
    try {
        // Allocated before the swap, so running out of memory leaves the old table in place. Being
        // declared before the guard, it is destroyed after the unlock, and the old table's
        // references are dropped outside the lock.
        std::vector<std::shared_ptr<Stream>> fresh(static_cast<size_t>(count));
        std::lock_guard g(slotLock);
        // Streams of the old table are closed: no handle could reach them any more.
        slots.swap(fresh);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

GenFileHandle OPENFILE(const char* name, uint32_t mode) {
    if (!name) return -1;
    // Held until the slot is filled, otherwise two threads could choose the same free slot.
    std::lock_guard g(slotLock);
    size_t free = 0;
    while (free < slots.size() && slots[free]) ++free;
    // Also the way out when the table has not been set up, as both values are then 0.
    if (free == slots.size()) return -1;
    if (isMemoryName(name)) mode |= GENFILE_MEMORY;
    try {
        auto s = selk::streams::open(name, modeStrings[mode & 15], (mode & GENFILE_MEMORY) != 0);
        if (!s) return -1;
        slots[free] = std::move(s);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return GenFileHandle(free);
}

// Returns 0 when all n bytes arrived, otherwise the count plus one: asking for 100 and getting 40
// gives 41, and getting none gives 1. The added one keeps an empty read apart from success.
int32_t READFILE(GenFileHandle h, void* buffer, uint32_t n) {
    auto s = streamOf(h);
    if (!s) return -1;
    if (n == 0) return 0;
    size_t got = s->read(buffer, n);
    if (got < n) {
        s->clearError();
        return int32_t(got + 1);
    }
    return 0;
}

int32_t SEEKFILE(GenFileHandle h, int32_t offset, int32_t origin) {
    auto s = streamOf(h);
    if (!s) return -1;
    return s->seek(offset, origin);
}

GenStream* CREATEMEMORYFILEFROMBUFFER(const char* name, const void* data, uint32_t size) {
    if (!name || !isMemoryName(name)) return nullptr;
    try {
        auto s = selk::streams::open(name, "wb+", true);
        if (!s) return nullptr;
        // Empty or missing data counts as failure, like a short write; the local reference to the
        // stream is then dropped on return.
        if (size == 0 || !data || s->write(data, size) != size) return nullptr;
        // The caller owns this object and gives it back through CLOSEMEMORYFILE, which deletes it.
        return new GenStream{std::move(s)};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t CLOSEMEMORYFILE(GenStream* stream) {
    if (!stream) return 1;
    // The result is taken before the delete, and the object is freed whatever close reports.
    int r = stream->stream->close();
    delete stream;
    return r;
}

GenStream* CREATEMEMORYFILEFROMRESOURCE(const char* name, uintptr_t module, uint32_t type, uint32_t id) {
    if (!name || !isMemoryName(name)) return nullptr;
    const SelkResourceEntry* r = selk::resources::find(module, type, id);
    if (!r) return nullptr;
    return CREATEMEMORYFILEFROMBUFFER(name, r->data, r->size);
}

}  // extern "C"

int32_t CLOSEFILE(GenFileHandle h) {
    std::shared_ptr<Stream> s;
    {
        std::lock_guard g(slotLock);
        if (h < 0 || size_t(h) >= slots.size() || !slots[size_t(h)]) return -1;
        // Moving the reference out empties the slot under the lock, so a second close of the
        // handle gets -1 and OPENFILE can reuse the number. Flushing and closing then happen
        // without holding up other handles.
        s = std::move(slots[size_t(h)]);
    }
    s->flush();
    s->close();
    return 0;
}

int32_t WRITEFILE(GenFileHandle h, const void* buffer, uint32_t n) {
    auto s = streamOf(h);
    if (!s) return -1;
    if (n == 0) return 0;
    size_t put = s->write(buffer, n);
    // Same coding as READFILE: 0 for a complete write, otherwise the bytes written plus one.
    return put < n ? int32_t(put + 1) : 0;
}

int32_t TELLFILE(GenFileHandle h) {
    auto s = streamOf(h);
    if (!s) return -1;
    long pos = s->tell();
    // Where long has 64 bits, a position above INT32_MAX is reported as -1 rather than cut down to
    // a wrong offset.
    return pos < 0 || pos > INT32_MAX ? -1 : int32_t(pos);
}

int32_t FLUSHFILE(GenFileHandle h) {
    auto s = streamOf(h);
    if (!s) return -1;
    return s->flush();
}

int32_t ENDOFFILE(GenFileHandle h) {
    auto s = streamOf(h);
    if (!s) return -1;
    if (s->eof()) return 1;
    // Without the end flag the position is compared with the stream's length, so a 10-byte file
    // positioned at 10 reports its end before any read has failed. The seek back restores the
    // caller's position.
    long here = s->tell();
    s->seek(0, 2);
    long end = s->tell();
    s->seek(here, 0);
    return here == end ? 1 : 0;
}
