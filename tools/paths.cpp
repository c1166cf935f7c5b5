#include "paths.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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

// The replaced file's owner, group and permission bits, as far as this process may give them; never the
// set-user-ID and set-group-ID bits, which would make a program of whatever the output holds. The mode
// comes first, while the file is still this process's own.
void keepOwnerAndMode(int fd, const struct stat& old) {
    if (fchmod(fd, old.st_mode & 0777) != 0) return;
    struct stat mine;
    if (fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid)) return;
    // One who may not give the file away may still give it the group, where it is one of its members.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) fchown(fd, uid_t(-1), old.st_gid);
}

// Renames `from` to `to` in `folder` only where `to` is free: a file that took the output's name while
// it was written is not replaced.
int renameToFreeName(int folder, const char* from, const char* to) {
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot rename so: a new link takes only a free name.
    if (linkat(folder, from, folder, to, 0) == 0) {
        unlinkat(folder, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // One without links either (FAT) is left the plain rename.
    return renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

// Copies the whole of `from` into `to` from its start, `to` emptied first. 0, or the system's reason.
int copyInto(int from, int to) {
    if (ftruncate(to, 0) != 0) return errno;
    constexpr size_t kPiece = 1 << 18;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, buffer.get(), kPiece, at);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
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
}

// The folder `dir` held (O_PATH) where its entry `base` is the file `file`; -1 where it is not (the path
// changed, or leads elsewhere).
int folderHolding(const std::string& dir, const std::string& base, const struct stat& file) {
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat named;
    if (fd >= 0 && fstatat(fd, base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, file))
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Removes `name` from `folder` where it still names the file open as `fd`.
void removeIfStill(int folder, const std::string& name, int fd) {
    struct stat open, named;
    if (folder >= 0 && fd >= 0 && fstat(fd, &open) == 0 &&
        fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(open, named))
        unlinkat(folder, name.c_str(), 0);
}

sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kQuitSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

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

int createBeside(int folder, const std::string& base, std::string& tempName, mode_t mode) {
    long nameMax = fpathconf(folder, _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Random, so that nobody can make the name ahead and have the output fail.
        unsigned char noise[8];
        if (getrandom(noise, sizeof noise, 0) != ssize_t(sizeof noise)) return -1;
        std::string tail = ".tmp";
        for (unsigned char n : noise) tail += kLetters[n % (sizeof kLetters - 1)];
        // A name near the longest the folder takes leaves no room for the tail: the base's part gives
        // way, cut where no character of several bytes is split.
        size_t keep = base.size();
        if (keep + tail.size() > size_t(nameMax)) {
            keep = tail.size() < size_t(nameMax) ? size_t(nameMax) - tail.size() : 0;
            while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        }
        tempName = base.substr(0, keep) + tail;
        int fd = openat(folder, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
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

int OutputFile::folder() const {
    return folder_ >= 0 ? folder_ : AT_FDCWD;
}

void OutputFile::close() {
    for (int* fd : {&fd_, &out_, &folder_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    tempName_.clear();
    base_.clear();
    existed_ = false;
}

void OutputFile::discard() {
    removeIfStill(folder_, tempName_, fd_);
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
        // Nothing of that name: the new file takes it at the end, where it is still free.
        if (errno == ENOENT) fd_ = createBeside(folder_, base_, tempName_);
        const int error = errno;
        if (fd_ >= 0) return 0;
        close();
        return error;
    }
    // Opened as `> NAME` opens it, only not emptied yet, nor waiting for a pipe's reader: asking to
    // create the file is what brings the kernel's rules on other users' files in sticky folders.
    struct stat beyond;
    const bool toNothing =
        S_ISLNK(here.st_mode) && fstatat(folder_, base_.c_str(), &beyond, 0) != 0 && errno == ENOENT;
    out_ = openat(folder_, base_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (out_ < 0 && errno == ENXIO) {
        // A pipe without a reader yet: a redirection waits for one, and so does the output, with the
        // signals the caller lets through while it waits (nothing is made yet).
        sigset_t mask;
        if (waitMask) pthread_sigmask(SIG_SETMASK, waitMask, &mask);
        out_ = openat(folder_, base_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        const int error = errno;
        if (waitMask) pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        errno = error;
    }
    struct stat opened;
    if (out_ < 0 || fstat(out_, &opened) != 0) {
        const int error = errno;
        close();
        return error;
    }
    const int flags = fcntl(out_, F_GETFL);
    if (flags >= 0) fcntl(out_, F_SETFL, flags & ~O_NONBLOCK);
    if (!S_ISREG(opened.st_mode)) {
        // A device or a pipe is written itself.
        ::close(folder_);
        folder_ = -1;
        return 0;
    }
    // The folder of the file opened: the one held, or, through a link, the folder of the file it leads
    // to, as /proc names it. Kept only where the name found there is that very file; else the file is
    // written in place.
    struct stat named;
    if (S_ISLNK(here.st_mode) || fstatat(folder_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, opened)) {
        ::close(folder_);
        folder_ = -1;
        char real[PATH_MAX];
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(out_)).c_str(), real, sizeof real);
        // Without /proc the folder stays unknown.
        if (n <= 0 || size_t(n) >= sizeof real || real[0] != '/') return 0;
        std::string dir;
        split(std::string(real, size_t(n)), dir, base_);
        if ((folder_ = folderHolding(dir, base_, opened)) < 0) return 0;
    }
    existed_ = !toNothing;
    if (toNothing) {
        // A link to a file not there yet made that file, as the redirect would; it goes again at once, and
        // the output takes its name when complete, as a new file does.
        removeIfStill(folder_, base_, out_);
        ::close(out_);
        out_ = -1;
    }
    // Private while it is written where it replaces a file: the old file's permissions come with the name.
    fd_ = createBeside(folder_, base_, tempName_, existed_ ? 0600 : 0666);
    if (fd_ < 0) {
        const int error = errno;
        tempName_.clear();
        // A folder that takes no new file has the file written in place.
        if (existed_ && (error == EACCES || error == EPERM)) return 0;
        close();
        return error;
    }
    return 0;
}

int OutputFile::complete(int (*quitArrived)(), int& stoppedBy) {
    stoppedBy = 0;
    if (fd_ < 0) return 0;
    const sigset_t quit = quitSignals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    int error = 0;
    struct stat old;
    // As the file opened at the start is now, should it have changed while the output was written.
    if (existed_ && fstat(out_, &old) == 0) keepOwnerAndMode(fd_, old);
    if (fsync(fd_) != 0) error = errno;
    if (!error && quitArrived) stoppedBy = quitArrived();
    // The new file must still be what its name gives: a name changed meanwhile would rename whatever
    // now has it.
    struct stat mine, named;
    if (!error && !stoppedBy &&
        (fstat(fd_, &mine) != 0 || fstatat(folder_, tempName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
         !sameFile(mine, named)))
        error = ENOENT;
    if (!error && !stoppedBy) {
        if (!existed_) {
            error = renameToFreeName(folder_, tempName_.c_str(), base_.c_str());
        } else if (renameat(folder_, tempName_.c_str(), folder_, base_.c_str()) != 0) {
            error = errno;
            // A sticky folder keeps a file of another owner from being replaced, and a file mounted over
            // its name (a container's) cannot be either: its content is, as writing into it would, and the
            // new file goes.
            if (error == EPERM || error == EACCES || error == EBUSY || error == EXDEV) {
                error = copyInto(fd_, out_);
                if (!error && fsync(out_) != 0) error = errno;
                if (!error) removeIfStill(folder_, tempName_, fd_);
            }
        }
    }
    if (error || stoppedBy) {
        discard();
    } else {
        // The new name on the disk too; a folder that cannot be synced leaves it to the system.
        const int dir = openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            ::close(dir);
        }
        close();
        // The output is complete under its name: a quit signal from now on comes after the end.
        const timespec now{0, 0};
        while (sigtimedwait(&quit, nullptr, &now) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}

}  // namespace selk::tools
