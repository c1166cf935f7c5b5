// modinfo: loads a module file with the library and shows what it read; with --play it also plays the
// song once through a silent device and tells how long it lasts.
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "selk.h"
#include "song_length.h"

namespace {

const char* typeName(uint8_t type) {
    static const char* const names[] = {"none",       "MOD", "STM", "AMF", "MOD (15 instruments)",
                                        "MOD (FLT8)", "S3M", "669", "MTM", "FAR"};
    return type < 10 ? names[type] : "?";
}

void usage(FILE* to) {
    std::fprintf(to,
                 "Usage: modinfo [--play] FILE\n"
                 "Shows what the library reads from a module file: its name, format, channels, positions,\n"
                 "tempo and instruments.\n"
                 "\n"
                 "  --play      also play the song once, silently, and tell how long it lasts\n"
                 "  -h, --help  show this text\n"
                 "\n"
                 "Exit status: 0 when the module loaded, 1 when it did not, 2 for a wrong command line.\n");
}

int commandLineError(const char* what, const char* arg) {
    std::fprintf(stderr, "modinfo: %s%s\nTry 'modinfo --help'.\n", what, arg);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool play = false;
    const char* fileName = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options && a[0] == '-' && a[1]) {
            if (std::strcmp(a, "--") == 0) {
                options = false;
            } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
                usage(stdout);
                return 0;
            } else if (std::strcmp(a, "--play") == 0) {
                play = true;
            } else {
                return commandLineError("unknown option ", a);
            }
        } else if (fileName) {
            return commandLineError("one module file at a time; also given: ", a);
        } else {
            fileName = a;
        }
    }
    if (!fileName) return commandLineError("no module file given", "");

    INITGENERALFILESYS(0);
    RuxModule* m = nullptr;
    int32_t r = selk::tools::loadModuleFile(fileName, &m);
    if (r < 0) {
        std::fprintf(stderr, "modinfo: %s: %s\n", fileName, selk::tools::loadFailure(fileName, r).c_str());
        return 1;
    }
    std::printf("file        %s%s\n", fileName, r == RUX_LOAD_SHORT ? " (ends inside its sample data)" : "");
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
        uint32_t length = selk::tools::songLength(m);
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
