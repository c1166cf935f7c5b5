// Writes a module record loaded by the converter's importer variants as an AMF file of version 14.
#pragma once

#include <cstdio>
#include <string>

#include "loaders/loaders.h"

// The longest sample data an AMF file can describe: the stored data length is 16 bits.
constexpr uint32_t kAmfMaxSampleLength = 0xFFFF;

// Writes the record beside the module file: the input's name with ".AMF" in place of its extension.
// The file appears only when every byte was written; an existing file of that name is replaced then,
// unless it is read-only or the kernel would not open it for writing. Where the folder takes no new file,
// an existing file is written in place instead; where it would not let this process replace the file
// there, the complete file is copied into it. 0, or -1 when the file cannot be created or
// a write fails (with the message for a failed write, on a line of its own). SIGINT, SIGTERM, SIGHUP or
// SIGPIPE during the write leave no new file behind.
int writeAMF(const RuxModule* module, const char* fileName);

namespace modconv {

// The output name for a module file: its directory and base name with the extension ".AMF".
std::string amfOutputName(const std::string& input);

// Whether writing to the output name of `input` could replace the input itself: an input whose
// extension is "AMF" in any case (the same name on a case-blind file system), or an output name that
// already leads to the input's file.
bool outputWouldReplaceInput(const std::string& input);

// writeAMF, and why it failed: the system's reason, or that the output would replace the module.
int writeAMF(const RuxModule* module, const char* fileName, std::string& why);

// The whole AMF file written to an open stream; false as soon as any write fails, with errno the reason.
bool writeAMFStream(std::FILE* out, const RuxModule& m);

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the file `name` in the folder `folder` (a
// descriptor, or AT_FDCWD), where the name still gives the file open as `file`, before they end the
// program as they would have; a signal that is ignored when the guard is made stays ignored. One at a
// time; the name is copied, and the folder held by a descriptor of the guard's own.
class RemoveOnSignal {
  public:
    RemoveOnSignal(int folder, const std::string& name, int file);
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

}  // namespace modconv
