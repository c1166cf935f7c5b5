/* The module record every importer fills and the engine plays, and the module loaders. */
#ifndef SELK_LOADERS_H
#define SELK_LOADERS_H

#include "selk_api.h"

/* Module format types. */
#define RUX_TYPE_NONE 0
#define RUX_TYPE_MOD 1
#define RUX_TYPE_STM 2
#define RUX_TYPE_AMF 3
#define RUX_TYPE_MOD15 4 /* untagged 15-instrument MOD, only while the MOD importer runs */
#define RUX_TYPE_FLT8 5
#define RUX_TYPE_S3M 6
#define RUX_TYPE_669 7
#define RUX_TYPE_MTM 8
#define RUX_TYPE_FAR 9

/* Load options. */
#define RUX_OPT_COMPACT 1u /* share identical tracks, skip unused patterns and samples */
#define RUX_OPT_FSPEED 2u  /* MOD and MTM: effect F 0 and >= 32 sets the speed, not the tempo */

/* Loader results. */
#define RUX_LOAD_OK 0
#define RUX_LOAD_SHORT 1 /* loaded, but the file ended inside sample data */
#define RUX_LOAD_NOMEM (-1)
#define RUX_LOAD_FILE (-2)
#define RUX_LOAD_FORMAT (-3)

/* Sample handles of a sound device have their high 16 bits set. */
#define RUX_DEVICE_HANDLE_MASK 0xFFFF0000u

/* One event of a track: the row it acts on (0xFF ends the track), a command and its value. Commands
   1..126 play a note, 0 is note off, 0x7F plays the current note again, 0x80..0x97 are effects. */
typedef struct RuxEvent {
    uint8_t row;
    uint8_t command;
    uint8_t value;
} RuxEvent;

/* A track is a raw block of 3 + 3 x eventCount bytes: eventCount (16-bit little-endian, the end marker
   included), type (0), then the events in row order, the last one FF FF FF. Read it through the byte
   accessors; it is stored as it stands in AMF files. */
typedef struct RuxTrack RuxTrack;

typedef struct RuxInstrument {
    uint8_t type; /* 1 when the module's patterns use the instrument */
    char name[32];
    char fileName[13];
    /* The sample, in three explicit forms instead of one 32-bit value: */
    uint8_t* sample;       /* block of unsigned 8-bit mono data (0x80 silence), or null */
    uint32_t sampleHandle; /* 0xFFFFxxxx: a sample the sound device holds under handle xxxx; else 0 */
    uint32_t sampleNumber; /* importers only: stored sample number or file position while loading */
    uint32_t length;
    uint16_t rate; /* Hz at which note 60 plays the sample */
    uint8_t volume;
    uint32_t loopStart;
    uint32_t loopEnd; /* first byte after the loop; 0 = no loop */
} RuxInstrument;

typedef struct RuxPattern {
    uint16_t rows;
    RuxTrack* tracks[32]; /* per channel, after the track fix-up: the track, or null for an empty channel */
    uint16_t trackNo[32]; /* per channel: the 1-based number in the track table, 0 = empty */
} RuxPattern;

typedef struct RuxModule {
    uint8_t type;
    uint32_t dataSize;
    uint32_t fileSize;
    char name[32];
    uint8_t channelCount;
    int8_t channelPanning[32]; /* -63 left .. 0 centre .. 63 right, 100 surround */
    uint8_t instrumentCount;
    RuxInstrument* instruments;
    uint8_t patternCount;
    RuxPattern* patterns;
    uint16_t trackCount;
    RuxTrack** tracks; /* entry 0 unused, 1..trackCount; entries may share a track */
    uint8_t tempo;
    uint8_t speed;
} RuxModule;

SELK_BEGIN_DECLS

SELK_API int32_t RUXLOADMODULE(const char* fileName, uint32_t options, RuxModule** module);
SELK_API int32_t RUXLOAD669(const char* fileName, uint32_t options, RuxModule** module);
SELK_API int32_t RUXLOADAMF(const char* fileName, uint32_t options, RuxModule** module);
SELK_API int32_t RUXLOADFAR(const char* fileName, uint32_t options, RuxModule** module);
SELK_API int32_t RUXLOADMOD(const char* fileName, uint32_t options, RuxModule** module);
SELK_API int32_t RUXLOADMTM(const char* fileName, uint32_t options, RuxModule** module);
SELK_API int32_t RUXLOADSTM(const char* fileName, uint32_t options, RuxModule** module);
/* Frees what the record points to (not the record) and leaves it empty: type 0, no pointers, so a second
   call frees nothing. A module the engine plays, or is paused on, is stopped first (with the stop
   callback); the sound device lets go of its samples before they are freed. */
SELK_API void RUXFREEMODULE(RuxModule* module);

SELK_END_DECLS

#endif
