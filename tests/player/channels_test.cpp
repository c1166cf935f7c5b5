// The channel window and the volume slider end to end: the real main window, a generated song on the
// silent driver with the tests' clock, and clicks and keys as a user gives them.
#include "channels.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "orv.h"
#include "parameters.h"
#include "player/player_harness.h"
#include "selkwrapper.h"
#include "support/mod_builder.h"

namespace {

using player::test::PlayerHarness;

// Drives the channel window and the volume slider through the main window and compares what they
// show with the state of the engine and driver. The fixture gives each channel test a fresh
// harness; open() triggers the command and returns the window, box() finds a channel's check box
// and marks() turns all 32 into a string. Channels count from 1 and engine tracks from 0, so
// channel 5 is track 4. A checked box means an audible track. The slider test stands apart, with a
// harness of its own.
class ChannelWindow : public ::testing::Test {
  public:
    // The harness is a member, so it already exists here; main only borrows its window.
    void SetUp() override { main = &harness.window(); }

    channelsWindow* open() {
        harness.trigger(ORVWindow::cmdChannels);
        return main->getChannelsWindow();
    }
    static QCheckBox* box(channelsWindow* w, int channel) {
        // Ids go up in steps of four per channel, with the number label at 1 and the box at 2:
        // channel 1 has "id2", channel 5 "id18" and channel 32 "id126".
        return w->findChild<QCheckBox*>(QStringLiteral("id%1").arg(4 * (channel - 1) + 2));
    }
    // The marks of channels 1..32.
    static std::string marks(channelsWindow* w) {
        std::string s;
        // Needs all 32 boxes to exist, since box() is not checked for null here.
        for (int c = 1; c <= 32; ++c) s += box(w, c)->isChecked() ? 'x' : '.';
        return s;
    }
    void play() {
        harness.openMod(player::test::songOf(2));
        ASSERT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
    }

    PlayerHarness harness;
    ORVWindow* main = nullptr;
};

TEST_F(ChannelWindow, ShowsThirtyTwoNumberedBoxesInFourRowsOfEight) {
    channelsWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "id4264");
    EXPECT_EQ(w->windowTitle(), "Channels");
    EXPECT_TRUE(w->isWindow()) << "a window of its own, not inside the main window";
    EXPECT_EQ(w->parent(), main) << "it goes with the main window";
    for (int c = 1; c <= 32; ++c) {
        auto* label = w->findChild<QLabel*>(QStringLiteral("id%1").arg(4 * (c - 1) + 1));
        ASSERT_NE(label, nullptr);
        ASSERT_NE(box(w, c), nullptr);
        EXPECT_EQ(label->text(), QString::number(c));
        // Channel 9 starts the second row, below channel 1; boxes sit right of their numbers.
        const QPoint at = box(w, c)->mapTo(w, QPoint(0, 0));
        // The box in the top row of the same column: channels 9 and 17 both give 1, channel 16
        // gives 8. Positions are mapped to the window so that they compare whatever widgets lie
        // between.
        const QPoint first = box(w, (c - 1) % 8 + 1)->mapTo(w, QPoint(0, 0));
        EXPECT_EQ(at.x(), first.x()) << c;
        if (c > 8) {
            EXPECT_GT(at.y(), box(w, c - 8)->mapTo(w, QPoint(0, 0)).y()) << c;
        }
        EXPECT_LT(label->mapTo(w, QPoint(0, 0)).x(), at.x()) << c;
    }
}

TEST_F(ChannelWindow, OpensWithTheEnginesMuteStates) {
    struct Case {
        const char* name;
        // A plain function pointer cannot capture the test, so the fixture is passed in. This
        // works because its members are public; protected ones could not be reached through a
        // ChannelWindow reference from a derived test.
        void (*engine)(ChannelWindow&);
        const char* marks;
    };
    const Case cases[] = {
        {"nothing muted", [](ChannelWindow& t) { t.play(); }, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"track 4 muted",
         [](ChannelWindow& t) {
             t.play();
             // Track 4 is channel 5, hence the dot in fifth place.
             RUXMUTETRACK(4);
         },
         "xxxx.xxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"module paused",
         [](ChannelWindow& t) {
             t.play();
             t.harness.click(ORVWindow::idPause);
         },
         "....xxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.engine(*this);
        channelsWindow* w = open();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(marks(w), c.marks);
        // The window has to be gone before the next case, or open() would return this one instead
        // of one that starts from the engine's new mute states.
        w->close();
        harness.processEvents();
        ASSERT_EQ(main->getChannelsWindow(), nullptr);
        // The pause button toggles, so it is clicked only when the module is paused; a click while
        // playing would pause it.
        if (RUXGETMODULESTATUS() & RUX_STATUS_PAUSED) harness.click(ORVWindow::idPause);
        // Clears the mutes a case has left behind, so that the next one starts with all tracks
        // audible.
        for (uint32_t t = 0; t < 32; ++t) RUXUNMUTETRACK(t);
    }
}

TEST_F(ChannelWindow, ABoxMutesAndUnmutesItsTrackEvenBeyondTheSongsChannels) {
    play();
    channelsWindow* w = open();
    ASSERT_NE(w, nullptr);
    for (int channel : {5, 2, 32}) {
        SCOPED_TRACE(channel);
        const uint32_t track = uint32_t(channel - 1);
        QTest::mouseClick(box(w, channel), Qt::LeftButton);
        EXPECT_EQ(RUXGETTRACKSTATUS(track), RUX_TRACK_MUTED);
        QTest::mouseClick(box(w, channel), Qt::LeftButton);
        EXPECT_EQ(RUXGETTRACKSTATUS(track), 0);
    }
    // Only the boxes' ids reach a track.
    EXPECT_FALSE(w->selected(1));
    // 128 lies past the last box, 4 * 31 + 2 = 126, and 1 is the label of channel 1.
    EXPECT_FALSE(w->selected(128));
    EXPECT_TRUE(w->selected(126));
}

TEST_F(ChannelWindow, ACleardBoxStaysInForceAcrossPauseResumeAndAReplay) {
    play();
    channelsWindow* w = open();
    ASSERT_NE(w, nullptr);
    // The box starts checked, so one click clears it and mutes track 1.
    box(w, 2)->click();
    ASSERT_EQ(RUXGETTRACKSTATUS(1), RUX_TRACK_MUTED);

    harness.click(ORVWindow::idPause);
    harness.click(ORVWindow::idPause);  // resume unmutes every track; the window mutes track 1 again
    ASSERT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
    EXPECT_EQ(RUXGETTRACKSTATUS(1), RUX_TRACK_MUTED);
    EXPECT_EQ(RUXGETTRACKSTATUS(0), 0);

    harness.click(ORVWindow::idStop);
    harness.click(ORVWindow::idPlay);
    EXPECT_EQ(RUXGETTRACKSTATUS(1), RUX_TRACK_MUTED);
    // Checked again after the song has moved on, so a mute that held only at the start of the
    // replay would fail.
    harness.advanceSound(300);
    EXPECT_EQ(RUXGETTRACKSTATUS(1), RUX_TRACK_MUTED);
    EXPECT_EQ(RUXGETTRACKSTATUS(2), 0);

    // A box cleared while paused is refused by the engine, then sent again on resume.
    harness.click(ORVWindow::idPause);
    box(w, 3)->click();
    // This says nothing about the box yet. Only the check after the resume does, where track 0 is
    // audible again and track 2 is not.
    EXPECT_EQ(RUXGETTRACKSTATUS(2), RUX_TRACK_MUTED);  // muted by the pause itself
    harness.click(ORVWindow::idPause);
    EXPECT_EQ(RUXGETTRACKSTATUS(2), RUX_TRACK_MUTED);
    EXPECT_EQ(RUXGETTRACKSTATUS(0), 0);

    // New settings start the engine anew; the module plays on with the marks in force.
    harness.trigger(ORVWindow::cmdSettings);
    ASSERT_NE(main->getSettingsWindow(), nullptr);
    main->getSettingsWindow()->findChild<QAbstractButton*>("id119")->click();
    // Lets pending events run before the engine's state is read, as the click sets off the
    // restart.
    harness.processEvents();
    ASSERT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
    EXPECT_EQ(RUXGETTRACKSTATUS(1), RUX_TRACK_MUTED);
    EXPECT_EQ(RUXGETTRACKSTATUS(2), RUX_TRACK_MUTED);
    EXPECT_EQ(RUXGETTRACKSTATUS(0), 0);
}

TEST_F(ChannelWindow, OpensOnceAndAnewAfterClosing) {
    channelsWindow* first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(open(), first);
    first->close();
    harness.processEvents();
    EXPECT_EQ(main->getChannelsWindow(), nullptr);
    // Only tested for null: comparing with first would prove nothing, as a new window may be given
    // the freed address.
    EXPECT_NE(open(), nullptr);
}

TEST(VolumeSlider, EveryMoveOfTheArmSetsTheDriversVolume) {
    PlayerHarness harness;
    auto* slider = harness.window().findChild<QSlider*>("id4261");
    ASSERT_NE(slider, nullptr);
    SELK& selk = harness.window().getSelk();
    EXPECT_EQ(unsigned(slider->value()), selk.getVolume());  // the arm starts at the driver's volume

    slider->setFocus();
    // The steps build on each other and must keep their order: "one step up" gives 1 only because
    // Home came first. std::function is needed since the actions capture the slider.
    struct Step {
        const char* name;
        std::function<void()> act;
        unsigned volume;
    };
    const Step steps[] = {
        {"Home", [&] { QTest::keyClick(slider, Qt::Key_Home); }, 0},
        {"one step up", [&] { QTest::keyClick(slider, Qt::Key_Up); }, 1},
        {"a page up", [&] { QTest::keyClick(slider, Qt::Key_PageUp); }, 1 + unsigned(slider->pageStep())},
        {"End", [&] { QTest::keyClick(slider, Qt::Key_End); }, 100},
        {"dragged to 37",
         [&] {
             // With the slider held down, each new position must reach the driver at once, not
             // just on release. The release itself then leaves the volume at 12.
             slider->setSliderDown(true);
             slider->setSliderPosition(37);
         },
         37},
        {"dragging on to 12", [&] { slider->setSliderPosition(12); }, 12},
        {"released", [&] { slider->setSliderDown(false); }, 12},
    };
    for (const Step& s : steps) {
        s.act();
        // Driver and slider are both checked, so neither can move without the other.
        EXPECT_EQ(selk.getVolume(), s.volume) << s.name;
        EXPECT_EQ(slider->value(), int(s.volume)) << s.name;
    }
    // Resizing the window keeps the arm on its tick.
    harness.window().resize(harness.window().width() + 200, harness.window().height() + 50);
    harness.processEvents();
    EXPECT_EQ(slider->value(), 12);
    EXPECT_EQ(selk.getVolume(), 12u);
}

}  // namespace
