// modinfo: loads a module file with the library and shows what it read; with --play it also plays the
// song once through a silent device and tells how long it lasts.
#include <cstdio>
#include <cstring>

#include "selk.h"

namespace {

const char* typeName(uint8_t type) {
    static const char* const names[] = {"none",       "MOD", "STM", "AMF", "MOD (15 instruments)",
                                        "MOD (FLT8)", "S3M", "669", "MTM", "FAR"};
    return type < 10 ? names[type] : "?";
}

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

// Plays the module once, without loop, advancing the library time by 10 ms per poll; the song's length
// in library time (1/10000 s), or 0 when it has not ended within an hour.
uint32_t songLength(RuxModule* m) {
    INITSELKTIME(100);
    WEZINIT();
    WEZREGISTER(&kSilentDevice);
    RUXINIT(0);
    RUXSETCALLBACK(onEnd, 0);
    uint32_t t0 = GETSELKTIME();
    if (RUXPLAYMODULE(m, RUX_PLAY_CALLBACK) != 0) return 0;
    for (long polls = 0; !g_ended && polls < 3600L * 100; ++polls) {
        INTERRUPTSELKTIME();
        RUXPOLL();
    }
    uint32_t length = g_ended ? GETSELKTIME() - t0 : 0;
    RUXSTOPMODULE();
    RUXCLOSE();
    return length;
}

}  // namespace

int main(int argc, char** argv) {
    bool play = argc > 2 && std::strcmp(argv[1], "--play") == 0;
    if (play) ++argv, --argc;
    if (argc < 2) {
        std::fprintf(stderr, "%s [--play] <module file>\n", argv[0]);
        return 1;
    }
    INITGENERALFILESYS(0);
    RuxModule* m = nullptr;
    int32_t r = RUXLOADMODULE(argv[1], 0, &m);
    // Untagged 15-instrument MODs are not detected; the MOD loader reads them.
    if (r < 0) r = RUXLOADMOD(argv[1], 0, &m);
    if (r < 0) {
        std::fprintf(stderr, "%s: cannot load (result %d)\n", argv[1], r);
        return 1;
    }
    std::printf("file        %s%s\n", argv[1], r == 1 ? " (ends inside its sample data)" : "");
    std::printf("name        %.32s\n", m->name);
    std::printf("format      %s, %u bytes\n", typeName(m->type), m->fileSize);
    std::printf("channels    %u\n", m->channelCount);
    std::printf("positions   %u\n", m->patternCount);
    std::printf("tracks      %u\n", m->trackCount);
    std::printf("tempo/speed %u/%u\n", m->tempo, m->speed);
    std::printf("instruments %u\n", m->instrumentCount);
    for (unsigned i = 0; i < m->instrumentCount; ++i) {
        const RuxInstrument& ins = m->instruments[i];
        if (!ins.name[0] && !ins.length) continue;
        std::printf("  %2u %-32.32s %7u bytes %5u Hz vol %2u", i + 1, ins.name, ins.length, ins.rate,
                    ins.volume);
        if (ins.loopEnd) std::printf(" loop %u-%u", ins.loopStart, ins.loopEnd);
        std::printf("\n");
    }
    if (play) {
        uint32_t length = songLength(m);
        if (length)
            std::printf("length      %u:%05.2f (%u units of 1/10000 s)\n", length / 600000,
                        (length % 600000) / 10000.0, length);
        else
            std::printf("length      no end within an hour\n");
    }
    RUXFREEMODULE(m);
    MEMFREE(m);
    return 0;
}
