#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "paths.h"
#include "selk.h"

namespace selk::tools {

const char* loadResultText(int32_t result) {
    switch (result) {
        case RUX_LOAD_OK:
        case RUX_LOAD_SHORT:
            return "";
        case RUX_LOAD_NOMEM:
            return "out of memory";
        case RUX_LOAD_FILE:
            return "damaged or truncated";
        case RUX_LOAD_FORMAT:
            return "not a module of a known format";
        default:
            return "cannot be loaded";
    }
}

std::string loadFailure(const char* path, int32_t result) {
    if (result != RUX_LOAD_FILE) return loadResultText(result);
    if (const char* what = notAFile(path)) return what;
    // The loaders give one result for a file that cannot be opened and one that ends too soon; a file
    // that cannot be read from its first byte is the former.
    errno = 0;
    FILE* f = std::fopen(path, "rb");
    int err = errno;
    if (f) {
        errno = 0;
        if (std::fgetc(f) == EOF && std::ferror(f)) err = errno ? errno : EIO;
        std::fclose(f);
        if (!err) return loadResultText(result);
    }
    std::string text = "no such file or not readable";
    if (err) text += std::string(" (") + std::strerror(err) + ")";
    return text;
}

bool sameFile(const char* input, const char* output) {
    // The same device and inode, as MODCONV compares its output with its input: a second name, a
    // symbolic link and a hard link all lead there. An output that does not exist yet cannot be the input.
    std::error_code ec;
    return std::filesystem::equivalent(input, output, ec);
}

std::string clockTime(uint32_t units) {
    uint32_t seconds = units / 10000;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

int32_t loadModuleFile(const char* path, RuxModule** module) {
    int32_t r = RUXLOADMODULE(path, 0, module);
    if (r < 0) {
        int32_t untagged = RUXLOADMOD(path, 0, module);
        if (untagged >= 0) r = untagged;
    }
    return r;
}

}  // namespace selk::tools
