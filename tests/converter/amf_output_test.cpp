// What the converter's output may replace and what it leaves behind: a read-only AMF of the output name
// is refused as writing into it would be, and a signal that ends it during the write leaves no temporary
// file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amf_writer.h"
#include "support/convert.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace selk::test;

std::vector<unsigned char> goodMod() {
    ModBuilder b;
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    auto bytes = b.bytes();
    return {bytes.begin(), bytes.end()};
}

class AmfOutput : public LibraryTest {
  protected:
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(tempDir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AmfOutput, ReadOnlyOutputIsRefusedAndKept) {
    // Run as root, the checks run without the capabilities that pass over file permissions.
    const std::string input = writeTemp("SONG.MOD", goodMod());
    const std::vector<unsigned char> old{'o', 'l', 'd'};
    const std::string output = writeTemp("SONG.AMF", old);
    fs::permissions(output, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<std::string> before = files();

    int result = 0;
    RuxModule* m = convertModule(input, &result);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(result, 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (!obeyFilePermissions()) _exit(2);
        _exit(writeAMF(m, input.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writeAMF did not refuse the read-only output";
    RUXFREEMODULE(m);
    MEMFREE(m);

    // MODCONV as a program: the failure of an output that cannot be created.
    ProcessResult r = runProgram(SELK_MODCONV, {"MODCONV", "SONG.MOD"}, tempDir_.string(), -1, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Converting to AMF . . .\nUnable to create AMF file SONG.AMF: Permission denied\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files(), before);  // no temporary file left
    EXPECT_EQ(readFile(output), old);
}

// The guard against the quit signals removes the file it was made for, by its name in a folder it holds
// itself (the caller's descriptor may be closed meanwhile), and only where that name still gives that
// file: a file put under the name since stays.
TEST_F(AmfOutput, SignalsRemoveTheFileWhileTheGuardLives) {
    struct Case {
        int sig;
        bool guarded;  // the signal comes while the guard lives
        bool ignored;  // the program was started with the signal ignored (nohup, a script's background job)
        bool swapped;  // another file has the name by then
    };
    const Case cases[] = {
        {SIGINT, true, false, false},  {SIGTERM, true, false, false},  {SIGHUP, true, false, false},
        {SIGPIPE, true, false, false}, {SIGTERM, false, false, false}, {SIGINT, true, true, false},
        {SIGTERM, true, true, false},  {SIGHUP, true, true, false},    {SIGTERM, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.guarded ? " guarded" : " after")
                                        << (c.ignored ? " ignored" : "") << (c.swapped ? " swapped" : ""));
        const std::string temp = writeTemp("SONG.AMF", {1, 2, 3});
        pid_t pid = fork();
        if (pid == 0) {
            if (c.ignored) signal(c.sig, SIG_IGN);
            {
                const int folder = open(tempDir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                const int file = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
                modconv::RemoveOnSignal guard(folder, "SONG.AMF", file);
                close(folder);
                if (c.swapped) {
                    const std::string other = temp + ".other";
                    const int made = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (made < 0 || rename(other.c_str(), temp.c_str()) != 0) _exit(3);
                    close(made);
                }
                if (c.guarded) raise(c.sig);
            }
            raise(c.sig);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.ignored) {
            // An ignored signal stays ignored, with the guard and after it: the program goes on and
            // its file stays.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(fs::exists(temp));
        } else {
            // The signal ends the program as it would have without the guard.
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.sig);
            EXPECT_EQ(fs::exists(temp), !c.guarded || c.swapped);
        }
        fs::remove(temp);
    }
}

// Started with SIGINT ignored (nohup, a script's background job), MODCONV converts even while SIGINTs
// keep coming: they are sent without pause until it ends, so the time it spends writing (two megabytes
// of samples and their flush to disk) meets many of them.
TEST_F(AmfOutput, AnIgnoredInterruptLeavesTheConversionAlone) {
    ModBuilder b;
    for (int i = 0; i < 31; ++i) {
        b.samples[size_t(i)].data = std::vector<int8_t>(65000, int8_t(i));
        b.cell(0, i, 0, 428, uint8_t(i + 1));  // every instrument is played, so every sample is written
    }
    const std::vector<uint8_t> bytes = b.bytes();
    writeTemp("SONG.MOD", {bytes.begin(), bytes.end()});
    // Blocked across the fork, so that no SIGINT reaches the child before it ignores the signal.
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &before);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_IGN);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (chdir(tempDir_.c_str()) != 0) _exit(127);
        execl(SELK_MODCONV, "MODCONV", "SONG.MOD", static_cast<char*>(nullptr));
        _exit(127);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    int sent = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGINT);
        ++sent;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << sent << " interrupts sent";
    EXPECT_EQ(files(), (std::vector<std::string>{"SONG.AMF", "SONG.MOD"}));
}

}  // namespace
