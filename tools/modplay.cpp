// modplay: plays a module file through the sound-driver module until the song ends, as the player does:
// the first output device that starts (SDL, then ALSA, then the silent device), or a WAV file with -w.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "command_line.h"
#include "drivers.h"
#include "messages.h"
#include "paths.h"
#include "selk.h"
#include "song_length.h"

namespace {

std::mutex doneLock;
std::condition_variable doneSignal;
bool done = false;
volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t waitingForReader = 0;

void songEnded(uintptr_t) {
    std::lock_guard g(doneLock);
    done = true;
    doneSignal.notify_all();
}

// Ctrl-C (or a polite kill) only marks the wish: the main loop ends the line and stops the sound system,
// so the terminal is left tidy and an unfinished WAV file is given up.
void onSignal(int sig) {
    // While a named pipe's reader is waited for, nothing is made yet and nothing is to tidy: the signal
    // ends the program there, even one that came just before the wait began.
    if (waitingForReader) _exit(128 + sig);
    interrupted = sig;
}

// The driver names the file it was given; the user knows it by the name on the command line.
std::string named(std::string text, const std::string& path, const char* wav) {
    if (size_t at = text.find(path); !path.empty() && path != wav && at != std::string::npos)
        text.replace(at, path.size(), wav);
    return text;
}

// The quit signal the WAV file's last step stops for: one already handled, or one waiting meanwhile.
int quitArrived() {
    return interrupted ? int(interrupted) : selk::tools::pendingQuitSignal();
}

void usage(FILE* to) {
    std::fprintf(to,
                 "Usage: modplay [-w OUTPUT.wav] FILE\n"
                 "Plays a module (MOD, STM, S3M, 669, MTM, FAR or AMF) until the song ends, on the first\n"
                 "sound device that starts: SDL audio, else ALSA's default device, else a silent device.\n"
                 "\n"
                 "  -w OUTPUT.wav  write the song into a WAV file (44100 Hz, 16-bit stereo) instead\n"
                 "  -h, --help     show this text\n"
                 "\n"
                 "Ctrl-C stops playing. The WAV file goes only where the shell's '> OUTPUT.wav' would:\n"
                 "what that refuses (a read-only file, another user's file or link in a sticky folder\n"
                 "such as /tmp) is refused. The song is written into a file without a name first; only\n"
                 "once it is complete is it copied into an existing file (which keeps its owner,\n"
                 "permissions, ACL and links) or given the name. A render that fails or is stopped\n"
                 "leaves no file, and an existing file as it was. A pipe or a device is written itself;\n"
                 "with -w /dev/stdout the play line and status lines go to standard error.\n"
                 "Exit status: 0 when the song was played to its end, 1 when it could not be, 2 for a\n"
                 "wrong command line, 130 after Ctrl-C.\n");
}

const char* deviceName(uint8_t driver) {
    switch (driver) {
        case DRIVERS_SDL:
            return "SDL audio";
        case DRIVERS_ALSA:
            return "ALSA's default device";
        default:
            return "the silent device (nothing is heard)";
    }
}

void freeModule(RuxModule* m) {
    RUXFREEMODULE(m);
    MEMFREE(m);
}

}  // namespace

int main(int argc, char** argv) {
    selk::tools::keepStandardStreamsOpen();
    // Ignored, the signal of a file-size limit (ulimit -f) leaves a write beyond the limit to fail as one
    // on a full disk does, and the WAV file takes the same road: the reason, no file left, status 1.
    std::signal(SIGXFSZ, SIG_IGN);
    const char* wav = nullptr;
    selk::tools::CommandLine line("modplay", usage);
    using Option = selk::tools::CommandLine::Option;
    int status = line.read(argc, argv, [&](int count, char** args, int& i) {
        if (std::strcmp(args[i], "-w") != 0) return Option::Unknown;
        if (i + 1 >= count) {
            line.error("-w needs the name of the WAV file to write");
            return Option::Wrong;
        }
        wav = args[++i];
        if (!*wav) {
            line.error("-w needs the name of the WAV file to write, not an empty one");
            return Option::Wrong;
        }
        return Option::Taken;
    });
    if (status >= 0) return status;
    const char* fileName = line.fileName;
    // The WAV file is created before the song plays: over the module itself it would destroy it.
    if (wav && selk::tools::sameFile(fileName, wav))
        return line.error("the WAV file would replace the module: ", wav);
    if (const char* what = selk::tools::notAFile(fileName)) {
        std::fprintf(stderr, "modplay: %s: %s\n", fileName, what);
        return 1;
    }

    // The module is read, and its length found, before any sound device is opened: a file that is no
    // module costs no device, and the walk needs the engine to itself.
    INITGENERALFILESYS(0);
    RuxModule* module = nullptr;
    int32_t r = selk::tools::loadModuleFile(fileName, &module);
    if (r < 0) {
        std::fprintf(stderr, "modplay: %s: %s\n", fileName, selk::tools::loadFailure(fileName, r).c_str());
        return 1;
    }
    if (r == RUX_LOAD_SHORT) std::fprintf(stderr, "modplay: %s: ends inside its sample data\n", fileName);
    const uint32_t length = selk::tools::songLength(module);
    const std::string total = length ? selk::tools::clockTime(length) : "?";

    // Set up before the WAV file is made, so that a signal always finds it and has it removed.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Besides Ctrl-C and a polite kill, the terminal going (SIGHUP) and a reader of the status lines that
    // went away (SIGPIPE) would end the program where it stands and leave the unfinished file behind.
    for (int sig : selk::tools::kQuitSignals) {
        // A signal ignored at start (a script's background job, nohup) stays ignored.
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    // The song is rendered into a file without a name and put where the WAV file's name leads once it is
    // complete (see OutputFile); the driver module gets the file to render into, never a name.
    // The quit signals wait during the opening but while it waits for a named pipe's reader: one that
    // came before ends the wait at once.
    selk::tools::OutputFile output;
    if (wav) {
        const sigset_t before = selk::tools::blockQuitSignals();
        waitingForReader = 1;
        const int error = output.open(wav, &before);
        waitingForReader = 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (error) {
            std::fprintf(stderr, "modplay: cannot write %s: %s\n", wav, std::strerror(error));
            freeModule(module);
            return 1;
        }
    }
    // A WAV file written to standard output (-w /dev/stdout) keeps the play line and status lines out of
    // the song: they go to standard error.
    FILE* const lines = wav && output.isFileOf(STDOUT_FILENO) ? stderr : stdout;

    // Auto-detection picks the best format the device takes; amplification 1 as the player's default.
    uint8_t channels = 2, resolution = 2, rate = 2;
    int32_t buffer = 0;
    const uint8_t drivers[] = {DRIVERS_SDL, DRIVERS_ALSA, DRIVERS_SILENT};
    uint8_t used = 0;
    std::string fallback;  // why the devices before the one used did not start, a line each
    for (uint8_t driver : drivers) {
        if (INITSELK(&channels, &resolution, &rate, 1, 1, wav ? output.renderPath().c_str() : nullptr, driver,
                     &buffer, 1) == DRIVERS_OK) {
            used = driver;
            break;
        }
        std::string why = INITSELKERROR();
        if (wav) {
            why = named(why, output.renderPath(), wav);
            std::fprintf(stderr, "modplay: %s\n", why.c_str());
            CLOSESELK();
            freeModule(module);
            return 1;
        }
        fallback += why + "\n";
    }
    if (!used) {
        std::fprintf(stderr, "%smodplay: the sound system does not start\n", fallback.c_str());
        CLOSESELK();
        freeModule(module);
        return 1;
    }
    NivFunction start = nullptr;
    if (NIVACCESSFUNCTION("LUFStartOutput", &start) != 0 ||
        reinterpret_cast<LufStartOutputProc>(start)() != 0) {
        std::fprintf(stderr, "modplay: the output does not start\n");
        CLOSESELK();
        freeModule(module);
        return 1;
    }

    // Standard output (standard error, where the WAV file is standard output) holds what is played; where
    // it goes, and why a device before it did not start, are diagnostics.
    std::fprintf(lines, "%s: \"%.32s\", %u channel%s, %u position%s, %s\n", fileName, module->name,
                 module->channelCount, module->channelCount == 1 ? "" : "s", module->patternCount,
                 module->patternCount == 1 ? "" : "s", total.c_str());
    std::fflush(lines);
    if (wav)
        std::fprintf(stderr, "modplay: writing %s\n", wav);
    else if (used == DRIVERS_SILENT)
        std::fprintf(stderr, "%smodplay: no sound device started: playing on %s\n", fallback.c_str(),
                     deviceName(used));
    else
        std::fprintf(stderr, "%smodplay: playing on %s\n", fallback.c_str(), deviceName(used));

    WEZSETUPCHANNELS(0, module->channelCount + 2u);
    RUXSETCALLBACK(songEnded, 0);
    const uint32_t t0 = GETSELKTIME();
    if (RUXPLAYMODULE(module, RUX_PLAY_CALLBACK) != 0) {
        std::fprintf(stderr, "modplay: the module does not play\n");
        CLOSESELK();
        freeModule(module);
        return 1;
    }
    // One status line, rewritten in place on a terminal; elsewhere (a log) only when the position moves.
    const bool terminal = isatty(fileno(lines));
    std::string shown;
    int shownPosition = -1;
    auto statusLine = [&](uint32_t time, int position) {
        return selk::tools::clockTime(time) + " / " + total + "  position " + std::to_string(position + 1) +
               "/" + std::to_string(module->patternCount);
    };
    bool finished = false;
    for (;;) {
        std::unique_lock lock(doneLock);
        finished = doneSignal.wait_for(lock, std::chrono::milliseconds(100), [] { return done; });
        lock.unlock();
        if (finished || interrupted) break;
        int position = RUXGETPATTERN();
        std::string line = statusLine(GETSELKTIME() - t0, position);
        if (terminal ? line != shown : position != shownPosition) {
            std::fprintf(lines, terminal ? "\r%s" : "%s\n", line.c_str());
            std::fflush(lines);
            shown = line;
            shownPosition = position;
        }
    }
    // The last line tells where the song ended, not where it was at the last look: a song played to its
    // end ends at its whole length (a file is written far faster than it plays) and in its last position
    // (the engine has moved past it); one stopped or cut short by a failed output, where it had come.
    const bool complete = finished && !interrupted && !(wav && OUTPUTERRORSELK());
    const uint32_t reached = GETSELKTIME() - t0;
    const int lastPosition = std::min<int>(RUXGETPATTERN(), module->patternCount - 1);
    std::string last = statusLine(complete && length ? length : reached, lastPosition);
    if (last != shown)
        std::fprintf(lines, terminal ? "\r%s\n" : "%s\n", last.c_str());
    else if (terminal)
        std::fprintf(lines, "\n");
    if (interrupted) std::fprintf(lines, "stopped\n");
    std::fflush(lines);
    CLOSESELK();
    freeModule(module);
    int error = wav ? OUTPUTERRORSELK() : 0;
    // Read once: a quit signal from here on either stops the WAV file's last step, which then reports
    // it, or comes after the song was written and changes nothing.
    const int stopped = interrupted;
    int stoppedBy = 0;
    if (!error && !stopped) error = output.complete(quitArrived, stoppedBy);
    if (error) {
        std::fprintf(stderr, "modplay: cannot write %s: %s\n", wav, std::strerror(error));
        return 1;
    }
    // A signal during the WAV file's last step stopped it from being put in place; one after it counts no
    // more: the song was written.
    if (stoppedBy) {
        std::fprintf(lines, "stopped\n");
        return 128 + stoppedBy;
    }
    return stopped ? 128 + stopped : 0;
}
