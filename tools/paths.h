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

// Creates a new, empty file in `folder` (a descriptor) under a name of its own, made of `base` and a
// random tail (".tmp" and eight letters or digits; the base's part shortened where the whole would be
// longer than the folder allows), for an output that is written whole and then renamed over `base`.
// Opened for reading and writing with `mode` (less the umask). The descriptor and the new name, or -1
// with errno set.
int createBeside(int folder, const std::string& base, std::string& tempName, mode_t mode = 0666);

// The quit signals a program stops for while it writes an output: Ctrl-C, a polite kill, the terminal
// going and a reader of its messages that went away.
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The first quit signal that is pending for this thread or the process (blocked, so not yet
// delivered) and not ignored; 0 when none is.
int pendingQuitSignal();

// An output file, reaching what a shell's `> NAME` run by the same user reaches and nothing else: the
// name is opened once, as such a redirection opens it (the kernel's rules on links, sticky folders and
// permissions apply), and from then on the file and its folder are held by descriptors, so that what is
// done to the path meanwhile moves nothing.
//
// A regular file is written whole beside its name in that folder and renamed over it at the end, so that
// a write that fails or is stopped leaves the file of that name as it was (and no file where there was
// none). Where the folder takes no new file, or cannot be held (a link followed where /proc is missing),
// the file is written in place: its old content is then lost from the start of the write. Where the
// folder does not let this process replace the file (a sticky folder such as /tmp, holding a file of
// another owner), the complete output is copied into the file at the end. A device or a pipe is always
// written itself.
class OutputFile {
  public:
    OutputFile() = default;
    // An unfinished output is removed, as discard() does.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output named `name`, before anything is written. 0, or the system's reason why it cannot
    // be written, with nothing changed: an empty name, a file the kernel would not open for writing, a
    // folder that is not there or takes no new file. A pipe without a reader is waited for, with the signal
    // mask `waitMask` where one is given (a caller that blocks the quit signals around the opening lets
    // them stop the wait).
    int open(const std::string& name, const sigset_t* waitMask = nullptr);

    // The descriptor to write into from its start: the new file beside the output, or the output itself.
    // A regular output written in place still holds its old content: the writer empties it first.
    int descriptor() const { return fd_ >= 0 ? fd_ : out_; }
    // The name of that descriptor ("/dev/fd/N"), for a writer that takes a name: the driver module takes
    // it as the open file itself.
    std::string path() const { return "/dev/fd/" + std::to_string(descriptor()); }
    bool beside() const { return fd_ >= 0; }
    // The folder held for the new file, and the new file's name in it (meaningful only beside()).
    int folder() const;
    const std::string& tempName() const { return tempName_; }

    // Gives a complete file written beside the output its name, with the owner, group and permission bits
    // (never set-user-ID or set-group-ID) of the file it replaces where this process may set them. Its data
    // reach the disk first, synced through the descriptor held since the file was made, so that a crash
    // cannot put an unwritten file where the old one was. The quit signals wait meanwhile: `quitArrived`
    // (called with them blocked) returns the signal that came before the rename, which removes the new
    // file instead and is returned in `stoppedBy`. One that comes later is taken as after the end: the
    // output is complete, and it is discarded. 0, or the system's error number, the new file removed.
    int complete(int (*quitArrived)(), int& stoppedBy);

    // Removes an unfinished file written beside; a file written in place stays as far as it was written
    // (without /proc, also one made through a link to a file not there yet).
    void discard();

  private:
    void close();

    int out_ = -1;          // the output as opened by its name
    int folder_ = -1;       // the folder it lies in, held for the new file and the rename; -1 when in place
    int fd_ = -1;           // the new file beside it; -1 when written in place
    std::string base_;      // the output's name in that folder
    std::string tempName_;  // the new file's name in that folder
    bool existed_ = false;  // a file of the output's name was there: the rename may replace it
};

}  // namespace selk::tools
