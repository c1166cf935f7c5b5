#include "selkwrapper.h"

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
