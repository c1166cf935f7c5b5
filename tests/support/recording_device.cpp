// The recording fake device: eight sets of slot functions, each bound to whichever device holds it.
#include "support/recording_device.h"

#include <stdexcept>
#include <utility>

namespace selk::test {

namespace {

// The number of slot function sets instantiated below, and so the limit on devices alive at once.
constexpr int kDevices = 8;
// Guards claiming and releasing an entry. The lookup in device() doesn't take it, so a device must
// outlive every call made through its table.
std::mutex instancesMutex;
RecordingDevice* instances[kDevices] = {};

RecordingDevice& device(int i) {
    return *instances[i];
}

uint64_t addr(const void* p) {
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}
// Widens with the sign kept: a panning of -1 is recorded as 0xFFFFFFFFFFFFFFFF, so a test must
// compare it with a value widened the same way.
uint64_t sx(int64_t v) {
    return uint64_t(v);
}

// The common path of the slots that return 32 bits: packs the arguments in the order given,
// records the call and narrows the result.
int32_t call32(int i, WezSlot s, int64_t ch, std::vector<uint64_t> args) {
    return int32_t(device(i).record(DeviceCall{s, ch, std::move(args), {}}));
}

template <int I>
struct Slots {
    static int32_t setInstrument(uint32_t ch, const WezInstrument* in) {
        // Keeps the address and also a copy of the contents, so a test can inspect the instrument
        // even if the caller later changes or frees it. For null, the address is 0 and nothing is
        // copied.
        DeviceCall c{WezSlot::setInstrument, ch, {addr(in)}, {}};
        if (in) c.instrument = *in;
        return int32_t(device(I).record(std::move(c)));
    }
    static int32_t playNote(uint32_t ch, uint32_t f, uint32_t v) {
        return call32(I, WezSlot::playNote, ch, {f, v});
    }
    static int32_t setVolume(uint32_t ch, uint32_t v) { return call32(I, WezSlot::setVolume, ch, {v}); }
    static int32_t setFrequency(uint32_t ch, uint32_t f) { return call32(I, WezSlot::setFrequency, ch, {f}); }
    static int32_t setLinear(uint32_t ch, uint32_t v) { return call32(I, WezSlot::setLinear, ch, {v}); }
    static int32_t setPosition(uint32_t ch, uint32_t p) { return call32(I, WezSlot::setPosition, ch, {p}); }
    static int32_t setPanning(uint32_t ch, int32_t p) { return call32(I, WezSlot::setPanning, ch, {sx(p)}); }
    static int32_t setMasterVolume(uint32_t v) {
        return call32(I, WezSlot::setMasterVolume, DeviceCall::kNoChannel, {v});
    }
    static int32_t mute(uint32_t ch) { return call32(I, WezSlot::mute, ch, {}); }
    static int32_t unmute(uint32_t ch) { return call32(I, WezSlot::unmute, ch, {}); }
    static int32_t stopNote(uint32_t ch) { return call32(I, WezSlot::stopNote, ch, {}); }
    static int32_t muteAll() { return call32(I, WezSlot::muteAll, DeviceCall::kNoChannel, {}); }
    static int32_t unmuteAll() { return call32(I, WezSlot::unmuteAll, DeviceCall::kNoChannel, {}); }
    static int32_t downloadSample(const uint8_t* data, uintptr_t tag, uint32_t length) {
        return call32(I, WezSlot::downloadSample, DeviceCall::kNoChannel,
                      {addr(data), uint64_t(tag), length});
    }
    static int32_t unloadSample(uintptr_t tag) {
        return call32(I, WezSlot::unloadSample, DeviceCall::kNoChannel, {uint64_t(tag)});
    }
    static int32_t unloadAll() { return call32(I, WezSlot::unloadAll, DeviceCall::kNoChannel, {}); }
    static int32_t getVolume(uint32_t ch) { return call32(I, WezSlot::getVolume, ch, {}); }
    static int32_t getFrequency(uint32_t ch) { return call32(I, WezSlot::getFrequency, ch, {}); }
    static int32_t getPosition(uint32_t ch) { return call32(I, WezSlot::getPosition, ch, {}); }
    static int32_t getPanning(uint32_t ch) { return call32(I, WezSlot::getPanning, ch, {}); }
    static intptr_t getInstrument(uint32_t ch) {
        // Goes to record() directly because call32 would cut a pointer-sized result to 32 bits.
        return device(I).record(DeviceCall{WezSlot::getInstrument, ch, {}, {}});
    }
    static int32_t setupChannels(uint32_t n) {
        return call32(I, WezSlot::setupChannels, DeviceCall::kNoChannel, {n});
    }
    static int32_t getChannelStatus(uint32_t ch) { return call32(I, WezSlot::getChannelStatus, ch, {}); }
    static int32_t poll() { return call32(I, WezSlot::poll, DeviceCall::kNoChannel, {}); }
    static int32_t setEffect(uint32_t enable, WezEffectProc proc) {
        return call32(I, WezSlot::setEffect, DeviceCall::kNoChannel,
                      {enable, uint64_t(reinterpret_cast<uintptr_t>(proc))});
    }
    static int32_t getStatus(uint32_t what) {
        return call32(I, WezSlot::getStatus, DeviceCall::kNoChannel, {what});
    }

    // The initialisers are positional and must follow the field order of WezDeviceTable. Many
    // slots share a signature, so swapping setVolume and setFrequency, say, would still compile
    // and record calls under the wrong slot.
    static WezDeviceTable table() {
        return WezDeviceTable{setInstrument, playNote,      setVolume,        setFrequency,   setLinear,
                              setPosition,   setPanning,    setMasterVolume,  mute,           unmute,
                              stopNote,      muteAll,       unmuteAll,        downloadSample, unloadSample,
                              unloadAll,     getVolume,     getFrequency,     getPosition,    getPanning,
                              getInstrument, setupChannels, getChannelStatus, poll,           setEffect,
                              getStatus};
    }
};

// Turns a run-time index into a compile-time one: the pack expands to the tables of all eight
// sets, and i, which must be 0..7, picks one.
template <int... I>
WezDeviceTable tableFor(int i, std::integer_sequence<int, I...>) {
    WezDeviceTable tables[] = {Slots<I>::table()...};
    return tables[i];
}

}  // namespace

const char* slotName(WezSlot slot) {
    // Indexed by the enumerator's value, so the names must keep the order of WezSlot.
    static const char* const names[kWezSlotCount] = {
        "setInstrument", "playNote",      "setVolume",        "setFrequency",   "setLinear",
        "setPosition",   "setPanning",    "setMasterVolume",  "mute",           "unmute",
        "stopNote",      "muteAll",       "unmuteAll",        "downloadSample", "unloadSample",
        "unloadAll",     "getVolume",     "getFrequency",     "getPosition",    "getPanning",
        "getInstrument", "setupChannels", "getChannelStatus", "poll",           "setEffect",
        "getStatus"};
    int i = int(slot);
    return i >= 0 && i < kWezSlotCount ? names[i] : "?";
}

// Claims the lowest free entry: with 0 and 2 taken, it gets 1. A ninth device throws before
// anything is stored, and as its destructor then doesn't run, no other device's entry is cleared.
RecordingDevice::RecordingDevice() {
    std::lock_guard lock(instancesMutex);
    for (index_ = 0; index_ < kDevices && instances[index_]; ++index_) {
    }
    if (index_ == kDevices) throw std::runtime_error("more than eight recording devices at a time");
    instances[index_] = this;
    table_ = tableFor(index_, std::make_integer_sequence<int, kDevices>{});
}

// Frees the entry for reuse. A table copied from this device would from then on reach null, or
// whichever device claims the index next.
RecordingDevice::~RecordingDevice() {
    std::lock_guard lock(instancesMutex);
    instances[index_] = nullptr;
}

// Returns a copy made under the lock, so a test can walk it while further calls are being
// recorded.
std::vector<DeviceCall> RecordingDevice::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<DeviceCall> RecordingDevice::calls(WezSlot slot) const {
    std::lock_guard lock(mutex_);
    std::vector<DeviceCall> out;
    for (const auto& c : calls_)
        if (c.slot == slot) out.push_back(c);
    return out;
}

// Searches from the newest call backwards; nullopt means the slot wasn't called since the last
// clear().
std::optional<DeviceCall> RecordingDevice::last(WezSlot slot) const {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->slot == slot) return *it;
    return std::nullopt;
}

size_t RecordingDevice::count(WezSlot slot) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.slot == slot;
    return n;
}

// Empties the record only; fixed results and the handler stay in force.
void RecordingDevice::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Takes effect only while no handler is set, since a handler answers for every slot.
void RecordingDevice::setResult(WezSlot slot, intptr_t value) {
    std::lock_guard lock(mutex_);
    results_[int(slot)] = value;
}

// An empty function removes the handler and brings the fixed results back.
void RecordingDevice::setHandler(std::function<intptr_t(const DeviceCall&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Every slot function ends here. The call is stored before the handler runs, so a handler that
// asks for last() can find the call it is answering.
intptr_t RecordingDevice::record(DeviceCall call) {
    std::function<intptr_t(const DeviceCall&)> handler;
    intptr_t result;
    {
        std::lock_guard lock(mutex_);
        // Copied rather than moved, because the slot and the handler below still need the call.
        calls_.push_back(call);
        // The copy stays valid if setHandler() replaces the handler during the call. State
        // captured by value changes only in this copy, so a handler that counts must capture its
        // counter by reference.
        handler = handler_;
        result = results_[int(call.slot)];
    }
    // The handler runs unlocked, so that it may call back into the distributor.
    return handler ? handler(call) : result;
}

}  // namespace selk::test
