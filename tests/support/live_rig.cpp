/*
 * Runs mixer, distributor and engine together against a ring in memory instead of a sound card.
 * SetUp connects the ring, the clock and a play position to the mixer; the polling thread then
 * moves position and clock on and lets engine and mixer work, counting rounds. Tests wait on that
 * count rather than on time. The thread must be stopped before anything it uses is taken down,
 * which TearDown does first.
 */
#include "support/live_rig.h"

#include <chrono>

#include "distributor/distributor_internal.h"
#include "engine/engine_internal.h"
#include "mixer/mixer_internal.h"
#include "support/mod_builder.h"
#include "time/time_internal.h"

namespace selk::test {

namespace {

constexpr uint32_t kRingBytes = 16000;  // 0.2 s of 16-bit stereo at 20000 Hz
// At namespace scope because the mixer gets a plain function pointer, which cannot carry the rig.
// It is atomic as the polling thread writes it.
std::atomic<uint32_t> g_playPosition{0};
uint32_t playPosition() {
    return g_playPosition.load();
}

}  // namespace

void LiveRig::SetUp() {
    LibraryTest::SetUp();
    selk::distributor::resetForTests();
    selk::time::resetForTests();
    selk::engine::resetForTests();
    ASSERT_EQ(NIVINIT(), 0);
    INITSELKTIME(kPeriod);
    ring_.assign(kRingBytes, 0);
    // The constant counts bytes and the vector 32-bit words, hence the division.
    work_.assign(VEQ_WORK_16BIT_BUFFERED / 4, 0);
    g_playPosition = 0;
    __GETSELKTIME = GETSELKTIME;
    __LUFGETBUFFERPOSITION = playPosition;
    __VEQOUTPUTBUFFER = {};
    __VEQOUTPUTBUFFER.address = ring_.data();
    __VEQOUTPUTBUFFER.size = uint16_t(kRingBytes);
    __VEQOUTPUTBUFFER.rate = kRate;
    if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
    VeqConfig c{};
    c.options = VEQ_OPT_BUFFERED;
    c.workArea = work_.data();
    c.stereo = 1;
    c.bytesPerSample = 2;
    ASSERT_EQ(VEQINIT(&c), 0);
    ASSERT_EQ(VEQSTARTVOICE(), 0);
    WEZINIT();
    ASSERT_EQ(WEZREGISTER(&WEZ_VEQ), 0);
    ASSERT_EQ(WEZSETUPCHANNELS(0, 6), 0);
    ASSERT_EQ(RUXINIT(0), 0);
}

void LiveRig::TearDown() {
    stopPolling();
    RUXSETCALLBACK(nullptr, 0);
    VEQSTOPVOICE();
    // The ring goes with the rig: leave the mixer refusing everything until it is set up again.
    VEQSTATUS = 0;
    selk::engine::resetForTests();
    selk::distributor::resetForTests();
    selk::time::resetForTests();
    LibraryTest::TearDown();
}

void LiveRig::startPolling() {
    quit_ = false;
    thread_ = std::thread([this] { pollLoop(); });
}

void LiveRig::stopPolling() {
    // Does nothing when no thread runs, so TearDown may call it after a test has already stopped
    // polling.
    if (!thread_.joinable()) return;
    quit_ = true;
    thread_.join();
}

// One period per round, as the driver runs it: the device takes a period of the ring, the clock moves
// on, the engine runs its ticks and the mixer refills the ring.
void LiveRig::pollLoop() {
    // 20000 * 50 / 10000 is 100 frames, times 4 bytes a frame gives 400 bytes; the position wraps
    // after 40 rounds.
    const uint32_t bytes = kRate * kPeriod / 10000 * 4;
    while (!quit_.load()) {
        g_playPosition = (g_playPosition.load() + bytes) % kRingBytes;
        INTERRUPTSELKTIME();
        RUXPOLL();
        WEZPOLL(0);
        ++rounds_;
    }
}

bool LiveRig::waitRounds(uint64_t rounds) {
    // A round already under way counts once it ends. Waiting for 1 may therefore return without a
    // round that began after the call; waiting for 2 guarantees one.
    uint64_t target = rounds_.load() + rounds;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rounds_.load() < target) {
        // Keeps a stuck or never started polling thread from hanging the test run.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

RuxModule* LiveRig::loadLoopingModule(int positions) {
    ModBuilder b;
    b.samples[0].data.assign(4000, 0);
    // A sawtooth from -32 to 31, repeating every 64 samples.
    for (size_t i = 0; i < b.samples[0].data.size(); ++i) b.samples[0].data[i] = int8_t(i % 64 - 32);
    b.samples[0].loopStartWords = 0;
    // Counted in words: 2000 words are the whole 4000 bytes, so the sample loops from its start to
    // its end.
    b.samples[0].loopLengthWords = 2000;
    b.songLength = uint8_t(positions);
    for (int p = 0; p < positions; ++p) {
        b.order[size_t(p)] = uint8_t(p);
        for (int ch = 0; ch < 4; ++ch) b.cell(p, 0, ch, 428, 1);
    }
    // The counter gives each load its own file, so a test can load several modules.
    std::string path = writeTemp("loop" + std::to_string(serial_++) + ".mod", b.bytes());
    RuxModule* m = nullptr;
    EXPECT_EQ(RUXLOADMODULE(path.c_str(), 0, &m), 0);
    return m;
}

// Compares sample addresses and does not read the sample data. The module's instrument table is
// read, so the module must not have been freed yet.
bool LiveRig::voicesPlay(const RuxModule& m) {
    for (uint32_t ch = 0; ch < 6; ++ch) {
        if (!(WEZGETCHANNELSTATUS(ch) & VEQ_VOICE_PLAYING)) continue;
        auto sample = reinterpret_cast<const uint8_t*>(WEZGETINSTRUMENT(ch));
        for (unsigned i = 0; m.instruments && i < m.instrumentCount; ++i)
            if (sample && sample == m.instruments[i].sample) return true;
    }
    return false;
}

}  // namespace selk::test
