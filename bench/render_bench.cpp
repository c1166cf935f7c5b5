// Whole corpus modules rendered to a WAV file through DRIVERS at 44100 Hz, 16-bit stereo, from the start
// to the song's natural end; reported as multiples of real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "drivers.h"
#include "selk.h"

namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_ended{false};
std::atomic<uint32_t> g_end{0};
void onStop(uintptr_t) {
    g_end = GETSELKTIME();
    g_ended = true;
    g_ended.notify_all();
}

fs::path corpus() {
    if (const char* env = std::getenv("SELK_CORPUS"); env && fs::is_directory(env)) return env;
    return SELK_CORPUS_DIR;
}

void renderToWav(benchmark::State& st, fs::path song) {
    fs::path out = fs::temp_directory_path() / ("selk-render-" + std::to_string(getpid()) + ".wav");
    std::string outName = out.string();
    uint8_t channels = 2, resolution = 2, rate = 2;
    int32_t dart = 0;
    if (INITSELK(&channels, &resolution, &rate, 1, 1, outName.c_str(), DRIVERS_SILENT, &dart, 0) != 0) {
        st.SkipWithError("INITSELK failed");
        return;
    }
    RuxModule* m = nullptr;
    int r = RUXLOADMODULE(song.c_str(), 0, &m);
    if (r != 0 && r != 1) r = RUXLOADMOD(song.c_str(), 0, &m);  // the untagged form, as the player tries
    if (r != 0 && r != 1) {
        st.SkipWithError("module does not load");
        CLOSESELK();
        return;
    }
    double songSeconds = 0;
    double cpuSeconds = 0;
    auto processCpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    for (auto _ : st) {
        double cpu0 = processCpu();
        INITSELK(&channels, &resolution, &rate, 1, 1, outName.c_str(), DRIVERS_SILENT, &dart, 0);
        NivFunction f = nullptr;
        NIVACCESSFUNCTION("LUFStartOutput", &f);
        reinterpret_cast<LufStartOutputProc>(f)();
        WEZSETUPCHANNELS(0, m->channelCount + 2u);
        g_ended = false;
        RUXSETCALLBACK(onStop, 0);
        RUXPLAYMODULE(m, RUX_PLAY_CALLBACK);
        g_ended.wait(false);
        CLOSESELK();
        songSeconds = g_end / 10000.0;
        cpuSeconds += processCpu() - cpu0;
    }
    st.counters["song_s"] = songSeconds;
    // Wall-clock multiple (depends on how busy the machine is) and the multiple per core of CPU time
    // spent by the whole process (the polling thread does the work).
    st.counters["x_realtime"] =
        benchmark::Counter(songSeconds, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["x_realtime_cpu"] = songSeconds * double(st.iterations()) / cpuSeconds;
    // Whole songs rendered per second of wall-clock time and per second of CPU time.
    st.counters["songs_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["songs_per_cpu_s"] = double(st.iterations()) / cpuSeconds;
    RUXFREEMODULE(m);
    MEMFREE(m);
    fs::remove(out);
}

int registerAll() {
    fs::path dir = corpus() / "good" / "mod";
    if (!fs::is_directory(dir)) return 0;
    for (auto& e : fs::directory_iterator(dir))
        benchmark::RegisterBenchmark(("render/" + e.path().filename().string()).c_str(), renderToWav,
                                     e.path())
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return 0;
}
const int g_registered = registerAll();

}  // namespace
