// The library time base: steps, nested freezing locks, wrap-around and its registry names.
#include <gtest/gtest.h>

#include "registry/registry_internal.h"
#include "selk.h"
#include "time/time_internal.h"

namespace {

class Time : public ::testing::Test {
  protected:
    void SetUp() override {
        selk::time::resetForTests();
        selk::registry::resetForTests();
    }
    void TearDown() override {
        selk::time::resetForTests();
        selk::registry::resetForTests();
    }
};

TEST_F(Time, StandsAtZeroAtLoad) {
    EXPECT_EQ(GETSELKTIME(), 0u);
    EXPECT_EQ(INTERRUPTSELKTIME(), 0u);
    EXPECT_EQ(GETSELKTIME(), 0u);
}

TEST_F(Time, StepsAddUpAndInitRestartsAtZero) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    EXPECT_EQ(INITSELKTIME(100), NIV_OK);
    EXPECT_EQ(INTERRUPTSELKTIME(), 100u);
    EXPECT_EQ(INTERRUPTSELKTIME(), 200u);
    EXPECT_EQ(INTERRUPTSELKTIME(), 300u);
    EXPECT_EQ(GETSELKTIME(), 300u);

    // A new start of the sound system restarts the clock with the new step and without locks.
    EXPECT_EQ(LOCKSELKTIME(), 1);
    INITSELKTIME(0);
    EXPECT_EQ(GETSELKTIME(), 0u);
    EXPECT_EQ(INTERRUPTSELKTIME(), 0u);
    EXPECT_EQ(GETSELKTIME(), 0u);
    EXPECT_EQ(UNLOCKSELKTIME(), 0);
}

TEST_F(Time, NestedLocksFreezeWhatIsReadButNotTheClock) {
    INITSELKTIME(7);
    INTERRUPTSELKTIME();
    EXPECT_EQ(LOCKSELKTIME(), 1);
    EXPECT_EQ(INTERRUPTSELKTIME(), 14u);  // the clock advances while locked
    EXPECT_EQ(GETSELKTIME(), 7u);
    EXPECT_EQ(LOCKSELKTIME(), 2);  // the inner lock takes no new snapshot
    INTERRUPTSELKTIME();
    EXPECT_EQ(GETSELKTIME(), 7u);
    EXPECT_EQ(UNLOCKSELKTIME(), 1);
    EXPECT_EQ(GETSELKTIME(), 7u);  // still frozen until the outermost unlock
    EXPECT_EQ(UNLOCKSELKTIME(), 0);
    EXPECT_EQ(GETSELKTIME(), 21u);
    // An unlock without a lock leaves the count at 0.
    EXPECT_EQ(UNLOCKSELKTIME(), 0);
    EXPECT_EQ(LOCKSELKTIME(), 1);
    EXPECT_EQ(GETSELKTIME(), 21u);
}

TEST_F(Time, WrapsModulo2To32) {
    INITSELKTIME(1);
    selk::time::setTimeForTests(0xFFFFFFFFu);
    EXPECT_EQ(GETSELKTIME(), 0xFFFFFFFFu);
    EXPECT_EQ(INTERRUPTSELKTIME(), 0u);
    EXPECT_EQ(GETSELKTIME(), 0u);
    // Differences of two readings stay right across the wrap.
    INITSELKTIME(250);
    selk::time::setTimeForTests(0xFFFFFF00u);
    uint32_t before = GETSELKTIME();
    INTERRUPTSELKTIME();
    EXPECT_EQ(uint32_t(GETSELKTIME() - before), 250u);
}

TEST_F(Time, RegistersItsThreeNames) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    ASSERT_EQ(INITSELKTIME(10), NIV_OK);
    struct Row {
        const char* name;
        NivFunction function;
    } rows[] = {{"GetSELKTime", reinterpret_cast<NivFunction>(GETSELKTIME)},
                {"LockSELKTime", reinterpret_cast<NivFunction>(LOCKSELKTIME)},
                {"UnlockSELKTime", reinterpret_cast<NivFunction>(UNLOCKSELKTIME)}};
    for (const auto& row : rows) {
        NivFunction f = nullptr;
        EXPECT_EQ(NIVACCESSFUNCTION(row.name, &f), NIV_OK) << row.name;
        EXPECT_EQ(f, row.function) << row.name;
    }
    // Reached by name, the clock is the same clock.
    NivFunction f = nullptr;
    NIVACCESSFUNCTION("GetSELKTime", &f);
    INTERRUPTSELKTIME();
    EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(f)(), 10u);

    // A second start without a new registry: the names are taken, the clock restarts all the same.
    INTERRUPTSELKTIME();
    EXPECT_EQ(INITSELKTIME(3), NIV_EXISTS);
    EXPECT_EQ(GETSELKTIME(), 0u);
    EXPECT_EQ(INTERRUPTSELKTIME(), 3u);
}

TEST_F(Time, WorksWithoutRegistry) {
    EXPECT_EQ(INITSELKTIME(5), NIV_NOTINITIALISED);
    EXPECT_EQ(INTERRUPTSELKTIME(), 5u);
    EXPECT_EQ(GETSELKTIME(), 5u);
}

}  // namespace
