#include "paths.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace selk::tools {

namespace {

// The folder a file's name puts it in.
std::string folderOf(const std::string& file) {
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Whether this process may remove or replace any file in a sticky folder, as its owner may.
bool passesOverOwners() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1;
}

// Whether a new file in the folder of `target` may take its name: in a sticky folder (/tmp) only the
// file's owner, the folder's owner or a process that passes over owners may replace the file there.
bool mayReplace(const std::string& target, const struct stat& file) {
    struct stat folder;
    if (stat(folderOf(target).c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return true;
    const uid_t me = geteuid();
    return file.st_uid == me || folder.st_uid == me || passesOverOwners();
}

// The replaced file's owner, group and permissions, as far as this process may give them. The mode
// comes first, while the file is still this process's own.
void keepOwnerAndMode(int fd, const struct stat& old) {
    const mode_t mode = old.st_mode & 07777;
    if (fchmod(fd, mode) != 0) return;
    struct stat mine;
    if (fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid)) return;
    // One who may not give the file away may still give it the group, where it is one of its members.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, uid_t(-1), old.st_gid) != 0) return;
    // A new owner or group takes away the set-user-ID and set-group-ID bits.
    if (mode & (S_ISUID | S_ISGID)) fchmod(fd, mode);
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

int writeRefusal(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    return errno == ENOENT ? 0 : errno;
}

int leadsTo(const std::string& name, std::string& target, bool& throughLink) {
    target = name;
    throughLink = false;
    struct stat link;
    if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return 0;
    // Only the kernel follows the link, with its own rules: in a sticky folder such as /tmp it refuses
    // to follow another user's link (fs.protected_symlinks), which reading the link here would not.
    int fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        // A link to a file that is not there yet: writing through it creates the file it names, which
        // is where the output goes. Made here, that file tells its name, and is removed again.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        made = fd >= 0;
    }
    if (fd < 0) return errno;
    char real[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real);
    const std::string reached = n > 0 && size_t(n) < sizeof real ? std::string(real, size_t(n)) : "";
    // The name /proc gives is the file's own only while it leads to that very file.
    struct stat opened, named;
    if (reached.starts_with('/') && fstat(fd, &opened) == 0 && lstat(reached.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        target = reached;
        if (made) unlink(target.c_str());
    } else {
        // A file with no name to be reached by (no /proc) is written through the link, in place.
        throughLink = true;
    }
    close(fd);
    return 0;
}

int createBeside(const std::string& target, std::string& tempName, mode_t mode) {
    const std::string folder = folderOf(target);
    const size_t slash = target.rfind('/');
    const std::string head = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(head.size());
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tail = ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        // A name near the longest the folder takes leaves no room for the tail: the target's part gives
        // way, cut where no character of several bytes is split.
        size_t keep = base.size();
        if (keep + tail.size() > size_t(nameMax)) {
            keep = tail.size() < size_t(nameMax) ? size_t(nameMax) - tail.size() : 0;
            while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        }
        tempName = head + base.substr(0, keep) + tail;
        int fd = open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

void OutputFile::discard() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

int OutputFile::open(const std::string& name) {
    discard();
    replaces_ = false;
    path_.clear();
    target_.clear();
    if (name.empty()) return ENOENT;
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        path_ = target_ = name;
        return 0;
    }
    bool throughLink = false;
    if (int error = leadsTo(name, target_, throughLink)) return error;
    // Renamed over it, a new file would replace even a read-only one: refuse it as opening it would.
    if (int error = writeRefusal(target_)) return error;
    if (throughLink) {
        path_ = target_;
        return 0;
    }
    replaces_ = stat(target_.c_str(), &old_) == 0;
    // Private while it is written when it replaces a file: the old file's permissions come with the name.
    std::string temp;
    int fd = createBeside(target_, temp, replaces_ ? 0600 : 0666);
    if (fd < 0) {
        int error = errno;
        if (replaces_ && (error == EACCES || error == EPERM)) {
            path_ = target_;
            return 0;
        }
        return error;
    }
    if (replaces_ && !mayReplace(target_, old_)) {
        unlink(temp.c_str());
        close(fd);
        path_ = target_;
        return 0;
    }
    fd_ = fd;
    path_ = temp;
    return 0;
}

int OutputFile::complete(int (*quitArrived)(), int& stoppedBy) {
    stoppedBy = 0;
    if (fd_ < 0) return 0;
    const sigset_t quit = quitSignals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    int error = 0;
    if (replaces_) {
        // As the file is now, should it have changed while the output was written.
        struct stat now;
        if (stat(target_.c_str(), &now) == 0 && S_ISREG(now.st_mode)) old_ = now;
        keepOwnerAndMode(fd_, old_);
    }
    if (fsync(fd_) != 0) error = errno;
    if (!error && quitArrived) stoppedBy = quitArrived();
    if (!error && !stoppedBy && std::rename(path_.c_str(), target_.c_str()) != 0) error = errno;
    if (error || stoppedBy) {
        discard();
    } else {
        close(fd_);
        fd_ = -1;
        // The new name on the disk too; a folder that cannot be synced leaves it to the system.
        int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
        // The output is complete under its name: a quit signal from now on comes after the end.
        const timespec now{0, 0};
        while (sigtimedwait(&quit, nullptr, &now) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}

}  // namespace selk::tools
