// Driver files: a 32-byte "QZ" header in front of a relocatable image in the PE/COFF layout.
#include <sys/mman.h>

#include "registry/registry_internal.h"

namespace selk::registry {

void releaseImage(const ImageBlock& image) {
    if (image.address) munmap(image.address, image.size);
}

}  // namespace selk::registry

int32_t NIVLoadDriver(const char* fileName, uint32_t* handle) {
    (void)fileName;
    (void)handle;
    return NIV_BADFILE;
}
