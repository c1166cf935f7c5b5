// The registry's operations that stay inside the library: the ones drivers reach only by name through
// NIVACCESSFUNCTION, the driver-file loader, and the tests' reset.
#pragma once

#include <cstdint>

#include "registry/registry.h"

extern "C" {
int32_t NIVRegisterResource(const char* name, uint32_t value, uint32_t extra);
int32_t NIVAccessResource(const char* name, uint32_t* value, uint32_t* extra);
int32_t NIVRemoveFunction(const char* name);
int32_t NIVRemoveResource(const char* name);
}

// Reads the 32-byte header of a driver file: out = {infoWordA (offset 12), flags (offset 30),
// infoWordB (offset 20)}. 0, 3 (cannot open) or 4 (not a driver file).
int32_t NIVReadDriverHeader(const char* fileName, uint16_t out[3]);
// Loads, relocates and opens a driver file. 0 with *handle set, 2, 3, 4, 5, 8, 12.
int32_t NIVLoadDriver(const char* fileName, uint32_t* handle);

namespace selk::registry {

// Returns the registry to its state at library load (not initialised, no lists). Tests only.
void resetForTests();

}  // namespace selk::registry

namespace selk::registry {

// The block that holds a loaded driver image, owned by the open driver that runs from it.
struct ImageBlock {
    void* address = nullptr;
    size_t size = 0;
};

// Opens a driver as NIVOPENSTATICDRIVER does; with an image, the node records it as coming from a file
// and the image is released when the driver is unloaded. On a refusal (5, 8, 12) the caller still owns
// the image.
int32_t openDriver(NivDriverEntry entry, const ImageBlock* image, uint32_t* handle);
// Releases a driver image (driver_file.cpp).
void releaseImage(const ImageBlock& image);
// Whether NIVINIT has succeeded.
bool isInitialised();

}  // namespace selk::registry
