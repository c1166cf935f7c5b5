// Converter fixtures: a module loaded as the converter loads it, the comparison of a converted record
// with the AMF file read back, and running a program as a real process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selk.h"

namespace selk::test {

// Detects the format of an open file and imports it as MODCONV does, with the converter's variant of the
// importers (compact always, positions keep their track numbers, no fix-up), into `m`, which the caller
// releases with RUXFREEMODULE. The import's result; RUX_LOAD_FORMAT when detection finds nothing.
int importAsConverter(GenFileHandle h, RuxModule& m, uint32_t flags = RUX_OPT_COMPACT);
// The same for bytes read from a memory file; -100 when the memory file cannot be made or opened.
int importAsConverter(const std::vector<unsigned char>& bytes, RuxModule& m,
                      uint32_t flags = RUX_OPT_COMPACT);
// The same for a file on disk, into a record of its own. The record (or null when the file did not open
// or detection found nothing) and the load result.
RuxModule* convertModule(const std::string& path, int* result);

// Expects the AMF read back to hold what the converter's record holds: name, counts, pannings, tempo,
// speed, rows, the events each position plays, instrument fields and sample bytes. Samples longer than
// an AMF file can describe are expected cut to 65535 bytes, their loop cut with them.
void expectSameModule(const RuxModule& converted, const RuxModule& readBack);

struct ProcessResult {
    std::string out;        // standard output
    std::string err;        // standard error
    int status = -1;        // exit status, -1 when it did not exit normally
    bool timedOut = false;  // still running after kProcessBoundSeconds: it hung and was killed
};

// How long a program run by a test may take before it is taken to hang: far beyond what any of them
// needs, so that only a hang reaches it.
constexpr int kProcessBoundSeconds = 60;

// Runs a program with the arguments (argv[0] included) in `dir`; with fileSizeLimit >= 0 no file the
// program writes may grow beyond that many bytes, as after `ulimit -f` in a shell: a write beyond raises
// SIGXFSZ, which ends a program that does not ignore it (ignored, the write fails as on a full disk).
// With `obeyPermissions`, a test run as root runs the program without the capabilities that pass over
// file permissions, so that a read-only file is read-only for it too. With `user` >= 0, a test run as
// root runs the program as that user, with the group of the same number and no other.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, long fileSizeLimit = -1, bool obeyPermissions = false,
                         int user = -1);

// The command line (the program to run and its arguments follow) that runs a program under strace with
// every system call `call` held back `micros` microseconds on its way in, so that a test can change
// what the program meets meanwhile. Empty, with the reason in `whyNot`, where strace cannot do so here.
std::vector<std::string> holdingBack(const std::string& call, long micros, std::string& whyNot);

// Makes file permissions count for root in this process (a forked child) and in the programs it runs:
// the capabilities that pass over them are dropped, and no program started later gets them back. The
// user stays who it is, so every folder and program the caller could reach stays reachable, wherever
// the checkout lies. False when that fails; any other user already obeys them.
bool obeyFilePermissions();

}  // namespace selk::test
