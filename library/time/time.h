/* The library time: one clock in units of 1/10000 s, advanced by the sound driver, frozen during polls. */
#ifndef SELK_TIME_H
#define SELK_TIME_H

#include "selk_api.h"

SELK_BEGIN_DECLS

SELK_API int32_t INITSELKTIME(int32_t step);
SELK_API uint32_t GETSELKTIME(void);
SELK_API uint32_t INTERRUPTSELKTIME(void);
SELK_API int32_t LOCKSELKTIME(void);
SELK_API int32_t UNLOCKSELKTIME(void);

SELK_END_DECLS

#endif
