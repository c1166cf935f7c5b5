/* Memory services and byte helpers: the library's heap, reached through result codes, and raw byte tools. */
#ifndef SELK_MEMORY_H
#define SELK_MEMORY_H

#include "selk_api.h"

/* Memory result codes. */
#define MEM_OK 0
#define MEM_NOMEMORY 2
#define MEM_NOTHING 3

SELK_BEGIN_DECLS

SELK_API int32_t MEMALLOC(uint32_t size, void** out);
SELK_API int32_t MEMCALLOC(uint32_t count, uint32_t size, void** out);
SELK_API int32_t MEMREALLOC(uint32_t size, void** inout);
SELK_API int32_t MEMFREE(void* p);
SELK_API uint32_t HEAPCHECK(void);

SELK_API void STRCOPY(char* dst, const char* src);
SELK_API void STRNCOPY(char* dst, const char* src, uint32_t n);
SELK_API void MEMCOPY(void* dst, const void* src, uint32_t n);
SELK_API int32_t MEMCOMPARE(const void* a, const void* b, uint32_t n);
SELK_API void MEMSETVALUE(void* dst, uint8_t value, uint32_t n);
SELK_API void VEQCONVERTSAMPLE(uint8_t* sample, uint32_t n);
/* Addresses are flat: there is no segment selector, so this is 0, and a "16:32" block address handed to
   an effect procedure is the block's pointer. */
SELK_API uint16_t GETSELECTOR(uint32_t ignored);

SELK_END_DECLS

#endif
