// Fuzz target for driver files: any bytes through the layout checks and the relocation of the image
// (the image is built in ordinary memory and never run). A layout that passes must keep every loaded
// section inside the file and every relocation inside the image; ASan reports any step outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "registry/driver_file.h"
#include "registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace selk::registry;
    // An exact-size copy, so that any read past the file's end is caught.
    std::vector<uint8_t> file(data, data + size);
    DriverImagePlan plan;
    if (planDriverImage(file.data(), file.size(), plan) != NIV_OK) return 0;
    if (plan.imageSize > (64u << 20)) return 0;  // room the loader would map, not worth filling here
    std::vector<uint8_t> image(plan.imageSize);
    for (const auto& s : plan.loaded) {
        if (uint64_t(s.rawOffset) + s.rawSize > file.size() || s.imageOffset + s.rawSize > image.size())
            std::abort();
        std::memcpy(image.data() + s.imageOffset, file.data() + s.rawOffset, s.rawSize);
    }
    relocateDriverImage(file.data(), plan, image.data(), 0x10000000);
    return 0;
}
