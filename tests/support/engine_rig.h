// The sound system the engine tests play into: the distributor with a recording device on channels
// 0..31, a library time advanced by hand in steps of `step` units, and the engine initialised.
#pragma once

#include <cstdint>

#include "support/fixtures.h"
#include "support/recording_device.h"

namespace selk::test {

class EngineRig : public LibraryTest {
  protected:
    explicit EngineRig(int32_t step = 1) : step_(step) {}
    void SetUp() override;
    void TearDown() override;

    RecordingDevice dev;

  private:
    int32_t step_;
};

}  // namespace selk::test
