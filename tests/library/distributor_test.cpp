// The channel distributor: registration, forwarding of all 26 calls in slot order, panning switch,
// channel-to-device mapping and the refusals that keep calls inside the tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "distributor/distributor_internal.h"
#include "registry/registry_internal.h"
#include "selk.h"
#include "support/recording_device.h"

namespace {

using selk::test::DeviceCall;
using selk::test::RecordingDevice;
using selk::test::WezSlot;

// Each test starts from an empty registry and distributor, both initialised. NIVINIT has to come
// before WEZINIT, because WEZINIT enters the name "wezRegister" in the registry and answers
// NIV_NOTINITIALISED when there is none.
class Distributor : public ::testing::Test {
  protected:
    void SetUp() override {
        // This takes the distributor back to the state before WEZINIT, in which WEZREGISTER
        // answers -1. WEZINIT alone is no full reset: the panning switch, for one, survives it.
        selk::distributor::resetForTests();
        selk::registry::resetForTests();
        ASSERT_EQ(NIVINIT(), NIV_OK);
        // NIV_OK depends on the registry reset above: with "wezRegister" left over from an earlier
        // test the answer would be NIV_EXISTS.
        ASSERT_EQ(WEZINIT(), NIV_OK);
    }
    void TearDown() override {
        // The recording devices are locals of the test bodies and already destroyed at this point,
        // so no registration may outlive the test.
        selk::distributor::resetForTests();
        selk::registry::resetForTests();
    }
};

// Used for its address alone: WEZSETEFFECT must hand this very pointer to the device.
void effect(uint32_t, uint32_t, void*) {}

const uint8_t sampleData[4] = {0x80, 0x90, 0xA0, 0xB0};
// The loop end of 3 and the flags of 1 are read back from the device at the end of the first test.
const WezInstrument instrument = {sampleData, 4, 1, 3, 1, 0};

// Widens a pointer to the 64-bit form in which the recording device keeps arguments, so that
// pointers and numbers compare in one list.
uint64_t addr(const void* p) {
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

// One forwarder: how it is called on a channel, and the slot call the device must see. Arguments are
// all different, so that a swapped pair shows.
struct Forwarder {
    const char* name;
    // The result type is wide enough to carry the differing results of the forwarders through one
    // signature.
    std::function<intptr_t(uint32_t ch)> call;
    WezSlot slot;
    // False for the device-wide calls: there the channel only selects the device, which then
    // records kNoChannel.
    bool passesChannel;
    // The arguments after the channel, as 64-bit values. Negative ones are sign-extended, so a
    // panning of -63 is expected as 0xFFFFFFFFFFFFFFC1.
    std::vector<uint64_t> args;
};

// One row for each slot, channel calls first and device-wide calls after them. This is not the
// table's order, which does no harm because rows are matched by their WezSlot. The sample handle
// 0xABCDEF12345 needs 44 bits, so a cut to 32 bits would show. WEZPOLL returns nothing, so its row
// supplies a 0 to fit the common signature.
std::vector<Forwarder> forwarders() {
    // A function pointer does not convert to const void* by itself, so addr() cannot take it.
    const auto proc = uint64_t(reinterpret_cast<uintptr_t>(&effect));
    return {
        {"WEZSETINSTRUMENT",
         [](uint32_t c) { return WEZSETINSTRUMENT(c, &instrument); },
         WezSlot::setInstrument,
         true,
         {addr(&instrument)}},
        {"WEZPLAYNOTE",
         [](uint32_t c) { return WEZPLAYNOTE(c, 8363, 48); },
         WezSlot::playNote,
         true,
         {8363, 48}},
        {"WEZSETVOLUME", [](uint32_t c) { return WEZSETVOLUME(c, 30); }, WezSlot::setVolume, true, {30}},
        {"WEZSETFREQUENCY",
         [](uint32_t c) { return WEZSETFREQUENCY(c, 22050); },
         WezSlot::setFrequency,
         true,
         {22050}},
        {"WEZSETLINEAR", [](uint32_t c) { return WEZSETLINEAR(c, 77); }, WezSlot::setLinear, true, {77}},
        {"WEZSETPOSITION",
         [](uint32_t c) { return WEZSETPOSITION(c, 1234); },
         WezSlot::setPosition,
         true,
         {1234}},
        {"WEZSETPANNING",
         [](uint32_t c) { return WEZSETPANNING(c, -63); },
         WezSlot::setPanning,
         true,
         {uint64_t(int64_t(-63))}},
        {"WEZMUTE", [](uint32_t c) { return WEZMUTE(c); }, WezSlot::mute, true, {}},
        {"WEZUNMUTE", [](uint32_t c) { return WEZUNMUTE(c); }, WezSlot::unmute, true, {}},
        {"WEZSTOPNOTE", [](uint32_t c) { return WEZSTOPNOTE(c); }, WezSlot::stopNote, true, {}},
        {"WEZGETVOLUME", [](uint32_t c) { return WEZGETVOLUME(c); }, WezSlot::getVolume, true, {}},
        {"WEZGETFREQUENCY", [](uint32_t c) { return WEZGETFREQUENCY(c); }, WezSlot::getFrequency, true, {}},
        {"WEZGETPOSITION", [](uint32_t c) { return WEZGETPOSITION(c); }, WezSlot::getPosition, true, {}},
        {"WEZGETPANNING", [](uint32_t c) { return WEZGETPANNING(c); }, WezSlot::getPanning, true, {}},
        {"WEZGETINSTRUMENT",
         [](uint32_t c) { return WEZGETINSTRUMENT(c); },
         WezSlot::getInstrument,
         true,
         {}},
        {"WEZGETCHANNELSTATUS",
         [](uint32_t c) { return WEZGETCHANNELSTATUS(c); },
         WezSlot::getChannelStatus,
         true,
         {}},
        {"WEZSETMASTERVOLUME",
         [](uint32_t c) { return WEZSETMASTERVOLUME(c, 64); },
         WezSlot::setMasterVolume,
         false,
         {64}},
        {"WEZMUTEALL", [](uint32_t c) { return WEZMUTEALL(c); }, WezSlot::muteAll, false, {}},
        {"WEZUNMUTEALL", [](uint32_t c) { return WEZUNMUTEALL(c); }, WezSlot::unmuteAll, false, {}},
        {"WEZDOWNLOADSAMPLE",
         [](uint32_t c) { return WEZDOWNLOADSAMPLE(c, sampleData, 0xABCDEF12345, 4); },
         WezSlot::downloadSample,
         false,
         {addr(sampleData), 0xABCDEF12345, 4}},
        {"WEZUNLOADSAMPLE",
         [](uint32_t c) { return WEZUNLOADSAMPLE(c, 0xABCDEF12345); },
         WezSlot::unloadSample,
         false,
         {0xABCDEF12345}},
        {"WEZUNLOADALL", [](uint32_t c) { return WEZUNLOADALL(c); }, WezSlot::unloadAll, false, {}},
        {"WEZSETUPCHANNELS",
         [](uint32_t c) { return WEZSETUPCHANNELS(c, 10); },
         WezSlot::setupChannels,
         false,
         {10}},
        {"WEZPOLL", [](uint32_t c) { return WEZPOLL(c), intptr_t(0); }, WezSlot::poll, false, {}},
        {"WEZSETEFFECT",
         [](uint32_t c) { return WEZSETEFFECT(c, 1, effect); },
         WezSlot::setEffect,
         false,
         {1, proc}},
        {"WEZGETSTATUS", [](uint32_t c) { return WEZGETSTATUS(c, 2); }, WezSlot::getStatus, false, {2}},
    };
}

// With two devices registered, channel 40 lies in the second block (32 to 63). Each call must
// therefore reach the second device and leave the first untouched, also where the channel does
// nothing but pick the device.
TEST_F(Distributor, EveryForwarderReachesItsOwnSlotWithItsArgumentsAndResult) {
    RecordingDevice first, second;
    ASSERT_EQ(WEZREGISTER(first.table()), 0);
    ASSERT_EQ(WEZREGISTER(second.table()), 32);
    auto rows = forwarders();
    ASSERT_EQ(rows.size(), size_t(selk::test::kWezSlotCount));
    // The row count alone would let a doubled slot hide an absent one. As many distinct slots as
    // rows means that each slot is tested exactly once.
    std::set<WezSlot> covered;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Forwarder& f = rows[i];
        SCOPED_TRACE(f.name);
        covered.insert(f.slot);
        // Each slot answers something of its own, which must come back unchanged (WEZPOLL has no result).
        const intptr_t answer = 1000 + intptr_t(i);
        // Both logs are emptied for each row, so the single call expected below can only come from
        // this row.
        first.clear();
        second.clear();
        // Row 0 answers 1000 and row 25 answers 1025, so a result fetched through a neighbouring
        // slot would differ.
        second.setResult(f.slot, answer);
        intptr_t got = f.call(40);
        if (f.slot != WezSlot::poll) {
            EXPECT_EQ(got, answer);
        }
        EXPECT_TRUE(first.calls().empty());
        auto calls = second.calls();
        // An assertion rather than an expectation, since calls[0] is read next.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(selk::test::slotName(calls[0].slot), selk::test::slotName(f.slot));
        // The device must see 40 itself, not 8, its place within the second block.
        EXPECT_EQ(calls[0].ch, f.passesChannel ? 40 : DeviceCall::kNoChannel);
        EXPECT_EQ(calls[0].args, f.args);
    }
    EXPECT_EQ(covered.size(), size_t(selk::test::kWezSlotCount));
    // The device is handed the record itself and sees its fields as they were.
    first.clear();
    // Channel 3 belongs to the first device, whose log was just emptied.
    WEZSETINSTRUMENT(3, &instrument);
    auto c = first.last(WezSlot::setInstrument);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->instrument.sample, sampleData);
    EXPECT_EQ(c->instrument.loopEnd, 3u);
    EXPECT_EQ(c->instrument.flags, 1);
}

// Devices fill the table by position, so its members must stand in the documented slot order.
TEST(DeviceTable, SlotsStandInTheirOrder) {
    // An entry's place in this list is its expected slot number: setMasterVolume is entry 7, so
    // with 8-byte pointers it must stand at offset 56. A new or moved table member has to be
    // matched here.
    const size_t offsets[] = {offsetof(WezDeviceTable, setInstrument),
                              offsetof(WezDeviceTable, playNote),
                              offsetof(WezDeviceTable, setVolume),
                              offsetof(WezDeviceTable, setFrequency),
                              offsetof(WezDeviceTable, setLinear),
                              offsetof(WezDeviceTable, setPosition),
                              offsetof(WezDeviceTable, setPanning),
                              offsetof(WezDeviceTable, setMasterVolume),
                              offsetof(WezDeviceTable, mute),
                              offsetof(WezDeviceTable, unmute),
                              offsetof(WezDeviceTable, stopNote),
                              offsetof(WezDeviceTable, muteAll),
                              offsetof(WezDeviceTable, unmuteAll),
                              offsetof(WezDeviceTable, downloadSample),
                              offsetof(WezDeviceTable, unloadSample),
                              offsetof(WezDeviceTable, unloadAll),
                              offsetof(WezDeviceTable, getVolume),
                              offsetof(WezDeviceTable, getFrequency),
                              offsetof(WezDeviceTable, getPosition),
                              offsetof(WezDeviceTable, getPanning),
                              offsetof(WezDeviceTable, getInstrument),
                              offsetof(WezDeviceTable, setupChannels),
                              offsetof(WezDeviceTable, getChannelStatus),
                              offsetof(WezDeviceTable, poll),
                              offsetof(WezDeviceTable, setEffect),
                              offsetof(WezDeviceTable, getStatus)};
    // Rules out padding and further members, which the offsets alone would not reveal at the
    // table's end.
    static_assert(sizeof(WezDeviceTable) == 26 * sizeof(void (*)()));
    for (size_t i = 0; i < 26; ++i) EXPECT_EQ(offsets[i], i * sizeof(void (*)())) << "slot " << i;
}

TEST_F(Distributor, RegistrationHandsOutBlocksOf32Channels) {
    RecordingDevice d[3];
    EXPECT_EQ(WEZREGISTER(d[0].table()), 0);
    EXPECT_EQ(WEZREGISTER(d[1].table()), 32);
    EXPECT_EQ(WEZREGISTER(d[2].table()), 64);
    // The rows take both edges of each block: 31 / 32 gives block 0 and 32 / 32 gives block 1.
    // Channels 96 and 255 lie in blocks that no device has taken, and these go to device 0.
    struct Row {
        uint32_t ch;
        int device;
    } rows[] = {{0, 0}, {31, 0}, {32, 1}, {63, 1}, {64, 2}, {95, 2}, {96, 0}, {255, 0}};
    for (const auto& row : rows) {
        // Emptying all three logs lets the counts below be exactly 1 for the chosen device and 0
        // for the others.
        for (auto& x : d) x.clear();
        WEZSETVOLUME(row.ch, 12);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(d[i].count(WezSlot::setVolume), i == row.device ? 1u : 0u) << "channel " << row.ch;
        // Channel numbers are passed on absolute, not relative to the device's block.
        EXPECT_EQ(d[row.device].last(WezSlot::setVolume)->ch, int64_t(row.ch));
    }
}

TEST_F(Distributor, TableIsCopiedAtRegistration) {
    RecordingDevice d;
    WezDeviceTable copy = *d.table();
    ASSERT_EQ(WEZREGISTER(&copy), 0);
    // If the distributor kept only the pointer, it would now find an empty slot and answer -1. The
    // 0 below and the recorded call show that it uses its own copy.
    copy.setVolume = nullptr;
    EXPECT_EQ(WEZSETVOLUME(1, 2), 0);
    EXPECT_EQ(d.count(WezSlot::setVolume), 1u);
}

TEST_F(Distributor, InitForgetsDevicesAndCountsFromZero) {
    RecordingDevice a, b;
    ASSERT_EQ(WEZREGISTER(a.table()), 0);
    // The error concerns the name only. The device list is cleared all the same, as the next call
    // shows.
    EXPECT_EQ(WEZINIT(), NIV_EXISTS);   // "wezRegister" is still in the registry
    EXPECT_EQ(WEZSETVOLUME(0, 1), -1);  // no device any more
    EXPECT_EQ(a.count(WezSlot::setVolume), 0u);
    // Channel 0 again and not 32: the block count restarted along with the list.
    EXPECT_EQ(WEZREGISTER(b.table()), 0);
    WEZSETVOLUME(0, 1);
    EXPECT_EQ(b.count(WezSlot::setVolume), 1u);
    EXPECT_EQ(a.count(WezSlot::setVolume), 0u);
}

TEST_F(Distributor, RegisteredInTheRegistry) {
    NivFunction f = nullptr;
    ASSERT_EQ(NIVACCESSFUNCTION("wezRegister", &f), NIV_OK);
    EXPECT_EQ(f, reinterpret_cast<NivFunction>(WEZREGISTER));
    RecordingDevice d;
    // The registry hands out a general function type, so the pointer must be cast back to its real
    // signature before the call.
    EXPECT_EQ(reinterpret_cast<int32_t (*)(const WezDeviceTable*)>(f)(d.table()), 0);
}

// While the switch is off, WEZSETPANNING does not reach the device. The switch is separate from
// the device list, so WEZINIT empties the list and leaves the switch as it was.
TEST_F(Distributor, PanningSwitchSurvivesInit) {
    RecordingDevice d;
    ASSERT_EQ(WEZREGISTER(d.table()), 0);
    WEZDISABLEPANNING();
    WEZSETPANNING(2, 20);
    EXPECT_EQ(d.count(WezSlot::setPanning), 0u);
    WEZINIT();
    // WEZINIT dropped the device. Without registering it again, the count of 0 below would prove
    // nothing about the switch.
    ASSERT_EQ(WEZREGISTER(d.table()), 0);
    WEZSETPANNING(2, 20);
    EXPECT_EQ(d.count(WezSlot::setPanning), 0u);
    WEZENABLEPANNING();
    WEZSETPANNING(2, 100);
    ASSERT_EQ(d.count(WezSlot::setPanning), 1u);
    EXPECT_EQ(d.last(WezSlot::setPanning)->args, std::vector<uint64_t>{100});
    // The device stays registered and panning stays on, so the next call brings the count from 1
    // to 2.
    WEZCLOSE();  // changes nothing
    WEZSETPANNING(2, 5);
    EXPECT_EQ(d.count(WezSlot::setPanning), 2u);
}

TEST_F(Distributor, WithoutRegistryItStillWorks) {
    // Undoes what SetUp prepared, so that WEZINIT runs with no registry to enter its name in. It
    // reports that and still readies the distributor to accept devices.
    selk::distributor::resetForTests();
    selk::registry::resetForTests();
    EXPECT_EQ(WEZINIT(), NIV_NOTINITIALISED);
    RecordingDevice d;
    EXPECT_EQ(WEZREGISTER(d.table()), 0);
    WEZMUTE(4);
    EXPECT_EQ(d.count(WezSlot::mute), 1u);
}

// Calls that would read or write past the tables or call an empty slot are refused with -1.
TEST_F(Distributor, RefusesWhatLiesOutsideTheTables) {
    RecordingDevice d;
    // Before any device: every forwarder refuses (WEZPOLL just returns).
    for (const auto& f : forwarders()) {
        // WEZPOLL gives no result to check, so before any registration the test can only see that
        // it returns.
        if (f.slot == WezSlot::poll) {
            f.call(0);
            continue;
        }
        EXPECT_EQ(f.call(0), -1) << f.name;
    }
    ASSERT_EQ(WEZREGISTER(d.table()), 0);
    // Channels 256 and above, also for the device-wide calls.
    for (uint32_t ch : {256u, 1000u, 0xFFFFFFFFu}) {
        for (const auto& f : forwarders()) {
            if (f.slot == WezSlot::poll) {
                f.call(ch);
                continue;
            }
            EXPECT_EQ(f.call(ch), -1) << f.name << " on channel " << ch;
        }
    }
    // This also covers WEZPOLL, whose refusal shows solely in the device recording nothing.
    EXPECT_TRUE(d.calls().empty());
    // A device that leaves a slot empty refuses that call.
    WezDeviceTable partial = *d.table();
    partial.getStatus = nullptr;
    partial.poll = nullptr;
    // Without this the partial table would become the second device, and channel 0 would still
    // reach the full table registered first.
    WEZINIT();
    ASSERT_EQ(WEZREGISTER(&partial), 0);
    EXPECT_EQ(WEZGETSTATUS(0, 1), -1);
    WEZPOLL(0);
    EXPECT_TRUE(d.calls().empty());
    // Null table.
    EXPECT_EQ(WEZREGISTER(nullptr), -1);
}

// Eight blocks of 32 make up the 256 channels. The eighth device starts at 224, and a ninth would
// start at 256, outside the range.
TEST_F(Distributor, NinthDeviceIsRefused) {
    // Held by pointer, so that the growing vector moves no device after its table has been
    // registered.
    std::vector<std::unique_ptr<RecordingDevice>> devices;
    for (int i = 0; i < 8; ++i) {
        devices.push_back(std::make_unique<RecordingDevice>());
        EXPECT_EQ(WEZREGISTER(devices.back()->table()), 32 * i);
    }
    // Offers the first device's table once more, so that an overwritten last block would show as a
    // call on devices[0].
    EXPECT_EQ(WEZREGISTER(devices[0]->table()), -1);
    // The refusal changed nothing: the last block still belongs to the eighth device.
    WEZSTOPNOTE(255);
    // Channel 255 / 32 gives block 7, which is devices[7].
    EXPECT_EQ(devices[7]->count(WezSlot::stopNote), 1u);
    EXPECT_EQ(devices[0]->count(WezSlot::stopNote), 0u);
}

TEST_F(Distributor, RegisterBeforeInitIsRefused) {
    // Takes back the WEZINIT of SetUp but leaves the registry running, so the refusal comes from
    // the distributor alone.
    selk::distributor::resetForTests();
    RecordingDevice d;
    EXPECT_EQ(WEZREGISTER(d.table()), -1);
    // The refused registration left no device behind, so the forwarder has nothing to call.
    EXPECT_EQ(WEZSETVOLUME(0, 1), -1);
    EXPECT_TRUE(d.calls().empty());
}

}  // namespace
