// MODCONV run as a real program: its console texts, their order, exit statuses and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_date.h"
#include "support/amf_builder.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace selk::test;

const std::string kBannerRest =
    "Converts MOD, S3M, STM, 669, MTM and FAR modules into AMF modules of version 14\n"
    "\n";
const std::string kLoadError = "Error in module file or out of memory\n";
const std::string kInvalid = "Invalid module type\nUse only valid formats\n";
const std::string kSuccess = "Converting to AMF . . .\nFile conversion successful\n";
// The AMF file would be the module itself.
std::string unable(const std::string& output) {
    return "Converting to AMF . . .\nUnable to create AMF file " + output + ": it would replace the module\n";
}

std::vector<uint8_t> goodMod() {
    ModBuilder b;
    b.samples[0].name = "piano";
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    b.cell(0, 4, 1, 214, 1, 0xC, 32);
    return b.bytes();
}

std::vector<uint8_t> cutMod() {
    std::vector<uint8_t> f = goodMod();
    f.resize(f.size() - 20);
    return f;
}

std::vector<uint8_t> oldMod() {
    ModBuilder b;
    b.tag = "";
    b.samples.resize(15);
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    return b.bytes();
}

std::vector<uint8_t> amfFile() {
    AmfBuilder f;
    f.positions = {{64, {1, 0, 0, 0}}};
    f.trackMap = {1};
    f.tracks = {{amfEvents({0, 60, 64}), -1, {}}};
    return f.bytes();
}

std::vector<uint8_t> text() {
    std::string s = "These are notes, not music.\n";
    return std::vector<uint8_t>(s.begin(), s.end());
}

// "Module converter version 4.0 - Wed Jun 12 11:40:08 1996": the banner's first line, character by
// character ('9' a digit, ' ' or '1'..'3' the tens of the day).
bool isBannerLine(const std::string& line) {
    const std::string head = "Module converter version 4.0 - ";
    const std::string form = "www mmm d9 99:99:99 9999";
    if (line.size() != head.size() + form.size() || line.compare(0, head.size(), head) != 0) return false;
    const std::string date = line.substr(head.size());
    const std::string days = "Sun Mon Tue Wed Thu Fri Sat ";
    const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
    if (days.find(date.substr(0, 4)) % 4 != 0 || months.find(date.substr(4, 4)) % 4 != 0) return false;
    for (size_t i = 8; i < form.size(); ++i) {
        char c = date[i];
        bool digit = c >= '0' && c <= '9';
        bool ok = form[i] == '9'   ? digit
                  : form[i] == 'd' ? (c == ' ' || (c >= '1' && c <= '3'))
                                   : c == form[i];
        if (!ok) return false;
    }
    return true;
}

struct Case {
    const char* what;
    const char* file;  // written into the folder, with the contents below
    std::vector<uint8_t> (*contents)();
    std::vector<std::string> args;  // after the program's name
    std::string out;                // after the banner
    int status;
    const char* output;  // the AMF file expected to exist afterwards, or null
};

class Modconv : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        program_ = SELK_MODCONV;
    }
    ProcessResult run(const std::vector<std::string>& args, long fileSizeLimit = -1) {
        std::vector<std::string> argv{"MODCONV"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(program_, argv, tempDir_.string(), fileSizeLimit);
    }
    // The output without its banner; the banner's first line is checked here.
    std::string afterBanner(const std::string& out) {
        size_t nl = out.find('\n');
        EXPECT_NE(nl, std::string::npos);
        std::string first = out.substr(0, nl);
        EXPECT_TRUE(isBannerLine(first)) << first;
        std::string rest = out.substr(nl + 1);
        EXPECT_EQ(rest.substr(0, kBannerRest.size()), kBannerRest);
        return rest.size() >= kBannerRest.size() ? rest.substr(kBannerRest.size()) : rest;
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(tempDir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string program_;
};

TEST(ModconvBanner, DateInTheBannerForm) {
    EXPECT_EQ(modconv::bannerDate("Jun 12 1996", "11:40:08"), "Wed Jun 12 11:40:08 1996");
    EXPECT_EQ(modconv::bannerDate("Feb  1 2000", "00:00:00"), "Tue Feb  1 00:00:00 2000");
    EXPECT_EQ(modconv::bannerDate("Feb 29 2024", "23:59:59"), "Thu Feb 29 23:59:59 2024");
    EXPECT_EQ(modconv::bannerDate("Dec 31 1999", "12:00:00"), "Fri Dec 31 12:00:00 1999");
    EXPECT_EQ(modconv::bannerDate("Jan  1 2001", "08:15:00"), "Mon Jan  1 08:15:00 2001");
}

TEST_F(Modconv, Cases) {
    const std::string kTaggedOnly =
        "A MOD converts only in its tagged forms (M.K. and the like): an untagged\n"
        "15-instrument MOD is refused as \"Invalid module type\".\n";
    const Case cases[] = {
        {"no argument", nullptr, nullptr, {}, "MODCONV <modulename>\n", 1, nullptr},
        // Asked for help, it names the rule a module the player plays may still break here.
        {"--help", nullptr, nullptr, {"--help"}, "MODCONV <modulename>\n" + kTaggedOnly, 0, nullptr},
        {"-h", nullptr, nullptr, {"-h", "song.mod"}, "MODCONV <modulename>\n" + kTaggedOnly, 0, nullptr},
        {"missing file",
         nullptr,
         nullptr,
         {"nothere.mod"},
         "Couldn't open file nothere.mod: No such file or directory\n",
         1,
         nullptr},
        {"text file", "notes.txt", text, {"notes.txt"}, kInvalid, 1, nullptr},
        {"15-instrument MOD", "old.mod", oldMod, {"old.mod"}, kInvalid, 1, nullptr},
        {"MOD cut in its samples",
         "cut.mod",
         cutMod,
         {"cut.mod"},
         "Loading cut.mod . . .\n" + kLoadError,
         1,
         nullptr},
        {"good MOD",
         "SONG.MOD",
         goodMod,
         {"SONG.MOD", "ignored"},
         "Loading SONG.MOD . . .\n" + kSuccess,
         0,
         "SONG.AMF"},
        {"no extension", "tune", goodMod, {"tune"}, "Loading tune . . .\n" + kSuccess, 0, "tune.AMF"},
        {"AMF input", "real.amf", amfFile, {"real.amf"}, "Loading real.amf . . .\n" + kLoadError, 1, nullptr},
        {"MOD named .AMF",
         "SONG.AMF",
         goodMod,
         {"SONG.AMF"},
         "Loading SONG.AMF . . .\n" + unable("SONG.AMF"),
         1,
         nullptr},
        {"MOD named .amf",
         "song.amf",
         goodMod,
         {"song.amf"},
         "Loading song.amf . . .\n" + unable("song.AMF"),
         1,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& e : fs::directory_iterator(tempDir_)) fs::remove(e.path());
        std::vector<uint8_t> before;
        if (c.file) {
            before = c.contents();
            writeTemp(c.file, before);
        }
        ProcessResult r = run(c.args);
        EXPECT_EQ(afterBanner(r.out), c.out);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> want;
        if (c.file) want.push_back(c.file);
        if (c.output) want.push_back(c.output);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(files(), want);
        // The input is never touched.
        if (c.file) {
            EXPECT_EQ(readFile(tempDir_ / c.file), before);
        }
        if (c.output) {
            RuxModule* m = nullptr;
            EXPECT_EQ(RUXLOADMODULE((tempDir_ / c.output).c_str(), 0, &m), 0);
            if (m) {
                EXPECT_EQ(m->type, RUX_TYPE_AMF);
            }
            freeModule(m);
        }
    }
}

// A file-size limit (as `ulimit -f` sets) fails the writes as a full disk does: the message on a line of
// its own, the file and the system's reason, no file left behind, status 1, and no end by the limit's
// signal half-way.
TEST_F(Modconv, FullDiskGivesTheFailureAndNoFile) {
    writeTemp("SONG.MOD", goodMod());
    ProcessResult ok = run({"SONG.MOD"});
    ASSERT_EQ(ok.status, 0);
    const long size = long(fs::file_size(tempDir_ / "SONG.AMF"));
    fs::remove(tempDir_ / "SONG.AMF");
    for (long limit : {0L, 10L, 100L, 400L, size - 1}) {
        SCOPED_TRACE(limit);
        ProcessResult r = run({"SONG.MOD"}, limit);
        EXPECT_EQ(afterBanner(r.out),
                  "Loading SONG.MOD . . .\nConverting to AMF . . .\nError writing to file SONG.AMF\n\nUnable "
                  "to create AMF file SONG.AMF: " +
                      std::string(std::strerror(EFBIG)) + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(files(), std::vector<std::string>{"SONG.MOD"});
    }
}

// A path that is no file is named as what it is, before it is opened: a named pipe would keep MODCONV
// waiting for a writer. Run under the watchdog, a hang is a failure of its own.
TEST_F(Modconv, NamesAPathThatIsNoFile) {
    fs::create_directory(tempDir_ / "folder.mod");
    ASSERT_EQ(mkfifo((tempDir_ / "pipe.mod").c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"pipe.mod", "is a named pipe (FIFO)"},
        {"folder.mod", "is a directory"},
        {"/dev/null", "is a character device"},
    };
    for (const auto& [path, what] : cases) {
        SCOPED_TRACE(path);
        ProcessResult r = run({path});
        ASSERT_FALSE(r.timedOut) << "MODCONV still waited after " << kProcessBoundSeconds << " s";
        EXPECT_EQ(afterBanner(r.out), "Couldn't open file " + path + ": " + what + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(files(), (std::vector<std::string>{"folder.mod", "pipe.mod"}));
    }
}

// A module that cannot be opened is named with the system's reason.
TEST_F(Modconv, NamesWhyAModuleDoesNotOpen) {
    writeTemp("notes.txt", text());
    writeTemp("locked.mod", goodMod());
    fs::permissions(tempDir_ / "locked.mod", fs::perms::none);
    fs::create_symlink("loop.mod", tempDir_ / "loop.mod");
    const std::pair<std::string, int> cases[] = {
        {"nothere.mod", ENOENT},
        {"locked.mod", EACCES},
        {"loop.mod", ELOOP},
        {"notes.txt/song.mod", ENOTDIR},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        // Run as root, MODCONV runs without the capabilities that pass over file permissions.
        ProcessResult r = runProgram(SELK_MODCONV, {"MODCONV", path}, tempDir_.string(), -1, true);
        EXPECT_EQ(afterBanner(r.out), "Couldn't open file " + path + ": " + std::strerror(error) + "\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"locked.mod", "loop.mod", "notes.txt"}));
}

TEST_F(Modconv, ConvertsAnS3mFile) {
    S3mBuilder b;
    b.enable(2);
    b.orders = {0};
    S3mInstrument ins;
    ins.data = Bytes(64, 0x90);
    b.instruments = {ins};
    b.patterns.resize(1);
    b.patterns[0].cell(0, {.note = 0x40, .instrument = 1});
    b.patterns[0].cell(8, {.channel = 1, .volume = 20, .command = 4, .param = 0x04});
    writeTemp("SONG.S3M", b.bytes());
    ProcessResult r = runProgram(SELK_MODCONV, {"MODCONV", "SONG.S3M"}, tempDir_.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Loading SONG.S3M . . .\nConverting to AMF . . .\nFile conversion successful\n"),
              std::string::npos)
        << r.out;
    RuxModule* m = nullptr;
    ASSERT_EQ(RUXLOADMODULE((tempDir_ / "SONG.AMF").c_str(), 0, &m), 0);
    EXPECT_EQ(m->channelCount, 2);
    EXPECT_EQ(m->patternCount, 1);
    freeModule(m);
}

// A program started in `dir`, its output thrown away, and stopped by the test.
class Started {
  public:
    Started(const std::vector<std::string>& args, const fs::path& dir) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2}) dup2(null, fd);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Started() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    pid_t pid() const { return pid_; }
    // The first child of the program (what a wrapper such as strace runs), 0 while there is none.
    pid_t child() const {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                               "/children");
        pid_t c = 0;
        return (children >> c) ? c : 0;
    }
    // The raw wait status; a program still running after the bound that tests give programs is taken
    // to hang, and killed.
    int wait() {
        int raw = 0;
        for (int i = 0; i < kProcessBoundSeconds * 100 && waitpid(pid_, &raw, WNOHANG) == 0; ++i)
            usleep(10000);
        if (waitpid(pid_, &raw, WNOHANG) == 0) {
            ADD_FAILURE() << "still running after " << kProcessBoundSeconds << " s";
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
        }
        waited_ = true;
        return raw;
    }

  private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

// A signal that ends MODCONV while the AMF file is written, whether the program may act on it (SIGTERM)
// or not (SIGKILL, and SIGQUIT, which it leaves as it is), leaves nothing new behind: no file in the
// output's folder (not the folder MODCONV runs in), the old file of that name as it was, and through a
// link to a file not there yet, that file as the opening made it, empty, as the redirect leaves it. Each
// write is held back a while (strace); the signal comes once the file the AMF is written into is open.
TEST_F(Modconv, StoppedWhileWritingLeavesNothing) {
    std::string whyNot;
    const std::vector<std::string> hold = holdingBack("write", 300000, whyNot);
    if (hold.empty()) GTEST_SKIP() << whyNot;
    struct Case {
        const char* what;
        bool old;
        bool link;
    };
    const Case cases[] = {{"a new output", false, false},
                          {"over an old output", true, false},
                          {"through a link to a file not there yet", false, true}};
    const fs::path sub = tempDir_ / "sub";
    for (int sig : {SIGTERM, SIGKILL, SIGQUIT}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(sig));
            fs::remove_all(sub);
            fs::create_directory(sub);
            writeTemp("sub/song.mod", goodMod());
            std::vector<std::string> before{"song.mod"};
            if (c.old) {
                writeTemp("sub/song.AMF", {'o', 'l', 'd'});
                before.push_back("song.AMF");
            }
            if (c.link) {
                fs::create_symlink("target.AMF", sub / "song.AMF");
                before.push_back("song.AMF");
                before.push_back("target.AMF");
            }
            std::sort(before.begin(), before.end());
            std::vector<std::string> args = hold;
            args.push_back(program_);
            args.push_back("sub/song.mod");
            Started run(args, tempDir_);
            // The file rendered into has no name: the system shows it, open, as deleted from `sub`.
            bool rendering = false;
            for (int i = 0; i < 20000 && !rendering; ++i) {
                const pid_t child = run.child();
                std::error_code ec;
                const fs::path fds = "/proc/" + std::to_string(child) + "/fd";
                for (fs::directory_iterator fd(fds, ec), end; child && !ec && fd != end; fd.increment(ec)) {
                    const std::string to = fs::read_symlink(fd->path(), ec).string();
                    if (to.rfind(sub.string() + "/", 0) == 0 && to.find(" (deleted)") != std::string::npos)
                        rendering = true;
                }
                if (rendering) {
                    kill(child, sig);
                } else {
                    usleep(1000);
                }
            }
            run.wait();
            ASSERT_TRUE(rendering) << "no file to render into appeared";
            std::vector<std::string> after;
            for (auto& e : fs::directory_iterator(sub)) after.push_back(e.path().filename().string());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before);
            if (c.old) {
                EXPECT_EQ(readFile(sub / "song.AMF"), (std::vector<unsigned char>{'o', 'l', 'd'}));
            }
            if (c.link) {
                EXPECT_EQ(fs::file_size(sub / "target.AMF"), 0u);
            }
        }
    }
}

// A named pipe of one's own as the AMF file is written itself once a reader comes; while MODCONV waits
// for one, SIGTERM still ends it.
TEST_F(Modconv, WaitingForAPipesReaderStopsOnSigterm) {
    writeTemp("song.mod", goodMod());
    ASSERT_EQ(mkfifo((tempDir_ / "song.AMF").c_str(), 0600), 0);
    Started run({program_, "song.mod"}, tempDir_);
    // Asleep in the opening of the pipe, as the system tells: by the kernel function it waits in where
    // that is shown, else by its call and state.
    const std::string proc = "/proc/" + std::to_string(run.pid());
    bool waiting = false;
    for (int i = 0; i < 20000 && !waiting; ++i) {
        std::ifstream wchan(proc + "/wchan"), call(proc + "/syscall"), stat(proc + "/stat");
        std::string in, pidAndName, state;
        long number = -1;
        waiting = ((wchan >> in) && in == "wait_for_partner") ||
                  ((call >> number) && number == SYS_openat && std::getline(stat, pidAndName, ')') &&
                   (stat >> state) && state == "S");
        if (!waiting) usleep(1000);
    }
    ASSERT_TRUE(waiting);
    kill(run.pid(), SIGTERM);
    const int raw = run.wait();
    ASSERT_TRUE(WIFSIGNALED(raw)) << "exit status " << WEXITSTATUS(raw);
    EXPECT_EQ(WTERMSIG(raw), SIGTERM);
    EXPECT_EQ(files(), (std::vector<std::string>{"song.AMF", "song.mod"}));
}

}  // namespace
