// The whole library as a sound-driver module sets it up (time base, mixer on an in-memory ring,
// distributor with the mixer on channels 0..31, engine), driven by a polling thread of the test's own
// that runs periods back to back: the library time moves on by one period per round, not with the
// wall clock, so songs pass as fast as the machine mixes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace selk::test {

class LiveRig : public LibraryTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts and stops the polling thread.
    void startPolling();
    void stopPolling();
    // Waits until the polling thread has run this many more rounds (false after a generous deadline).
    bool waitRounds(uint64_t rounds);

    // A 4-channel MOD whose looping sample starts on every channel at row 0 of each of its `positions`
    // positions, loaded from a file; the caller owns it.
    RuxModule* loadLoopingModule(int positions = 2);
    // Whether any mixer voice plays a sample of the module.
    static bool voicesPlay(const RuxModule& m);

    static constexpr uint32_t kRate = 20000;  // 100 frames per 5 ms period
    static constexpr int32_t kPeriod = 50;

  private:
    void pollLoop();

    std::vector<uint8_t> ring_;
    std::vector<uint32_t> work_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> rounds_{0};
    int serial_ = 0;
};

}  // namespace selk::test
