// The DRIVERS module through the shared libraries, as the player uses it: start order, output functions,
// settings, the silent device, devices that are absent, and whole songs rendered to WAV files.
#include "drivers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "selk.h"
#include "support/corpus.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

struct Lufs {
    LufStartOutputProc start = nullptr;
    LufStopOutputProc stop = nullptr;
    LufSetVolumeProc setVolume = nullptr;
    LufGetVolumeProc getVolume = nullptr;
};

// Looks the output functions up as the player does; all four must be there.
Lufs lookUp() {
    Lufs l;
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION("LUFStartOutput", &f), 0);
    l.start = reinterpret_cast<LufStartOutputProc>(f);
    EXPECT_EQ(NIVACCESSFUNCTION("LUFStopOutput", &f), 0);
    l.stop = reinterpret_cast<LufStopOutputProc>(f);
    EXPECT_EQ(NIVACCESSFUNCTION("LUFSetVolume", &f), 0);
    l.setVolume = reinterpret_cast<LufSetVolumeProc>(f);
    EXPECT_EQ(NIVACCESSFUNCTION("LUFGetVolume", &f), 0);
    l.getVolume = reinterpret_cast<LufGetVolumeProc>(f);
    return l;
}

struct Settings {
    uint8_t channels = 2, resolution = 2, rate = 2, quality = 1, amplification = 1;
    const char* file = nullptr;
    uint8_t driver = DRIVERS_SILENT;
    int32_t dart = 0;
    uint8_t detect = 0;
    uint8_t init() {
        return INITSELK(&channels, &resolution, &rate, quality, amplification, file, driver, &dart, detect);
    }
};

class DriversTest : public ::testing::Test {
  protected:
    void TearDown() override { CLOSESELK(); }
};

TEST_F(DriversTest, StartsTheLibraryInOrderAndRegistersTheOutputFunctions) {
    Settings s;
    ASSERT_EQ(s.init(), DRIVERS_OK);
    EXPECT_EQ(VEQSTATUS & VEQ_STATUS_INITIALISED, VEQ_STATUS_INITIALISED);
    EXPECT_EQ(WEZGETSTATUS(0, 1), 3);  // initialised, stereo
    EXPECT_EQ(WEZGETSTATUS(0, 2), 44100);
    EXPECT_EQ(__GETSELKTIME, GETSELKTIME);
    EXPECT_NE(__LUFGETBUFFERPOSITION, nullptr);
    EXPECT_EQ(__VEQOUTPUTBUFFER.size % 16, 0);
    EXPECT_EQ(__VEQOUTPUTBUFFER.rate, 44100u);
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION("wezRegister", &f), 0);
    EXPECT_EQ(NIVACCESSFUNCTION("GetSELKTime", &f), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);    // the engine is initialised and stopped
    EXPECT_EQ(WEZSETUPCHANNELS(0, 6), 0);  // the mixer answers on channel 0
    Lufs l = lookUp();
    ASSERT_NE(l.start, nullptr);

    // The silent device runs on the wall clock: the library time moves while output runs, and stops
    // moving once CLOSESELK has joined the polling thread.
    EXPECT_EQ(l.start(), 0);
    EXPECT_EQ(l.start(), 0);  // already running
    EXPECT_EQ(VEQSTATUS & VEQ_STATUS_RUNNING, VEQ_STATUS_RUNNING);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint32_t t = GETSELKTIME();
    EXPECT_GT(t, 500u);  // about 2000 units
    EXPECT_LT(t, 20000u);
    EXPECT_EQ(CLOSESELK(), 0);
    uint32_t after = GETSELKTIME();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(GETSELKTIME(), after);
    EXPECT_EQ(VEQSTATUS & VEQ_STATUS_RUNNING, 0);
}

TEST_F(DriversTest, RestartsAndRepeatedCallsAreHarmless) {
    EXPECT_EQ(CLOSESELK(), 0);  // nothing started yet
    Settings s;
    ASSERT_EQ(s.init(), DRIVERS_OK);
    Lufs first = lookUp();
    ASSERT_EQ(first.start(), 0);
    ASSERT_EQ(s.init(), DRIVERS_OK);  // again without CLOSESELK: the first session ends first
    EXPECT_EQ(CLOSESELK(), 0);
    EXPECT_EQ(CLOSESELK(), 0);
    EXPECT_EQ(first.start(), 1);  // closed: nothing to start

    // The functions found before still work after CLOSESELK and a new INITSELK.
    s.channels = 1;
    s.resolution = 1;
    s.rate = 0;
    ASSERT_EQ(s.init(), DRIVERS_OK);
    EXPECT_EQ(first.setVolume(40), 0);
    EXPECT_EQ(first.getVolume(), 40);
    EXPECT_EQ(first.setVolume(250), 0);
    EXPECT_EQ(first.getVolume(), 100);
    EXPECT_EQ(first.start(), 0);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(VEQSTATUS & VEQ_STATUS_RUNNING, 0);
    EXPECT_EQ(first.start(), 0);
    Lufs again = lookUp();
    EXPECT_EQ(again.start, first.start);
}

TEST_F(DriversTest, SettingsOutOfRangeAreRefusedOrClamped) {
    struct Row {
        const char* what;
        uint8_t channels, resolution, rate, driver;
    };
    const Row refused[] = {
        {"channels 0", 0, 2, 2, 12},   {"channels 3", 3, 2, 2, 12},   {"resolution 0", 2, 0, 2, 12},
        {"resolution 3", 2, 3, 2, 12}, {"rate index 3", 2, 2, 3, 12}, {"driver 13", 2, 2, 2, 13},
        {"driver 0", 2, 2, 2, 0},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.what);
        Settings s;
        s.channels = r.channels;
        s.resolution = r.resolution;
        s.rate = r.rate;
        s.driver = r.driver;
        EXPECT_EQ(s.init(), DRIVERS_REFUSED);
        Lufs l = lookUp();  // found even after a failed start
        ASSERT_NE(l.start, nullptr);
        EXPECT_EQ(l.start(), 1);
    }
    uint8_t c = 2, res = 2, rate = 2;
    EXPECT_EQ(INITSELK(nullptr, &res, &rate, 0, 1, nullptr, 12, nullptr, 0), DRIVERS_REFUSED);
    EXPECT_EQ(INITSELK(&c, &res, &rate, 0, 1, nullptr, 12, nullptr, 0), DRIVERS_REFUSED);

    // Levels are clamped into range and written back.
    Settings s;
    s.dart = -5;
    s.quality = 7;
    s.amplification = 9;
    ASSERT_EQ(s.init(), DRIVERS_OK);
    EXPECT_EQ(s.dart, 0);
    s.dart = 99999;
    ASSERT_EQ(s.init(), DRIVERS_OK);
    EXPECT_EQ(s.dart, 65535);

    // Detection chooses 44100 Hz, stereo, 16-bit and a buffer, over whatever was asked.
    s.detect = 1;
    s.channels = 9;
    s.resolution = 9;
    s.rate = 9;
    s.dart = 7;
    ASSERT_EQ(s.init(), DRIVERS_OK);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.resolution, 2);
    EXPECT_EQ(s.rate, 2);
    EXPECT_GT(s.dart, 0);
    EXPECT_EQ(WEZGETSTATUS(0, 2), 44100);
}

TEST_F(DriversTest, AbsentDevicesFailCleanlyAndTheSilentOneAlwaysStarts) {
    // The player's order: 16, then 14, then 12. On a machine without sound the first two cannot open a
    // device and report it; where there is sound they start and are stopped again here.
    for (uint8_t driver : {uint8_t(DRIVERS_SDL), uint8_t(DRIVERS_ALSA)}) {
        SCOPED_TRACE(int(driver));
        Settings s;
        s.driver = driver;
        uint8_t r = s.init();
        EXPECT_TRUE(r == DRIVERS_OK || r == DRIVERS_NODEVICE) << int(r);
        // A device that does not open is named, with the sound system's own reason.
        std::string why = INITSELKERROR();
        if (r == DRIVERS_OK)
            EXPECT_EQ(why, "");
        else
            EXPECT_EQ(why.rfind(driver == DRIVERS_SDL ? "SDL audio: " : "ALSA \"default\" device: ", 0), 0u)
                << why;
        Lufs l = lookUp();
        ASSERT_NE(l.start, nullptr);
        EXPECT_EQ(l.start(), r == DRIVERS_OK ? 0 : 1);
        EXPECT_EQ(CLOSESELK(), 0);
    }
    Settings s;
    EXPECT_EQ(s.init(), DRIVERS_OK);
    EXPECT_EQ(lookUp().start(), 0);
}

TEST_F(DriversTest, FailedStartsSayWhy) {
    const std::string missing =
        (fs::temp_directory_path() / ("selk-no-such-folder-" + std::to_string(getpid())) / "out.wav")
            .string();
    Settings wav;
    wav.file = missing.c_str();
    EXPECT_EQ(wav.init(), DRIVERS_NODEVICE);
    EXPECT_EQ(std::string(INITSELKERROR()), "cannot write " + missing + ": No such file or directory");

    Settings refused;
    refused.channels = 3;
    EXPECT_EQ(refused.init(), DRIVERS_REFUSED);
    EXPECT_NE(std::string(INITSELKERROR()), "");

    Settings silent;
    EXPECT_EQ(silent.init(), DRIVERS_OK);
    EXPECT_EQ(std::string(INITSELKERROR()), "");
}

TEST_F(DriversTest, SdlPathRunsOnSdlsDummyDevice) {
    // SDL's dummy output takes audio without hardware, so the SDL device's queueing and pacing run here.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Settings s;
    s.driver = DRIVERS_SDL;
    uint8_t r = s.init();
    unsetenv("SDL_AUDIODRIVER");
    if (r != DRIVERS_OK) GTEST_SKIP() << "this SDL has no dummy audio output";
    ASSERT_EQ(lookUp().start(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(GETSELKTIME(), 0u);  // the device took periods from the ring
    EXPECT_EQ(CLOSESELK(), 0);
}

// ---- WAV renders ----

struct Wav {
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<int32_t> samples;  // interleaved; 8-bit ones centred on 0
    double seconds() const { return double(samples.size()) / channels / rate; }
};

uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
}

Wav readWav(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Wav w;
    if (b.size() < 44) {
        ADD_FAILURE() << "short WAV";
        return w;
    }
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(b, 4, 4), b.size() - 8);
    EXPECT_EQ(le(b, 16, 4), 16u);
    EXPECT_EQ(le(b, 20, 2), 1u);
    w.channels = uint16_t(le(b, 22, 2));
    w.rate = le(b, 24, 4);
    w.bits = uint16_t(le(b, 34, 2));
    EXPECT_EQ(le(b, 28, 4), w.rate * w.channels * w.bits / 8);
    EXPECT_EQ(le(b, 32, 2), w.channels * w.bits / 8u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le(b, 40, 4), b.size() - 44);
    for (size_t i = 44; i + w.bits / 8 <= b.size(); i += w.bits / 8)
        w.samples.push_back(w.bits == 8 ? int32_t(b[i]) - 128 : int32_t(int16_t(le(b, i, 2))));
    return w;
}

std::atomic<uint32_t> g_endTime{0};
std::atomic<bool> g_ended{false};
void onStop(uintptr_t) {
    g_endTime = GETSELKTIME();
    g_ended = true;
}

// Plays the module from the start to its natural end into a WAV file; the library time at the end.
uint32_t render(RuxModule* m, Settings s, const fs::path& out, uint32_t volume = 100) {
    std::string name = out.string();
    s.file = name.c_str();
    EXPECT_EQ(s.init(), DRIVERS_OK);
    Lufs l = lookUp();
    EXPECT_EQ(l.setVolume(volume), 0);
    EXPECT_EQ(l.start(), 0);
    EXPECT_EQ(WEZSETUPCHANNELS(0, m->channelCount + 2u), 0);
    g_ended = false;
    RUXSETCALLBACK(onStop, 0);
    EXPECT_EQ(RUXPLAYMODULE(m, RUX_PLAY_CALLBACK), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!g_ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(g_ended) << "the song did not end";
    CLOSESELK();
    return g_endTime;
}

RuxModule* load(const std::string& path) {
    RuxModule* m = nullptr;
    int r = RUXLOADMODULE(path.c_str(), 0, &m);
    EXPECT_TRUE(r == 0 || r == 1) << path << ": " << r;
    return r == 0 || r == 1 ? m : nullptr;
}

void freeModule(RuxModule* m) {
    RUXFREEMODULE(m);
    MEMFREE(m);
}

struct Format {
    uint8_t channels, resolution, rate, quality;
};
std::vector<Format> everyFormat() {
    std::vector<Format> all;
    for (uint8_t res : {1, 2})
        for (uint8_t ch : {1, 2})
            for (uint8_t rate : {0, 1, 2})
                for (uint8_t q : {0, 1})
                    if (res == 2 || q == 1) all.push_back({ch, res, rate, q});
    return all;
}
const uint32_t kRates[3] = {11025, 22050, 44100};

class WavRenderTest : public DriversTest {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("selk-drivers-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        Settings s;  // the file layer, for the loader
        ASSERT_EQ(s.init(), DRIVERS_OK);
    }
    void TearDown() override {
        CLOSESELK();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// One channel plays a square wave of 32 samples (+100, -100) for one pattern at speed 6 and tempo 125.
// Row 0 comes with the sixth tick after the play starts and playback stops at the row tick after row 63:
// (1 + 64) rows x 6 ticks x 20 ms = 7.80 s, the last 7.68 s of them music.
RuxModule* squareModule(const fs::path& dir) {
    selk::test::ModBuilder b;
    b.samples[0].data.assign(16, 100);
    b.samples[0].data.insert(b.samples[0].data.end(), 16, -100);
    b.samples[0].loopStartWords = 0;
    b.samples[0].loopLengthWords = 16;
    b.cell(0, 0, 0, 428, 1);
    auto bytes = b.bytes();
    fs::path modPath = dir / "square.mod";
    std::ofstream(modPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return load(modPath.string());
}

TEST_F(WavRenderTest, KnownNoteHasItsLengthLevelAndPitchInEveryFormat) {
    RuxModule* m = squareModule(dir_);
    ASSERT_NE(m, nullptr);
    // The note the importer made of period 428, and the frequency it plays at:
    // rate x floor(1024 x 2^((note - 60) / 12)) / 1024.
    const uint8_t* track = reinterpret_cast<const uint8_t*>(m->patterns[0].tracks[0]);
    ASSERT_NE(track, nullptr);
    int note = -1;
    for (size_t at = 3; track[at] != 0xFF; at += 3)
        if (track[at + 1] > 0 && track[at + 1] < 0x7F) {
            note = track[at + 1];
            break;
        }
    ASSERT_GT(note, 0);
    double frequency = m->instruments[0].rate * std::floor(1024 * std::pow(2.0, (note - 60) / 12.0)) / 1024;
    double pitch = frequency / 32;

    for (const Format& f : everyFormat()) {
        SCOPED_TRACE(testing::Message()
                     << "channels " << int(f.channels) << " resolution " << int(f.resolution) << " rate "
                     << kRates[f.rate] << " quality " << int(f.quality));
        Settings s;
        s.channels = f.channels;
        s.resolution = f.resolution;
        s.rate = f.rate;
        s.quality = f.quality;
        uint32_t end = render(m, s, dir_ / "square.wav");
        Wav w = readWav(dir_ / "square.wav");
        EXPECT_EQ(w.channels, f.channels);
        EXPECT_EQ(w.rate, kRates[f.rate]);
        EXPECT_EQ(w.bits, f.resolution * 8);
        // Length: the song's 7.80 s; the file follows the library time.
        EXPECT_NEAR(w.seconds(), 7.80, 0.01);
        EXPECT_NEAR(w.seconds(), end / 10000.0, 0.02);
        // Level: one voice at full volume among 6 set up, panned hard left, at 100 %.
        // 16-bit: 100 x 256 x 31 / 6 = 132266, / 32 -> 4133; -100 -> -4134.
        // 8-bit: floor(100 x 31 / 32) = 96 -> floor(96 x 127 / 420) = 29; -97 -> -29.
        int32_t hi = *std::max_element(w.samples.begin(), w.samples.end());
        int32_t lo = *std::min_element(w.samples.begin(), w.samples.end());
        EXPECT_EQ(hi, f.resolution == 2 ? 4133 : 29);
        EXPECT_EQ(lo, f.resolution == 2 ? -4134 : -29);
        // Pitch: rising zero crossings of the left channel over the middle of the song.
        size_t frames = w.samples.size() / w.channels;
        size_t from = frames / 4, to = 3 * frames / 4, rises = 0;
        for (size_t i = from + 1; i < to; ++i)
            if (w.samples[(i - 1) * w.channels] < 0 && w.samples[i * w.channels] >= 0) ++rises;
        double measured = double(rises) * w.rate / double(to - from);
        EXPECT_NEAR(measured, pitch, pitch * 0.01) << "expected " << pitch << " Hz";
    }
    freeModule(m);
}

TEST_F(WavRenderTest, OutputVolumeIsTheMixersMasterVolume) {
    RuxModule* m = squareModule(dir_);
    ASSERT_NE(m, nullptr);
    // Volume 50: master volume (50 x 64 + 50) / 100 = 32, so level 32 plays on table 32 x 32 / 64 - 1 =
    // 15, scale 16: 100 x 256 x 16 / 6 = 68266, / 32 -> 2133; -100 -> -2134.
    render(m, Settings{}, dir_ / "half.wav", 50);
    Wav w = readWav(dir_ / "half.wav");
    EXPECT_EQ(*std::max_element(w.samples.begin(), w.samples.end()), 2133);
    EXPECT_EQ(*std::min_element(w.samples.begin(), w.samples.end()), -2134);
    render(m, Settings{}, dir_ / "mute.wav", 0);
    Wav silent = readWav(dir_ / "mute.wav");
    EXPECT_NEAR(silent.seconds(), 7.80, 0.01);
    for (int32_t v : silent.samples) ASSERT_EQ(v, 0);
    freeModule(m);
}

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A WAV handed over as an open file ("/dev/fd/N") that cannot be sought back into for its sizes (a pipe)
// or would get them at its end (a file open for appending) says that its data run to the end of the
// stream: 0xFFFFFFFF as the RIFF size and as the data size. All else is the render into a regular file.
TEST_F(WavRenderTest, AnOutputThatCannotBeSoughtBackIntoSaysItsDataRunToTheEnd) {
    RuxModule* m = squareModule(dir_);
    ASSERT_NE(m, nullptr);
    render(m, Settings{}, dir_ / "sized.wav");
    const std::vector<uint8_t> sized = readBytes(dir_ / "sized.wav");
    ASSERT_GT(sized.size(), 44u);
    ASSERT_EQ(le(sized, 4, 4), sized.size() - 8);
    ASSERT_EQ(le(sized, 40, 4), sized.size() - 44);

    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a file open for appending");
        std::vector<uint8_t> got;
        int fds[2] = {-1, -1};
        std::thread reader;
        const fs::path appended = dir_ / "appended.wav";
        if (pipe) {
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            // Read while the song is written into it, or the writer waits on the full pipe for ever. A
            // writer that keeps the pipe open after its end would leave the reader waiting: bounded.
            reader = std::thread([&got, fd = fds[0]] {
                uint8_t buf[65536];
                pollfd p{fd, POLLIN, 0};
                for (ssize_t n; poll(&p, 1, 120000) > 0 && (n = read(fd, buf, sizeof buf)) > 0;)
                    got.insert(got.end(), buf, buf + n);
            });
        } else {
            std::ofstream(appended) << "old content";
            fds[1] = open(appended.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fds[1], 0);
        }
        render(m, Settings{}, "/dev/fd/" + std::to_string(fds[1]));
        EXPECT_EQ(OUTPUTERRORSELK(), 0);
        close(fds[1]);
        if (pipe) {
            reader.join();
            close(fds[0]);
        } else {
            got = readBytes(appended);
        }
        ASSERT_EQ(got.size(), sized.size());
        EXPECT_EQ(le(got, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(le(got, 40, 4), 0xFFFFFFFFu);
        std::copy(sized.begin() + 4, sized.begin() + 8, got.begin() + 4);
        std::copy(sized.begin() + 40, sized.begin() + 44, got.begin() + 40);
        EXPECT_TRUE(got == sized) << "differs from the render into a regular file beyond its sizes";
    }
    freeModule(m);
}

// Four channels over every panning class (left, centre, surround, split, right), a looping square, a
// one-shot ramp, volume slides, a sample offset, a note cut and notes that change pitch within a voice.
RuxModule* busyModule(const fs::path& dir) {
    selk::test::ModBuilder b;
    b.samples[0].data.assign(20, 90);
    b.samples[0].data.insert(b.samples[0].data.end(), 20, -90);
    b.samples[0].loopStartWords = 0;
    b.samples[0].loopLengthWords = 20;
    for (int i = 0; i < 1500; ++i) b.samples[1].data.push_back(int8_t((i * 7) % 256 - 128));
    b.samples[1].volume = 48;
    for (int i = 0; i < 600; ++i) b.samples[2].data.push_back(int8_t(i % 50 < 25 ? 120 : -120));
    b.samples[2].loopStartWords = 100;
    b.samples[2].loopLengthWords = 150;
    b.cell(0, 0, 0, 428, 1, 0x8, 0x00);   // hard left
    b.cell(0, 0, 1, 320, 2, 0x8, 0x40);   // centre
    b.cell(0, 0, 2, 214, 3, 0x8, 0xA4);   // surround
    b.cell(0, 0, 3, 570, 1, 0xF, 0x03);   // speed 3
    b.cell(0, 4, 3, 0, 0, 0x8, 0x58);     // split, leaning right
    b.cell(0, 8, 1, 285, 2, 0x9, 0x02);   // sample offset
    b.cell(0, 12, 0, 381, 3, 0xA, 0x02);  // volume slide down
    b.cell(0, 16, 2, 0, 0, 0x8, 0x80);    // hard right
    b.cell(0, 20, 3, 240, 2, 0xE, 0xC2);  // note cut
    b.cell(0, 24, 0, 0, 0, 0x8, 0x20);    // split, leaning left
    b.cell(0, 28, 1, 160, 1, 0xA, 0x30);  // volume slide up
    b.cell(0, 40, 2, 113, 3);
    b.cell(0, 52, 0, 856, 2);
    b.cell(0, 60, 3, 202, 1, 0xC, 0x10);
    auto bytes = b.bytes();
    fs::path modPath = dir / "busy.mod";
    std::ofstream(modPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return load(modPath.string());
}

uint64_t fnv1a(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    uint64_t h = 14695981039346656037ull;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
        h = (h ^ uint8_t(*it)) * 1099511628211ull;
    return h;
}

// The rendered files, byte for byte, in every format. The lengths are those of the file output that
// mixed period by period, and stay so to the frame; the bytes are pinned so that work on the mixing loops
// and on the writes, which must leave the output alone, shows at once when it does not.
TEST_F(WavRenderTest, RendersKeepTheirRecordedLengthsAndBytes) {
    RuxModule* m = busyModule(dir_);
    ASSERT_NE(m, nullptr);
    // In the order of everyFormat(); sizes with the 44-byte header.
    const std::vector<uintmax_t> sizes = {43763,  87483,  174907, 87482,  174906, 349770,
                                          87482,  87482,  174906, 174906, 349770, 349770,
                                          174904, 174904, 349768, 349768, 699480, 699480};
    const std::vector<uint64_t> sums = {0x636964c584247f7dull, 0x7f96099010b7e4b5ull, 0x1669c0fd311c29feull,
                                        0x512797f6a948896aull, 0x8db461f7dd96821full, 0xbcf9135cefb91216ull,
                                        0xfe5cad54861704f7ull, 0xfe5cad54861704f7ull, 0x49940695eaeefbdaull,
                                        0x49940695eaeefbdaull, 0xb64c5700b5ae41abull, 0x2e36781c5624fb8cull,
                                        0xee891c47facc3d7dull, 0xee891c47facc3d7dull, 0x6843ec6d315ec58eull,
                                        0xbd4a07b94dfe9841ull, 0x9b76990d02ffcba2ull, 0x309407e3bc18273dull};
    std::vector<uintmax_t> gotSizes;
    std::vector<uint64_t> gotSums;
    for (const Format& f : everyFormat()) {
        Settings s;
        s.channels = f.channels;
        s.resolution = f.resolution;
        s.rate = f.rate;
        s.quality = f.quality;
        render(m, s, dir_ / "busy.wav");
        gotSizes.push_back(fs::file_size(dir_ / "busy.wav"));
        gotSums.push_back(fnv1a(dir_ / "busy.wav"));
    }
    EXPECT_EQ(gotSizes, sizes);
    EXPECT_EQ(gotSums, sums);
    freeModule(m);
}

// Notes on every other row at tempo 97 and speed 3, each cut after its first tick, so that every onset
// follows silence; the ticks (38 per second: 263 units of 1/10000 s) fall across the 5 ms output periods.
RuxModule* onsetModule(const fs::path& dir) {
    selk::test::ModBuilder b;
    b.samples[0].data.assign(8, 100);
    b.samples[0].data.insert(b.samples[0].data.end(), 8, -100);
    b.samples[0].loopStartWords = 0;
    b.samples[0].loopLengthWords = 8;
    b.cell(0, 0, 1, 0, 0, 0xF, 0x03);
    b.cell(0, 0, 2, 0, 0, 0xF, 97);
    for (int row = 0; row < 64; row += 2) b.cell(0, row, 0, 428, 1, 0xE, 0xC1);
    auto bytes = b.bytes();
    fs::path modPath = dir / "onsets.mod";
    std::ofstream(modPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return load(modPath.string());
}

// Each note is heard where its tick falls, to within one output period (5 ms, the step at which the
// clock and the engine move) and the mixer's rounding of a stretch: the file's longer rounds must not
// make the timing coarser.
TEST_F(WavRenderTest, NotesStartWithinAPeriodOfTheirTicks) {
    RuxModule* m = onsetModule(dir_);
    ASSERT_NE(m, nullptr);
    for (uint8_t rate : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "rate " << kRates[rate]);
        Settings s;
        s.rate = rate;
        render(m, s, dir_ / "onsets.wav");
        Wav w = readWav(dir_ / "onsets.wav");
        std::vector<size_t> onsets;
        size_t quiet = 1000;
        for (size_t i = 0; i < w.samples.size() / 2; ++i) {
            if (w.samples[2 * i] == 0) {
                ++quiet;
                continue;
            }
            if (quiet >= 100) onsets.push_back(i);
            quiet = 0;
        }
        ASSERT_EQ(onsets.size(), 32u);
        const double tick = (10000 / (97 * 50 / 125)) / 10000.0;
        const double slack = 0.005 + 16.0 / kRates[rate];
        for (size_t k = 1; k < onsets.size(); ++k) {
            double heard = double(onsets[k] - onsets[0]) / kRates[rate];
            EXPECT_NEAR(heard, double(k) * 2 * 3 * tick, slack) << "note " << k;
        }
    }
    freeModule(m);
}

TEST_F(WavRenderTest, CorpusModuleRendersToItsEndInEveryFormat) {
    SELK_REQUIRE_CORPUS();
    fs::path song = selk::test::corpusDir() / "good" / "mod" / "ponylips.mod";
    if (!fs::exists(song)) GTEST_SKIP() << song << " is not in the corpus";
    RuxModule* m = load(song.string());
    ASSERT_NE(m, nullptr);
    double firstLength = 0;
    for (const Format& f : everyFormat()) {
        SCOPED_TRACE(testing::Message()
                     << "channels " << int(f.channels) << " resolution " << int(f.resolution) << " rate "
                     << kRates[f.rate] << " quality " << int(f.quality));
        Settings s;
        s.channels = f.channels;
        s.resolution = f.resolution;
        s.rate = f.rate;
        s.quality = f.quality;
        uint32_t end = render(m, s, dir_ / "song.wav");
        Wav w = readWav(dir_ / "song.wav");
        // The song's length, the same in every format.
        EXPECT_NEAR(w.seconds(), end / 10000.0, 0.02);
        if (firstLength == 0) firstLength = w.seconds();
        EXPECT_NEAR(w.seconds(), firstLength, 0.03);
        EXPECT_GT(w.seconds(), 5.0);
        // Heard: a clear level, and no storm of clipped samples.
        double sum = 0;
        size_t clipped = 0;
        int32_t full = f.resolution == 2 ? 32767 : 127;
        for (int32_t v : w.samples) {
            sum += double(v) * v;
            if (v >= full || v <= -full) ++clipped;
        }
        double rms = std::sqrt(sum / double(w.samples.size())) / full;
        EXPECT_GT(rms, 0.01);
        EXPECT_LT(double(clipped) / double(w.samples.size()), 0.001);
    }
    freeModule(m);
}

}  // namespace
