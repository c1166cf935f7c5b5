// modplay: plays a module file through the sound-driver module until the song ends, as the player does:
// the first output device that starts (SDL, then ALSA, then the silent device), or a WAV file with -w.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "drivers.h"
#include "selk.h"

namespace {

std::mutex doneLock;
std::condition_variable doneSignal;
bool done = false;

void songEnded(uintptr_t) {
    std::lock_guard g(doneLock);
    done = true;
    doneSignal.notify_all();
}

int usage(const char* self) {
    std::fprintf(stderr, "%s [-w output.wav] <module file>\n", self);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* wav = nullptr;
    int arg = 1;
    if (argc > 2 && std::strcmp(argv[1], "-w") == 0) {
        wav = argv[2];
        arg = 3;
    }
    if (arg >= argc) return usage(argv[0]);
    const char* fileName = argv[arg];

    // Auto-detection picks the best format the device takes; amplification 1 as the player's default.
    uint8_t channels = 2, resolution = 2, rate = 2;
    int32_t buffer = 0;
    const uint8_t drivers[] = {DRIVERS_SDL, DRIVERS_ALSA, DRIVERS_SILENT};
    uint8_t used = 0;
    for (uint8_t driver : drivers) {
        if (INITSELK(&channels, &resolution, &rate, 1, 1, wav, driver, &buffer, 1) == DRIVERS_OK) {
            used = driver;
            break;
        }
        if (wav) break;
    }
    if (!used) {
        std::fprintf(stderr, "%s: the sound system does not start\n", argv[0]);
        return 1;
    }
    NivFunction start = nullptr;
    if (NIVACCESSFUNCTION("LUFStartOutput", &start) != 0 ||
        reinterpret_cast<LufStartOutputProc>(start)() != 0) {
        std::fprintf(stderr, "%s: the output does not start\n", argv[0]);
        CLOSESELK();
        return 1;
    }

    RuxModule* module = nullptr;
    int32_t r = RUXLOADMODULE(fileName, 0, &module);
    if (r < 0) r = RUXLOADMOD(fileName, 0, &module);
    if (r < 0) {
        std::fprintf(stderr, "%s: cannot load %s (result %d)\n", argv[0], fileName, r);
        CLOSESELK();
        return 1;
    }
    std::printf("%.32s: %u channels, %u positions, on %s\n", module->name, module->channelCount,
                module->patternCount,
                wav                    ? wav
                : used == DRIVERS_SDL  ? "SDL"
                : used == DRIVERS_ALSA ? "ALSA"
                                       : "no device (silent)");

    WEZSETUPCHANNELS(0, module->channelCount + 2u);
    RUXSETCALLBACK(songEnded, 0);
    if (RUXPLAYMODULE(module, RUX_PLAY_CALLBACK) != 0) {
        std::fprintf(stderr, "%s: the module does not play\n", argv[0]);
        CLOSESELK();
        RUXFREEMODULE(module);
        MEMFREE(module);
        return 1;
    }
    int shown = -1;
    for (;;) {
        std::unique_lock lock(doneLock);
        if (doneSignal.wait_for(lock, std::chrono::milliseconds(100), [] { return done; })) break;
        lock.unlock();
        int position = RUXGETPATTERN();
        if (position != shown && !wav) {
            std::printf("\rposition %d/%u", position + 1, module->patternCount);
            std::fflush(stdout);
            shown = position;
        }
    }
    if (!wav) std::printf("\n");
    CLOSESELK();
    RUXFREEMODULE(module);
    MEMFREE(module);
    if (int error = OUTPUTERRORSELK(); wav && error) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], wav, std::strerror(error));
        return 1;
    }
    return 0;
}
