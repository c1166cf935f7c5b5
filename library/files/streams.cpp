// Disk streams on the C runtime's FILE, and memory files kept in a process-wide table by exact name.
#include "files/streams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace selk::streams {
namespace {

// Puts disk files and named in-memory files behind one stream interface. An open call either wraps
// a C runtime FILE or looks the name up in a shared table of weak references. Streams opened on
// one memory file share its bytes through shared ownership, while position, end and error flags
// belong to each stream. One mutex guards the table and another, in each memory file, guards its
// bytes.
class FileStream final : public Stream {
  public:
    explicit FileStream(FILE* f) : f_(f) {}
    ~FileStream() override { close(); }
    size_t read(void* buffer, size_t n) override { return std::fread(buffer, 1, n, f_); }
    size_t write(const void* buffer, size_t n) override { return std::fwrite(buffer, 1, n, f_); }
    int seek(long offset, int origin) override {
        static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (origin < 0 || origin > 2) return 1;
        return std::fseek(f_, offset, whence[origin]);
    }
    long tell() override { return std::ftell(f_); }
    int flush() override { return std::fflush(f_); }
    bool eof() override { return std::feof(f_) != 0; }
    bool error() override { return std::ferror(f_) != 0; }
    void clearError() override { std::clearerr(f_); }
    int close() override {
        // The destructor closes too, so after an explicit close this null check keeps fclose from
        // running twice on the same FILE.
        if (!f_) return 0;
        int r = std::fclose(f_);
        f_ = nullptr;
        return r;
    }

  private:
    FILE* f_;
};

// A memory file lives while any stream on it is open; the table only remembers it by name.
struct MemoryFile {
    std::mutex lock;
    std::vector<unsigned char> bytes;
};

std::mutex tableLock;
std::map<std::string, std::weak_ptr<MemoryFile>>& table() {
    static auto* t = new std::map<std::string, std::weak_ptr<MemoryFile>>;
    return *t;
}

class MemoryStream final : public Stream {
  public:
    MemoryStream(std::shared_ptr<MemoryFile> file, bool canRead, bool canWrite, bool append)
        : file_(std::move(file)), canRead_(canRead), canWrite_(canWrite), append_(append) {}

    size_t read(void* buffer, size_t n) override {
        if (!canRead_) {
            error_ = true;
            return 0;
        }
        std::lock_guard g(file_->lock);
        size_t size = file_->bytes.size();
        // A seek may leave the position past the end, and testing that first keeps the unsigned
        // subtraction from wrapping. With 10 bytes, position 8 and n of 5, 2 bytes are copied and
        // the short count sets the end flag.
        size_t got = pos_ >= size ? 0 : std::min(n, size - pos_);
        if (got) std::memcpy(buffer, file_->bytes.data() + pos_, got);
        pos_ += got;
        if (got < n) eof_ = true;
        return got;
    }
    size_t write(const void* buffer, size_t n) override {
        if (!canWrite_) {
            error_ = true;
            return 0;
        }
        std::lock_guard g(file_->lock);
        auto& b = file_->bytes;
        // Moving to the end under the file's lock on each write means an earlier seek can't
        // redirect an append, and appends from several streams don't overwrite each other.
        if (append_) pos_ = b.size();
        try {
            // Growth fills any gap with zeros: 4 bytes, position 10 and n of 2 give 12 bytes, with
            // 4 to 9 zero. A write inside the file leaves its size alone.
            if (b.size() < pos_ + n) b.resize(pos_ + n);
        } catch (const std::bad_alloc&) {
            error_ = true;
            return 0;
        }
        if (n) std::memcpy(b.data() + pos_, buffer, n);
        pos_ += n;
        return n;
    }
    int seek(long offset, int origin) override {
        long base;
        if (origin == 0) {
            base = 0;
        } else if (origin == 1) {
            base = long(pos_);
        } else if (origin == 2) {
            std::lock_guard g(file_->lock);
            base = long(file_->bytes.size());
        } else {
            return 1;
        }
        // Rejects a target before the start and leaves the position unchanged: from base 10, an
        // offset of -10 lands on 0 and -11 fails.
        if (offset < 0 && -offset > base) return 1;
        pos_ = size_t(base + offset);
        eof_ = false;
        return 0;
    }
    long tell() override { return long(pos_); }
    int flush() override { return 0; }
    bool eof() override { return eof_; }
    bool error() override { return error_; }
    void clearError() override { eof_ = error_ = false; }
    int close() override {
        // Drops this stream's share; the bytes are freed when the last stream lets go. Reads and
        // writes need the file, so none may follow.
        file_.reset();
        return 0;
    }

  private:
    std::shared_ptr<MemoryFile> file_;
    size_t pos_ = 0;
    bool canRead_, canWrite_, append_;
    bool eof_ = false, error_ = false;
};

std::unique_ptr<Stream> openMemory(const std::string& name, const std::string& mode) {
    bool update = mode.find('+') != std::string::npos;
    char kind = mode.empty() ? 'r' : mode[0];
    std::lock_guard g(tableLock);
    auto& t = table();
    std::shared_ptr<MemoryFile> file;
    if (auto it = t.find(name); it != t.end()) {
        // Locking the weak reference keeps the file alive during the open. If its last stream is
        // gone, the stale entry is erased and the name counts as absent.
        file = it->second.lock();
        if (!file) t.erase(it);
    }
    switch (kind) {
        case 'r':
            if (!file) return nullptr;
            return std::make_unique<MemoryStream>(file, true, update, false);
        case 'w':
            // A write open puts a new file under the name instead of clearing the old one, so
            // streams already open on the old file keep its contents.
            file = std::make_shared<MemoryFile>();
            t[name] = file;
            return std::make_unique<MemoryStream>(file, update, true, false);
        case 'a':
            if (!file) {
                file = std::make_shared<MemoryFile>();
                t[name] = file;
            }
            return std::make_unique<MemoryStream>(file, update, true, true);
        default:
            return nullptr;
    }
}

}  // namespace

std::unique_ptr<Stream> open(const std::string& name, const std::string& mode, bool memory) {
    if (memory) return openMemory(name, mode);
    // There is no text translation here: 't' means the same as 'b'.
    std::string m;
    for (char c : mode) m += c == 't' ? 'b' : c;
    FILE* f = std::fopen(name.c_str(), m.c_str());
    if (!f) return nullptr;
    return std::make_unique<FileStream>(f);
}

size_t memoryFileCount() {
    std::lock_guard g(tableLock);
    size_t n = 0;
    // Expired entries stay in the table until their name is opened again, so the map's size could
    // overstate the count.
    for (auto& [name, file] : table()) n += !file.expired();
    return n;
}

}  // namespace selk::streams
