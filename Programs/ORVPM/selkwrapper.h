// SELK: the player's one handle on the sound system. It keeps the nine start settings, hands them to
// the sound-driver module's INITSELK and finds the driver's four output functions by name in the
// library's registry after every start.
#ifndef ORVPM_SELKWRAPPER_H
#define ORVPM_SELKWRAPPER_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "drivers.h"

class SELK {
  public:
    SELK() = default;
    SELK(const SELK&) = delete;
    SELK& operator=(const SELK&) = delete;

    // The settings are stored unchanged: the sound-driver module validates what it is given.
    unsigned char getChannels() const { return channels; }
    SELK& setChannels(char v) {
        channels = static_cast<uint8_t>(v);
        return *this;
    }
    unsigned char getResolution() const { return resolution; }
    SELK& setResolution(char v) {
        resolution = static_cast<uint8_t>(v);
        return *this;
    }
    unsigned char getSamplingRate() const { return samplingRate; }
    SELK& setSamplingRate(char v) {
        samplingRate = static_cast<uint8_t>(v);
        return *this;
    }
    unsigned char getQuality() const { return quality; }
    SELK& setQuality(char v) {
        quality = static_cast<uint8_t>(v);
        return *this;
    }
    unsigned char getAmplification() const { return amplification; }
    SELK& setAmplification(char v) {
        amplification = static_cast<uint8_t>(v);
        return *this;
    }
    // The driver the next init starts: the chosen one, or a fallback while the chosen one does not start.
    unsigned char getDriver() const { return driver; }
    // The user's choice of driver: the next init starts it, and the profile keeps it.
    SELK& setDriver(char v) {
        driver = chosenDriver = static_cast<uint8_t>(v);
        return *this;
    }
    unsigned char getChosenDriver() const { return chosenDriver; }
    // Starts `v` in place of the chosen driver from the next init on. The choice stays for the profile: a
    // device that is missing for one run (a sound server that starts later) must not silence every
    // later run.
    SELK& fallBackTo(char v) {
        driver = static_cast<uint8_t>(v);
        return *this;
    }
    unsigned char getDetect() const { return detect; }
    SELK& setDetect(char v) {
        detect = static_cast<uint8_t>(v);
        return *this;
    }
    long getDARTBuffer() const { return DARTBuffer; }
    // The buffer size is a signed 32-bit number at the driver: a wider value keeps its low 32 bits.
    SELK& setDARTBuffer(long v) {
        DARTBuffer = static_cast<int32_t>(static_cast<uint32_t>(v));
        return *this;
    }

    // The file the driver writes in place of a device; none by default (the player never sets one).
    std::optional<std::string> filename() const { return file; }
    SELK& setFilename(const char* name);

    // Starts the sound system with the stored settings and looks the output functions up anew, also
    // when the start failed. True when INITSELK succeeded.
    bool init();
    // init(); while the driver does not start, says on standard error which one and why and tries the
    // next of `fallbacks` (one that was just tried is passed over). True when the driver tried first
    // started; the fallback's own result is left to startOutput, which fails when nothing started.
    bool initOrFallBack(std::initializer_list<unsigned char> fallbacks);
    SELK& close();
    // 0 = output started; nonzero without a start function (nothing is called then).
    int32_t startOutput();
    int32_t stopOutput();
    // 0..100; without a get-volume function (a restart that failed twice) the full volume.
    unsigned long getVolume();
    SELK& setVolume(unsigned long volume);

    bool hasStartOutput() const { return startOutputFn != nullptr; }
    bool hasStopOutput() const { return stopOutputFn != nullptr; }
    bool hasSetVolume() const { return setVolumeFn != nullptr; }
    bool hasGetVolume() const { return getVolumeFn != nullptr; }

  private:
    uint8_t channels = 0;
    uint8_t resolution = 0;
    uint8_t samplingRate = 0;
    uint8_t quality = 0;
    uint8_t amplification = 0;
    std::optional<std::string> file;
    uint8_t driver = 0;
    uint8_t chosenDriver = 0;
    uint8_t detect = 0;
    int32_t DARTBuffer = 0;
    LufStartOutputProc startOutputFn = nullptr;
    LufStopOutputProc stopOutputFn = nullptr;
    LufGetVolumeProc getVolumeFn = nullptr;
    LufSetVolumeProc setVolumeFn = nullptr;
};

#endif
