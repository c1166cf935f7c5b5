// Checks shared by the importer tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "selk.h"

namespace selk::test {

using Loader = int32_t (*)(const char*, uint32_t, RuxModule**);

// Loads the bytes once to count the allocations a load makes, then again with each of them failing in
// turn: every such load must report -1 and hand out no module (leaks show under LeakSanitizer).
void expectEachAllocationFailureGivesNoMemory(const std::vector<unsigned char>& bytes, Loader loader,
                                              uint32_t options = 0);

inline uint16_t le16(const std::vector<unsigned char>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// Expects two loaders to have made the same record: instruments, samples and the events of every
// position.
void expectLoadersAgree(const RuxModule* a, const RuxModule* b);

// Loads a file through RUXLOADMODULE and through the format's own loader, expecting both to succeed and
// agree; the first record (the caller's), or null.
RuxModule* loadWithBothLoaders(const std::filesystem::path& p, Loader own);

// Expects a sample that kept its data to hold the file's bytes from `at` (made unsigned when the file's
// are signed) and never to be empty. A loop of 1..255 bytes (loopStart..loopEnd as the file gives them,
// inside the sample) is repeated after its end in place of what followed it.
void expectSampleFromFile(const RuxInstrument& ins, const std::vector<unsigned char>& file, size_t at,
                          uint32_t length, bool isSigned, uint32_t loopStart = 0, uint32_t loopEnd = 0);

// Every damaged corpus file of the format, through RUXLOADMODULE and its own loader, with and without
// options, ends in a loader result; whatever loads is a sane record.
void expectBadCorpusFilesEndInAResultCode(const std::string& format, Loader own);

}  // namespace selk::test
