// The channel distributor: each device registers a table of 26 functions and gets a block of 32 channel
// numbers; every call of the WEZ interface is forwarded to the device that owns its channel.
//
// The tables are written only while the sound system starts (WEZINIT, WEZREGISTER) and read by every
// forwarding call afterwards, from several threads. The device count is published last, so a caller that
// sees a device also sees its table. Forwarding refuses with -1, instead of reading past the tables or
// calling an empty slot, a channel of 256 or more and any call while no device is registered.
#include "distributor/distributor.h"

#include <atomic>

#include "distributor/distributor_internal.h"
#include "registry/registry.h"

namespace {

constexpr uint16_t kMagic = 0xDA;
constexpr uint32_t kChannels = 256;
constexpr uint32_t kMaxDevices = 8;
constexpr uint32_t kChannelsPerDevice = 32;

struct WezState {
    uint16_t magic = 0;
    uint8_t channelDevice[kChannels] = {};
    WezDeviceTable devices[kMaxDevices] = {};
    std::atomic<uint32_t> deviceCount{0};
    std::atomic<bool> panningDisabled{false};
};

WezState state;

// The table of the device that owns ch, or null when the call cannot be forwarded.
const WezDeviceTable* deviceFor(uint32_t ch) {
    if (ch >= kChannels || state.deviceCount.load(std::memory_order_acquire) == 0) return nullptr;
    return &state.devices[state.channelDevice[ch]];
}

// Forwards to one slot; -1 when the channel has no device or the device left the slot empty.
template <class R, class Slot, class... Args>
R forward(uint32_t ch, Slot WezDeviceTable::*slot, Args... args) {
    const WezDeviceTable* d = deviceFor(ch);
    if (!d) return R(-1);
    // Read once: the slot that is tested is the slot that is called.
    Slot f = d->*slot;
    return f ? R(f(args...)) : R(-1);
}

}  // namespace

namespace selk::distributor {

void resetForTests() {
    state.deviceCount.store(0);
    state.magic = 0;
    for (auto& c : state.channelDevice) c = 0;
    for (auto& d : state.devices) d = WezDeviceTable{};
    state.panningDisabled = false;
}

}  // namespace selk::distributor

extern "C" {

int32_t WEZINIT(void) {
    state.deviceCount.store(0, std::memory_order_release);
    for (auto& c : state.channelDevice) c = 0;
    state.devices[0] = WezDeviceTable{};
    state.magic = kMagic;
    // The panning switch survives a new start of the sound system.
    return NIVREGISTERFUNCTION("wezRegister", reinterpret_cast<NivFunction>(WEZREGISTER));
}

int32_t WEZREGISTER(const WezDeviceTable* table) {
    if (state.magic != kMagic || !table) return -1;
    uint32_t n = state.deviceCount.load(std::memory_order_relaxed);
    // Eight devices take all 256 channel numbers; there is no room for a ninth.
    if (n >= kMaxDevices) return -1;
    for (uint32_t ch = kChannelsPerDevice * n; ch < kChannelsPerDevice * (n + 1); ++ch)
        state.channelDevice[ch] = uint8_t(n);
    // A copy: later changes to the caller's table are not seen.
    state.devices[n] = *table;
    state.deviceCount.store(n + 1, std::memory_order_release);
    return int32_t(kChannelsPerDevice * n);
}

void WEZCLOSE(void) {}

void WEZDISABLEPANNING(void) {
    state.panningDisabled = true;
}

void WEZENABLEPANNING(void) {
    state.panningDisabled = false;
}

int32_t WEZSETINSTRUMENT(uint32_t ch, const WezInstrument* instrument) {
    return forward<int32_t>(ch, &WezDeviceTable::setInstrument, ch, instrument);
}

int32_t WEZPLAYNOTE(uint32_t ch, uint32_t frequency, uint32_t volume) {
    return forward<int32_t>(ch, &WezDeviceTable::playNote, ch, frequency, volume);
}

int32_t WEZSETVOLUME(uint32_t ch, uint32_t volume) {
    return forward<int32_t>(ch, &WezDeviceTable::setVolume, ch, volume);
}

int32_t WEZSETFREQUENCY(uint32_t ch, uint32_t frequency) {
    return forward<int32_t>(ch, &WezDeviceTable::setFrequency, ch, frequency);
}

int32_t WEZSETLINEAR(uint32_t ch, uint32_t value) {
    return forward<int32_t>(ch, &WezDeviceTable::setLinear, ch, value);
}

int32_t WEZSETPOSITION(uint32_t ch, uint32_t position) {
    return forward<int32_t>(ch, &WezDeviceTable::setPosition, ch, position);
}

int32_t WEZSETPANNING(uint32_t ch, int32_t panning) {
    // Dropped while panning is disabled; nobody reads the result then.
    if (state.panningDisabled) return 0;
    return forward<int32_t>(ch, &WezDeviceTable::setPanning, ch, panning);
}

int32_t WEZMUTE(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::mute, ch);
}

int32_t WEZUNMUTE(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::unmute, ch);
}

int32_t WEZSTOPNOTE(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::stopNote, ch);
}

int32_t WEZGETVOLUME(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::getVolume, ch);
}

int32_t WEZGETFREQUENCY(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::getFrequency, ch);
}

int32_t WEZGETPOSITION(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::getPosition, ch);
}

int32_t WEZGETPANNING(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::getPanning, ch);
}

intptr_t WEZGETINSTRUMENT(uint32_t ch) {
    return forward<intptr_t>(ch, &WezDeviceTable::getInstrument, ch);
}

int32_t WEZGETCHANNELSTATUS(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::getChannelStatus, ch);
}

// The device-wide calls: ch only selects the device and is not passed on.

int32_t WEZSETMASTERVOLUME(uint32_t ch, uint32_t volume) {
    return forward<int32_t>(ch, &WezDeviceTable::setMasterVolume, volume);
}

int32_t WEZMUTEALL(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::muteAll);
}

int32_t WEZUNMUTEALL(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::unmuteAll);
}

int32_t WEZDOWNLOADSAMPLE(uint32_t ch, const uint8_t* data, uintptr_t tag, uint32_t length) {
    return forward<int32_t>(ch, &WezDeviceTable::downloadSample, data, tag, length);
}

int32_t WEZUNLOADSAMPLE(uint32_t ch, uintptr_t tag) {
    return forward<int32_t>(ch, &WezDeviceTable::unloadSample, tag);
}

int32_t WEZUNLOADALL(uint32_t ch) {
    return forward<int32_t>(ch, &WezDeviceTable::unloadAll);
}

int32_t WEZSETUPCHANNELS(uint32_t ch, uint32_t count) {
    return forward<int32_t>(ch, &WezDeviceTable::setupChannels, count);
}

void WEZPOLL(uint32_t ch) {
    forward<int32_t>(ch, &WezDeviceTable::poll);
}

int32_t WEZSETEFFECT(uint32_t ch, uint32_t enable, WezEffectProc procedure) {
    return forward<int32_t>(ch, &WezDeviceTable::setEffect, enable, procedure);
}

int32_t WEZGETSTATUS(uint32_t ch, uint32_t what) {
    return forward<int32_t>(ch, &WezDeviceTable::getStatus, what);
}

}  // extern "C"
