// The texts the programs show a user for the library's results: one per result, in a user's words.
#pragma once

#include <cstdint>
#include <string>

#include "selk.h"

namespace selk::tools {

// The text for a loader's result: "no such file or not readable", "not a module of a known format",
// "damaged or truncated", "out of memory"; "" for a module that loaded.
const char* loadResultText(int32_t result);

// What went wrong loading `path` with `result`, for a message after the file's name. A directory or a
// special file is named as what it is; a file error is told apart from a damaged file by trying the
// file once more, so that the system's own reason ("No such file or directory", "Permission denied") is
// named.
std::string loadFailure(const char* path, int32_t result);

// Whether the file named `output` exists and is the file named `input`, through whatever path, link or
// hard link either is named: writing the output would destroy the input.
bool sameFile(const char* input, const char* output);

// Loads a module file as the programs do: by detection, then as an untagged 15-instrument MOD, which
// detection does not recognise. When both fail, the general loader's result is the one returned, since
// it is the one that says what the file is. Needs the file layer initialised.
int32_t loadModuleFile(const char* path, RuxModule** module);

// A song time in 1/10000 s as m:ss.
std::string clockTime(uint32_t units);

}  // namespace selk::tools
