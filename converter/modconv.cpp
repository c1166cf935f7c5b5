// MODCONV: converts one module file (MOD, S3M, STM, 669, MTM or FAR) into an AMF file beside it.
// Messages go to the standard output; the exit status is 0 after a conversion, 1 after any failure.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "amf_writer.h"
#include "build_date.h"
#include "files/files_internal.h"
#include "loaders/load.h"
#include "paths.h"
#include "selk.h"

namespace {

void banner() {
    std::printf("Module converter version 4.0");
    std::printf(" - %s\n", modconv::bannerDate(__DATE__, __TIME__).c_str());
    std::printf("Converts MOD, S3M, STM, 669, MTM and FAR modules into AMF modules of version 14\n");
    std::printf("\n");
}

// The converter variant of the importer for the detected type. AMF files are already converted: there
// is no variant for them, and writing one would replace the input with its own copy.
int load(GenFileHandle h, RuxModule* m) {
    if (m->type == RUX_TYPE_AMF) return RUX_LOAD_FORMAT;
    selk::loaders::ImportOptions options;
    options.flags = RUX_OPT_COMPACT;
    options.converter = true;
    return selk::loaders::ruxImport(h, m, options);
}

// What the program ends with; the module and the file are released first so that a leak checker sees
// a clean exit.
int finish(int status, GenFileHandle h, RuxModule* m) {
    if (m) {
        RUXFREEMODULE(m);
        MEMFREE(m);
    }
    if (h >= 0) CLOSEFILE(h);
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    selk::tools::keepStandardStreamsOpen();
    // Ignored, the signal of a file-size limit (ulimit -f) leaves a write beyond the limit to fail as one
    // on a full disk does, and the AMF file takes the same road: the message, no file left, status 1.
    std::signal(SIGXFSZ, SIG_IGN);
    banner();
    // Asked for help, the usage line is the answer and not a failure. (A module really named "-h" is
    // still reached as ./-h.)
    const bool help = argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc < 2 || help) {
        std::printf("%s <modulename>\n", argv[0]);
        // The one rule a module the player plays may still break here.
        if (help)
            std::printf(
                "A MOD converts only in its tagged forms (M.K. and the like): an untagged\n"
                "15-instrument MOD is refused as \"Invalid module type\".\n");
        return finish(help ? 0 : 1, -1, nullptr);
    }
    const char* fileName = argv[1];
    // A directory or a special file is named as what it is, before it is opened: opening a named pipe
    // would wait for a writer.
    if (const char* what = selk::tools::notAFile(fileName)) {
        std::printf("Couldn't open file %s: %s\n", fileName, what);
        return finish(1, -1, nullptr);
    }
    INITGENERALFILESYS(40);
    errno = 0;
    GenFileHandle h = OPENFILE(fileName, GENFILE_READ);
    if (h < 0) {
        // The system's reason, as a missing file, a folder that may not be read or a loop of links.
        std::printf("Couldn't open file %s: %s\n", fileName,
                    errno ? std::strerror(errno) : "cannot be opened");
        return finish(1, -1, nullptr);
    }
    void* record = nullptr;
    if (MEMALLOC(sizeof(RuxModule), &record) != MEM_OK) {
        std::printf("Out of memory\n");
        return finish(1, h, nullptr);
    }
    MEMSETVALUE(record, 0, sizeof(RuxModule));
    auto* m = static_cast<RuxModule*>(record);
    if (ruxDetectFormat(h, m) == RUX_TYPE_NONE) {
        std::printf("Invalid module type\n");
        std::printf("Use only valid formats\n");
        return finish(1, h, m);
    }
    std::printf("Loading %s . . .", fileName);
    std::fflush(stdout);
    int result = load(h, m);
    std::printf("\n");
    if (result != RUX_LOAD_OK) {
        std::printf("Error in module file or out of memory\n");
        return finish(1, h, m);
    }
    std::printf("Converting to AMF . . .");
    std::fflush(stdout);
    if (std::string why; modconv::writeAMF(m, fileName, why) != 0) {
        std::printf("\nUnable to create AMF file %s: %s\n", modconv::amfOutputName(fileName).c_str(),
                    why.c_str());
        return finish(1, h, m);
    }
    std::printf("\nFile conversion successful\n");
    return finish(0, h, m);
}
