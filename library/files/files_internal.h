// The file layer's operations that stay inside the library.
#pragma once

#include "files/files.h"

int32_t CLOSEFILE(GenFileHandle h);
int32_t WRITEFILE(GenFileHandle h, const void* buffer, uint32_t n);
int32_t TELLFILE(GenFileHandle h);
int32_t FLUSHFILE(GenFileHandle h);
int32_t ENDOFFILE(GenFileHandle h);
