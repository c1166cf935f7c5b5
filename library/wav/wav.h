/* WAV loader: a canonical 44-byte-header WAV file as an 8-bit unsigned mono instrument for the channel
   distributor. */
#ifndef SELK_WAV_H
#define SELK_WAV_H

#include "distributor/distributor.h"
#include "selk_api.h"

/* LOADWAV results. */
#define WAV_OK 0
#define WAV_OPEN 1     /* the file cannot be opened */
#define WAV_SHORT 2    /* the file is shorter than its 44-byte header */
#define WAV_HEADER 3   /* the tags "RIFF", "WAVE", "fmt " and "data" are not at 0, 8, 12 and 36 */
#define WAV_DATA 4     /* the sample data cannot be read in full, or hold not one whole sample */
#define WAV_NOMEMORY 5 /* out of memory */

SELK_BEGIN_DECLS

/* Loads the file (a path or a "MEMORY:" name). On 0 only, *instrument receives a new instrument that
   owns its sample data and *rate the file's sampling rate. */
SELK_API int32_t LOADWAV(const char* fileName, WezInstrument** instrument, uint32_t* rate);
/* Releases an instrument from LOADWAV and sets *instrument to null: 0, or 1 when there is none. */
SELK_API int32_t FREEWAV(WezInstrument** instrument);

SELK_END_DECLS

#endif
