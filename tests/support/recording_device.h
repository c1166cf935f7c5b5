// A fake sound device for tests: a WezDeviceTable whose 26 slots record every call with its arguments and
// answer with configurable results.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "distributor/distributor.h"

namespace selk::test {

// The device table's slots, in table order (the value is the slot's index).
enum class WezSlot : int {
    setInstrument,
    playNote,
    setVolume,
    setFrequency,
    setLinear,
    setPosition,
    setPanning,
    setMasterVolume,
    mute,
    unmute,
    stopNote,
    muteAll,
    unmuteAll,
    downloadSample,
    unloadSample,
    unloadAll,
    getVolume,
    getFrequency,
    getPosition,
    getPanning,
    getInstrument,
    setupChannels,
    getChannelStatus,
    poll,
    setEffect,
    getStatus,
};
constexpr int kWezSlotCount = 26;
const char* slotName(WezSlot slot);

struct DeviceCall {
    static constexpr int64_t kNoChannel = -1;
    WezSlot slot;
    int64_t ch = kNoChannel;     // the channel argument; kNoChannel for the device-wide slots
    std::vector<uint64_t> args;  // the further arguments in order: signed values sign-extended,
                                 // pointers (sample data, instrument record, effect procedure) as addresses
    WezInstrument instrument{};  // setInstrument: a copy of the record as it was during the call
};

// Up to eight devices may exist at a time (each takes one set of slot functions).
class RecordingDevice {
  public:
    RecordingDevice();
    ~RecordingDevice();
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;

    // The table to register with WEZREGISTER.
    const WezDeviceTable* table() const { return &table_; }

    std::vector<DeviceCall> calls() const;
    std::vector<DeviceCall> calls(WezSlot slot) const;  // only this slot's
    std::optional<DeviceCall> last(WezSlot slot) const;
    size_t count(WezSlot slot) const;
    void clear();

    // What a slot answers (0 until set). A handler, when set, answers every call instead.
    void setResult(WezSlot slot, intptr_t value);
    void setHandler(std::function<intptr_t(const DeviceCall&)> handler);

    // Records a call and returns its answer (used by the slot functions).
    intptr_t record(DeviceCall call);

  private:
    int index_;
    WezDeviceTable table_{};
    mutable std::mutex mutex_;
    std::vector<DeviceCall> calls_;
    intptr_t results_[kWezSlotCount] = {};
    std::function<intptr_t(const DeviceCall&)> handler_;
};

}  // namespace selk::test
