// What a path names, and how a program writes an output file that may replace one of the same name.
// MODCONV and the tools share no library, so this needs nothing beyond the system's file calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace selk::tools {

// What `path` names when it is there but is no file a module can be read from: "is a directory", "is a
// character device", "is a block device", "is a named pipe (FIFO)", "is a socket"; null for a regular
// file and for a path that cannot be examined (opening it tells why). The programs ask before opening:
// opening a named pipe would wait for a writer.
const char* notAFile(const char* path);

// 0 when a file of this name may be written: there is none, or the one there opens for writing. Else
// the system's reason: a read-only file refuses, as writing into it in place would. Opened without
// truncating and without waiting on a pipe; nothing is written.
int writeRefusal(const std::string& path);

// The file an output's name leads to, as the kernel resolves it: a name that is no symbolic link is
// itself; a link, the file it leads to, also one that is not there yet (writing through such a link
// creates the file it names). 0, or the system's reason why the link is not followed: the kernel
// follows another user's link in a sticky folder only as fs.protected_symlinks allows. Where that file
// cannot be named (no /proc), `throughLink` tells that it is written through the link itself.
int leadsTo(const std::string& name, std::string& target, bool& throughLink);

// Creates a new, empty file beside `target` under a name of its own ("<target>.tmp<pid>-<n>", the
// target's part shortened where the whole would be longer than the folder allows), for an output that
// is written whole and then renamed over the target. Opened for writing with `mode` (less the umask).
// The descriptor, or -1 with errno set.
int createBeside(const std::string& target, std::string& tempName, mode_t mode = 0666);

// The quit signals a program stops for while it writes an output: Ctrl-C, a polite kill, the terminal
// going and a reader of its messages that went away.
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The first quit signal that is pending for this thread or the process (blocked, so not yet
// delivered) and not ignored; 0 when none is.
int pendingQuitSignal();

// An output file written whole before it takes its name. Where a new file can be made beside the
// output and renamed over it, the output is written there, so that a write that fails or is stopped
// leaves the file of that name as it was. Where the folder takes no new file, or would not let this
// process replace the file there (a sticky folder such as /tmp holding another user's file), the
// existing file is written in place, as opening it for writing would: its old content is then lost
// when the write fails. A device or a pipe is always written itself.
class OutputFile {
  public:
    OutputFile() = default;
    // An unfinished file written beside is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Decides where the output named `name` is written, before anything is. 0, or the system's reason
    // why it cannot be written: an empty name, a read-only file, a folder that is not there or takes no
    // new file.
    int open(const std::string& name);

    // The file to write into: the new file beside the output, or the output itself.
    const std::string& path() const { return path_; }
    // The file the output's name leads to.
    const std::string& target() const { return target_; }
    bool beside() const { return fd_ >= 0; }
    // The new file's descriptor, open for writing until complete(); -1 when written in place.
    int descriptor() const { return fd_; }

    // Gives a complete file written beside the output's name, with the owner, group and permissions of
    // the file it replaces where this process may set them. Its data reach the disk first, synced
    // through the descriptor held since the file was made (never reopened, so a file that its owner may
    // only write is synced too), so that a crash cannot put an unwritten file where the old one was.
    // The quit signals wait meanwhile: `quitArrived` (called with them blocked) returns the signal that
    // came before the rename, which removes the new file instead and is returned in `stoppedBy`. One
    // that comes later is taken as after the end: the output is complete, and it is discarded. 0, or
    // the system's error number, the new file removed.
    int complete(int (*quitArrived)(), int& stoppedBy);

    // Removes an unfinished file written beside; nothing for a file written in place.
    void discard();

  private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool replaces_ = false;  // a file of the output's name is there: its owner and mode are kept
    struct stat old_ {};
};

}  // namespace selk::tools
