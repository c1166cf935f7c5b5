// modinfo: loads a module file with the library and shows what it read.
#include <cstdio>

#include "selk.h"

namespace {

const char* typeName(uint8_t type) {
    static const char* const names[] = {"none", "MOD", "STM", "AMF", "MOD (15 instruments)", "MOD (FLT8)",
                                        "S3M",  "669", "MTM", "FAR"};
    return type < 10 ? names[type] : "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s <module file>\n", argv[0]);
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
        std::printf("  %2u %-32.32s %7u bytes %5u Hz vol %2u", i + 1, ins.name, ins.length, ins.rate, ins.volume);
        if (ins.loopEnd) std::printf(" loop %u-%u", ins.loopStart, ins.loopEnd);
        std::printf("\n");
    }
    RUXFREEMODULE(m);
    MEMFREE(m);
    return 0;
}
