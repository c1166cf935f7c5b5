// The driver-file loader's steps that need no execution: reading the layout and applying relocations.
// Kept apart so that they can be checked (and fuzzed) on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace selk::registry {

struct DriverSection {
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
    uint64_t imageOffset = 0;  // where the section's raw data start in the image
};

struct DriverImagePlan {
    uint16_t machine = 0;
    uint32_t imageBase = 0;             // the preferred image base
    std::vector<DriverSection> loaded;  // the sections loaded, in file order
    uint64_t loadedSize = 0;            // bytes of loaded section data
    uint64_t imageSize = 0;             // room given to the image (every section but ".reloc")
    uint32_t relocOffset = 0;           // the relocation section's raw data in the file
    uint32_t relocSize = 0;
};

// Reads and checks the layout of a driver file: 0 or 4. Every section that is loaded and the relocation
// data lie inside the file when it returns 0. May throw std::bad_alloc.
int32_t planDriverImage(const uint8_t* data, size_t size, DriverImagePlan& plan);

// Applies the type-3 relocations to an image of plan.imageSize bytes that will run at imageAddress:
// 0, or 4 when a block or an entry points outside the image.
int32_t relocateDriverImage(const uint8_t* data, const DriverImagePlan& plan, uint8_t* image,
                            uint64_t imageAddress);

}  // namespace selk::registry
