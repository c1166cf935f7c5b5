// Builds small module records in memory for the engine tests: instruments with sample blocks and tracks
// of three-byte events, all allocated with the library's memory services and released by RUXFREEMODULE.
#pragma once

#include <cstdint>
#include <vector>

#include "selk.h"
#include "support/module_view.h"

namespace selk::test {

class EngineModule {
  public:
    // channels x positions tracks (all empty), `instruments` instruments without samples; tempo 125,
    // speed 6, pannings -63, 63, 63, -63 repeated.
    EngineModule(int channels, int positions, int instruments = 1, uint16_t rows = 64);
    ~EngineModule();
    EngineModule(const EngineModule&) = delete;
    EngineModule& operator=(const EngineModule&) = delete;

    RuxModule* operator->() const { return m_; }
    RuxModule* get() const { return m_; }

    // Gives instrument i a sample block of `length` bytes (plus 16 spare bytes).
    RuxInstrument& instrument(int i, uint32_t length = 1000, uint16_t rate = 8368, uint8_t volume = 64);
    // Sets the events of a channel at a position; the end marker FF FF FF is appended unless
    // endMarker is false (the block then holds exactly the given events).
    void track(int position, int channel, const std::vector<Event>& events, bool endMarker = true);

  private:
    RuxModule* m_ = nullptr;
};

}  // namespace selk::test
