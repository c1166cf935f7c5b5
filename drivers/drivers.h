/* DRIVERS, the sound-driver module: starts the SELK library's sound system on a Linux output device and
   drives it from a thread of its own. The player binds INITSELK and CLOSESELK and finds the output
   functions by name in the library's registry ("LUFStartOutput", "LUFStopOutput", "LUFSetVolume",
   "LUFGetVolume"). */
#ifndef SELK_DRIVERS_H
#define SELK_DRIVERS_H

#include <stdint.h>

#define DRIVERS_API __attribute__((visibility("default")))

/* Driver numbers. */
#define DRIVERS_SDL 16    /* SDL2 audio: PipeWire, PulseAudio or ALSA, whichever SDL finds */
#define DRIVERS_ALSA 14   /* ALSA's "default" device directly */
#define DRIVERS_SILENT 12 /* no device: output paced by the wall clock and dropped; always starts */

/* INITSELK results. */
#define DRIVERS_OK 0
#define DRIVERS_REFUSED 1   /* a setting is missing or out of range */
#define DRIVERS_NODEVICE 2  /* the device (or the WAV file) cannot be opened */
#define DRIVERS_NOLIBRARY 3 /* the library could not be set up */

/* The output functions, as registered in the library's registry. LUFStartOutput and LUFStopOutput, like
   INITSELK and CLOSESELK, wait for the driver's thread to finish its current period; on that thread (in
   a stop callback at the natural end of a song) stopping or closing ends the output after the period
   without waiting, and starting is refused. */
typedef int32_t (*LufStartOutputProc)(void); /* 0 = started */
typedef int32_t (*LufStopOutputProc)(void);
typedef int32_t (*LufSetVolumeProc)(uint32_t volume); /* 0..100 */
typedef int32_t (*LufGetVolumeProc)(void);            /* 0..100 */

#ifdef __cplusplus
extern "C" {
#endif

/* channels: 1 mono, 2 stereo; resolution: 1 8-bit, 2 16-bit; samplingRate: index 0..2 (11025, 22050,
   44100 Hz); quality 0..1; amplification 0..4; fileName: null for the device, else the WAV file to write;
   driver 16, 14 or 12; DARTBuffer: the device buffer in bytes (0 = the driver's choice); detect 0..1.
   The four settings given by address are written back as used. 0 = started.
   Starting excludes every other call of the library and of this module: no other thread may be inside
   one (a load, a WEZ call, LUFSetVolume) while INITSELK runs. */
DRIVERS_API uint8_t INITSELK(uint8_t* channels, uint8_t* resolution, uint8_t* samplingRate, uint8_t quality,
                             uint8_t amplification, const char* fileName, uint8_t driver, int32_t* DARTBuffer,
                             uint8_t detect);
/* Why the last INITSELK did not start, in words: the device or WAV file it tried and the system's reason
   ("cannot write out.wav: Permission denied", "ALSA \"default\" device: No such file or directory").
   Empty after a start. The text stays valid until the next INITSELK. */
DRIVERS_API const char* INITSELKERROR(void);
/* Ends what INITSELK started; harmless when nothing was started. Result 0. Like INITSELK, it excludes
   every other call of the library and of this module. */
DRIVERS_API uint8_t CLOSESELK(void);
/* The system's error number (errno) of the first failure of the output since the last INITSELK, 0 when
   there was none; it stays readable after CLOSESELK. When writing the WAV file fails, the output ends
   and playback stops (the stop callback runs on the driver's thread) once the file has been removed, so
   that no WAV file with a wrong header is left; the same holds for a failure while CLOSESELK completes
   the file. */
DRIVERS_API int32_t OUTPUTERRORSELK(void);

#ifdef __cplusplus
}
#endif

#endif
