// modinfo and modplay as a user meets them: their answers to --help and to wrong command lines, the
// texts for files they cannot load, and file names taken from where they are started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "paths.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace selk::test;
using selk::tools::loadFailure;

std::vector<uint8_t> shortSong() {
    ModBuilder b;
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    return b.bytes();
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ToolTexts : public LibraryTest {};

TEST_F(ToolTexts, OneTextPerLoadResult) {
    writeTemp("cut.mod", {'M', '.'});
    fs::create_directory(tempDir_ / "folder.mod");
    const std::string missing = (tempDir_ / "nothere.mod").string(), cut = (tempDir_ / "cut.mod").string(),
                      folder = (tempDir_ / "folder.mod").string(), pipe = (tempDir_ / "pipe.mod").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int32_t result;
        std::string text;
    };
    const Case cases[] = {
        {missing, RUX_LOAD_FILE, "no such file or not readable (No such file or directory)"},
        {folder, RUX_LOAD_FILE, "is a directory"},
        {"/dev/null", RUX_LOAD_FILE, "is a character device"},
        {pipe, RUX_LOAD_FILE, "is a named pipe (FIFO)"},
        {cut, RUX_LOAD_FILE, "damaged or truncated"},
        {cut, RUX_LOAD_FORMAT, "not a module of a known format"},
        {cut, RUX_LOAD_NOMEM, "out of memory"},
        {cut, RUX_LOAD_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.result));
        EXPECT_EQ(loadFailure(c.path.c_str(), c.result), c.text);
    }
    EXPECT_EQ(selk::tools::clockTime(0), "0:00");
    EXPECT_EQ(selk::tools::clockTime(76800), "0:07");
    EXPECT_EQ(selk::tools::clockTime(36000000), "60:00");
}

class Tools : public LibraryTest {
  protected:
    ProcessResult run(const char* program, std::vector<std::string> args, const fs::path& dir,
                      long fileSizeLimit = -1) {
        args.insert(args.begin(), fs::path(program).filename().string());
        return runProgram(program, args, dir.string(), fileSizeLimit);
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(tempDir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Tools, CommandLines) {
    writeTemp("notes.txt", {'h', 'i', '\n'});
    writeTemp("song.mod", shortSong());
    fs::create_directory(tempDir_ / "folder.mod");
    ASSERT_EQ(mkfifo((tempDir_ / "pipe.mod").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // part of the standard output
        std::string err;  // part of the standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ", ""},
        {{"-h", "song.mod"}, 0, "Usage: ", ""},
        {{}, 2, "", "no module file given\nTry '"},
        {{"--loud", "song.mod"}, 2, "", "unknown option --loud\nTry '"},
        {{"song.mod", "other.mod"}, 2, "", "one module file at a time"},
        {{"nothere.mod"}, 1, "", "nothere.mod: no such file or not readable (No such file or directory)\n"},
        {{"notes.txt"}, 1, "", "notes.txt: not a module of a known format\n"},
        {{"folder.mod"}, 1, "", "folder.mod: is a directory\n"},
        {{"/dev/null"}, 1, "", "/dev/null: is a character device\n"},
        // Named before it is opened: opening a pipe would wait for a writer that never comes.
        {{"pipe.mod"}, 1, "", "pipe.mod: is a named pipe (FIFO)\n"},
    };
    for (const char* program : {SELK_MODINFO, SELK_MODPLAY}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + (c.args.empty() ? "" : c.args[0]));
            ProcessResult r = run(program, c.args, tempDir_);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(has(r.out, c.out)) << r.out;
            EXPECT_TRUE(has(r.err, c.err)) << r.err;
        }
    }
}

// A WAV file that is the module itself, under any name, is refused before anything is written.
TEST_F(Tools, ModplayKeepsTheModuleItWouldWriteOver) {
    const std::vector<uint8_t> song = shortSong();
    writeTemp("song.mod", song);
    fs::create_symlink("song.mod", tempDir_ / "link.wav");
    fs::create_hard_link(tempDir_ / "song.mod", tempDir_ / "hard.wav");
    for (const std::string& output :
         {std::string("song.mod"), std::string("./song.mod"), (tempDir_ / "song.mod").string(),
          std::string("link.wav"), std::string("hard.wav")}) {
        SCOPED_TRACE(output);
        ProcessResult r = run(SELK_MODPLAY, {"-w", output, "song.mod"}, tempDir_);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(has(r.err, "the WAV file would replace the module: " + output + "\n")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile((tempDir_ / "song.mod").string()), song);
    }
}

// Standard output holds only what is played; where it is played goes with the diagnostics.
TEST_F(Tools, ModplayTellsItsDeviceOnStandardError) {
    writeTemp("song.mod", shortSong());
    ProcessResult r = run(SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, tempDir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "modplay: writing out.wav\n");
    const std::string playLine = "song.mod: \"test song\", 4 channels, 1 position, 0:07\n";
    ASSERT_EQ(r.out.substr(0, playLine.size()), playLine) << r.out;
    std::istringstream rest(r.out.substr(playLine.size()));
    for (std::string line; std::getline(rest, line);) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has(line, " / 0:07  position 1/1")) << "not a status line";
    }
}

// modplay playing song.mod on whichever sound device starts here (or with other arguments), watched
// while it plays. Its play line and status lines come once its signal handling is set up, so the test
// waits for a line, not for time. With `holdErr`, its standard error is a full pipe: modplay stops at its
// first line there, right after the play line, until finish() reads it.
class LivePlay {
  public:
    explicit LivePlay(const fs::path& dir, int ignoredSignal = 0,
                      std::vector<std::string> args = {"song.mod"}, bool holdErr = false) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        if (holdErr) held_ = fill(err[1]);
        std::vector<char*> argv{const_cast<char*>("modplay")};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
            if (ignoredSignal) signal(ignoredSignal, SIG_IGN);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execv(SELK_MODPLAY, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~LivePlay() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            finish();
        }
    }

    // Reads standard output up to the end of its first line; false when modplay ended first.
    bool waitForLine() {
        while (pid_ > 0 && out.find('\n') == std::string::npos) {
            if (!readSome(outFd_, out)) return false;
        }
        return pid_ > 0;
    }

    // Reads standard output up to the end of the first status line; false when modplay ended first.
    bool waitForStatusLine() {
        while (pid_ > 0 && !has(out, " position ")) {
            if (!readSome(outFd_, out)) return false;
        }
        while (out.back() != '\n') {
            if (!readSome(outFd_, out)) return false;
        }
        return pid_ > 0;
    }

    // Whether the running modplay ignores the signal, as the system reports its dispositions.
    bool ignores(int sig) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigIgn:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
        return false;
    }

    void send(int sig) const { kill(pid_, sig); }

    // The reader of the status lines goes away: modplay's next line on standard output finds no reader.
    void stopReadingOutput() {
        close(outFd_);
        outFd_ = -1;
    }

    // Reads both streams to their end and waits for modplay; its exit status, -1 when a signal ended it.
    int finish() {
        // Both at once: modplay may be waiting to write to either.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        std::string* into[2] = {&out, &err};
        for (int open = (outFd_ >= 0) + (errFd_ >= 0); open > 0 && poll(fds, 2, -1) > 0;) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd >= 0 && fds[i].revents && !readSome(fds[i].fd, *into[i])) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        err.erase(0, std::min(held_, err.size()));
        if (outFd_ >= 0) close(outFd_);
        close(errFd_);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_;
    }

    std::string out, err;

  private:
    // Fills the pipe to the last byte its smallest size holds; the number of bytes written.
    static size_t fill(int fd) {
        fcntl(fd, F_SETPIPE_SZ, 4096);
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        char page[4096];
        std::memset(page, '.', sizeof page);
        size_t filled = 0;
        for (ssize_t n; (n = write(fd, page, sizeof page)) > 0;) filled += size_t(n);
        fcntl(fd, F_SETFL, flags);
        return filled;
    }
    static bool readSome(int fd, std::string& into) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        into.append(buf, size_t(n));
        return true;
    }
    pid_t pid_ = -1;
    size_t held_ = 0;  // the bytes put into standard error's pipe before modplay started
    int outFd_ = -1, errFd_ = -1;
    int status_ = -1;
};

// Played on a device, standard output holds the play line, the status lines and "stopped"; the device
// and why the ones before it did not start go to standard error.
TEST_F(Tools, ModplayNamesItsDeviceOnStandardErrorWhilePlaying) {
    writeTemp("song.mod", shortSong());
    LivePlay play(tempDir_);
    ASSERT_TRUE(play.waitForStatusLine()) << play.out;
    play.send(SIGINT);
    EXPECT_EQ(play.finish(), 130) << play.err;
    EXPECT_TRUE(has(play.err, "playing on ")) << play.err;
    const std::string playLine = "song.mod: \"test song\", 4 channels, 1 position, 0:07\n";
    ASSERT_EQ(play.out.substr(0, playLine.size()), playLine) << play.out;
    std::istringstream rest(play.out.substr(playLine.size()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rest, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << play.out;
    EXPECT_EQ(lines.back(), "stopped");
    lines.pop_back();
    for (const std::string& line : lines) EXPECT_TRUE(has(line, " / 0:07  position 1/1")) << line;
}

// Started with SIGINT ignored (a script's background job), modplay leaves it ignored; SIGTERM still
// stops it.
TEST_F(Tools, ModplayKeepsAnIgnoredInterruptIgnored) {
    writeTemp("song.mod", shortSong());
    LivePlay play(tempDir_, SIGINT);
    ASSERT_TRUE(play.waitForStatusLine()) << play.out;
    EXPECT_TRUE(play.ignores(SIGINT));
    EXPECT_FALSE(play.ignores(SIGTERM));
    play.send(SIGTERM);
    EXPECT_EQ(play.finish(), 128 + SIGTERM) << play.err;
    EXPECT_TRUE(has(play.out, "stopped\n")) << play.out;
}

// File names on the command line mean the caller's folder: the module is read from it and the WAV file
// written into it; a WAV file that cannot be created is named with the system's reason.
TEST_F(Tools, ModplayWritesWhereItWasStarted) {
    writeTemp("song.mod", shortSong());
    ProcessResult r = run(SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, tempDir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::file_size(tempDir_ / "out.wav") > 44);
    // The song's length is known before it plays.
    EXPECT_TRUE(has(r.out, "song.mod: ")) << r.out;
    EXPECT_TRUE(has(r.out, ", 0:07\n")) << r.out;

    r = run(SELK_MODPLAY, {"-w", "nowhere/out.wav", "song.mod"}, tempDir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "cannot write nowhere/out.wav: No such file or directory")) << r.err;
    EXPECT_FALSE(fs::exists(tempDir_ / "nowhere"));
}

// Started with standard output or standard error closed, the programs still write their output alone:
// no file they open takes the number of a closed stream, and with it their messages.
TEST_F(Tools, AClosedStandardStreamKeepsTheMessagesOutOfTheOutput) {
    writeTemp("song.mod", shortSong());
    ASSERT_EQ(run(SELK_MODPLAY, {"-w", "ref.wav", "song.mod"}, tempDir_).status, 0);
    ASSERT_EQ(run(SELK_MODCONV, {"song.mod"}, tempDir_).status, 0);
    const std::vector<unsigned char> wav = readFile(tempDir_ / "ref.wav"),
                                     amf = readFile(tempDir_ / "song.AMF");
    for (const char* closed : {">&-", "2>&-"}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(closed) + (existing ? " over an old output" : ""));
            fs::remove(tempDir_ / "out.wav");
            fs::remove(tempDir_ / "song.AMF");
            if (existing) {
                writeTemp("out.wav", {'o', 'l', 'd'});
                writeTemp("song.AMF", {'o', 'l', 'd'});
            }
            const std::string script =
                std::string("\"$0\" -w out.wav song.mod ") + closed + " && \"$1\" song.mod " + closed;
            const ProcessResult r =
                runProgram("/bin/sh", {"sh", "-c", script, SELK_MODPLAY, SELK_MODCONV}, tempDir_.string());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readFile(tempDir_ / "out.wav") == wav);
            EXPECT_TRUE(readFile(tempDir_ / "song.AMF") == amf);
        }
    }
}

// A write the file-size limit refuses (as `ulimit -f` sets; a full disk refuses the same way) ends the
// render with the reason and status 1, not with the limit's signal half-way. Nothing is left behind, and
// a WAV file the render would have replaced stays as it was; a render that succeeds replaces it.
TEST_F(Tools, ModplayKeepsTheWavFileItWouldReplaceWhenTheWriteFails) {
    writeTemp("song.mod", shortSong());  // 7 seconds: more than a megabyte of WAV
    const std::vector<unsigned char> old{'o', 'l', 'd'};
    const std::string tooLarge = std::string("modplay: cannot write out.wav: ") + std::strerror(EFBIG) + "\n";
    struct Case {
        bool existing;  // an out.wav is there before
        long limit;     // bytes
    };
    const Case cases[] = {{false, 0}, {false, 100 * 1024}, {true, 0}, {true, 100 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << (c.existing ? " over out.wav" : ""));
        fs::remove(tempDir_ / "out.wav");
        if (c.existing) writeTemp("out.wav", old);
        ProcessResult r = run(SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, tempDir_, c.limit);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, tooLarge)) << r.err;
        if (c.existing) {
            EXPECT_EQ(files(), (std::vector<std::string>{"out.wav", "song.mod"}));
            EXPECT_EQ(readFile(tempDir_ / "out.wav"), old);
        } else {
            EXPECT_EQ(files(), std::vector<std::string>{"song.mod"});
        }
    }
    // A render that succeeds goes into the file there, which keeps its permissions.
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(tempDir_ / "out.wav", ownerOnly);
    struct stat was {
    }, now{};
    ASSERT_EQ(stat((tempDir_ / "out.wav").c_str(), &was), 0);
    ProcessResult r = run(SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, tempDir_);
    ASSERT_EQ(stat((tempDir_ / "out.wav").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"out.wav", "song.mod"}));
    const std::vector<unsigned char> wav = readFile(tempDir_ / "out.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(fs::status(tempDir_ / "out.wav").permissions(), ownerOnly);

    // Through a link to a file not there yet, the opening makes that file, as the redirect does, and a
    // write that fails leaves it empty; the link stays.
    fs::remove(tempDir_ / "out.wav");
    fs::create_symlink("later.wav", tempDir_ / "ahead.wav");
    r = run(SELK_MODPLAY, {"-w", "ahead.wav", "song.mod"}, tempDir_, 100 * 1024);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"ahead.wav", "later.wav", "song.mod"}));
    EXPECT_TRUE(fs::is_symlink(tempDir_ / "ahead.wav"));
    EXPECT_EQ(fs::file_size(tempDir_ / "later.wav"), 0u);
}

// The finished file takes the place of the file the WAV file's name leads to: through a symbolic link, the
// file linked to. A read-only file is refused and kept, as writing into it would be refused.
TEST_F(Tools, ModplayReplacesTheFileTheNameLeadsTo) {
    writeTemp("song.mod", shortSong());
    writeTemp("real.wav", {'o', 'l', 'd'});
    fs::create_symlink("real.wav", tempDir_ / "link.wav");
    ProcessResult r = run(SELK_MODPLAY, {"-w", "link.wav", "song.mod"}, tempDir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(tempDir_ / "link.wav"));
    const std::vector<unsigned char> song = readFile(tempDir_ / "real.wav");
    EXPECT_GT(song.size(), 44u);

    // A link to a file that is not there yet leads to the file it names, which the render creates.
    fs::create_symlink("later.wav", tempDir_ / "ahead.wav");
    r = run(SELK_MODPLAY, {"-w", "ahead.wav", "song.mod"}, tempDir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(tempDir_ / "ahead.wav"));
    EXPECT_EQ(readFile(tempDir_ / "later.wav"), song);
    fs::remove(tempDir_ / "ahead.wav");
    fs::remove(tempDir_ / "later.wav");

    // Run as root, modplay runs without the capabilities that pass over file permissions.
    fs::permissions(tempDir_ / "real.wav",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    r = runProgram(SELK_MODPLAY, {"modplay", "-w", "link.wav", "song.mod"}, tempDir_.string(), -1, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, std::string("modplay: cannot write link.wav: ") + std::strerror(EACCES) + "\n"))
        << r.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"link.wav", "real.wav", "song.mod"}));
    EXPECT_EQ(readFile(tempDir_ / "real.wav"), song);
}

// A signal while the song is written: after SIGINT, SIGTERM or SIGHUP modplay stops as it does on a device
// (status 128 + the signal); SIGQUIT and SIGKILL end it where it stands. Either way nothing new is left
// in the folder, and the WAV file it would have replaced stays as it was.
TEST_F(Tools, ModplayStoppedWhileWritingKeepsTheWavFileItWouldReplace) {
    writeTemp("song.mod", shortSong());
    const std::vector<unsigned char> old{'o', 'l', 'd'};
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(testing::Message() << "signal " << sig << (existing ? " over out.wav" : ""));
            fs::remove(tempDir_ / "out.wav");
            if (existing) writeTemp("out.wav", old);
            // Held at its first line on standard error, modplay cannot finish the file before the signal.
            LivePlay play(tempDir_, 0, {"-w", "out.wav", "song.mod"}, true);
            ASSERT_TRUE(play.waitForLine()) << play.err;
            play.send(sig);
            const bool handled = sig != SIGQUIT && sig != SIGKILL;
            EXPECT_EQ(play.finish(), handled ? 128 + sig : -1) << play.err;
            EXPECT_EQ(has(play.out, "stopped\n"), handled) << play.out;
            if (existing) {
                EXPECT_EQ(files(), (std::vector<std::string>{"out.wav", "song.mod"}));
                EXPECT_EQ(readFile(tempDir_ / "out.wav"), old);
            } else {
                EXPECT_EQ(files(), std::vector<std::string>{"song.mod"});
            }
        }
    }
}

// A song of `positions` plays of one pattern (7.68 s each) on `channels` channels.
std::vector<uint8_t> longSong(uint8_t positions, int channels = 4) {
    ModBuilder b;
    if (channels != 4) {
        b.tag = std::to_string(channels) + "CHN";
        b.channels = channels;
    }
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    b.songLength = positions;
    return b.bytes();
}

// The play line counts channels as one says them, and the last status line tells where the song ended
// (its whole length, its last position), not where it was at modplay's last look, which a WAV file's
// render, far faster than the song, outruns.
TEST_F(Tools, ModplayEndsOnWhereTheSongEnded) {
    struct Case {
        int channels;
        uint8_t positions;
        std::string playLine;
        std::string lastLine;
    };
    const Case cases[] = {
        {1, 3, "song.mod: \"test song\", 1 channel, 3 positions, 0:23\n", "0:23 / 0:23  position 3/3"},
        {2, 1, "song.mod: \"test song\", 2 channels, 1 position, 0:07\n", "0:07 / 0:07  position 1/1"},
        {4, 20, "song.mod: \"test song\", 4 channels, 20 positions, 2:33\n", "2:33 / 2:33  position 20/20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playLine);
        writeTemp("song.mod", longSong(c.positions, c.channels));
        ProcessResult r = run(SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, tempDir_);
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t end = r.out.find('\n') + 1;
        EXPECT_EQ(r.out.substr(0, end), c.playLine);
        std::istringstream lines(r.out.substr(end));
        std::string line, last;
        while (std::getline(lines, line)) last = line;
        EXPECT_EQ(last, c.lastLine) << r.out;
    }
}

// A WAV file needs a name: an empty one is a wrong command line, told before anything is played or
// written.
TEST_F(Tools, ModplayRefusesAnEmptyWavName) {
    writeTemp("song.mod", shortSong());
    ProcessResult r = run(SELK_MODPLAY, {"-w", "", "song.mod"}, tempDir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "modplay: -w needs the name of the WAV file to write, not an empty one\nTry '"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files(), std::vector<std::string>{"song.mod"});
}

// The reader of the status lines going away (modplay piped into a program that ended) stops the render
// as Ctrl-C does: the unfinished file is removed, the WAV file it would have replaced kept, and the
// status is 128 + SIGPIPE.
TEST_F(Tools, ModplayWhoseStatusReaderWentAwayKeepsTheWavFileItWouldReplace) {
    writeTemp("song.mod", longSong(128));  // 16 minutes: far longer to write than the first status line
    const std::vector<unsigned char> old{'o', 'l', 'd'};
    writeTemp("out.wav", old);
    // Held at its first line on standard error, modplay writes no status line before its reader is gone.
    LivePlay play(tempDir_, 0, {"-w", "out.wav", "song.mod"}, true);
    ASSERT_TRUE(play.waitForLine()) << play.err;
    play.stopReadingOutput();
    EXPECT_EQ(play.finish(), 128 + SIGPIPE) << play.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"out.wav", "song.mod"}));
    EXPECT_EQ(readFile(tempDir_ / "out.wav"), old);
}

constexpr int kNobody = 65534;   // nobody, and its group nogroup
constexpr int kSomeone = 65533;  // a user with no name, owning files only

// Who runs a program in a case: the test's own user, that user without the capabilities that pass over
// file permissions (root as a user is, the same user otherwise), or nobody.
enum class Runner { Caller, Obeying, Nobody };

// One of the kernel's settings for files in sticky folders (fs.protected_regular and its kind); 0 where
// it cannot be read.
int kernelSetting(const char* name) {
    std::ifstream setting(std::string("/proc/sys/fs/") + name);
    int value = 0;
    return (setting >> value) ? value : 0;
}

// What the same user's `printf x > NAME` does in a folder: whether the shell refuses it and the system's
// reason that ends its message, or else what the name leads to afterwards. The outputs are held to it:
// they may reach what it reaches and nothing else, and keep what it keeps.
struct Redirect {
    bool refused = false;
    std::string reason;
    struct stat left {};
};

// Gives an output, or its folder, what a case needs beyond owner and mode (an ACL, an attribute, a second
// name); false where the file system takes none (the case is left out then).
using Dress = bool (*)(const fs::path& folder, const fs::path& output);

// Where modplay's WAV file and MODCONV's AMF file go, and what becomes of the file they replace: both
// render a file without a name, copy it into the existing output when complete, and give it the name
// where there was none. The output and the module lie in one folder.
struct Place {
    const char* what;
    std::string stem;   // the output's name without its extension (the module's too, for MODCONV)
    mode_t folderMode;  // the folder's permissions, set once the files are in it
    bool old;           // an output is there before
    mode_t oldMode;     // its permissions
    int oldOwner;       // its owner and group; -1: the test's own
    int oldGroup;
    Runner runner;
    const char* reason;     // the system's reason when the output is refused whatever the kernel's settings
    const char* guard;      // the kernel's setting that refuses it where on; null for none
    Dress dress = nullptr;  // more to set up, once the old output has its owner and mode
    size_t oldSize = 3;     // the old output's length
};

class OutputPlaces : public Tools {
  protected:
    struct Program {
        const char* path;
        std::string module, output;
        std::vector<std::string> args;
        std::string magic;  // the first bytes of what it writes
        bool isModplay() const { return args[0] == "modplay"; }
    };
    static Program modplay(const std::string& stem) {
        return {
            SELK_MODPLAY, "song.mod", stem + ".wav", {"modplay", "-w", stem + ".wav", "song.mod"}, "RIFF"};
    }
    static Program modconv(const std::string& stem) {
        return {SELK_MODCONV, stem + ".mod", stem + ".AMF", {"MODCONV", stem + ".mod"}, "AMF"};
    }
    // The text each program tells a refused output with.
    static std::string refusal(const Program& p, const std::string& reason) {
        if (p.isModplay()) return "modplay: cannot write " + p.output + ": " + reason + "\n";
        return "Unable to create AMF file " + p.output + ": " + reason + "\n";
    }
    static bool startsWith(const std::vector<unsigned char>& bytes, const std::string& magic) {
        return std::string(bytes.begin(), bytes.begin() + std::min(bytes.size(), magic.size())) == magic;
    }
    // Another user may not reach the build's programs where the checkout lies in a folder only its owner
    // may enter (root's home): that user runs copies of them, with the libraries modplay loads, from a
    // folder of the test's own. Empty when the copies start there; why not when no program at all starts
    // from there for that user (a folder that user may not enter). Copies that are there but do not start
    // where a program needing nothing does are a failure.
    std::string copyProgramsForOthers() {
        othersCopies_ = tempDir_ / "programs";
        fs::create_directory(othersCopies_);
        for (const fs::path& dir : {tempDir_, othersCopies_}) chmod(dir.c_str(), 0755);
        for (const char* file : {SELK_MODPLAY, SELK_MODCONV, SELK_LIBSELK, SELK_LIBDRIVERS, "/bin/true"}) {
            std::error_code ec;
            fs::copy_file(file, othersCopies_ / fs::path(file).filename(), ec);
            if (ec) return std::string("cannot copy ") + file + ": " + ec.message();
        }
        ProcessResult r = runCopyAsNobody("/bin/true", {"true"}, othersCopies_);
        if (r.status != 0)
            return "user " + std::to_string(kNobody) + " cannot start a program from " +
                   othersCopies_.string() + " (status " + std::to_string(r.status) + ")";
        r = runCopyAsNobody(SELK_MODPLAY, {"modplay", "--help"}, othersCopies_);
        EXPECT_EQ(r.status, 0) << "the copy of modplay does not start where a copy of true does:\n" << r.err;
        return "";
    }
    // The copy of `program`, run by nobody. Its libraries are found beside it: the search path built
    // into it names the build.
    ProcessResult runCopyAsNobody(const char* program, const std::vector<std::string>& args,
                                  const fs::path& dir) {
        const char* was = getenv("LD_LIBRARY_PATH");
        const std::string before = was ? was : "";
        setenv("LD_LIBRARY_PATH", othersCopies_.c_str(), 1);
        ProcessResult r = runProgram((othersCopies_ / fs::path(program).filename()).string(), args,
                                     dir.string(), -1, false, kNobody);
        if (was)
            setenv("LD_LIBRARY_PATH", before.c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
        return r;
    }
    fs::path othersCopies_;

    static Redirect redirect(Runner runner, const fs::path& dir, const std::string& name) {
        ProcessResult r = runProgram("/bin/sh", {"sh", "-c", "printf x > \"$1\"", "sh", name}, dir.string(),
                                     -1, runner == Runner::Obeying, runner == Runner::Nobody ? kNobody : -1);
        Redirect d;
        d.refused = r.status != 0;
        std::string text = r.err;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t colon = text.rfind(": ");
        d.reason = colon == std::string::npos ? text : text.substr(colon + 2);
        if (!d.refused) stat((dir / name).c_str(), &d.left);
        return d;
    }

    static std::vector<std::string> namesIn(const fs::path& dir) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The place of a case, made afresh: the module, the old output, what the case dresses it with, then
    // the folder's permissions. False where the file system takes no such dress.
    bool prepare(const Place& c, const Program& p, struct stat& before) {
        const fs::path dir = tempDir_ / "place";
        if (fs::exists(dir)) chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
        fs::create_directory(dir);
        writeTemp("place/" + p.module, shortSong());
        const std::string output = (dir / p.output).string();
        if (c.old) {
            writeTemp("place/" + p.output, std::vector<unsigned char>(c.oldSize, 'o'));
            EXPECT_EQ(chown(output.c_str(), uid_t(c.oldOwner), gid_t(c.oldGroup)), 0);
            EXPECT_EQ(chmod(output.c_str(), c.oldMode), 0);
        }
        if (c.dress && !c.dress(dir, output)) return false;
        if (c.old) {
            EXPECT_EQ(stat(output.c_str(), &before), 0);
        }
        EXPECT_EQ(chmod(dir.c_str(), c.folderMode), 0);
        return true;
    }
    // What a file keeps beside its owner and mode: its ACL and its user attributes, as the system's tools
    // print them.
    static std::string aclAndAttributes(const fs::path& file) {
        const ProcessResult acl =
            runProgram("/usr/bin/getfacl", {"getfacl", "-n", "--omit-header", file.string()}, "/");
        const ProcessResult attributes = runProgram(
            "/usr/bin/getfattr",
            {"getfattr", "--absolute-names", "-d", "-m", "^user\\.", "-e", "hex", file.string()}, "/");
        std::string listed = attributes.out;
        if (listed.rfind("# file:", 0) == 0) listed.erase(0, listed.find('\n') + 1);
        return acl.out + listed;
    }
    // What the program writes where nothing stood in its way: each written output must hold exactly this.
    std::vector<unsigned char> reference(const Program& p) {
        const fs::path dir = tempDir_ / "reference";
        fs::remove_all(dir);
        fs::create_directory(dir);
        writeTemp("reference/" + p.module, shortSong());
        ProcessResult r = runProgram(p.path, p.args, dir.string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<unsigned char> bytes = readFile(dir / p.output);
        fs::remove_all(dir);
        return bytes;
    }
    // Runs the case twice in the same place made afresh: first the redirect, then the program, which is
    // held to what the redirect did. False where the case cannot be set up here.
    bool check(const Place& c, const Program& p) {
        const fs::path dir = tempDir_ / "place";
        const std::string output = (dir / p.output).string();
        struct stat before {};
        if (!prepare(c, p, before)) return false;
        const Redirect shell = redirect(c.runner, dir, p.output);
        // The redirect writes the file it opened: the same inode, whatever its folder lets it do.
        const bool shellKept = c.old && !shell.refused && shell.left.st_ino == before.st_ino;
        const std::string shellKeeps = shell.refused ? "" : aclAndAttributes(output);
        const nlink_t shellLinks = shell.left.st_nlink;
        const bool guarded = c.guard && kernelSetting(c.guard) != 0;
        EXPECT_EQ(shell.refused, c.reason != nullptr || guarded) << "the redirect: " << shell.reason;
        if (c.reason) {
            EXPECT_EQ(shell.reason, c.reason);
        }
        EXPECT_TRUE(prepare(c, p, before));
        ProcessResult r = c.runner == Runner::Nobody
                              ? runCopyAsNobody(p.path, p.args, dir)
                              : runProgram(p.path, p.args, dir.string(), -1, c.runner == Runner::Obeying);
        chmod(dir.c_str(), 0755);
        const std::string said = r.out + r.err;
        std::vector<std::string> want{p.module};
        if (c.old || !shell.refused) want.push_back(p.output);
        std::sort(want.begin(), want.end());
        std::vector<std::string> names = namesIn(dir);
        names.erase(std::remove(names.begin(), names.end(), "other"), names.end());
        EXPECT_EQ(names, want) << "a file left behind, or the output missing";
        struct stat after {};
        EXPECT_EQ(stat(output.c_str(), &after) == 0, c.old || !shell.refused);
        if (shell.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(has(said, refusal(p, shell.reason))) << said;
            if (c.old) {
                EXPECT_EQ(readFile(output), std::vector<unsigned char>(c.oldSize, 'o'));
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_uid, before.st_uid);
            }
            return true;
        }
        EXPECT_EQ(r.status, 0) << said;
        // What the redirect keeps: the inode, the owner, group and permissions (a set-ID bit as the
        // kernel treats it on a write), the ACL, the attributes and every other name of the file.
        if (c.old) {
            EXPECT_EQ(after.st_ino == before.st_ino, shellKept) << "the same inode";
        }
        EXPECT_EQ(after.st_mode & 07777, shell.left.st_mode & 07777);
        EXPECT_EQ(after.st_uid, shell.left.st_uid);
        EXPECT_EQ(after.st_gid, shell.left.st_gid);
        EXPECT_EQ(after.st_nlink, shellLinks);
        EXPECT_EQ(aclAndAttributes(output), shellKeeps);
        // Whole, and nothing of the old content after it: a write-only output is read by its owner too.
        chmod(output.c_str(), (after.st_mode & 07777) | S_IRUSR);
        const std::vector<unsigned char> written = readFile(output);
        EXPECT_TRUE(written == references_[p.args[0]])
            << "not what the program writes: " << written.size() << " bytes";
        if (fs::exists(dir / "other")) {
            EXPECT_TRUE(readFile(dir / "other") == written) << "the output's other name";
        }
        return true;
    }
    std::map<std::string, std::vector<unsigned char>> references_;
};

// What the rows dress their outputs with; each tells where the file system takes none of it.
bool succeeds(const std::vector<std::string>& args) {
    return runProgram(args[0], args, "/").status == 0;
}
bool acl(const fs::path&, const fs::path& output) {
    // Another user may read and write it, its group nothing: the mode's group bits show the mask.
    return succeeds(
        {"/usr/bin/setfacl", "-m", "u:" + std::to_string(kNobody) + ":rw-,g::---,m::rw-", output});
}
bool defaultAcl(const fs::path& folder, const fs::path&) {
    return succeeds({"/usr/bin/setfacl", "-d", "-m", "u:" + std::to_string(kSomeone) + ":rw-", folder});
}
bool attribute(const fs::path&, const fs::path& output) {
    return succeeds({"/usr/bin/setfattr", "-n", "user.comment", "-v", "kept", output});
}
bool secondName(const fs::path& folder, const fs::path& output) {
    return link(output.c_str(), (folder / "other").c_str()) == 0;
}
bool groupOfTheFolder(const fs::path& folder, const fs::path&) {
    return chown(folder.c_str(), uid_t(-1), gid_t(kSomeone - 1)) == 0;
}

TEST_F(OutputPlaces, AnOutputGoesWhereTheRedirectGoes) {
    const bool root = geteuid() == 0;
    const int me = int(geteuid()), myGroup = int(getegid());
    const std::string longest(251, 'a');  // 255 bytes with the extension, the longest name there is
    const Place places[] = {
        {"a folder that takes new files", "out", 0755, true, 0644, me, myGroup, Runner::Caller, nullptr,
         nullptr},
        {"no output there yet", "out", 0755, false, 0, -1, -1, Runner::Caller, nullptr, nullptr},
        {"a writable output in a read-only folder", "out", 0555, true, 0644, me, myGroup, Runner::Obeying,
         nullptr, nullptr},
        {"no output in a read-only folder", "out", 0555, false, 0, -1, -1, Runner::Obeying,
         "Permission denied", nullptr},
        {"a read-only output", "out", 0755, true, 0444, me, myGroup, Runner::Obeying, "Permission denied",
         nullptr},
        {"a name of 250 bytes", std::string(246, 'a'), 0755, true, 0644, me, myGroup, Runner::Caller, nullptr,
         nullptr},
        {"a name of 255 bytes", longest, 0755, true, 0644, me, myGroup, Runner::Caller, nullptr, nullptr},
        {"a write-only output", "out", 0755, true, 0200, me, myGroup, Runner::Obeying, nullptr, nullptr},
        {"a set-user-ID output", "out", 0755, true, 06755, me, myGroup, Runner::Caller, nullptr, nullptr},
        {"an old output longer than the new", "out", 0755, true, 0644, me, myGroup, Runner::Caller, nullptr,
         nullptr, nullptr, 3u << 20},
        {"an output with an ACL", "out", 0755, true, 0660, me, myGroup, Runner::Caller, nullptr, nullptr,
         acl},
        {"an output in a folder with a default ACL", "out", 0755, true, 0640, me, myGroup, Runner::Caller,
         nullptr, nullptr, defaultAcl},
        {"no output there yet, in a folder with a default ACL", "out", 0755, false, 0, -1, -1, Runner::Caller,
         nullptr, nullptr, defaultAcl},
        {"an output with a user attribute", "out", 0755, true, 0644, me, myGroup, Runner::Caller, nullptr,
         nullptr, attribute},
        {"an output with a second name", "out", 0755, true, 0644, me, myGroup, Runner::Caller, nullptr,
         nullptr, secondName},
        // Set up by root from here on.
        {"another user's output in a sticky folder", "out", 01777, true, 0666, kSomeone, kSomeone,
         Runner::Nobody, nullptr, "protected_regular"},
        {"another user's output in a sticky folder, written by root", "out", 01777, true, 0666, kSomeone,
         kSomeone, Runner::Caller, nullptr, "protected_regular"},
        {"the folder owner's output in a sticky folder", "out", 01777, true, 0666, me, myGroup,
         Runner::Nobody, nullptr, nullptr},
        {"one's own output in a sticky folder", "out", 01777, true, 0644, kNobody, kNobody, Runner::Nobody,
         nullptr, nullptr},
        // A user's write takes the set-ID bits off, as the kernel does on any write by one who may not keep
        // them.
        {"one's own set-user-ID output, written by a user", "out", 0755, true, 06775, kNobody, kNobody,
         Runner::Nobody, nullptr, nullptr},
        {"another user's output in a folder anyone may write", "out", 0777, true, 0666, kSomeone, kSomeone,
         Runner::Nobody, nullptr, nullptr},
        {"one's own output of a group one is not in, in a set-group-ID folder", "out", 02777, true, 0644,
         kNobody, kSomeone, Runner::Nobody, nullptr, nullptr, groupOfTheFolder},
        {"a user's output replaced by root", "out", 0755, true, 0640, kSomeone, kSomeone, Runner::Caller,
         nullptr, nullptr},
        {"another user's output writable by the group", "out", 0755, true, 0060, kSomeone, myGroup,
         Runner::Obeying, nullptr, nullptr},
    };
    const std::string othersCannot = root ? copyProgramsForOthers() : "";
    for (const Program& p : {modplay("out"), modconv("out")}) references_[p.args[0]] = reference(p);
    std::vector<std::string> leftOut;
    for (const Place& c : places) {
        const bool needsRoot = c.runner == Runner::Nobody || (c.old && c.oldOwner != me);
        if ((needsRoot && !root) || (c.runner == Runner::Nobody && !othersCannot.empty())) continue;
        for (const Program& p : {modplay(c.stem), modconv(c.stem)}) {
            SCOPED_TRACE(std::string(c.what) + ", " + p.args[0]);
            if (!check(c, p)) leftOut.push_back(c.what);
        }
    }
    if (!root) GTEST_SKIP() << "the cases of other users' files need root";
    if (!othersCannot.empty()) GTEST_SKIP() << "the cases run by another user are left out: " << othersCannot;
    if (!leftOut.empty()) GTEST_SKIP() << "this file system takes no ACL or attribute for: " << leftOut[0];
    if (!kernelSetting("protected_regular"))
        GTEST_SKIP() << "fs.protected_regular is off here: other users' files in sticky folders were "
                        "written as the redirect writes them, not refused";
}

// An output named by a symbolic link goes where the redirect goes through it, and nowhere where it is
// refused: another user's link in a sticky folder, which the kernel refuses to follow where
// fs.protected_symlinks is on, is refused with the system's reason, before anything is written or made,
// there or beside it. One's own link is followed, to a file there or not there yet (made with the
// redirect's permissions), and a link to the module is still the module.
TEST_F(OutputPlaces, AnOutputGoesThroughALinkWhereTheRedirectGoes) {
    const bool root = geteuid() == 0;
    const fs::path sticky = tempDir_ / "st", hidden = tempDir_ / "private";
    const std::vector<unsigned char> secret{'s', 'e', 'c', 'r', 'e', 't'};
    struct Case {
        const char* what;
        const char* leadsTo;  // in the private folder, or the module in the sticky one ("")
        bool anothersLink;
    };
    const Case cases[] = {
        {"one's own link to a file", "conf", false},
        {"one's own link to a file not there yet", "new", false},
        {"one's own link to the module", "", false},
        {"another's link to a file", "conf", true},
        {"another's link to a file not there yet", "new", true},
        {"another's link to the module", "", true},
    };
    for (const Case& c : cases) {
        if (c.anothersLink && !root) continue;
        for (const Program& p : {modplay("out"), modconv("song")}) {
            SCOPED_TRACE(std::string(c.what) + ", " + p.args[0]);
            const fs::path link = sticky / p.output;
            const fs::path to = *c.leadsTo ? hidden / c.leadsTo : sticky / p.module;
            const std::vector<unsigned char> song = shortSong();
            auto prepare = [&] {
                fs::remove_all(sticky);
                fs::remove_all(hidden);
                fs::create_directory(sticky);
                fs::create_directory(hidden);
                ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
                ASSERT_EQ(chmod(hidden.c_str(), 0700), 0);
                writeTemp("st/" + p.module, song);
                writeTemp("private/conf", secret);
                ASSERT_EQ(chmod((hidden / "conf").c_str(), 0600), 0);
                fs::create_symlink(to, link);
                if (c.anothersLink) {
                    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
                }
            };
            ASSERT_NO_FATAL_FAILURE(prepare());
            const Redirect shell = redirect(Runner::Caller, sticky, p.output);
            ASSERT_NO_FATAL_FAILURE(prepare());
            ProcessResult r = runProgram(p.path, p.args, sticky.string());
            const std::string said = r.out + r.err;
            std::vector<std::string> inSticky{p.module, p.output};
            std::sort(inSticky.begin(), inSticky.end());
            EXPECT_EQ(namesIn(sticky), inSticky) << "a file left beside";
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(readFile(sticky / p.module), song);
            if (shell.refused || !*c.leadsTo) {
                // modplay tells a module named as its output with the wrong command lines (status 2).
                const bool module = !shell.refused;
                EXPECT_EQ(r.status, module && p.isModplay() ? 2 : 1);
                const std::string text =
                    !module         ? refusal(p, shell.reason)
                    : p.isModplay() ? "modplay: the WAV file would replace the module: " + p.output + "\n"
                                    : refusal(p, "it would replace the module");
                EXPECT_TRUE(has(said, text)) << said;
                EXPECT_EQ(namesIn(hidden), std::vector<std::string>{"conf"});
                EXPECT_EQ(readFile(hidden / "conf"), secret);
            } else {
                EXPECT_EQ(r.status, 0) << said;
                EXPECT_TRUE(startsWith(readFile(to), p.magic));
                // A file made through the link has the permissions the redirect gives a new file.
                struct stat made {};
                ASSERT_EQ(stat(to.c_str(), &made), 0);
                EXPECT_EQ(made.st_mode & 07777, shell.left.st_mode & 07777);
                EXPECT_EQ(made.st_uid, shell.left.st_uid);
                std::vector<std::string> inHidden{"conf"};
                if (to.filename() != "conf") inHidden.push_back(to.filename().string());
                std::sort(inHidden.begin(), inHidden.end());
                EXPECT_EQ(namesIn(hidden), inHidden) << "a file left beside";
            }
            fs::remove_all(sticky);
            fs::remove_all(hidden);
        }
    }
    if (!root) GTEST_SKIP() << "another user's link needs root to make";
    if (!kernelSetting("protected_symlinks"))
        GTEST_SKIP() << "fs.protected_symlinks is off here: another user's link was followed as the "
                        "redirect follows it, not refused";
}

// Another user's named pipe in a sticky folder, with a reader waiting: where fs.protected_fifos is on the
// redirect is refused, and so is the output, before a byte reaches the reader.
TEST_F(OutputPlaces, AnotherUsersPipeInAStickyFolderIsRefusedAsTheRedirectIs) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's pipe needs root to make";
    if (!kernelSetting("protected_fifos"))
        GTEST_SKIP() << "fs.protected_fifos is off here: the redirect writes into another user's pipe";
    const fs::path sticky = tempDir_ / "st";
    for (const Program& p : {modplay("out"), modconv("song")}) {
        SCOPED_TRACE(p.args[0]);
        fs::remove_all(sticky);
        fs::create_directory(sticky);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        writeTemp("st/" + p.module, shortSong());
        const fs::path pipe = sticky / p.output;
        ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
        ASSERT_EQ(chown(pipe.c_str(), kNobody, kNobody), 0);
        const Redirect shell = redirect(Runner::Caller, sticky, p.output);
        ASSERT_TRUE(shell.refused);
        // The reader counts what reaches it; it waits for a writer that never comes, and is stopped.
        int counted[2];
        ASSERT_EQ(::pipe(counted), 0);
        const pid_t reader = fork();
        if (reader == 0) {
            close(counted[0]);
            const int fd = open(pipe.c_str(), O_RDONLY);
            char buf[4096];
            uint64_t total = 0;
            for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) total += uint64_t(n);
            if (write(counted[1], &total, sizeof total) < 0) _exit(1);
            _exit(0);
        }
        close(counted[1]);
        ProcessResult r = runProgram(p.path, p.args, sticky.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out + r.err, refusal(p, shell.reason))) << r.out + r.err;
        // Opened for writing to end it, where the program did not open it.
        const int end = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (end >= 0) close(end);
        uint64_t total = 0;
        EXPECT_EQ(read(counted[0], &total, sizeof total), ssize_t(sizeof total));
        EXPECT_EQ(total, 0u) << "bytes that reached another user's pipe";
        close(counted[0]);
        waitpid(reader, nullptr, 0);
        std::vector<std::string> names{p.module, p.output};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(namesIn(sticky), names);
    }
    fs::remove_all(sticky);
}

// What is done to the path while an output is written moves nothing. modplay is held at its first line
// on standard error (the WAV file opened, the song not yet played) while the path is changed, as the
// owner of the folder it writes into could.
TEST_F(OutputPlaces, WhatHappensToThePathWhileWritingMovesNothing) {
    const std::vector<unsigned char> victim{'v', 'i', 'c', 't', 'i', 'm'};

    // The folder is moved away and its name made a link to the folder above, where a third user's file
    // has the output's name: the new output still lands in the folder it was opened in, never over that
    // file.
    const fs::path s = tempDir_ / "S";
    fs::create_directories(s / "theirs");
    writeTemp("S/song.mod", shortSong());
    writeTemp("S/out.wav", victim);
    {
        LivePlay play(s, 0, {"-w", "theirs/out.wav", "song.mod"}, true);
        ASSERT_TRUE(play.waitForLine()) << play.err;
        fs::rename(s / "theirs", s / "away");
        fs::create_directory_symlink(".", s / "theirs");
        EXPECT_EQ(play.finish(), 0) << play.err;
        EXPECT_EQ(readFile(s / "out.wav"), victim);
        EXPECT_TRUE(startsWith(readFile(s / "away" / "out.wav"), "RIFF"));
    }

    // A file that takes a new output's name while it is written is not replaced: the render fails.
    {
        writeTemp("S/away/song.mod", shortSong());
        LivePlay play(s / "away", 0, {"-w", "new.wav", "song.mod"}, true);
        ASSERT_TRUE(play.waitForLine()) << play.err;
        writeTemp("S/away/new.wav", victim);
        EXPECT_EQ(play.finish(), 1);
        EXPECT_TRUE(has(play.err, std::string("cannot write new.wav: ") + std::strerror(EEXIST))) << play.err;
        EXPECT_EQ(readFile(s / "away" / "new.wav"), victim);
        EXPECT_EQ(namesIn(s / "away"), (std::vector<std::string>{"new.wav", "out.wav", "song.mod"}));
    }

    // The old file's name is made a link to a set-user-ID program meanwhile: the output goes into the
    // file opened at the start, as the redirect's writes would, and the program stays as it was.
    const fs::path place = tempDir_ / "place";
    fs::create_directory(place);
    writeTemp("place/song.mod", shortSong());
    writeTemp("place/out.wav", {'o', 'l', 'd'});
    writeTemp("place/program", victim);
    ASSERT_EQ(chmod((place / "program").c_str(), 04755), 0);
    {
        LivePlay play(place, 0, {"-w", "out.wav", "song.mod"}, true);
        ASSERT_TRUE(play.waitForLine()) << play.err;
        fs::rename(place / "out.wav", place / "opened.wav");
        fs::create_symlink("program", place / "out.wav");
        EXPECT_EQ(play.finish(), 0) << play.err;
        EXPECT_TRUE(fs::is_symlink(place / "out.wav"));
        EXPECT_EQ(readFile(place / "program"), victim);
        EXPECT_EQ(fs::status(place / "program").permissions(), fs::perms(04755));
        EXPECT_TRUE(startsWith(readFile(place / "opened.wav"), "RIFF"));
    }
}

// Nothing is done by a name once the output is opened: a trace of the file calls of modplay and MODCONV
// writing over an existing output shows no rename, link, removal or reading of a link, and writing a new
// one, only the link that gives the nameless file its name.
TEST_F(OutputPlaces, NothingIsDoneByAName) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const fs::path place = tempDir_ / "place";
    fs::create_directory(place);
    writeTemp("place/song.mod", shortSong());
    const fs::path trace = tempDir_ / "trace";
    const std::regex byName(
        "^(rename|renameat|renameat2|link|linkat|unlink|unlinkat|readlink|readlinkat|"
        "symlink|symlinkat)\\(");
    for (const Program& p : {modplay("out"), modconv("song")}) {
        for (const bool old : {true, false}) {
            SCOPED_TRACE(std::string(p.args[0]) + (old ? " over an old output" : " into a new one"));
            fs::remove(place / p.output);
            if (old) writeTemp("place/" + p.output, {'o', 'l', 'd'});
            // A leak checker, where built in, cannot work under a tracer: it is left out of the run.
            std::vector<std::string> args{"/usr/bin/strace",
                                          "-f",
                                          "-qq",
                                          "-o",
                                          trace.string(),
                                          "-e",
                                          "trace=%file,%desc",
                                          "-E",
                                          "ASAN_OPTIONS=detect_leaks=0"};
            args.push_back(p.path);
            args.insert(args.end(), p.args.begin() + 1, p.args.end());
            const ProcessResult r = runProgram(args[0], args, place.string());
            ASSERT_EQ(r.status, 0) << r.err;
            std::ifstream lines(trace);
            std::vector<std::string> calls;
            bool opened = false;  // from the output's opening on
            for (std::string line; std::getline(lines, line);) {
                // "PID call(...)" where several processes are traced.
                const size_t call = line.find_first_not_of("0123456789 ");
                if (call != std::string::npos) line.erase(0, call);
                if (line.find("\"" + p.output + "\"") != std::string::npos) opened = true;
                // A sanitizer, where built in, looks up its own program; that names no output.
                if (has(line, "\"/proc/self/exe\"")) continue;
                if (opened && std::regex_search(line, byName)) calls.push_back(line);
            }
            EXPECT_TRUE(opened) << "the output's opening is not in the trace";
            if (old) {
                EXPECT_EQ(calls, std::vector<std::string>{});
            } else {
                ASSERT_EQ(calls.size(), 1u) << testing::PrintToString(calls);
                EXPECT_TRUE(has(calls[0], "linkat(AT_FDCWD, \"/proc/self/fd/")) << calls[0];
                EXPECT_TRUE(has(calls[0], "\"" + p.output + "\", AT_SYMLINK_FOLLOW) = 0")) << calls[0];
            }
            EXPECT_TRUE(startsWith(readFile(place / p.output), p.magic));
        }
    }
}

// A full disk at the last step: the song fits into the file rendered into, but not a second time into the
// old output on the same small file system. The room is asked for before the old content is touched:
// status 1, the system's reason, the old file byte for byte and no room kept for it past its end (ext4
// keeps what a reservation that ran out got); also where the folder is sticky and the file its owner's,
// written by another user (which a rename could not replace either). The file systems are a tmpfs and an
// ext4 image of a few megabytes, mounted for the run alone.
TEST_F(OutputPlaces, NoRoomForTheCopyLeavesTheOldFileAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    writeTemp("song.mod", shortSong());  // about 1.3 MB of WAV
    const std::string othersCannot = copyProgramsForOthers();
    const char* script =
        "if [ \"$3\" = tmpfs ]; then mount -t tmpfs -o size=2m none \"$1\" || exit 99\n"
        "else truncate -s 4m \"$1.img\" && mkfs.ext4 -q -F \"$1.img\" && mount -o loop \"$1.img\" \"$1\" "
        "2>&1 || exit 99; fi\n"
        "cd \"$1\" && chmod 1777 . && cp \"$2\" song.mod && printf old > out.wav && chmod 666 out.wav || "
        "exit 98\n"
        "shift 3\n"
        "\"$@\" -w out.wav song.mod > /dev/null\n"
        "echo \"status $?\"\n"
        "echo \"content $(cat out.wav)\"\n"
        "echo names $(ls | grep -v lost+found)\n"
        "stat -c %b out.wav\n";
    const fs::path small = tempDir_ / "small";
    fs::create_directory(small);
    const std::string asNobody = "--reuid=" + std::to_string(kNobody);
    const std::string nobodysGroup = "--regid=" + std::to_string(kNobody);
    const std::vector<std::vector<std::string>> runners{
        {SELK_MODPLAY},
        {"/usr/bin/setpriv", asNobody, nobodysGroup, "--clear-groups", "/usr/bin/env",
         "LD_LIBRARY_PATH=" + othersCopies_.string(), (othersCopies_ / "modplay").string()}};
    std::string leftOut;
    for (const char* fileSystem : {"tmpfs", "ext4"}) {
        for (const std::vector<std::string>& runner : runners) {
            SCOPED_TRACE(std::string(fileSystem) + ", " + runner[0]);
            if (runner.size() > 1 && !othersCannot.empty()) continue;
            std::vector<std::string> args{
                "unshare", "-m",  "--propagation",       "private", "/bin/sh", "-c", script,
                "sh",      small, tempDir_ / "song.mod", fileSystem};
            args.insert(args.end(), runner.begin(), runner.end());
            const ProcessResult r = runProgram("/usr/bin/unshare", args, tempDir_.string());
            fs::remove(tempDir_ / "small.img");
            if (r.status == 99) {
                leftOut = std::string(fileSystem) + " cannot be mounted here: " + r.out + r.err;
                continue;
            }
            std::istringstream lines(r.out);
            std::string status, content, names;
            long blocks = -1;
            std::getline(lines, status);
            std::getline(lines, content);
            std::getline(lines, names);
            lines >> blocks;
            EXPECT_EQ(status, "status 1") << r.err;
            EXPECT_EQ(content, "content old");
            EXPECT_EQ(names, "names out.wav song.mod");
            EXPECT_GE(blocks, 0) << r.out;
            EXPECT_LE(blocks, 8) << "room kept past the old file's end, in 512-byte blocks";
            EXPECT_TRUE(has(r.err, std::string("modplay: cannot write out.wav: ") + std::strerror(ENOSPC)))
                << r.err;
        }
    }
    if (!leftOut.empty()) GTEST_SKIP() << leftOut;
    if (!othersCannot.empty()) GTEST_SKIP() << "the case run by another user is left out: " << othersCannot;
}

// Writing through one's own link to a file not there yet, while another user who may write the folder
// the link leads into flips a link to a file of the writer's at that name, again and again. Whatever the
// opening reached, that file keeps its inode, owner and mode, as under the redirect; nothing that a
// name led to is removed or replaced.
TEST_F(OutputPlaces, AFlippedLinkAtAFileNotThereYetMovesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "another user flipping the link needs root to start";
    const fs::path mine = tempDir_ / "mine", shared = tempDir_ / "shared", kept = tempDir_ / "kept";
    for (const fs::path& dir : {mine, shared, kept}) fs::create_directory(dir);
    chmod(tempDir_.c_str(), 0755);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    writeTemp("mine/song.mod", shortSong());
    fs::create_symlink(shared / "new.wav", mine / "out.wav");
    const fs::path victim = kept / "file";
    writeTemp("kept/file", {'v', 'i', 'c', 't', 'i', 'm'});
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(stat(victim.c_str(), &before), 0);
    const pid_t flipper = fork();
    if (flipper == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        const std::string flip = (shared / "flip").string(), at = (shared / "new.wav").string();
        // Bounded, should the test never stop it.
        for (long i = 0; i < 50000000; ++i) {
            symlink(victim.c_str(), flip.c_str());
            rename(flip.c_str(), at.c_str());
            unlink(at.c_str());
        }
        _exit(0);
    }
    const mode_t mask = umask(0);
    umask(mask);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        ProcessResult r = runProgram(SELK_MODPLAY, {"modplay", "-w", "out.wav", "song.mod"}, mine.string());
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        struct stat now {};
        ASSERT_EQ(stat(victim.c_str(), &now), 0) << "the file a link led to went";
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(now.st_uid, before.st_uid);
        EXPECT_EQ(now.st_mode, before.st_mode);
        // What the opening made itself has the redirect's owner and mode.
        struct stat made {};
        if (lstat((shared / "new.wav").c_str(), &made) == 0 && S_ISREG(made.st_mode)) {
            EXPECT_EQ(made.st_uid, 0u);
            EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask);
        }
    }
    kill(flipper, SIGKILL);
    waitpid(flipper, nullptr, 0);
}

// Where /proc does not name the files a process has open (a container without /proc), a file without a
// name could never be given one: a new output is made under its own name at the opening and written in
// place, and removed again where the write fails. An existing output, here one made through a link to a
// file not there yet, is still rendered without a name and copied in. The program's own folder of
// descriptors in /proc is hidden for the run (the rest of /proc stays: a leak checker, where built in,
// needs it).
TEST_F(OutputPlaces, WithoutProcANewOutputIsWrittenUnderItsName) {
    if (geteuid() != 0) GTEST_SKIP() << "hiding /proc needs root";
    const char* hide = "mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$@\"";
    const std::vector<std::string> hideProc{"unshare", "-m", "--propagation", "private", "/bin/sh",
                                            "-c",      hide};
    std::vector<std::string> probe = hideProc;
    probe.push_back("/bin/true");
    if (ProcessResult r = runProgram("/usr/bin/unshare", probe, tempDir_.string()); r.status != 0)
        GTEST_SKIP() << "/proc cannot be hidden here: " << r.err;
    const mode_t mask = umask(0);
    umask(mask);
    const fs::path place = tempDir_ / "place";
    fs::create_directory(place);
    writeTemp("place/song.mod", shortSong());
    auto modplay = [&](const char* output, long limit) {
        std::vector<std::string> args = hideProc;
        for (const char* a : {SELK_MODPLAY, "-w", output, "song.mod"}) args.push_back(a);
        return runProgram("/usr/bin/unshare", args, place.string(), limit);
    };
    struct Case {
        const char* output;
        const char* file;  // what the output's name leads to
        bool link;
    };
    for (const Case& c : {Case{"new.wav", "new.wav", false}, Case{"link.wav", "real.wav", true}}) {
        SCOPED_TRACE(c.output);
        if (c.link) fs::create_symlink(c.file, place / c.output);
        ProcessResult r = modplay(c.output, -1);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::is_symlink(place / c.output), c.link);
        EXPECT_TRUE(startsWith(readFile(place / c.file), "RIFF"));
        EXPECT_EQ(fs::status(place / c.file).permissions(), fs::perms(0666 & ~mask));
        std::vector<std::string> names{"song.mod", c.output, c.file};
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        EXPECT_EQ(namesIn(place), names);

        // A write that fails: the new output is gone again, and an old one stays as it was.
        const std::vector<unsigned char> before = readFile(place / c.file);
        if (!c.link) fs::remove(place / c.file);
        r = modplay(c.output, 100 * 1024);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, std::string("cannot write ") + c.output + ": " + std::strerror(EFBIG)))
            << r.err;
        EXPECT_EQ(fs::is_symlink(place / c.output), c.link) << "the link went with the failed write";
        if (c.link) {
            EXPECT_EQ(readFile(place / c.file), before);
        } else {
            EXPECT_FALSE(fs::exists(place / c.file));
        }
    }
}

// The output's last step against the quit signals, which wait meanwhile: one that came before the output
// was copied into the old file stops it there (the old file as it was, the signal let through
// afterwards); one that comes after the check is taken as after the end, and discarded.
TEST_F(Tools, OutputCompletionLetsAQuitSignalStopItOrComeAfter) {
    static volatile sig_atomic_t caught = 0;
    struct Case {
        const char* what;
        int (*quitArrived)();
        void (*disposition)(int);  // a handler that marks the signal (modplay), SIG_DFL (MODCONV) or SIG_IGN
        bool replaced;
        int stoppedBy;
        int endedBy;  // the signal that ends the process after the step, 0 when it goes on
        bool caught;  // the handler ran after the step
    };
    void (*mark)(int) = [](int sig) { caught = sig; };
    const auto none = [] { return 0; };
    const auto caughtBefore = [] { return int(SIGINT); };
    const auto duringSync = [] {
        raise(SIGTERM);
        return selk::tools::pendingQuitSignal();
    };
    const auto afterCheck = [] {
        raise(SIGHUP);
        return 0;
    };
    const Case cases[] = {
        {"no signal", none, mark, true, 0, 0, false},
        {"one handled before the last step", caughtBefore, mark, false, SIGINT, 0, false},
        {"one waiting, handled", duringSync, mark, false, SIGTERM, 0, true},
        {"one waiting, by default", duringSync, SIG_DFL, false, SIGTERM, SIGTERM, false},
        // Started with it ignored (nohup), the program never stops for it, though it waits while blocked.
        {"one waiting, ignored", duringSync, SIG_IGN, true, 0, 0, false},
        {"one after the check, handled", afterCheck, mark, true, 0, 0, false},
        {"one after the check, by default", afterCheck, SIG_DFL, true, 0, 0, false},
    };
    const std::string target = (tempDir_ / "out.wav").string();
    const std::vector<unsigned char> old{'o', 'l', 'd'}, fresh{'n', 'e', 'w'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeTemp("out.wav", old);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        pid_t pid = fork();
        if (pid == 0) {
            struct sigaction action {};
            action.sa_handler = c.disposition;
            for (int sig : selk::tools::kQuitSignals) sigaction(sig, &action, nullptr);
            selk::tools::OutputFile output;
            if (output.open(target) != 0) _exit(100);
            if (write(output.renderInto(), fresh.data(), fresh.size()) != ssize_t(fresh.size())) _exit(101);
            int stoppedBy = -1;
            if (output.complete(c.quitArrived, stoppedBy) != 0) _exit(102);
            _exit(stoppedBy + (caught ? 64 : 0));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.endedBy) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.endedBy);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), c.stoppedBy + (c.caught ? 64 : 0));
        }
        EXPECT_EQ(files(), std::vector<std::string>{"out.wav"});
        EXPECT_EQ(readFile(tempDir_ / "out.wav"), c.replaced ? fresh : old);
        EXPECT_EQ(fs::status(tempDir_ / "out.wav").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
}

}  // namespace
