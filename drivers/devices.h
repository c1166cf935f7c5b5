// The output devices behind the driver numbers: each takes the mixed ring's bytes one period at a time
// and sets the pace at which the polling thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace drivers {

struct Format {
    uint32_t rate;
    uint32_t channels;        // 1 or 2
    uint32_t bytesPerSample;  // 1 (unsigned) or 2 (signed, little-endian)
    uint32_t bufferBytes;     // the device's own buffer
    uint32_t bytesPerFrame() const { return channels * bytesPerSample; }
};

class Device {
  public:
    virtual ~Device() = default;
    // The device begins or stops playing.
    virtual void start() {}
    virtual void stop() {}
    // Takes one period's bytes (whole frames), waiting as long as the device needs room; returns early
    // without taking them when `quit` is set. False when the device failed.
    virtual bool play(const uint8_t* data, uint32_t bytes, const std::atomic<bool>& quit) = 0;
    // Called once per period before play; the silent device waits here for the wall clock.
    virtual void pace(uint32_t periodUnits) {}
    // A file records only while a module plays (see the driver).
    virtual bool isFile() const { return false; }
    // The system's error number of the failure that made play() return false, 0 when none.
    virtual int error() const { return 0; }
    // Ends the output for good: 0, or the system's error number when what was played cannot be kept
    // (a file is then removed rather than left with a header that does not match its data).
    virtual int finish() { return error(); }
};

// The open functions give null when the device or file cannot be opened; openFailure() then tells why,
// naming the device or the file and giving the system's own reason.
std::unique_ptr<Device> openSilent();
// Writes a WAV file; a regular file that cannot be completed is removed.
std::unique_ptr<Device> openWav(const char* path, const Format& f);
std::unique_ptr<Device> openSdl(const Format& f);
std::unique_ptr<Device> openAlsa(const Format& f);
const std::string& openFailure();

}  // namespace drivers
