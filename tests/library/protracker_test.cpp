// The ProTracker effect translation that MOD and MTM share: the places where the two forms part.
#include "loaders/protracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/module_view.h"

namespace {

using selk::code;
using selk::Command;
using selk::loaders::kModForm;
using selk::loaders::kMtmForm;
using selk::loaders::ProTrackerCell;
using selk::loaders::ProTrackerForm;
using selk::test::Event;

// Storing works on a copy because the caller's builder is const. The track goes into slot 1, as
// track numbers start there. Only the track and the table are freed afterwards: the instruments of
// m are an array on the caller's stack.
std::vector<Event> eventsOf(const selk::loaders::TrackBuilder& b, RuxModule& m) {
    // Store the events as a track and read them back.
    selk::loaders::TrackBuilder copy = b;
    m.trackCount = 1;
    EXPECT_EQ(selk::loaders::allocTrackTable(m, 1), 0);
    EXPECT_EQ(copy.store(m, 1, selk::loaders::ShareWindow::None), 0);
    std::vector<Event> events = selk::test::trackEvents(m.tracks[1]);
    MEMFREE(m.tracks[1]);
    MEMFREE(m.tracks);
    // Leaves no pointer to the freed table in the caller's module.
    m.tracks = nullptr;
    return events;
}

TEST(ProTracker, FormsPartOnlyWhereTheyDiffer) {
    // Every cell is translated on row 3. E83 shows the split best: the MOD form makes it a sync
    // mark with value 3, the MTM form panning position 3, which is -36. The last two cases must
    // come out the same in both forms.
    const struct {
        const char* what;
        ProTrackerCell cell;
        std::vector<Event> mod, mtm;
    } cases[] = {
        {"new instrument without a note",
         {0, 2, 0, 0},
         {{3, code(Command::SetInstrument), 1}, {3, 0x7F, 0xFF}},
         {{3, code(Command::SetInstrument), 1}}},
        {"E0y", {0, 0, 0xE, 0x05}, {}, {{3, code(Command::Sync), 5}}},
        {"E8y",
         {0, 0, 0xE, 0x83},
         {{3, code(Command::Sync), 3}},
         {{3, code(Command::SetPanning), uint8_t(-36)}}},
        {"EDy without a note", {0, 0, 0xE, 0xD2}, {}, {{3, code(Command::NoteDelay), 2}}},
        {"ED0 with a note",
         {60, 0, 0xE, 0xD0},
         {{3, 60, 0xFF}},
         {{3, 60, 0xFF}, {3, code(Command::NoteDelay), 0}}},
        {"EDy with a note comes first",
         {60, 0, 0xE, 0xD2},
         {{3, code(Command::NoteDelay), 2}, {3, 60, 0xFF}},
         {{3, code(Command::NoteDelay), 2}, {3, 60, 0xFF}}},
        {"volume slide",
         {0, 0, 0xA, 0x03},
         {{3, code(Command::VolumeSlide), 0xFD}},
         {{3, code(Command::VolumeSlide), 0xFD}}},
    };
    for (const auto& c : cases) {
        for (const ProTrackerForm* form : {&kModForm, &kMtmForm}) {
            // Module, builder and last instrument are made anew for each form, so nothing from the
            // first translation reaches the second.
            RuxInstrument instruments[2] = {};
            instruments[1].volume = 40;
            RuxModule m{};
            m.instrumentCount = 2;
            m.instruments = instruments;
            selk::loaders::TrackBuilder out;
            // No instrument has been used yet, so instrument 2 counts as new and yields a change
            // to index 1.
            int last = -1;
            translateProTracker(c.cell, 3, *form, false, m, last, out);
            EXPECT_EQ(eventsOf(out, m), form == &kModForm ? c.mod : c.mtm)
                << c.what << (form == &kModForm ? " (MOD)" : " (MTM)");
        }
    }
}

}  // namespace
