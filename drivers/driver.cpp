// The sound-driver module: INITSELK sets up the library and an output device, a polling thread advances
// the library time, runs the engine and the mixer once per period and hands the mixed ring to the device,
// and the four output functions are registered in the library's registry for the player.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "devices.h"
#include "drivers.h"
#include "manual_clock.h"
#include "selk.h"

namespace {

using drivers::Device;
using drivers::Format;

constexpr uint32_t kRates[3] = {11025, 22050, 44100};
constexpr uint32_t kRingMs = 150;         // the mixer's ring: well above the 12 ms between mixes
constexpr int32_t kLivePeriodUnits = 50;  // 5 ms per period for devices that play in real time
constexpr int32_t kFilePeriodUnits =
    50;  // 5 ms per period for a file too: the engine's ticks keep their place
// A file mixes and writes 10 periods (50 ms, a third of the ring) per round: one mixer poll and one write
// where a device needs ten.
constexpr uint32_t kFileRoundPeriods = 10;
constexpr uint32_t kDefaultBufferMs = 50;  // the device buffer when DARTBuffer is 0

// Fixed homes for the ring and the mixer's work area: the mixer keeps pointing at them after
// CLOSESELK, so they must outlive every session.
alignas(64) uint8_t g_ring[65536];
alignas(64) uint8_t g_work[VEQ_WORK_16BIT_BUFFERED];

struct Session {
    bool initialised = false;
    std::unique_ptr<Device> device;
    Format format{};
    uint32_t ringSize = 0;
    int32_t periodUnits = kLivePeriodUnits;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::atomic<uint32_t> playPosition{0};
    uint64_t periods = 0;        // periods run since the output started
    uint64_t bytesConsumed = 0;  // ring bytes passed since then (the first pass is VEQSTARTVOICE's silence)
    bool silent = false;         // driver 12: the only one a test may clock by hand
    bool manual = false;         // this output's periods run only from runManualPeriod
};

Session g_session;
std::mutex g_control;  // INITSELK, CLOSESELK, start and stop come from the player's thread(s)
std::atomic<uint32_t> g_volume{100};
std::atomic<std::thread::id> g_pollThread{};
std::string g_initFailure;               // why the last INITSELK did not start, for INITSELKERROR
std::atomic<bool> g_manualClock{false};  // see manual_clock.h

// The first failure of the output since INITSELK (a system error number), for OUTPUTERRORSELK.
std::atomic<int> g_outputError{0};

void noteFailure(int error) {
    int none = 0;
    g_outputError.compare_exchange_strong(none, error ? error : EIO);
}

uint32_t bufferPosition() {
    return g_session.playPosition.load(std::memory_order_relaxed);
}

bool onPollThread() {
    return g_pollThread.load() == std::this_thread::get_id();
}

// The bytes of the next output period: the rate times the elapsed time, rounded down, so no fraction
// is lost.
uint32_t nextPeriodBytes(Session& s) {
    uint64_t unitsBefore = s.periods * uint64_t(s.periodUnits);
    uint64_t frames =
        (unitsBefore + uint64_t(s.periodUnits)) * s.format.rate / 10000 - unitsBefore * s.format.rate / 10000;
    ++s.periods;
    return uint32_t(frames) * s.format.bytesPerFrame();
}

// The device takes the next `bytes` of the ring from the play position on.
bool consume(Session& s, uint32_t bytes) {
    uint32_t pos = s.playPosition.load();
    bool ok = true;
    while (bytes > 0 && ok) {
        uint32_t n = std::min(bytes, s.ringSize - pos);
        // A file leaves out the ring's first pass: VEQSTARTVOICE's silence, which nothing was mixed into.
        if (!s.device->isFile() || s.bytesConsumed >= s.ringSize)
            ok = s.device->play(g_ring + pos, n, s.quit);
        s.bytesConsumed += n;
        pos = (pos + n) % s.ringSize;
        bytes -= n;
    }
    s.playPosition.store(pos);
    return ok;
}

// One output period: the device takes the next stretch of the ring from the play position, then the
// library's clock moves on by the period, the engine runs the ticks that are due and the mixer refills
// the ring behind the play position.
bool runPeriod(Session& s, bool withEngine) {
    if (!s.manual) s.device->pace(uint32_t(s.periodUnits));  // a manual clock is its own pace
    bool ok = consume(s, nextPeriodBytes(s));
    INTERRUPTSELKTIME();
    if (withEngine) RUXPOLL();
    WEZPOLL(0);
    return ok;
}

// A file's round: the clock and the engine move on period by period as for a device, so every command
// keeps the time stamp of its period; then the file takes all those periods' bytes at once and the
// mixer refills them in one poll, placing each command at its stamp. The round ends early with the
// period in which the song stops, so the file ends where it would have period by period.
bool runFileRound(Session& s) {
    uint32_t bytes = 0;
    for (uint32_t k = 0; k < kFileRoundPeriods; ++k) {
        bytes += nextPeriodBytes(s);
        INTERRUPTSELKTIME();
        RUXPOLL();
        if (s.quit.load() || RUXGETMODULESTATUS() != RUX_STATUS_PLAYING) break;
    }
    bool ok = consume(s, bytes);
    WEZPOLL(0);
    return ok;
}

void pollLoop() {
    Session& s = g_session;
    if (s.manual) {
        // The test runs the periods; this thread only stands for the output until it is stopped.
        while (!s.quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
    }
    g_pollThread.store(std::this_thread::get_id());
    while (!s.quit.load()) {
        // A file is written while a module plays, as fast as the machine mixes, and waits otherwise so
        // that it holds the music and not the time before and after it.
        bool ok;
        if (s.device->isFile()) {
            if (RUXGETMODULESTATUS() != RUX_STATUS_PLAYING) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ok = runFileRound(s);
        } else {
            ok = runPeriod(s, true);
        }
        if (!ok) {
            // The device failed: the output ends here, and so does the song, so that a program waiting
            // for its end wakes (the stop callback runs on this thread) and finds the failure reported.
            // A file is removed right away. Only this thread uses the device until it is joined.
            s.quit.store(true);
            noteFailure(s.device->finish());
            RUXSTOPMODULE();
            break;
        }
    }
    g_pollThread.store(std::thread::id{});
}

// Stops the device: joins the polling thread first, so nothing polls while the rest goes down.
void stopOutputLocked() {
    Session& s = g_session;
    if (!s.thread.joinable()) return;
    s.quit.store(true);
    s.thread.join();
    if (s.device && s.device->isFile()) {
        // Write out the ring's last pass: what was mixed but not yet played. The engine is left alone,
        // so no tick (and no stop callback) runs on the caller's thread.
        s.quit.store(false);
        uint64_t target = s.bytesConsumed + s.ringSize;
        while (s.bytesConsumed < target) {
            if (!runPeriod(s, false)) {
                noteFailure(s.device->error());
                break;
            }
        }
    }
    if (s.device) s.device->stop();
    VEQSTOPVOICE();
}

void closeLocked() {
    Session& s = g_session;
    stopOutputLocked();
    if (s.initialised) {
        RUXCLOSE();
        WEZCLOSE();
    }
    if (s.device) {
        if (int error = s.device->finish()) noteFailure(error);
    }
    s.device.reset();
    s.initialised = false;
}

int32_t lufStartOutput() {
    if (onPollThread()) return 1;
    std::lock_guard<std::mutex> g(g_control);
    Session& s = g_session;
    if (!s.initialised || !s.device) return 1;
    if (s.thread.joinable()) {
        if (!s.quit.load()) return 0;  // already playing
        stopOutputLocked();            // stopped from its own thread: finish that stop first
    }
    s.playPosition.store(0);
    s.periods = 0;
    s.bytesConsumed = 0;
    s.quit.store(false);
    s.manual = s.silent && g_manualClock.load();
    VEQSTARTVOICE();  // the device plays the ring from byte 0 on
    s.device->start();
    try {
        s.thread = std::thread(pollLoop);
    } catch (...) {
        s.device->stop();
        VEQSTOPVOICE();
        return 1;
    }
    return 0;
}

int32_t lufStopOutput() {
    if (onPollThread()) {
        // From inside a poll (a stop callback): the thread ends after this period; joining it is left
        // to the next start or to CLOSESELK.
        g_session.quit.store(true);
        return 0;
    }
    std::lock_guard<std::mutex> g(g_control);
    stopOutputLocked();
    return 0;
}

int32_t lufSetVolume(uint32_t volume) {
    volume = std::min<uint32_t>(volume, 100);
    g_volume.store(volume);
    // The mixer's master volume 0..64 is the device's volume. The mixer refuses it while it is not
    // initialised, a test it makes under its own lock.
    WEZSETMASTERVOLUME(0, (volume * 64 + 50) / 100);
    return 0;
}

int32_t lufGetVolume() {
    return int32_t(g_volume.load());
}

void registerOutputFunctions() {
    NIVREGISTERFUNCTION("LUFStartOutput", reinterpret_cast<NivFunction>(lufStartOutput));
    NIVREGISTERFUNCTION("LUFStopOutput", reinterpret_cast<NivFunction>(lufStopOutput));
    NIVREGISTERFUNCTION("LUFSetVolume", reinterpret_cast<NivFunction>(lufSetVolume));
    NIVREGISTERFUNCTION("LUFGetVolume", reinterpret_cast<NivFunction>(lufGetVolume));
}

// The ring: kRingMs of output in whole frames, a multiple of 16 bytes, at most 65535 bytes.
uint32_t ringBytes(const Format& f) {
    uint64_t bytes = uint64_t(f.rate) * kRingMs / 1000 * f.bytesPerFrame();
    bytes = std::min<uint64_t>(bytes, 65535);
    uint32_t unit = 16 * f.bytesPerFrame() / std::gcd(16u, f.bytesPerFrame());
    return uint32_t(bytes / unit * unit);
}

uint8_t init(uint8_t* channels, uint8_t* resolution, uint8_t* samplingRate, uint8_t quality,
             uint8_t amplification, const char* fileName, uint8_t driver, int32_t* dartBuffer,
             uint8_t detect) {
    Session& s = g_session;
    closeLocked();
    g_outputError.store(0);

    // Settings: choices outside their sets are refused, levels are clamped; nothing out of range is
    // passed on. With detection the driver chooses rate, channels, resolution and buffer itself.
    bool refused = !channels || !resolution || !samplingRate || !dartBuffer ||
                   (driver != DRIVERS_SDL && driver != DRIVERS_ALSA && driver != DRIVERS_SILENT);
    if (!refused && detect) {
        *channels = 2;
        *resolution = 2;
        *samplingRate = 2;
        *dartBuffer = 0;
        quality = 1;
    }
    if (!refused) {
        refused =
            (*channels != 1 && *channels != 2) || (*resolution != 1 && *resolution != 2) || *samplingRate > 2;
    }
    if (refused) {
        g_initFailure = "a sound setting is missing or out of range";
        // The player looks the output functions up even after a failed start: let it find them, and
        // let LUFStartOutput report the failure.
        if (NIVINIT() == 0) registerOutputFunctions();
        return DRIVERS_REFUSED;
    }
    *dartBuffer = std::clamp<int32_t>(*dartBuffer, 0, 65535);
    quality = std::min<uint8_t>(quality, 1);
    amplification = std::min<uint8_t>(amplification, 4);

    Format f{};
    f.rate = kRates[*samplingRate];
    f.channels = *channels;
    f.bytesPerSample = *resolution;
    f.bufferBytes =
        *dartBuffer ? uint32_t(*dartBuffer) : (f.rate * kDefaultBufferMs / 1000 * f.bytesPerFrame());
    f.bufferBytes = std::max(f.bufferBytes / f.bytesPerFrame(), 64u) * f.bytesPerFrame();
    if (detect) *dartBuffer = int32_t(std::min<uint32_t>(f.bufferBytes, 65535));
    s.format = f;
    s.ringSize = ringBytes(f);
    s.periodUnits = fileName ? kFilePeriodUnits : kLivePeriodUnits;
    s.silent = !fileName && driver == DRIVERS_SILENT;

    // 1. Registry, file layer, clock.
    g_initFailure = "the sound library could not be set up";
    if (NIVINIT() != 0) return DRIVERS_NOLIBRARY;
    INITGENERALFILESYS(0);
    INITSELKTIME(s.periodUnits);
    // 2. The mixer's clock, play position and ring.
    __GETSELKTIME = GETSELKTIME;
    __LUFGETBUFFERPOSITION = bufferPosition;
    __VEQOUTPUTBUFFER = VeqOutputBuffer{};
    __VEQOUTPUTBUFFER.address = g_ring;
    __VEQOUTPUTBUFFER.size = uint16_t(s.ringSize);
    __VEQOUTPUTBUFFER.rate = f.rate;
    s.playPosition.store(0);
    // 3. The mixer. Quality: 16-bit output mixed through the clamping buffer (1) or straight into the
    // ring (0). Amplification 0: chosen by the voice count; 1..4: 100, 200, 350, 500 %.
    VeqConfig config{};
    config.options =
        uint16_t((quality ? VEQ_OPT_BUFFERED : 0) |
                 (amplification == 0 ? VEQ_OPT_AUTO_AMPLIFY : (amplification - 1) << VEQ_OPT_AMPLIFY_SHIFT));
    config.workArea = g_work;
    config.stereo = f.channels == 2 ? 1 : 0;
    config.bytesPerSample = uint8_t(f.bytesPerSample);
    VEQSTOPVOICE();  // in case an earlier session left it running
    VEQINIT(&config);
    g_volume.store(100);
    // 4. The distributor, with the mixer on channels 0..31.
    WEZINIT();
    if (WEZREGISTER(&WEZ_VEQ) != 0) return DRIVERS_NOLIBRARY;
    // 5. The engine.
    RUXINIT(0);
    // 6. The output functions.
    registerOutputFunctions();
    s.initialised = true;

    if (fileName)
        s.device = drivers::openWav(fileName, f);
    else if (driver == DRIVERS_SDL)
        s.device = drivers::openSdl(f);
    else if (driver == DRIVERS_ALSA)
        s.device = drivers::openAlsa(f);
    else
        s.device = drivers::openSilent();
    if (!s.device) {
        g_initFailure = drivers::openFailure();
        if (g_initFailure.empty()) g_initFailure = "the output device cannot be opened";
        return DRIVERS_NODEVICE;
    }
    g_initFailure.clear();
    return DRIVERS_OK;
}

}  // namespace

namespace drivers {

void setManualClock(bool on) {
    g_manualClock.store(on);
}

// One period of a manually clocked output on the caller's thread, which stands for the polling thread
// meanwhile: calls made from the stop callback take the same road as from the real polling thread.
bool runManualPeriod(uint32_t* periodMs) {
    std::lock_guard<std::mutex> g(g_control);
    Session& s = g_session;
    if (!s.manual || !s.thread.joinable() || s.quit.load() || !s.device) return false;
    *periodMs = uint32_t(s.periodUnits / 10);
    g_pollThread.store(std::this_thread::get_id());
    runPeriod(s, true);
    g_pollThread.store(std::thread::id{});
    return true;
}

}  // namespace drivers

extern "C" {

uint8_t INITSELK(uint8_t* channels, uint8_t* resolution, uint8_t* samplingRate, uint8_t quality,
                 uint8_t amplification, const char* fileName, uint8_t driver, int32_t* DARTBuffer,
                 uint8_t detect) {
    if (onPollThread()) return DRIVERS_REFUSED;  // a restart from inside a poll would join itself
    try {
        std::lock_guard<std::mutex> g(g_control);
        return init(channels, resolution, samplingRate, quality, amplification, fileName, driver, DARTBuffer,
                    detect);
    } catch (...) {
        g_initFailure = "out of memory";
        return DRIVERS_NOLIBRARY;
    }
}

const char* INITSELKERROR(void) {
    std::lock_guard<std::mutex> g(g_control);
    return g_initFailure.c_str();
}

int32_t OUTPUTERRORSELK(void) {
    return g_outputError.load();
}

uint8_t CLOSESELK(void) {
    if (onPollThread()) {
        g_session.quit.store(true);
        return 0;
    }
    try {
        std::lock_guard<std::mutex> g(g_control);
        closeLocked();
    } catch (...) {
    }
    return 0;
}

}  // extern "C"
