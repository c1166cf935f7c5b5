#include "paths.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace selk::tools {

namespace {

// A name's folder and its last part: "." for a name without a folder, "/" for one at the root.
void split(const std::string& name, std::string& folder, std::string& base) {
    const size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the kernel answers when a file system (or the kernel itself) makes no file without a name.
bool noNamelessFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The name /proc gives the file open as `fd`, through which a nameless file is linked into a folder.
std::string procName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether /proc leads to the file open as `fd`: without it, a nameless file could never take a name,
// which has to be known before anything is written into it.
bool procLeadsTo(int fd) {
    struct stat open, named;
    return fstat(fd, &open) == 0 && stat(procName(fd).c_str(), &named) == 0 && sameFile(open, named);
}

// A file without a name to render an existing output into, which never takes one: in the output's
// folder, or, where that takes none (read-only to this user, a file system that makes none), in the
// system's temporary folder. Only where no file system there makes one, a file is made there under a
// random name of its own and removed at once. -1 with errno set.
int namelessFile(int folder) {
    int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const char* env = secure_getenv("TMPDIR");
    const std::string dirs[2] = {env && *env == '/' ? env : "", "/tmp"};
    int error = errno;
    for (const std::string& dir : dirs) {
        if (dir.empty()) continue;
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        error = errno;
        if (!noNamelessFiles(error)) continue;
        std::string made = dir + "/selk-output-XXXXXX";
        fd = mkostemp(made.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(made.c_str());
            return fd;
        }
        error = errno;
    }
    errno = error;
    return -1;
}

// Makes sure `size` bytes fit into the file open as `fd`, now `old` bytes long, before any of it is
// overwritten: a full disk is found while the old content is still whole. The room is reserved past the
// end of the file, its size unchanged; a file system that reserves nothing has its free room compared.
// (On a copy-on-write file system even a reservation promises no room to overwrite.)
int reserve(int fd, off_t size, off_t old) {
    if (size <= 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return errno;
    struct statvfs fs;
    if (size <= old || fstatvfs(fd, &fs) != 0) return 0;
    // Root may use the blocks kept back for it.
    const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks * fs.f_frsize < (unsigned long long)(size - old) ? ENOSPC : 0;
}

// Copies the first `size` bytes of `from` over `to`, from their starts: within the file system where it
// can, else through a buffer. 0, or the system's reason (EIO where `from` turned out shorter).
int copyOver(int from, int to, off_t size) {
    bool plain = false;
    std::unique_ptr<char[]> buffer;
    constexpr size_t kPiece = 1 << 18;
    for (off_t at = 0; at < size;) {
        if (!plain) {
            loff_t in = at, out = at;
            const ssize_t n = copy_file_range(from, &in, to, &out, size_t(size - at), 0);
            if (n > 0) {
                at += n;
                continue;
            }
            if (n == 0) return EIO;
            if (errno == EINTR) continue;
            // Another file system (the temporary folder's), or one that cannot copy so.
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
            plain = true;
            buffer.reset(new char[kPiece]);
        }
        const ssize_t got = pread(from, buffer.get(), size_t(std::min<off_t>(kPiece, size - at)), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(to, buffer.get() + done, size_t(got - done), at + done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += put;
        }
        at += got;
    }
    return 0;
}

// Removes `name` from `folder` where it still names the file open as `fd`.
void removeIfStill(int folder, const std::string& name, int fd) {
    struct stat open, named;
    if (folder >= 0 && fd >= 0 && fstat(fd, &open) == 0 &&
        fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(open, named))
        unlinkat(folder, name.c_str(), 0);
}

// A new name on the disk too; a folder that cannot be synced leaves it to the system.
void syncFolder(int folder) {
    const int dir = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
}

}  // namespace

sigset_t quitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kQuitSignals) sigaddset(&set, sig);
    return set;
}

sigset_t blockQuitSignals() {
    const sigset_t quit = quitSignalSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    return before;
}

const char* notAFile(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISCHR(st.st_mode)) return "is a character device";
    if (S_ISBLK(st.st_mode)) return "is a block device";
    if (S_ISFIFO(st.st_mode)) return "is a named pipe (FIFO)";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    return nullptr;
}

void keepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) ::close(null);
    }
}

int pendingQuitSignal() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int sig : kQuitSignals) {
        // Blocked, even an ignored signal waits; let through, it is dropped.
        struct sigaction now {};
        if (sigismember(&pending, sig) == 1 && sigaction(sig, nullptr, &now) == 0 &&
            now.sa_handler != SIG_IGN)
            return sig;
    }
    return 0;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::isFileOf(int fd) const {
    struct stat output, other;
    return opened_ >= 0 && fstat(opened_, &output) == 0 && !S_ISCHR(output.st_mode) &&
           fstat(fd, &other) == 0 && sameFile(output, other);
}

void OutputFile::close() {
    for (int* fd : {&opened_, &render_, &folder_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    base_.clear();
    way_ = Way::None;
}

void OutputFile::discard() {
    if (way_ == Way::MadeUnderItsName) removeIfStill(folder_, base_, render_);
    close();
}

int OutputFile::open(const std::string& name, const sigset_t* waitMask) {
    discard();
    if (name.empty()) return ENOENT;
    std::string folderName, base;
    split(name, folderName, base);
    if (base.empty()) return EISDIR;
    // The folder is held first, and the name's last part looked up in it alone from then on.
    folder_ = ::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return errno;
    base_ = base;
    struct stat here;
    if (fstatat(folder_, base_.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            close();
            return error;
        }
        // Nothing of that name: rendered without one in its folder, it takes the name when complete,
        // where that is still free.
        render_ = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (render_ >= 0 && procLeadsTo(render_)) {
            way_ = Way::Named;
            return 0;
        }
        if (render_ < 0 && !noNamelessFiles(errno)) {
            const int refused = errno;
            close();
            return refused;
        }
        if (render_ >= 0) ::close(render_);
        // No way to name a nameless file here: the file is made under the output's name now.
        render_ = openat(folder_, base_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (render_ < 0) {
            const int refused = errno;
            close();
            return refused;
        }
        way_ = Way::MadeUnderItsName;
        return 0;
    }
    // Opened as `> NAME` opens it, only not emptied, nor waiting for a pipe's reader: asking to create
    // the file is what brings the kernel's rules on other users' files in sticky folders. Through a link
    // to a file not there yet, this makes that file, as the redirect does.
    opened_ = openat(folder_, base_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (opened_ < 0 && errno == ENXIO) {
        // A pipe without a reader yet: a redirection waits for one, and so does the output, with the
        // signals the caller lets through while it waits (nothing is made yet).
        sigset_t mask;
        if (waitMask) pthread_sigmask(SIG_SETMASK, waitMask, &mask);
        opened_ = openat(folder_, base_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        const int error = errno;
        if (waitMask) pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        errno = error;
    }
    struct stat opened;
    if (opened_ < 0 || fstat(opened_, &opened) != 0) {
        const int error = errno;
        close();
        return error;
    }
    // Written with blocking writes: a slow reader of a pipe is waited for.
    const int flags = fcntl(opened_, F_GETFL);
    if (flags >= 0) fcntl(opened_, F_SETFL, flags & ~O_NONBLOCK);
    way_ = S_ISREG(opened.st_mode) ? Way::CopiedIn : Way::Itself;
    if (way_ == Way::CopiedIn) render_ = namelessFile(folder_);
    if (way_ == Way::CopiedIn && render_ < 0) {
        const int error = errno;
        close();
        return error;
    }
    // From here on the output is reached through its descriptor alone.
    ::close(folder_);
    folder_ = -1;
    return 0;
}

int OutputFile::copyIn() {
    struct stat from, to;
    if (fstat(render_, &from) != 0 || fstat(opened_, &to) != 0) return errno;
    int error = reserve(opened_, from.st_size, to.st_size);
    if (!error) error = copyOver(render_, opened_, from.st_size);
    if (!error && ftruncate(opened_, from.st_size) != 0) error = errno;
    if (!error && fsync(opened_) != 0) error = errno;
    // The room reserved past the end is given back, all of it or what a reservation that ran out got: a
    // file cut to a length drops the blocks beyond it. One the copy made longer is cut back to its old
    // length.
    struct stat now;
    if (error && fstat(opened_, &now) == 0) ftruncate(opened_, std::min(now.st_size, to.st_size));
    return error;
}

int OutputFile::complete(int (*quitArrived)(), int& stoppedBy) {
    stoppedBy = 0;
    if (way_ == Way::None || way_ == Way::Itself) {
        close();
        return 0;
    }
    const sigset_t quit = quitSignalSet();
    const sigset_t before = blockQuitSignals();
    int error = 0;
    // A file that takes a name is on the disk first, so that a crash cannot leave a name on an empty
    // or torn file. (A file copied in is synced after the copy.)
    if (way_ != Way::CopiedIn && fsync(render_) != 0) error = errno;
    if (!error && quitArrived) stoppedBy = quitArrived();
    if (!error && !stoppedBy) {
        if (way_ == Way::CopiedIn) {
            error = copyIn();
        } else if (way_ == Way::Named && linkat(AT_FDCWD, procName(render_).c_str(), folder_, base_.c_str(),
                                                AT_SYMLINK_FOLLOW) != 0) {
            // Taken meanwhile (EEXIST): whatever has the name now stays.
            error = errno;
        }
        if (!error && way_ != Way::CopiedIn) syncFolder(folder_);
    }
    if (error || stoppedBy) {
        discard();
    } else {
        close();
        // The output is complete: a quit signal from now on comes after the end.
        const timespec now{0, 0};
        while (sigtimedwait(&quit, nullptr, &now) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}

}  // namespace selk::tools
