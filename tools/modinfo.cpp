// modinfo: loads a module file with the library and shows what it read; with --play it also plays the
// song once through a silent device and tells how long it lasts.
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "messages.h"
#include "paths.h"
#include "selk.h"
#include "song_length.h"

namespace {

// The type number is the index into the table, so 1 gives "MOD" and 9 gives "FAR". The bound of 10
// must grow with the table; a number beyond it shows as "?".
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

}  // namespace

int main(int argc, char** argv) {
    bool play = false;
    selk::tools::CommandLine line("modinfo", usage);
    using Option = selk::tools::CommandLine::Option;
    // --play takes no value, so i stays where it is and the argument count goes unused.
    int status = line.read(argc, argv, [&](int, char** args, int& i) {
        if (std::strcmp(args[i], "--play") != 0) return Option::Unknown;
        play = true;
        return Option::Taken;
    });
    // Only -1 goes on; 0 after the help text and 2 after a mistake end the program here.
    if (status >= 0) return status;
    const char* fileName = line.fileName;
    if (const char* what = selk::tools::notAFile(fileName)) {
        std::fprintf(stderr, "modinfo: %s: %s\n", fileName, what);
        return 1;
    }

    // Has to come before loadModuleFile, which needs the file layer.
    INITGENERALFILESYS(0);
    RuxModule* m = nullptr;
    int32_t r = selk::tools::loadModuleFile(fileName, &m);
    // Only negative results are failures: a module that ends inside its sample data is still
    // shown, with a note after its file name.
    if (r < 0) {
        std::fprintf(stderr, "modinfo: %s: %s\n", fileName, selk::tools::loadFailure(fileName, r).c_str());
        return 1;
    }
    std::printf("file        %s%s\n", fileName, r == RUX_LOAD_SHORT ? " (ends inside its sample data)" : "");
    // The precision ends the read after 32 characters, even if no terminating zero has come by
    // then.
    std::printf("name        %.32s\n", m->name);
    std::printf("format      %s, %u bytes\n", typeName(m->type), m->fileSize);
    std::printf("channels    %u\n", m->channelCount);
    std::printf("positions   %u\n", m->patternCount);
    std::printf("tracks      %u\n", m->trackCount);
    std::printf("tempo/speed %u/%u\n", m->tempo, m->speed);
    std::printf("instruments %u\n", m->instrumentCount);
    for (unsigned i = 0; i < m->instrumentCount; ++i) {
        const RuxInstrument& ins = m->instruments[i];
        // Only a slot with neither name nor sample data is skipped. The numbers shown are slot
        // numbers from 1, so skipped slots leave gaps in the list.
        if (!ins.name[0] && !ins.length) continue;
        std::printf("  %2u %-32.32s %7u bytes %5u Hz vol %2u", i + 1, ins.name, ins.length, ins.rate,
                    ins.volume);
        // A loop end of 0 means that the instrument has no loop.
        if (ins.loopEnd) std::printf(" loop %u-%u", ins.loopStart, ins.loopEnd);
        std::printf("\n");
    }
    if (play) {
        // A length of 0 means that no end was found. Otherwise 1234567 units give 1234567 / 600000
        // = 2 minutes and a rest of 34567, or 3.4567 seconds, shown as 2:03.46.
        uint32_t length = selk::tools::songLength(m);
        if (length)
            std::printf("length      %u:%05.2f (%u units of 1/10000 s)\n", length / 600000,
                        (length % 600000) / 10000.0, length);
        else
            std::printf("length      no end within an hour\n");
    }
    // RUXFREEMODULE still needs the structure that MEMFREE then releases, so the order matters.
    RUXFREEMODULE(m);
    MEMFREE(m);
    return 0;
}
