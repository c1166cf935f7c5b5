/* Channel distributor: forwards per-channel sound calls to the device that owns the channel. */
#ifndef SELK_DISTRIBUTOR_H
#define SELK_DISTRIBUTOR_H

#include "selk_api.h"

/* The sample a device is given for a channel. A sample held by the device itself has no address here:
   its handle stands in `handle` and `sample` is null. */
typedef struct WezInstrument {
    const uint8_t* sample; /* unsigned 8-bit mono data, or null */
    uint32_t length;
    uint32_t loopStart;
    uint32_t loopEnd; /* 0 = no loop */
    uint8_t flags;    /* bit 0: keep the play position when it still lies inside the new sample */
    uint16_t handle;  /* device sample handle, else 0 */
} WezInstrument;

/* Post-processing procedure a device calls on each block it has just mixed. format: bit 0 16-bit signed
   (else 8-bit unsigned), bit 1 stereo. block: the block's first frame (addresses are flat). */
typedef void (*WezEffectProc)(uint32_t format, uint32_t frames, void* block);

/* A sound device's 26 functions, in slot order. ch is the distributor channel number, unchanged. */
typedef struct WezDeviceTable {
    int32_t (*setInstrument)(uint32_t ch, const WezInstrument* instrument);
    int32_t (*playNote)(uint32_t ch, uint32_t frequency, uint32_t volume);
    int32_t (*setVolume)(uint32_t ch, uint32_t volume);
    int32_t (*setFrequency)(uint32_t ch, uint32_t frequency);
    int32_t (*setLinear)(uint32_t ch, uint32_t value);
    int32_t (*setPosition)(uint32_t ch, uint32_t position);
    int32_t (*setPanning)(uint32_t ch, int32_t panning);
    int32_t (*setMasterVolume)(uint32_t volume);
    int32_t (*mute)(uint32_t ch);
    int32_t (*unmute)(uint32_t ch);
    int32_t (*stopNote)(uint32_t ch);
    int32_t (*muteAll)(void);
    int32_t (*unmuteAll)(void);
    /* tag: the value by which the sample is named later (the engine uses the data's address) */
    int32_t (*downloadSample)(const uint8_t* data, uintptr_t tag, uint32_t length);
    int32_t (*unloadSample)(uintptr_t tag);
    int32_t (*unloadAll)(void);
    int32_t (*getVolume)(uint32_t ch);
    int32_t (*getFrequency)(uint32_t ch);
    int32_t (*getPosition)(uint32_t ch);
    int32_t (*getPanning)(uint32_t ch);
    /* the channel's sample handle when it has one, else its sample address */
    intptr_t (*getInstrument)(uint32_t ch);
    int32_t (*setupChannels)(uint32_t count);
    int32_t (*getChannelStatus)(uint32_t ch);
    int32_t (*poll)(void);
    int32_t (*setEffect)(uint32_t enable, WezEffectProc procedure);
    int32_t (*getStatus)(uint32_t what);
} WezDeviceTable;

SELK_BEGIN_DECLS

SELK_API int32_t WEZINIT(void);
SELK_API int32_t WEZREGISTER(const WezDeviceTable* table);
SELK_API void WEZCLOSE(void);
SELK_API void WEZDISABLEPANNING(void);
SELK_API void WEZENABLEPANNING(void);

SELK_API int32_t WEZSETINSTRUMENT(uint32_t ch, const WezInstrument* instrument);
SELK_API int32_t WEZPLAYNOTE(uint32_t ch, uint32_t frequency, uint32_t volume);
SELK_API int32_t WEZSETVOLUME(uint32_t ch, uint32_t volume);
SELK_API int32_t WEZSETFREQUENCY(uint32_t ch, uint32_t frequency);
SELK_API int32_t WEZSETLINEAR(uint32_t ch, uint32_t value);
SELK_API int32_t WEZSETPOSITION(uint32_t ch, uint32_t position);
SELK_API int32_t WEZSETPANNING(uint32_t ch, int32_t panning);
SELK_API int32_t WEZMUTE(uint32_t ch);
SELK_API int32_t WEZUNMUTE(uint32_t ch);
SELK_API int32_t WEZSTOPNOTE(uint32_t ch);
SELK_API int32_t WEZGETVOLUME(uint32_t ch);
SELK_API int32_t WEZGETFREQUENCY(uint32_t ch);
SELK_API int32_t WEZGETPOSITION(uint32_t ch);
SELK_API int32_t WEZGETPANNING(uint32_t ch);
SELK_API intptr_t WEZGETINSTRUMENT(uint32_t ch);
SELK_API int32_t WEZGETCHANNELSTATUS(uint32_t ch);
SELK_API int32_t WEZSETMASTERVOLUME(uint32_t ch, uint32_t volume);
SELK_API int32_t WEZMUTEALL(uint32_t ch);
SELK_API int32_t WEZUNMUTEALL(uint32_t ch);
SELK_API int32_t WEZDOWNLOADSAMPLE(uint32_t ch, const uint8_t* data, uintptr_t tag, uint32_t length);
SELK_API int32_t WEZUNLOADSAMPLE(uint32_t ch, uintptr_t tag);
SELK_API int32_t WEZUNLOADALL(uint32_t ch);
SELK_API int32_t WEZSETUPCHANNELS(uint32_t ch, uint32_t count);
SELK_API void WEZPOLL(uint32_t ch);
SELK_API int32_t WEZSETEFFECT(uint32_t ch, uint32_t enable, WezEffectProc procedure);
SELK_API int32_t WEZGETSTATUS(uint32_t ch, uint32_t what);

SELK_END_DECLS

#endif
