/*
 * Resets the distributor, time and engine around each test and initialises them on top of the
 * library fixture. The device is registered before the engine starts, and cleared last so that
 * tests begin with an empty recording.
 */
#include "support/engine_rig.h"

#include "distributor/distributor_internal.h"
#include "engine/engine_internal.h"
#include "time/time_internal.h"

namespace selk::test {

void EngineRig::SetUp() {
    LibraryTest::SetUp();
    selk::distributor::resetForTests();
    selk::time::resetForTests();
    selk::engine::resetForTests();
    WEZINIT();
    ASSERT_EQ(WEZREGISTER(dev.table()), 0);
    INITSELKTIME(step_);
    ASSERT_EQ(RUXINIT(0), 0);
    dev.clear();
}

void EngineRig::TearDown() {
    selk::engine::resetForTests();
    selk::distributor::resetForTests();
    selk::time::resetForTests();
    LibraryTest::TearDown();
}

}  // namespace selk::test
