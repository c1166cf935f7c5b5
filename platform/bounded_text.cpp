/*
 * Loads a file into memory under a size cap, then hands text out line by line. Lines are views
 * into the caller's text, which must outlive the reader and stay unchanged meanwhile.
 */
#include "bounded_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

FileRead readWholeFile(const std::string& path, size_t limit, std::string& out) {
    out.clear();
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check below could
    // refuse it.
    Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::error;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return FileRead::error;
    if (!S_ISREG(st.st_mode)) return FileRead::notRegular;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) return FileRead::tooLarge;
    // The size may change while reading: never take more than the limit, whatever stat said.
    out.resize(limit + 1);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return FileRead::error;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // The spare byte reveals growth: with limit 10, a file grown to 12 bytes stops at got 11 and
    // is refused, not cut short.
    if (got > limit) {
        out.clear();
        return FileRead::tooLarge;
    }
    out.resize(got);
    return FileRead::ok;
}

bool LineReader::next(std::string_view& line) {
    if (isFailed || pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    size_t stop = end == std::string_view::npos ? text.size() : end;
    line = text.substr(pos, stop - pos);
    // A final newline opens no extra line: "a\n" yields "a", then false.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    // Checked after the '\r' is dropped, so a line of exactly maxLine bytes passes with either
    // ending.
    if (line.size() > maxLine || line.find('\0') != std::string_view::npos) {
        isFailed = true;
        return false;
    }
    return true;
}
