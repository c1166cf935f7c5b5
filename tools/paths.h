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

// Opens /dev/null onto any of the standard descriptors (0, 1, 2) that the program was started without, so
// that no file it opens takes one of their numbers and with it the program's messages.
void keepStandardStreamsOpen();

// The quit signals a program stops for while it writes an output: Ctrl-C, a polite kill, the terminal
// going and a reader of its messages that went away.
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The quit signals as a set, and blocking them for this thread: the mask it had before.
sigset_t quitSignalSet();
sigset_t blockQuitSignals();

// The first quit signal that is pending for this thread or the process (blocked, so not yet
// delivered) and not ignored; 0 when none is.
int pendingQuitSignal();

// An output file, reaching what a shell's `> NAME` run by the same user reaches and keeping what it
// keeps: the name is opened once, as such a redirection opens it (the kernel's rules on links, sticky
// folders and permissions apply), and from then on nothing is done by a name to what it opened.
//
// The output is rendered into a file without a name and only then put where the name led:
// - an existing regular file gets the complete output copied into it, through the descriptor the
//   opening gave: its inode, owner, group, mode, ACL, extended attributes and hard links stay, and its
//   old content stays until the output is complete (an output that fails or is stopped before, or finds
//   no room for the copy, leaves it as it was; only a failure of the copy itself, an I/O error or a
//   quota, leaves it torn);
// - where nothing had the name, the nameless file takes it when complete, only where it is still free;
//   without a nameless file (a file system that makes none, no /proc), a file is made under the name at
//   the opening and written in place, and removed again where the output fails or is stopped;
// - a device or a pipe is written itself.
class OutputFile {
  public:
    OutputFile() = default;
    // An unfinished output is given up, as discard() does.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output named `name`, before anything is written. 0, or the system's reason why it cannot
    // be written, with nothing changed: an empty name, a file the kernel would not open for writing, a
    // folder that is not there or takes no new file. A pipe without a reader is waited for, with the signal
    // mask `waitMask` where one is given (a caller that blocks the quit signals around the opening lets
    // them stop the wait); a signal that ends the wait gives EINTR.
    int open(const std::string& name, const sigset_t* waitMask = nullptr);

    // The descriptor to render into, empty and at its start: the nameless file, the file made under the
    // output's name, or the device or pipe itself.
    int renderInto() const { return render_ >= 0 ? render_ : opened_; }
    // The name of that descriptor ("/dev/fd/N"), for a writer that takes a name: the driver module takes
    // it as the open file itself.
    std::string renderPath() const { return "/dev/fd/" + std::to_string(renderInto()); }
    // Whether the output is the file or pipe open as `fd` (a program whose output is its own standard
    // output keeps its messages off it); a device such as /dev/null is shared without harm.
    bool isFileOf(int fd) const;
    // Whether a file under the output's name is written in place (no nameless file could be had): it is
    // the one file a stop leaves behind, and a signal handler removes it by its name in folder().
    bool writtenUnderItsName() const { return way_ == Way::MadeUnderItsName; }
    int folder() const { return folder_; }
    const std::string& name() const { return base_; }

    // Puts the complete output where its name led, the quit signals waiting meanwhile: `quitArrived`
    // (called with them blocked) returns the signal that came before anything was changed, which gives
    // the output up instead and is returned in `stoppedBy`. One that comes later is taken as after the
    // end: the output is complete, and it is discarded. 0, or the system's error number, the output given
    // up and what the name led to as it was (a full disk is found before the old content is touched).
    int complete(int (*quitArrived)(), int& stoppedBy);

    // Gives an unfinished output up: nothing gets its name, and a file made under the name at the opening
    // is removed from the folder where the name still gives it.
    void discard();

  private:
    enum class Way {
        None,
        Itself,            // a device or a pipe, written through the descriptor the opening gave
        CopiedIn,          // an existing regular file: rendered nameless, copied into it at the end
        Named,             // nothing had the name: rendered nameless in the folder, named at the end
        MadeUnderItsName,  // nothing had the name, and no nameless file could be had: written in place
    };
    void close();
    int copyIn();

    Way way_ = Way::None;
    int opened_ = -1;   // the output as the opening gave it; -1 for a name nothing had
    int render_ = -1;   // the file rendered into, where that is not opened_
    int folder_ = -1;   // the folder holding the name (O_PATH), for a new output
    std::string base_;  // the output's name in that folder
};

}  // namespace selk::tools
