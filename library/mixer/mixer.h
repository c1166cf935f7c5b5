/* Software mixer: the library's own sound device. Mixes up to 32 voices of unsigned 8-bit samples into an
   output ring that a sound driver plays; commands that change a voice are time-stamped and applied when
   the mixing reaches their time. */
#ifndef SELK_MIXER_H
#define SELK_MIXER_H

#include "distributor/distributor.h"
#include "selk_api.h"

/* VeqConfig.options bits. */
#define VEQ_OPT_BUFFERED 0x0001u     /* mix into a work buffer, then clip or clamp (always on for 8-bit) */
#define VEQ_OPT_AMPLIFY_MASK 0x0030u /* amplification index 0..3: 100, 200, 350, 500 % */
#define VEQ_OPT_AMPLIFY_SHIFT 4
#define VEQ_OPT_AUTO_AMPLIFY 0x0040u /* amplification chosen by the voice count at each set-up */

/* VEQSTATUS bits. */
#define VEQ_STATUS_INITIALISED 0x02u
#define VEQ_STATUS_RUNNING 0x04u

/* Work-area sizes the caller must provide (4-byte aligned) for each output mode. */
#define VEQ_WORK_8BIT 28672u
#define VEQ_WORK_16BIT_BUFFERED 40960u
#define VEQ_WORK_16BIT_DIRECT 16384u

/* VeqVoice.flags bits, as returned by the channel-status slot. */
#define VEQ_VOICE_PLAYING 0x0001u
#define VEQ_VOICE_LOOPED 0x0002u
#define VEQ_VOICE_MUTED 0x0004u
#define VEQ_VOICE_INSTRUMENT 0x0008u

/* The mixer's configuration, copied by VEQINIT. */
typedef struct VeqConfig {
    uint16_t options;
    void* workArea;         /* caller-allocated block the mixer owns from VEQINIT on (tables, mix buffer) */
    uint32_t reserved;      /* not used */
    uint8_t stereo;         /* 0 mono, 1 stereo (left sample first) */
    uint8_t bytesPerSample; /* 2 = 16-bit signed output, anything else 8-bit unsigned */
} VeqConfig;

/* The output ring, described by the driver before VEQINIT. Addresses are flat: `selector` is kept for
   the record's shape but not used. */
typedef struct VeqOutputBuffer {
    uint16_t selector;
    void* address;      /* the ring */
    uint32_t reserved1; /* not used */
    uint16_t size;      /* ring length in bytes, whole frames */
    uint16_t reserved2; /* not used */
    uint32_t rate;      /* output sampling rate in Hz; the low 16 bits are used, never 0 */
    uint32_t counter;   /* not used by the mixer */
} VeqOutputBuffer;

SELK_BEGIN_DECLS

SELK_API int32_t VEQINIT(const VeqConfig* config);
SELK_API int32_t VEQSTARTVOICE(void);
SELK_API int32_t VEQSTOPVOICE(void);

/* The mixer's device table, registered by the driver as the distributor's first device. */
SELK_API extern const WezDeviceTable WEZ_VEQ;
/* Bit 1 initialised, bit 2 output running. */
SELK_API extern uint8_t VEQSTATUS;
/* Filled by the driver. */
SELK_API extern VeqOutputBuffer __VEQOUTPUTBUFFER;
/* The device's play position in the ring, in bytes. */
SELK_API extern uint32_t (*__LUFGETBUFFERPOSITION)(void);
/* The library time (GETSELKTIME fits). */
SELK_API extern uint32_t (*__GETSELKTIME)(void);

SELK_END_DECLS

#endif
