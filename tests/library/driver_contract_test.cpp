// The library's side of the sound-driver module's start order and periodic loop: what the driver calls
// in which order, and what the player then finds in the registry, also across a restart.
#include <gtest/gtest.h>

#include "distributor/distributor_internal.h"
#include "registry/registry_internal.h"
#include "selk.h"
#include "support/recording_device.h"
#include "time/time_internal.h"

namespace {

using selk::test::RecordingDevice;
using selk::test::WezSlot;

int32_t startCount = 0;
int32_t lufStartOutput() {
    return ++startCount, 0;
}

class DriverContract : public ::testing::Test {
  protected:
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }
    static void resetAll() {
        selk::registry::resetForTests();
        selk::time::resetForTests();
        selk::distributor::resetForTests();
        startCount = 0;
    }
    // The start of the sound system as the driver module makes it, with a recording device as the mixer.
    void start(const RecordingDevice& mixer, int32_t step) {
        ASSERT_EQ(NIVINIT(), NIV_OK);
        ASSERT_EQ(INITGENERALFILESYS(0), 0);
        ASSERT_EQ(INITSELKTIME(step), NIV_OK);
        ASSERT_EQ(WEZINIT(), NIV_OK);
        ASSERT_EQ(WEZREGISTER(mixer.table()), 0);  // the mixer comes first: its voices are channels 0..31
        ASSERT_EQ(NIVREGISTERFUNCTION("LUFStartOutput", reinterpret_cast<NivFunction>(lufStartOutput)),
                  NIV_OK);
    }
    // One output period of the driver's thread.
    static void period() {
        INTERRUPTSELKTIME();
        WEZPOLL(0);
    }
};

TEST_F(DriverContract, StartPeriodsAndRestart) {
    RecordingDevice mixer;
    start(mixer, 200);
    // The player's thread finds the output functions by name.
    NivFunction f = nullptr;
    ASSERT_EQ(NIVACCESSFUNCTION("LUFStartOutput", &f), NIV_OK);
    EXPECT_EQ(reinterpret_cast<int32_t (*)()>(f)(), 0);
    EXPECT_EQ(startCount, 1);

    for (int i = 0; i < 5; ++i) period();
    EXPECT_EQ(GETSELKTIME(), 1000u);
    EXPECT_EQ(mixer.count(WezSlot::poll), 5u);

    // A restart (CLOSESELK, then INITSELK) starts everything anew: the names register again and lead
    // to working functions, the clock restarts, the mixer is device 0 again.
    mixer.clear();
    start(mixer, 100);
    ASSERT_EQ(NIVACCESSFUNCTION("LUFStartOutput", &f), NIV_OK);
    EXPECT_EQ(reinterpret_cast<int32_t (*)()>(f)(), 0);
    EXPECT_EQ(startCount, 2);
    period();
    EXPECT_EQ(GETSELKTIME(), 100u);
    EXPECT_EQ(mixer.count(WezSlot::poll), 1u);
}

TEST_F(DriverContract, RestartWithoutNewRegistryKeepsTheOldNames) {
    RecordingDevice mixer;
    start(mixer, 200);
    // Without a new NIVINIT the names are refused as taken, and the clock and distributor work anyway.
    EXPECT_EQ(INITSELKTIME(50), NIV_EXISTS);
    EXPECT_EQ(WEZINIT(), NIV_EXISTS);
    EXPECT_EQ(WEZREGISTER(mixer.table()), 0);
    EXPECT_EQ(NIVREGISTERFUNCTION("LUFStartOutput", reinterpret_cast<NivFunction>(lufStartOutput)),
              NIV_EXISTS);
    period();
    EXPECT_EQ(GETSELKTIME(), 50u);
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION("LUFStartOutput", &f), NIV_OK);
}

}  // namespace
