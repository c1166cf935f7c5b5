/*
 * Finds a song's length by running the engine against stub device functions and stepping the clock
 * by hand in a loop, with no wait between steps. The engine's end callback raises a flag that the
 * loop watches, and the clock's advance since the start is the result. That flag is shared by the
 * whole process, so two measurements must not overlap.
 */
#include "song_length.h"

namespace selk::tools {

namespace {

// A sound device that accepts everything and plays nothing.
int32_t silentChannel(uint32_t) {
    return 0;
}
int32_t silentValue(uint32_t, uint32_t) {
    return 0;
}
int32_t silentNote(uint32_t, uint32_t, uint32_t) {
    return 0;
}
int32_t silentPanning(uint32_t, int32_t) {
    return 0;
}
int32_t silentInstrument(uint32_t, const WezInstrument*) {
    return 0;
}
int32_t silentNone() {
    return 0;
}
int32_t silentDownload(const uint8_t*, uintptr_t, uint32_t) {
    return 0;
}
int32_t silentUnload(uintptr_t) {
    return 0;
}
intptr_t silentGetInstrument(uint32_t) {
    return 0;
}
int32_t silentEffect(uint32_t, WezEffectProc) {
    return 0;
}

// Filled by position: entries with the same signature can be swapped without a compile error.
const WezDeviceTable kSilentDevice = {
    silentInstrument, silentNote,     silentValue,         silentValue,   silentValue,   silentValue,
    silentPanning,    silentChannel,  silentChannel,       silentChannel, silentChannel, silentNone,
    silentNone,       silentDownload, silentUnload,        silentNone,    silentChannel, silentChannel,
    silentChannel,    silentChannel,  silentGetInstrument, silentChannel, silentChannel, silentNone,
    silentEffect,     silentChannel,
};

bool g_ended = false;
void onEnd(uintptr_t) {
    g_ended = true;
}

}  // namespace

uint32_t songLength(RuxModule* m) {
    // An earlier song that ended leaves this true, which would stop the loop before its first
    // poll.
    g_ended = false;
    INITSELKTIME(100);
    WEZINIT();
    WEZREGISTER(&kSilentDevice);
    RUXINIT(0);
    RUXSETCALLBACK(onEnd, 0);
    uint32_t t0 = GETSELKTIME();
    // Stays 0 also when the module fails to start.
    uint32_t length = 0;
    if (RUXPLAYMODULE(m, RUX_PLAY_CALLBACK) == 0) {
        // 3600 s at 100 polls each: gives up after 360,000 polls.
        for (long polls = 0; !g_ended && polls < 3600L * 100; ++polls) {
            INTERRUPTSELKTIME();
            RUXPOLL();
        }
        if (g_ended) length = GETSELKTIME() - t0;
        RUXSTOPMODULE();
    }
    RUXCLOSE();
    WEZCLOSE();
    return length;
}

}  // namespace selk::tools
