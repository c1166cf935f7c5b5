// The driver and function registry: named functions and resources, static drivers, driver headers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "memory/memory_internal.h"
#include "registry/registry_internal.h"
#include "selk.h"
#include "support/fixtures.h"
#include "time/time_internal.h"

namespace {

// Drives the registry through its public calls and checks result codes together with what a later
// look-up finds. The fixture resets the registry's process-wide state before and after a test but
// does not call NIVINIT, so a test begins uninitialised and has to start the registry itself.
// StaticDrivers adds that start and clears the global logs, through which the templated driver
// entries take their answers from a test and hand back the calls they received. Allocation
// failures are armed just before the call under test and switched off again before the checks that
// need a working registry.
class Registry : public selk::test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        selk::registry::resetForTests();
    }
    void TearDown() override {
        selk::registry::resetForTests();
        LibraryTest::TearDown();
    }
};

// Turns a function name into a NivFunction value, so that EXPECT_EQ compares two pointers of one
// type.
NivFunction fn(void (*f)()) {
    return f;
}
// Nothing here calls these two; only their addresses matter. They must stay two separate
// functions, since the tests tell the first registration from the second by comparing addresses.
void dummyA() {}
void dummyB() {}

TEST_F(Registry, EverythingNeedsInit) {
    NivFunction f = nullptr;
    uint32_t value = 0, handle = 0;
    // A return of 0 would mean id 0 and no error, which an initialised registry accepts, so only
    // the missing NIVINIT can make the open fail.
    auto entry = [](int32_t, NivAccessFunction, int32_t) -> uint32_t { return 0; };
    EXPECT_EQ(NIVREGISTERFUNCTION("a", dummyA), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVACCESSFUNCTION("MemAlloc", &f), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVRegisterResource("a", 1, 0), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVAccessResource("a", &value, nullptr), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVRemoveFunction("a"), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVRemoveResource("a"), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVOPENSTATICDRIVER(entry, &handle), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVUNLOADDRIVER(1), NIV_NOTINITIALISED);
    EXPECT_EQ(NIVLoadDriver("nothing.drv", &handle), NIV_NOTINITIALISED);
    // Initialisation is tested before the arguments.
    EXPECT_EQ(NIVREGISTERFUNCTION(nullptr, nullptr), NIV_NOTINITIALISED);
}

// The functions have different signatures, so the table casts them all to NivFunction. That is
// enough to compare addresses; a caller must cast back to the real type before calling.
TEST_F(Registry, InitEntersItsOwnOperationsAndTheMemoryServices) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    struct Row {
        const char* name;
        NivFunction function;
    } rows[] = {
        {"NIVRegisterFunction", reinterpret_cast<NivFunction>(NIVREGISTERFUNCTION)},
        {"NIVRegisterResource", reinterpret_cast<NivFunction>(NIVRegisterResource)},
        {"NIVAccessFunction", reinterpret_cast<NivFunction>(NIVACCESSFUNCTION)},
        {"NIVAccessResource", reinterpret_cast<NivFunction>(NIVAccessResource)},
        {"NIVRemoveFunction", reinterpret_cast<NivFunction>(NIVRemoveFunction)},
        {"NIVRemoveResource", reinterpret_cast<NivFunction>(NIVRemoveResource)},
        {"MemAlloc", reinterpret_cast<NivFunction>(MEMALLOC)},
        {"MemCalloc", reinterpret_cast<NivFunction>(MEMCALLOC)},
        {"MemRealloc", reinterpret_cast<NivFunction>(MEMREALLOC)},
        {"MemFree", reinterpret_cast<NivFunction>(MEMFREE)},
    };
    for (const auto& row : rows) {
        NivFunction f = nullptr;
        EXPECT_EQ(NIVACCESSFUNCTION(row.name, &f), NIV_OK) << row.name;
        EXPECT_EQ(f, row.function) << row.name;
        // The refusal shows that a name entered by NIVINIT is protected like any other: a caller
        // cannot put its own function over it.
        EXPECT_EQ(NIVREGISTERFUNCTION(row.name, dummyA), NIV_EXISTS) << row.name;
    }
    // Names are exact bytes: case counts.
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION("memalloc", &f), NIV_NOFUNCTION);
    // The trailing blank counts as part of the name, so the look-up does not trim.
    EXPECT_EQ(NIVACCESSFUNCTION("MemAlloc ", &f), NIV_NOFUNCTION);
}

TEST_F(Registry, FunctionsRegisterOnceAndRemove) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    NivFunction f = nullptr;
    EXPECT_EQ(NIVREGISTERFUNCTION("LUFStartOutput", dummyA), NIV_OK);
    // Tries a different function than the first time, so the look-up below can tell which of the
    // two was kept.
    EXPECT_EQ(NIVREGISTERFUNCTION("LUFStartOutput", dummyB), NIV_EXISTS);
    ASSERT_EQ(NIVACCESSFUNCTION("LUFStartOutput", &f), NIV_OK);
    EXPECT_EQ(f, fn(dummyA));  // the first registration stays
    EXPECT_EQ(NIVREGISTERFUNCTION("x", nullptr), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVREGISTERFUNCTION(nullptr, dummyA), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVACCESSFUNCTION(nullptr, &f), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVACCESSFUNCTION("LUFStartOutput", nullptr), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVRemoveFunction(nullptr), NIV_NULLARGUMENT);

    EXPECT_EQ(NIVRemoveFunction("LUFStartOutput"), NIV_OK);
    // Cleared first, because f still holds dummyA from the look-up above and would hide a failed
    // call that wrote the old address again.
    f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION("LUFStartOutput", &f), NIV_NOFUNCTION);
    EXPECT_EQ(f, nullptr);
    // Removing is not idempotent: the second removal of a name reports that it is missing.
    EXPECT_EQ(NIVRemoveFunction("LUFStartOutput"), NIV_NOFUNCTION);
    // Once removed, the name is free again; the other entries are untouched.
    EXPECT_EQ(NIVREGISTERFUNCTION("LUFStartOutput", dummyB), NIV_OK);
    EXPECT_EQ(NIVACCESSFUNCTION("LUFStartOutput", &f), NIV_OK);
    EXPECT_EQ(f, fn(dummyB));
    // An entry made by NIVINIT is still reachable, so the removal and the new registration left
    // the rest of the list linked.
    EXPECT_EQ(NIVACCESSFUNCTION("MemFree", &f), NIV_OK);
}

// A resource is a name with two numbers. The value must not be 0, while the extra may be, and on
// look-up the value pointer is required but the extra pointer is optional.
TEST_F(Registry, ResourcesKeepValueAndExtra) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    uint32_t value = 0, extra = 0;
    EXPECT_EQ(NIVRegisterResource("port", 0x220, 7), NIV_OK);
    EXPECT_EQ(NIVRegisterResource("port", 0x240, 8), NIV_EXISTS);
    // A zero value is refused with the same code as a null name, although the extra of 1 is fine.
    EXPECT_EQ(NIVRegisterResource("zero", 0, 1), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVRegisterResource(nullptr, 1, 1), NIV_NULLARGUMENT);
    ASSERT_EQ(NIVAccessResource("port", &value, &extra), NIV_OK);
    EXPECT_EQ(value, 0x220u);
    EXPECT_EQ(extra, 7u);
    // Cleared so that the next check proves the call without an extra pointer still writes the
    // value.
    value = 0;
    EXPECT_EQ(NIVAccessResource("port", &value, nullptr), NIV_OK);
    EXPECT_EQ(value, 0x220u);
    EXPECT_EQ(NIVAccessResource("port", nullptr, &extra), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVAccessResource("irq", &value, &extra), NIV_NORESOURCE);
    // Functions and resources are separate lists.
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION("port", &f), NIV_NOFUNCTION);
    EXPECT_EQ(NIVAccessResource("MemAlloc", &value, nullptr), NIV_NORESOURCE);
    EXPECT_EQ(NIVRemoveResource("port"), NIV_OK);
    EXPECT_EQ(NIVAccessResource("port", &value, nullptr), NIV_NORESOURCE);
    EXPECT_EQ(NIVRemoveResource("port"), NIV_NORESOURCE);
    EXPECT_EQ(NIVRemoveResource(nullptr), NIV_NULLARGUMENT);
}

// A second NIVINIT replaces the lists instead of adding to them: MemAlloc is there again, but
// whatever was registered in between is gone and has to be entered anew by its owner.
TEST_F(Registry, ReinitForgetsEverything) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    ASSERT_EQ(INITSELKTIME(1), NIV_OK);
    ASSERT_EQ(NIVRegisterResource("r", 1, 0), NIV_OK);
    ASSERT_EQ(NIVINIT(), NIV_OK);
    NivFunction f = nullptr;
    uint32_t value = 0;
    EXPECT_EQ(NIVACCESSFUNCTION("GetSELKTime", &f), NIV_NOFUNCTION);
    EXPECT_EQ(NIVAccessResource("r", &value, nullptr), NIV_NORESOURCE);
    EXPECT_EQ(NIVACCESSFUNCTION("MemAlloc", &f), NIV_OK);
    EXPECT_EQ(INITSELKTIME(1), NIV_OK);
    // This test started the time library, so it puts that state back for the tests that follow.
    selk::time::resetForTests();
}

TEST_F(Registry, NamesOfAnyLength) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    // 70000 is above 65535, so a length kept in 16 bits would wrap to 4464 and mix names up.
    std::string longName(70000, 'n');
    std::string other = longName;
    // The two names differ only in their last byte, so a comparison that stops early would answer
    // NIV_EXISTS below.
    other.back() = 'm';
    EXPECT_EQ(NIVREGISTERFUNCTION(longName.c_str(), dummyA), NIV_OK);
    EXPECT_EQ(NIVREGISTERFUNCTION(other.c_str(), dummyB), NIV_OK);
    EXPECT_EQ(NIVREGISTERFUNCTION("", dummyB), NIV_OK);
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION(longName.c_str(), &f), NIV_OK);
    EXPECT_EQ(f, fn(dummyA));
    EXPECT_EQ(NIVACCESSFUNCTION(other.c_str(), &f), NIV_OK);
    EXPECT_EQ(f, fn(dummyB));
    // One byte shorter than the registered name and a prefix of both, which must not count as a
    // match.
    EXPECT_EQ(NIVACCESSFUNCTION(std::string(69999, 'n').c_str(), &f), NIV_NOFUNCTION);
    EXPECT_EQ(NIVRegisterResource(longName.c_str(), 5, 6), NIV_OK);
}

// failAllocation(n) makes the nth allocation from then on fail, and 0 switches that off. A failed
// call must leave the registry as if it had not been made.
TEST_F(Registry, AllocationFailures) {
    // Each of the three list sentinels.
    for (int nth = 1; nth <= 3; ++nth) {
        // Back to the uninitialised state, so that the count of allocations starts at the same
        // point in each round.
        selk::registry::resetForTests();
        selk::memory::failAllocation(nth);
        EXPECT_EQ(NIVINIT(), NIV_NOTINITIALISED) << nth;
        selk::memory::failAllocation(0);
        NivFunction f = nullptr;
        // A start that failed halfway must not leave some of the lists in use.
        EXPECT_EQ(NIVACCESSFUNCTION("MemAlloc", &f), NIV_NOTINITIALISED) << nth;
    }
    ASSERT_EQ(NIVINIT(), NIV_OK);
    selk::memory::failAllocation(1);
    EXPECT_EQ(NIVREGISTERFUNCTION("f", dummyA), NIV_NOMEMORY);
    // Armed afresh, so that the failure falls on the first allocation of this call too.
    selk::memory::failAllocation(1);
    EXPECT_EQ(NIVRegisterResource("r", 1, 1), NIV_NOMEMORY);
    selk::memory::failAllocation(0);
    NivFunction f = nullptr;
    uint32_t v = 0;
    EXPECT_EQ(NIVACCESSFUNCTION("f", &f), NIV_NOFUNCTION);
    EXPECT_EQ(NIVAccessResource("r", &v, nullptr), NIV_NORESOURCE);
    // NIV_OK rather than NIV_EXISTS: the failed attempt did not take the name.
    EXPECT_EQ(NIVREGISTERFUNCTION("f", dummyA), NIV_OK);
}

// Registration and look-up from several threads at once, as around a restart of the sound system.
TEST_F(Registry, ConcurrentRegistrationAndLookup) {
    ASSERT_EQ(NIVINIT(), NIV_OK);
    // The threads only count what goes wrong; the checks are made by the main thread after the
    // join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // Thread and index are both in the name, so no two threads compete for one and
                // each registration must succeed.
                std::string name = "f" + std::to_string(t) + "_" + std::to_string(i);
                NivFunction f = nullptr;
                if (NIVREGISTERFUNCTION(name.c_str(), dummyA) != NIV_OK) ++failures;
                if (NIVACCESSFUNCTION(name.c_str(), &f) != NIV_OK || f != fn(dummyA)) ++failures;
                // Looks up an entry shared by all threads while the others are linking and
                // unlinking theirs.
                if (NIVACCESSFUNCTION("MemFree", &f) != NIV_OK) ++failures;
                // Removes i = 0, 3, ... 198, which is 67 of the 200 names of a thread.
                if (i % 3 == 0 && NIVRemoveFunction(name.c_str()) != NIV_OK) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    NivFunction f = nullptr;
    // 199 leaves a remainder of 1 when divided by 3 and stays; 198 leaves none and was removed.
    EXPECT_EQ(NIVACCESSFUNCTION("f3_199", &f), NIV_OK);
    EXPECT_EQ(NIVACCESSFUNCTION("f3_198", &f), NIV_NOFUNCTION);
}

// Static drivers whose entries answer what a row of the tests wants, and log how they were called.
struct DriverLog {
    std::vector<int32_t> commands;
    // Runs parallel to commands: access[i] came with commands[i].
    std::vector<NivAccessFunction> access;
    // The high word is the driver's id and the low word its error: 5 << 16 is id 5 without error,
    // 9 << 16 | 3 is error 3.
    uint32_t openResult = 0;
    // Anything but 0 is reported by the unload as NIV_CLOSEERROR.
    uint32_t closeResult = 0;
};
DriverLog logs[4];

// An entry is a plain function pointer without room for context, so the log's index is a template
// argument and each instantiation writes to its own log.
template <int I>
uint32_t driverEntry(int32_t command, NivAccessFunction access, int32_t reserved) {
    EXPECT_EQ(reserved, 0);
    logs[I].commands.push_back(command);
    logs[I].access.push_back(access);
    return command == NIV_DRIVER_OPEN ? logs[I].openResult : logs[I].closeResult;
}

class StaticDrivers : public Registry {
  protected:
    void SetUp() override {
        Registry::SetUp();
        // The logs are globals that outlive a test; without this, commands and answers of the test
        // before would still be in them.
        for (auto& l : logs) l = DriverLog{};
        // Must come after Registry::SetUp, whose reset would undo it.
        ASSERT_EQ(NIVINIT(), NIV_OK);
    }
};

TEST_F(StaticDrivers, OpenGivesHandlesAndRefusesATakenId) {
    logs[0].openResult = 5u << 16;
    logs[1].openResult = 5u << 16;
    uint32_t h = 0;
    ASSERT_EQ(NIVOPENSTATICDRIVER(driverEntry<0>, &h), NIV_OK);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(logs[0].commands, std::vector<int32_t>{NIV_DRIVER_OPEN});
    EXPECT_EQ(logs[0].access[0], &NIVACCESSFUNCTION);
    // A mark that is no valid handle here, to show that a refused open leaves the output alone.
    h = 99;
    EXPECT_EQ(NIVOPENSTATICDRIVER(driverEntry<1>, &h), NIV_IDINUSE);
    EXPECT_EQ(h, 99u);
    EXPECT_EQ(logs[1].commands.size(), 1u);  // opened once, not closed again

    // Id 0 is never refused, however often it comes.
    uint32_t h2 = 0, h3 = 0;
    EXPECT_EQ(NIVOPENSTATICDRIVER(driverEntry<2>, &h2), NIV_OK);
    EXPECT_EQ(NIVOPENSTATICDRIVER(driverEntry<2>, &h3), NIV_OK);
    // The handle follows directly on 1, so the refused driver used none up.
    EXPECT_EQ(h2, 2u);
    EXPECT_EQ(h3, 3u);

    // An error in the low word: 5 and no handle.
    logs[3].openResult = 9u << 16 | 3;
    h = 77;
    EXPECT_EQ(NIVOPENSTATICDRIVER(driverEntry<3>, &h), NIV_DRIVERERROR);
    EXPECT_EQ(h, 77u);
    EXPECT_EQ(NIVOPENSTATICDRIVER(nullptr, &h), NIV_NULLARGUMENT);
    EXPECT_EQ(NIVOPENSTATICDRIVER(driverEntry<3>, nullptr), NIV_NULLARGUMENT);
}

TEST_F(StaticDrivers, UnloadClosesAndHandlesAreNotReused) {
    logs[0].openResult = 5u << 16;
    logs[1].openResult = 5u << 16;
    logs[1].closeResult = 1;
    uint32_t h = 0;
    ASSERT_EQ(NIVOPENSTATICDRIVER(driverEntry<0>, &h), NIV_OK);
    ASSERT_EQ(h, 1u);
    EXPECT_EQ(NIVUNLOADDRIVER(7), NIV_NOHANDLE);
    EXPECT_EQ(NIVUNLOADDRIVER(1), NIV_OK);
    EXPECT_EQ(logs[0].commands, (std::vector<int32_t>{NIV_DRIVER_OPEN, NIV_DRIVER_CLOSE}));
    // On closing, the driver gets no access function. One that needs the registry then must call
    // NIVACCESSFUNCTION directly, as sociableEntry does.
    EXPECT_EQ(logs[0].access[1], nullptr);
    EXPECT_EQ(NIVUNLOADDRIVER(1), NIV_NOHANDLE);
    // The id is free again, the handle is not.
    ASSERT_EQ(NIVOPENSTATICDRIVER(driverEntry<1>, &h), NIV_OK);
    EXPECT_EQ(h, 2u);
    // A close error is reported, and the driver is gone all the same.
    EXPECT_EQ(NIVUNLOADDRIVER(2), NIV_CLOSEERROR);
    EXPECT_EQ(NIVUNLOADDRIVER(2), NIV_NOHANDLE);
    // After a new NIVINIT handles start again at 1.
    ASSERT_EQ(NIVINIT(), NIV_OK);
    ASSERT_EQ(NIVOPENSTATICDRIVER(driverEntry<0>, &h), NIV_OK);
    EXPECT_EQ(h, 1u);
}

TEST_F(StaticDrivers, NodeAllocationFailureLeavesNothingOpen) {
    logs[0].openResult = 4u << 16;
    uint32_t h = 0;
    selk::memory::failAllocation(1);
    EXPECT_EQ(NIVOPENSTATICDRIVER(driverEntry<0>, &h), NIV_NOMEMORY);
    selk::memory::failAllocation(0);
    // The entry had already been opened when the allocation failed, and it gets no close command
    // afterwards.
    EXPECT_EQ(logs[0].commands.size(), 1u);
    ASSERT_EQ(NIVOPENSTATICDRIVER(driverEntry<0>, &h), NIV_OK);  // id 4 was not taken
    EXPECT_EQ(h, 1u);
}

// A driver may look names up and register its own while it opens and closes.
uint32_t sociableEntry(int32_t command, NivAccessFunction access, int32_t) {
    if (command != NIV_DRIVER_OPEN) {
        NivFunction f = nullptr;
        // A name that cannot be found becomes a close error, so the NIV_OK of the unload proves
        // the look-up worked during closing.
        return NIVACCESSFUNCTION("DriverHello", &f) == NIV_OK ? 0 : 1;
    }
    NivFunction reg = nullptr;
    if (access("NIVRegisterFunction", &reg) != NIV_OK) return 1;
    // The pointer is cast back to the real signature before the call. Success answers id 2 without
    // error, failure error 2 in the low word.
    return reinterpret_cast<int32_t (*)(const char*, NivFunction)>(reg)("DriverHello", dummyA) == NIV_OK
               ? 0x00020000u
               : 2u;
}

// A non-recursive lock held by the registry while it calls the entry would hang this test.
TEST_F(StaticDrivers, EntryMayUseTheRegistry) {
    uint32_t h = 0;
    ASSERT_EQ(NIVOPENSTATICDRIVER(sociableEntry, &h), NIV_OK);
    NivFunction f = nullptr;
    EXPECT_EQ(NIVACCESSFUNCTION("DriverHello", &f), NIV_OK);
    EXPECT_EQ(NIVUNLOADDRIVER(h), NIV_OK);
}

// The header is 32 bytes with little-endian words: 0x34 at 12 and 0x12 at 13 give 0x1234. The
// output order is infoWordA, flags, infoWordB, which is not the order in the file.
TEST_F(Registry, ReadDriverHeader) {
    std::vector<unsigned char> header(32, 0);
    header[0] = 'Q';
    header[1] = 'Z';
    header[12] = 0x34, header[13] = 0x12;  // infoWordA
    header[20] = 0x78, header[21] = 0x56;  // infoWordB
    header[30] = 0x02, header[31] = 0x80;  // flags
    header.push_back(0xEE);                // anything may follow
    uint16_t out[3] = {};
    auto good = writeTemp("good.drv", header);
    ASSERT_EQ(NIVReadDriverHeader(good.c_str(), out), NIV_OK);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], 0x8002);
    EXPECT_EQ(out[2], 0x5678);

    auto wrong = header;
    wrong[1] = 'X';
    // One byte short, which cuts off the high byte of the flags.
    std::vector<unsigned char> shortHeader(header.begin(), header.begin() + 31);
    struct Row {
        const char* name;
        std::vector<unsigned char> bytes;
    } rows[] = {{"not QZ", wrong}, {"31 bytes", shortHeader}, {"empty", {}}};
    for (const auto& row : rows) {
        auto path = writeTemp("bad.drv", row.bytes);
        EXPECT_EQ(NIVReadDriverHeader(path.c_str(), out), NIV_BADFILE) << row.name;
    }
    EXPECT_EQ(NIVReadDriverHeader((tempDir_ / "missing.drv").c_str(), out), NIV_CANNOTOPEN);
    EXPECT_EQ(NIVReadDriverHeader(nullptr, out), NIV_NULLARGUMENT);
}

}  // namespace
