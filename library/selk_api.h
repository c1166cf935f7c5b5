/* Export markers of the SELK library: only names marked SELK_API leave the shared library. */
#ifndef SELK_API_H
#define SELK_API_H

#include <stddef.h>
#include <stdint.h>

#define SELK_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define SELK_BEGIN_DECLS extern "C" {
#define SELK_END_DECLS }
#else
#define SELK_BEGIN_DECLS
#define SELK_END_DECLS
#endif

#endif
