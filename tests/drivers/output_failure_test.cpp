// The output's failures and its controls from several threads: a WAV file that cannot be written ends
// the song with the failure reported and leaves no file with a wrong header; the volume and the output
// switch may be used from any thread while the driver's thread plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "drivers.h"
#include "selk.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

struct Stop {
    std::atomic<bool> ended{false};
    std::atomic<int> errorSeen{-1};     // OUTPUTERRORSELK when the callback ran
    std::atomic<bool> fileLeft{false};  // whether the output file still existed then
    std::string file;
};
Stop g_stop;

void onStop(uintptr_t) {
    g_stop.errorSeen = OUTPUTERRORSELK();
    g_stop.fileLeft = fs::exists(g_stop.file);
    g_stop.ended = true;
}

uint8_t initWav(const char* file) {
    uint8_t channels = 2, resolution = 2, rate = 2;
    int32_t dart = 0;
    return INITSELK(&channels, &resolution, &rate, 1, 1, file, DRIVERS_SILENT, &dart, 0);
}

template <class Proc>
Proc lookUp(const char* name) {
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION(name, &f), 0) << name;
    return reinterpret_cast<Proc>(f);
}

// A file size limit for this process; writes beyond it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

class OutputFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("selk-output-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        ASSERT_EQ(initWav(nullptr), DRIVERS_OK);  // the file layer, for the loader
        selk::test::ModBuilder b;
        b.samples[0].data.assign(32, 90);
        b.samples[0].loopLengthWords = 16;
        b.cell(0, 0, 0, 428, 1);
        auto bytes = b.bytes();
        fs::path mod = dir_ / "tone.mod";
        std::ofstream(mod, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_EQ(RUXLOADMODULE(mod.c_str(), 0, &module_), 0);
    }
    void TearDown() override {
        CLOSESELK();
        if (module_) {
            RUXFREEMODULE(module_);
            MEMFREE(module_);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Plays the module into the file until the song ends (by itself or by a failure).
    void render(const std::string& file) {
        g_stop.ended = false;
        g_stop.errorSeen = -1;
        g_stop.file = file;
        ASSERT_EQ(initWav(file.c_str()), DRIVERS_OK);
        ASSERT_EQ(lookUp<LufStartOutputProc>("LUFStartOutput")(), 0);
        ASSERT_EQ(WEZSETUPCHANNELS(0, module_->channelCount + 2u), 0);
        RUXSETCALLBACK(onStop, 0);
        ASSERT_EQ(RUXPLAYMODULE(module_, RUX_PLAY_CALLBACK), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!g_stop.ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(g_stop.ended) << "the song did not end";
        EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    }
    fs::path dir_;
    RuxModule* module_ = nullptr;
};

TEST_F(OutputFailure, AFullDeviceEndsTheSongWithTheSystemsReasonAndStays) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    render("/dev/full");
    EXPECT_EQ(g_stop.errorSeen, ENOSPC);  // known when the waiting program wakes
    CLOSESELK();
    EXPECT_EQ(OUTPUTERRORSELK(), ENOSPC);
    EXPECT_TRUE(fs::exists("/dev/full"));  // only a regular file is removed
    // A new start forgets the failure.
    ASSERT_EQ(initWav(nullptr), DRIVERS_OK);
    EXPECT_EQ(OUTPUTERRORSELK(), 0);
}

TEST_F(OutputFailure, AFileThatCannotBeCompletedIsRemoved) {
    // The whole song's size, written without a limit.
    const std::string whole = (dir_ / "whole.wav").string();
    render(whole);
    CLOSESELK();
    ASSERT_EQ(OUTPUTERRORSELK(), 0);
    const auto size = fs::file_size(whole);
    ASSERT_GT(size, 300000u);

    struct Case {
        const char* what;
        rlim_t limit;
        bool failsWhilePlaying;  // else only when CLOSESELK completes the file
    };
    for (const Case& c :
         {Case{"early in the song", 100000, true}, Case{"in its last bytes", size - 100, false}}) {
        SCOPED_TRACE(c.what);
        const std::string file = (dir_ / "cut.wav").string();
        FileSizeLimit limit(c.limit);
        render(file);
        if (c.failsWhilePlaying) {
            EXPECT_EQ(g_stop.errorSeen, EFBIG);
            EXPECT_FALSE(g_stop.fileLeft);
        }
        CLOSESELK();
        EXPECT_EQ(OUTPUTERRORSELK(), EFBIG);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(OutputFailure, ModplayNamesTheFileAndTheReasonAndFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string command =
        std::string(SELK_MODPLAY) + " -w /dev/full " + (dir_ / "tone.mod").string() + " 2>&1 >/dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("/dev/full"), std::string::npos) << out;
    EXPECT_NE(out.find(std::strerror(ENOSPC)), std::string::npos) << out;
}

// The volume and the output switch from other threads while the driver's thread plays, and a stop
// callback on the driver's thread that ends the output itself.
TEST_F(OutputFailure, ControlsFromOtherThreadsWhileTheOutputPlays) {
    uint8_t channels = 2, resolution = 2, rate = 0;
    int32_t dart = 0;
    ASSERT_EQ(INITSELK(&channels, &resolution, &rate, 1, 1, nullptr, DRIVERS_SILENT, &dart, 0), DRIVERS_OK);
    auto start = lookUp<LufStartOutputProc>("LUFStartOutput");
    auto stop = lookUp<LufStopOutputProc>("LUFStopOutput");
    auto setVolume = lookUp<LufSetVolumeProc>("LUFSetVolume");
    auto getVolume = lookUp<LufGetVolumeProc>("LUFGetVolume");
    ASSERT_EQ(WEZSETUPCHANNELS(0, module_->channelCount + 2u), 0);
    ASSERT_EQ(RUXPLAYMODULE(module_, RUX_PLAY_LOOP), 0);
    std::atomic<bool> done{false};
    std::thread volume([&] {
        for (uint32_t n = 0; !done.load(); ++n) {
            EXPECT_EQ(setVolume(n % 101), 0);
            EXPECT_LE(getVolume(), 100);
        }
    });
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(stop(), 0);
    }
    done = true;
    volume.join();

    CLOSESELK();

    // The song ends on the driver's thread; its callback stops the output there, without waiting for
    // the period it runs in, and the file is still completed.
    static std::atomic<bool> stopped{false};
    stopped = false;
    const std::string file = (dir_ / "tone.wav").string();
    ASSERT_EQ(initWav(file.c_str()), DRIVERS_OK);
    stop = lookUp<LufStopOutputProc>("LUFStopOutput");
    ASSERT_EQ(lookUp<LufStartOutputProc>("LUFStartOutput")(), 0);
    ASSERT_EQ(WEZSETUPCHANNELS(0, module_->channelCount + 2u), 0);
    RUXSETCALLBACK(
        [](uintptr_t proc) {
            reinterpret_cast<LufStopOutputProc>(proc)();
            stopped = true;
        },
        reinterpret_cast<uintptr_t>(stop));
    ASSERT_EQ(RUXPLAYMODULE(module_, RUX_PLAY_CALLBACK), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stopped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stopped);
    RUXSETCALLBACK(nullptr, 0);
    CLOSESELK();
    EXPECT_EQ(OUTPUTERRORSELK(), 0);
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(b.size(), 44u);
    auto le32 = [&](size_t at) {
        return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
    };
    EXPECT_EQ(le32(4), b.size() - 8);
    EXPECT_EQ(le32(40), b.size() - 44);
}

}  // namespace
