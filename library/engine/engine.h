/* The module player engine: plays one loaded module tick by tick through the channel distributor. */
#ifndef SELK_ENGINE_H
#define SELK_ENGINE_H

#include "loaders/loaders.h"
#include "selk_api.h"

/* Engine status bits (RUXGETMODULESTATUS). */
#define RUX_STATUS_PLAYING 1
#define RUX_STATUS_PAUSED 2

/* Play options. */
#define RUX_PLAY_LOOP 1u     /* continue at the start position at the end; obey backward jumps */
#define RUX_PLAY_CALLBACK 2u /* call the stop callback whenever playback stops */

/* Track flag: muted by the engine. */
#define RUX_TRACK_MUTED 2u

/* One track's state as RUXGETTRACKDATA reports it; the fields follow each other without gaps. */
#pragma pack(push, 1)
typedef struct RuxTrackData {
    uint16_t flags; /* RUX_TRACK_MUTED */
    uint8_t note;
    uint8_t instrument; /* 0-based */
    uint8_t volume;     /* 0..64 */
    uint16_t noteAge;   /* ticks since the note started, up to 65535 */
    uint8_t effect;     /* code of the active effect command, 0x80 when none is active */
    uint8_t effectValue;
    int8_t panning; /* -63 .. 63, 100 surround */
} RuxTrackData;
#pragma pack(pop)

/* Called once playback has stopped (with RUX_PLAY_CALLBACK), with the value given to RUXSETCALLBACK.
   By then no voice plays the module's samples and the engine holds no pointer into the module, so the
   callback may free it. It is called with no lock of the library held: it may call any function of the
   library, and wait for a thread that calls the library's RUX, WEZ, VEQ, memory, file and time
   functions. At the natural end of a song it runs on the sound driver's polling thread, inside that
   thread's period; there it must not wait for a thread that starts, stops or closes the output
   (LUFStartOutput, LUFStopOutput, INITSELK, CLOSESELK), because those wait for the period to end. It
   may call LUFStopOutput and CLOSESELK itself: on the polling thread they end the output after the
   period without waiting. */
typedef void (*RuxStopCallback)(uintptr_t value);

SELK_BEGIN_DECLS

SELK_API int32_t RUXINIT(int32_t value);
SELK_API int32_t RUXCLOSE(void);
SELK_API int32_t RUXPLAYMULTIPLEPATTERNS(RuxModule* module, uint32_t start, uint32_t end, uint32_t options);
SELK_API int32_t RUXPLAYMODULE(RuxModule* module, uint32_t options);
SELK_API int32_t RUXPLAYPATTERN(RuxModule* module, uint32_t position, uint32_t options);
/* Once it returns, nothing of the library reads the module any more: it may be freed at once. */
SELK_API int32_t RUXSTOPMODULE(void);
SELK_API int32_t RUXPAUSEMODULE(void);
SELK_API int32_t RUXRESUMEMODULE(void);
SELK_API int32_t RUXGETMODULESTATUS(void);
SELK_API int32_t RUXGETTRACKSTATUS(uint32_t track);
SELK_API int32_t RUXMUTETRACK(uint32_t track);
SELK_API int32_t RUXUNMUTETRACK(uint32_t track);
SELK_API int32_t RUXGETPATTERN(void);
SELK_API int32_t RUXGETROW(void);
SELK_API int32_t RUXGETSYNC(void);
SELK_API int32_t RUXGETTEMPO(void);
SELK_API int32_t RUXSETTEMPO(uint32_t packed);
/* The record belongs to the calling thread and is overwritten by that thread's next call. */
SELK_API RuxTrackData* RUXGETTRACKDATA(uint32_t track);
SELK_API int32_t RUXBREAKPATTERN(int32_t step);
SELK_API int32_t RUXGETBUFFERDELTA(void);
SELK_API int32_t RUXSETPANNING(uint32_t track, int32_t panning);
SELK_API void RUXSETMASTERVOLUME(int32_t track, uint32_t volume);
SELK_API void RUXLOOP(uint32_t loop);
SELK_API void RUXSETCALLBACK(RuxStopCallback callback, uintptr_t value);
SELK_API int32_t RUXPOLL(void);
SELK_API void RUXINTERRUPT(void);
SELK_API void RUXPLAYROW(void);

SELK_END_DECLS

#endif
