// A WAV file written where it cannot be sought back into: a pipe, a named pipe, standard output. Its
// header then says that the data run to the end of the stream (0xFFFFFFFF as both sizes), and all else
// is what a render into a regular file holds. modplay and MODCONV are run as a user runs them, with the
// test as the reader of the pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace selk::test;
using Bytes = std::vector<unsigned char>;

constexpr uint32_t kToTheEnd = 0xFFFFFFFF;
const std::string kPlayLine = "song.mod: \"test song\", 4 channels, 1 position, 0:07\n";
const std::string kLastStatus = "0:07 / 0:07  position 1/1\n";

// One note of one sample, 7 seconds: 1.3 MB of WAV, far more than a pipe holds.
std::vector<uint8_t> shortSong() {
    ModBuilder b;
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    return b.bytes();
}

// A module whose AMF file (its samples, about 240 KB) is several times what a pipe holds.
std::vector<uint8_t> largeSamples() {
    ModBuilder b;
    for (int i = 0; i < 4; ++i) {
        b.samples[size_t(i)].data.resize(60000);
        for (size_t k = 0; k < b.samples[size_t(i)].data.size(); ++k)
            b.samples[size_t(i)].data[k] = int8_t((k * (i + 3)) % 251 - 125);
        b.cell(0, 4 * i, i, 428, uint8_t(i + 1));
    }
    return b.bytes();
}

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string text(const Bytes& b, size_t at, size_t n) {
    return std::string(b.begin() + long(at), b.begin() + long(at + n));
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string readText(const fs::path& p) {
    const Bytes b = readFile(p);
    return std::string(b.begin(), b.end());
}

// Expects a WAV written into a regular file: its sizes are those of the file.
void expectSizedWav(const Bytes& wav) {
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(text(wav, 0, 4), "RIFF");
    EXPECT_EQ(text(wav, 8, 8), "WAVEfmt ");
    EXPECT_EQ(text(wav, 36, 4), "data");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
}

// Expects `streamed` to be the render `sized` (a WAV with its sizes) but for the two sizes, which say
// that the data run to the end.
void expectStreamedWav(const Bytes& streamed, const Bytes& sized) {
    expectSizedWav(sized);
    ASSERT_EQ(streamed.size(), sized.size());
    EXPECT_EQ(le32(streamed, 4), kToTheEnd);
    EXPECT_EQ(le32(streamed, 40), kToTheEnd);
    Bytes rest = streamed;
    std::copy(sized.begin() + 4, sized.begin() + 8, rest.begin() + 4);
    std::copy(sized.begin() + 40, sized.begin() + 44, rest.begin() + 40);
    EXPECT_TRUE(rest == sized) << "the streamed WAV differs from the file's beyond its sizes";
}

// A program started in `dir` with its standard output on the test's descriptor `out` and its standard
// error into a file; waited for within the bound that tests give programs.
class Spawned {
  public:
    Spawned(const std::vector<std::string>& args, const fs::path& dir, int out, const fs::path& errFile) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDONLY);
            if (null < 0 || err < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            if (chdir(dir.c_str()) != 0) _exit(127);
            // As started from a terminal, whatever the test was started with (a background job ignores
            // Ctrl-C, and the program would keep it ignored).
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (err >= 0) close(err);
    }
    ~Spawned() {
        if (pid_ > 0 && !ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw_, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it has ended (reaped once it has).
    bool ended() {
        if (pid_ > 0 && !reaped_ && waitpid(pid_, &raw_, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }
    // Its exit status; -1 when a signal ended it, or when it still ran after the bound (then killed).
    int wait() {
        for (int i = 0; i < kProcessBoundSeconds * 100 && !ended(); ++i) usleep(10000);
        if (!ended()) {
            ADD_FAILURE() << "still running after " << kProcessBoundSeconds << " s";
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw_, 0);
            reaped_ = true;
            return -1;
        }
        if (WIFSIGNALED(raw_)) ADD_FAILURE() << "ended by signal " << WTERMSIG(raw_);
        return WIFEXITED(raw_) ? WEXITSTATUS(raw_) : -1;
    }

  private:
    pid_t pid_ = -1;
    int raw_ = 0;
    bool reaped_ = false;
};

// Whether the state letter in a /proc stat file (after the name in parentheses) is `state`.
bool inState(const std::string& statFile, char state) {
    std::ifstream stat(statFile);
    std::string pidAndName;
    char s = 0;
    return std::getline(stat, pidAndName, ')') && (stat >> s) && s == state;
}

// Whether a thread of `pid` sleeps in a write into the pipe `fd` (the test's end of it): the pipe is full
// and the writer waits for its reader. Told by the thread's call, its descriptor and its state, or by the
// kernel function it waits in where that is shown.
bool blockedWritingInto(pid_t pid, int fd) {
    struct stat pipe {};
    if (fstat(fd, &pipe) != 0) return false;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        std::ifstream wchan(task.path() / "wchan"), call(task.path() / "syscall");
        long number = -1;
        std::string arg, in;
        if (!(call >> number >> arg)) {
            // No call shown ("running" or no such file): the kernel function tells, where it is shown.
            if ((wchan >> in) && in.size() >= 10 && in.compare(in.size() - 10, 10, "pipe_write") == 0)
                return true;
            continue;
        }
        if (number != SYS_write) continue;
        struct stat target {};
        const std::string written = (proc / "fd" / std::to_string(std::stol(arg, nullptr, 16))).string();
        if (stat(written.c_str(), &target) == 0 && target.st_dev == pipe.st_dev &&
            target.st_ino == pipe.st_ino && inState((task.path() / "stat").string(), 'S'))
            return true;
    }
    return false;
}

// Reads the pipe `fd` (a non-blocking descriptor) to its end, `piece` bytes a read, while `writer`
// writes it; false when neither data nor the end came within the bound. A named pipe opened before any
// writer came is not at its end until one has come and gone.
bool readToEnd(int fd, Spawned& writer, Bytes& into, size_t piece) {
    std::vector<unsigned char> buf(piece);
    for (int idle = 0; idle < kProcessBoundSeconds * 100;) {
        // A writer that ended before a look that finds nothing (it never opened the pipe) leaves nothing
        // to wait for.
        const bool gone = writer.ended();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) == 0) {
            if (gone) return true;
            ++idle;
            continue;
        }
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) return false;
            continue;
        }
        into.insert(into.end(), buf.begin(), buf.begin() + n);
        idle = 0;
    }
    return false;
}

class WavStream : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        fs::create_directories(tempDir_ / "logs");
        fs::create_directories(tempDir_ / "work");
        writeTemp("work/song.mod", shortSong());
    }
    fs::path work() const { return tempDir_ / "work"; }
    fs::path errFile() const { return tempDir_ / "logs" / "err"; }
    // modplay's play line and its last status line went to standard error, the WAV being standard output.
    void expectLinesOnStandardError() const {
        const std::string err = readText(errFile());
        EXPECT_EQ(err.substr(0, kPlayLine.size()), kPlayLine) << err;
        EXPECT_TRUE(has(err, kLastStatus)) << err;
    }
    // The song rendered into a regular file, beside the working folder.
    Bytes fileRender() {
        fs::create_directories(tempDir_ / "ref");
        writeTemp("ref/song.mod", shortSong());
        ProcessResult r =
            runProgram(SELK_MODPLAY, {"modplay", "-w", "song.wav", "song.mod"}, (tempDir_ / "ref").string());
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(tempDir_ / "ref" / "song.wav");
    }
    std::vector<std::string> namesIn(const fs::path& dir) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// `modplay -w /dev/stdout` into a pipe: the song itself, marked as running to the end, and the play line
// and status lines on standard error.
TEST_F(WavStream, ModplayToAStandardOutputPipe) {
    const Bytes sized = fileRender();
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Spawned run({SELK_MODPLAY, "-w", "/dev/stdout", "song.mod"}, work(), p[1], errFile());
    close(p[1]);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    Bytes streamed;
    EXPECT_TRUE(readToEnd(p[0], run, streamed, 65536)) << "no end of the output";
    close(p[0]);
    EXPECT_EQ(run.wait(), 0) << readText(errFile());
    expectStreamedWav(streamed, sized);
    expectLinesOnStandardError();
    EXPECT_EQ(namesIn(work()), std::vector<std::string>{"song.mod"});
}

// `modplay -w /dev/stdout` with standard output a regular file (`> out.wav`, or `1<> out.wav` over a
// longer old file): that very file, its inode kept, holds the WAV with its sizes, as a render by name.
TEST_F(WavStream, ModplayToAStandardOutputFile) {
    const Bytes sized = fileRender();
    struct Case {
        const char* what;
        int flags;        // the opening's
        size_t oldBytes;  // in the file before
    };
    const Case cases[] = {
        {"emptied as > opens it", O_WRONLY | O_TRUNC, 0},
        {"holding more than the song, opened as 1<> opens it", O_RDWR, 3 * 1024 * 1024},
    };
    const fs::path out = tempDir_ / "out.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeTemp("out.wav", Bytes(c.oldBytes, 'x'));
        const int fd = open(out.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat before {};
        ASSERT_EQ(fstat(fd, &before), 0);
        Spawned run({SELK_MODPLAY, "-w", "/dev/stdout", "song.mod"}, work(), fd, errFile());
        EXPECT_EQ(run.wait(), 0) << readText(errFile());
        close(fd);
        struct stat after {};
        ASSERT_EQ(stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "standard output's file was replaced";
        const Bytes wav = readFile(out);
        expectSizedWav(wav);
        EXPECT_TRUE(wav == sized) << "differs from the render into a file by name";
        expectLinesOnStandardError();
        EXPECT_EQ(namesIn(work()), std::vector<std::string>{"song.mod"});
    }
}

// A named pipe as the output is written itself, whole, to a reader that reads at once or only once the
// pipe is full and the writer waits, a small piece at a time: modplay's WAV marked as running to the
// end, MODCONV's AMF as it writes it into a file.
TEST_F(WavStream, ANamedPipeGetsTheWholeOutput) {
    const Bytes wav = fileRender();
    writeTemp("ref/big.mod", largeSamples());
    ProcessResult conv = runProgram(SELK_MODCONV, {"MODCONV", "big.mod"}, (tempDir_ / "ref").string());
    ASSERT_EQ(conv.status, 0) << conv.out;
    const Bytes amf = readFile(tempDir_ / "ref" / "big.AMF");
    ASSERT_GT(amf.size(), 3 * 65536u) << "the AMF file must be more than a pipe holds";
    writeTemp("work/big.mod", largeSamples());

    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* output;
        bool slow;
    };
    const Case cases[] = {
        {SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, "out.wav", false},
        {SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, "out.wav", true},
        {SELK_MODCONV, {"big.mod"}, "big.AMF", false},
        {SELK_MODCONV, {"big.mod"}, "big.AMF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.slow ? ", read slowly" : ", read at once"));
        const fs::path fifo = work() / c.output;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opened first, without waiting: the writer's opening finds its reader there.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<std::string> args{c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int out =
            open((tempDir_ / "logs" / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Spawned run(args, work(), out, errFile());
        close(out);
        if (c.slow) {
            bool blocked = false;
            for (int i = 0; i < 20000 && !blocked && !run.ended(); ++i) {
                blocked = blockedWritingInto(run.pid(), fd);
                if (!blocked) usleep(1000);
            }
            EXPECT_TRUE(blocked) << "the writer never waited on the full pipe";
        }
        Bytes got;
        EXPECT_TRUE(readToEnd(fd, run, got, c.slow ? 509 : 65536)) << "no end of the output";
        close(fd);
        const int status = run.wait();
        // Read once it has ended: the pipe's end comes before its last lines.
        const std::string said = readText(tempDir_ / "logs" / "out") + readText(errFile());
        EXPECT_EQ(status, 0) << said;
        if (c.program == std::string(SELK_MODPLAY)) {
            expectStreamedWav(got, wav);
            EXPECT_EQ(readText(tempDir_ / "logs" / "out").substr(0, kPlayLine.size()), kPlayLine) << said;
        } else {
            EXPECT_EQ(got.size(), amf.size());
            EXPECT_TRUE(got == amf) << "differs from the AMF file written into a file";
            EXPECT_TRUE(has(said, "File conversion successful\n")) << said;
        }
        // The pipe stays a pipe, and nothing is left beside it.
        struct stat st {};
        EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        std::vector<std::string> names{"big.mod", c.output, "song.mod"};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(namesIn(work()), names);
        fs::remove(fifo);
    }
}

// While modplay waits for a reader of the named pipe it is to write (one that never comes), Ctrl-C or a
// polite kill ends it quietly with 128 + the signal, as on a device: the wait is no failure to write.
TEST_F(WavStream, ModplayWaitingForAPipesReaderStopsOnASignal) {
    const fs::path fifo = work() / "out.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path outFile = tempDir_ / "logs" / "out";
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Spawned run({SELK_MODPLAY, "-w", "out.wav", "song.mod"}, work(), out, errFile());
        close(out);
        // Asleep in the opening of the pipe that waits for a reader, as the system tells: by the kernel
        // function it waits in where that is shown, else by its call (an opening that does not wait for
        // one is no such opening) and state.
        const std::string proc = "/proc/" + std::to_string(run.pid());
        bool waiting = false;
        for (int i = 0; i < 20000 && !waiting && !run.ended(); ++i) {
            std::ifstream wchan(proc + "/wchan"), call(proc + "/syscall");
            std::string in, folder, name, flags;
            long number = -1;
            waiting = ((wchan >> in) && in == "wait_for_partner") ||
                      ((call >> number >> folder >> name >> flags) && number == SYS_openat &&
                       !(std::stol(flags, nullptr, 16) & O_NONBLOCK) && inState(proc + "/stat", 'S'));
            if (!waiting) usleep(1000);
        }
        ASSERT_TRUE(waiting) << readText(errFile());
        kill(run.pid(), sig);
        EXPECT_EQ(run.wait(), 128 + sig);
        const std::string err = readText(errFile());
        EXPECT_FALSE(has(err, "Interrupted system call")) << err;
        EXPECT_FALSE(has(err, "cannot write")) << err;
        EXPECT_EQ(readText(outFile), "") << "played without a reader";
        struct stat st {};
        EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(namesIn(work()), (std::vector<std::string>{"out.wav", "song.mod"}));
    }
}

}  // namespace
