#include "selkwrapper.h"

#include <cstdio>

#include "selk.h"

namespace {

// Registry entries are stored without their type: each one is cast back to the exact signature the
// driver registered it with. A name the registry does not know leaves the pointer empty.
template <typename Fn>
Fn lookUp(const char* name) {
    NivFunction found = nullptr;
    if (NIVACCESSFUNCTION(name, &found) != 0) return nullptr;
    return reinterpret_cast<Fn>(found);
}

// The names a user knows the drivers by.
std::string driverName(unsigned driver) {
    switch (driver) {
        case DRIVERS_SDL:
            return "SDL audio";
        case DRIVERS_ALSA:
            return "ALSA";
        case DRIVERS_SILENT:
            return "the silent output";
        default:
            return "driver " + std::to_string(driver);
    }
}

}  // namespace

SELK& SELK::setFilename(const char* name) {
    if (name)
        file = std::string(name);
    else
        file.reset();
    return *this;
}

bool SELK::init() {
    const char* name = file ? file->c_str() : nullptr;
    uint8_t result = INITSELK(&channels, &resolution, &samplingRate, quality, amplification, name, driver,
                              &DARTBuffer, detect);
    // Whatever the result: after a restart the functions of the driver now running are the only valid
    // ones, and a name it did not register must not keep the old address.
    startOutputFn = lookUp<LufStartOutputProc>("LUFStartOutput");
    stopOutputFn = lookUp<LufStopOutputProc>("LUFStopOutput");
    setVolumeFn = lookUp<LufSetVolumeProc>("LUFSetVolume");
    getVolumeFn = lookUp<LufGetVolumeProc>("LUFGetVolume");
    return result == 0;
}

bool SELK::initOrFallBack(std::initializer_list<unsigned char> fallbacks) {
    if (init()) return true;
    // Started from a terminal, a player that plays in silence says why.
    auto next = fallbacks.begin();
    for (;;) {
        while (next != fallbacks.end() && *next == driver) ++next;
        const std::string failed = driverName(driver);
        const std::string why = INITSELKERROR();
        if (next == fallbacks.end()) {
            std::fprintf(stderr, "ORVPM: %s did not start (%s)\n", failed.c_str(), why.c_str());
            return false;
        }
        const std::string then =
            *next == DRIVERS_SILENT ? std::string("playing without sound") : "trying " + driverName(*next);
        std::fprintf(stderr, "ORVPM: %s did not start (%s); %s\n", failed.c_str(), why.c_str(), then.c_str());
        fallBackTo(static_cast<char>(*next++));
        if (init()) return false;
    }
}

SELK& SELK::close() {
    CLOSESELK();
    return *this;
}

int32_t SELK::startOutput() {
    if (!startOutputFn) return -1;
    return startOutputFn();
}

int32_t SELK::stopOutput() {
    if (!stopOutputFn) return 0;
    return stopOutputFn();
}

unsigned long SELK::getVolume() {
    if (!getVolumeFn) return 100;
    int32_t volume = getVolumeFn();
    if (volume < 0) return 0;
    return volume > 100 ? 100 : static_cast<unsigned long>(volume);
}

SELK& SELK::setVolume(unsigned long volume) {
    if (setVolumeFn) setVolumeFn(static_cast<uint32_t>(volume));
    return *this;
}
