/* General file layer: integer handles over disk files and named memory files ("MEMORY:..."). */
#ifndef SELK_FILES_H
#define SELK_FILES_H

#include "selk_api.h"

/* Index of an open stream in the layer's table; -1 = none. */
typedef int32_t GenFileHandle;

/* An open stream of the stream layer, as returned for a memory file that a program creates. */
typedef struct GenStream GenStream;

/* Open-mode bits. */
#define GENFILE_TEXT 1u
#define GENFILE_READ 2u
#define GENFILE_WRITE 4u
#define GENFILE_APPEND 8u
#define GENFILE_MEMORY 16u

SELK_BEGIN_DECLS

SELK_API int32_t INITGENERALFILESYS(int32_t slots);
SELK_API GenFileHandle OPENFILE(const char* name, uint32_t mode);
SELK_API int32_t READFILE(GenFileHandle h, void* buffer, uint32_t n);
SELK_API int32_t SEEKFILE(GenFileHandle h, int32_t offset, int32_t origin);
SELK_API GenStream* CREATEMEMORYFILEFROMBUFFER(const char* name, const void* data, uint32_t size);
SELK_API int32_t CLOSEMEMORYFILE(GenStream* stream);
/* module: a handle from dlopen, or 0 for the program itself; its resources are the ones it embedded at
   build time (selk_embed_resources). */
SELK_API GenStream* CREATEMEMORYFILEFROMRESOURCE(const char* name, uintptr_t module, uint32_t type,
                                                 uint32_t id);

SELK_END_DECLS

#endif
