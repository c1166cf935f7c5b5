// The settings window end to end: opened from the menu of the real main window, clicked and typed into
// as a user would, and OK restarting the sound system (the silent driver on the tests' clock).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channels.h"
#include "copyright.h"
#include "distributor/distributor.h"
#include "engine/engine.h"
#include "orv.h"
#include "parameters.h"
#include "player/player_harness.h"
#include "profile.h"
#include "selkwrapper.h"
#include "support/mod_builder.h"
#include "support/player_files.h"
#include "windowhelpers.h"

namespace {

using player::test::PlayerHarness;

template <class W = QWidget>
W* control(QWidget* window, unsigned long id) {
    W* w = window->findChild<W*>(QStringLiteral("id%1").arg(id));
    EXPECT_NE(w, nullptr) << "no control " << id;
    return w;
}

class SettingsWindow : public ::testing::Test {
  protected:
    void SetUp() override { main = &harness.window(); }

    // Opens the settings window from the menu, as the user does.
    ORVWindow::Parameters* open() {
        harness.trigger(ORVWindow::cmdSettings);
        return main->getSettingsWindow();
    }
    void click(QWidget* window, unsigned long id) { control<QAbstractButton>(window, id)->click(); }
    bool enabled(QWidget* window, unsigned long id) { return control(window, id)->isEnabled(); }
    bool checked(QWidget* window, unsigned long id) {
        return control<QAbstractButton>(window, id)->isChecked();
    }
    QString dartText(QWidget* window) { return control<QLineEdit>(window, 120)->text(); }

    // Loads the song and moves it to `position` with the next-pattern button.
    void playAt(int position) {
        harness.openMod(player::test::songOf(10));
        ASSERT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
        for (int p = 0; p < position; ++p) harness.click(ORVWindow::idNextPattern);
        ASSERT_EQ(RUXGETPATTERN(), position);
    }

    PlayerHarness harness;
    ORVWindow* main = nullptr;
};

struct Opening {
    const char* name;
    std::function<void(SELK&)> settings;
    std::vector<unsigned long> enabledIds, disabledIds, checkedIds, uncheckedIds;
    const char* dart;
};

TEST_F(SettingsWindow, OpensWithTheWrapperValuesAndTheEnablingTheyImply) {
    const unsigned long drivers[] = {116, 117, 121}, amps[] = {111, 112, 113, 114, 115};
    const Opening cases[] = {
        {"detection on",
         [](SELK& s) {
             s.setDriver(12).setDetect(1).setResolution(2).setChannels(2).setQuality(0).setSamplingRate(1);
             s.setAmplification(3).setDARTBuffer(4096);
         },
         {116, 117, 121, 111, 112, 113, 114, 115, 104},
         {102, 120, 105, 106, 107, 108, 109, 118},
         {121, 104, 118, 109, 108, 106, 114},
         {116, 117},
         "0"},
        {"driver 14 without detection",
         [](SELK& s) {
             s.setDriver(14).setDetect(0).setResolution(2).setChannels(1).setQuality(0).setSamplingRate(2);
             s.setAmplification(0).setDARTBuffer(2048);
         },
         {102, 120, 105, 106, 107, 108, 109, 118, 116},
         {},
         {117, 109, 105, 111},
         {116, 121, 104, 108, 118},
         "2048"},
        {"8-bit with quality",
         [](SELK& s) {
             s.setDriver(16).setDetect(0).setResolution(1).setChannels(2).setQuality(1).setSamplingRate(0);
             s.setAmplification(1).setDARTBuffer(-1);
         },
         {102, 120, 109, 108, 107},
         {118},
         {116, 118, 108, 107, 112},
         {109, 104},
         "-1"},
        {"values out of range select nothing",
         [](SELK& s) {
             s.setDriver(13).setDetect(0).setResolution(2).setChannels(2).setQuality(1).setSamplingRate(5);
             s.setAmplification(7).setDARTBuffer(0);
         },
         {118},
         {},
         {118},
         {116, 117, 121, 105, 106, 107, 111, 112, 113, 114, 115},
         "0"},
    };
    for (const Opening& c : cases) {
        SCOPED_TRACE(c.name);
        c.settings(main->getSelk());
        ORVWindow::Parameters* w = open();
        ASSERT_NE(w, nullptr);
        for (unsigned long id : c.enabledIds) EXPECT_TRUE(enabled(w, id)) << id;
        for (unsigned long id : c.disabledIds) EXPECT_FALSE(enabled(w, id)) << id;
        for (unsigned long id : c.checkedIds) EXPECT_TRUE(checked(w, id)) << id;
        for (unsigned long id : c.uncheckedIds) EXPECT_FALSE(checked(w, id)) << id;
        // The driver and amplification buttons are never disabled.
        for (unsigned long id : drivers) EXPECT_TRUE(enabled(w, id)) << id;
        for (unsigned long id : amps) EXPECT_TRUE(enabled(w, id)) << id;
        EXPECT_EQ(dartText(w).toStdString(), c.dart);
        click(w, ORVWindow::Parameters::idClose);
        harness.processEvents();
        ASSERT_EQ(main->getSettingsWindow(), nullptr);
    }
}

TEST_F(SettingsWindow, ClicksFollowTheEnablingRules) {
    main->getSelk().setDriver(14).setDetect(0).setResolution(1).setQuality(1).setChannels(1).setSamplingRate(
        2);
    ORVWindow::Parameters* w = open();
    ASSERT_NE(w, nullptr);
    struct Step {
        unsigned long click;
        bool dartOn, qualityOn, qualityChecked, ratesOn;
    };
    const Step steps[] = {
        {117, false, false, true, true},  // 14: the DART row goes
        {116, true, false, true, true},   // 16: it comes back
        {121, false, false, true, true},  // 12
        {116, true, false, true, true},
        {109, true, true, true, true},     // 16-bit on: quality offered, its mark kept
        {118, true, true, false, true},    // quality off
        {109, true, false, true, true},    // 16-bit off: quality forced on and disabled
        {104, false, false, true, false},  // detection: the driver chooses
        {116, false, false, true, false},  // 16 while detecting: no DART row
        {104, true, true, true, true},     // detection off, 16 selected: DART row, quality offered even 8-bit
        {121, false, true, true, true},
        {104, false, false, true, false},
        {104, false, true, true, true},  // detection off with 12 selected: no DART row
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++) + " clicks " + std::to_string(s.click));
        click(w, s.click);
        EXPECT_EQ(enabled(w, 120), s.dartOn);
        EXPECT_EQ(enabled(w, 102), s.dartOn);
        EXPECT_EQ(enabled(w, 118), s.qualityOn);
        EXPECT_EQ(checked(w, 118), s.qualityChecked);
        EXPECT_EQ(enabled(w, 105), s.ratesOn);
        EXPECT_EQ(enabled(w, 108), s.ratesOn);
        EXPECT_EQ(enabled(w, 109), s.ratesOn);
    }
    click(w, 104);
    EXPECT_EQ(dartText(w), "0");
}

TEST_F(SettingsWindow, TheDartFieldTakesOnlySizesTheDriverCanUse) {
    struct Typed {
        const char* keys;
        const char* shown;
        long stored;
    };
    const Typed cases[] = {
        {"12ab", "12", 12},      {"", "", 0},
        {"-1", "1", 1},          {"123456", "12345", 12345},
        {"99999", "9999", 9999}, {"65535", "65535", 65535},
        {"4 096", "4096", 4096},
    };
    main->getSelk().setDriver(12).setDetect(0);
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.keys);
        ORVWindow::Parameters* w = open();
        ASSERT_NE(w, nullptr);
        auto* field = control<QLineEdit>(w, 120);
        field->clear();
        QTest::keyClicks(field, c.keys);
        EXPECT_EQ(field->text().toStdString(), c.shown);
        click(w, ORVWindow::Parameters::idOk);
        harness.processEvents();
        EXPECT_EQ(main->getSelk().getDARTBuffer(), c.stored);
        EXPECT_EQ(main->getSettingsWindow(), nullptr);
    }
}

TEST(DartText, ReadsLikeADecimalNumber) {
    const std::pair<const char*, long> cases[] = {{"12ab", 12}, {"", 0},  {"-1", -1},       {"  +7x", 7},
                                                  {"abc", 0},   {"-", 0}, {"99999", 99999}, {"0042", 42}};
    for (auto [text, value] : cases) EXPECT_EQ(parseDartText(text), value) << text;
}

TEST_F(SettingsWindow, OkStoresEveryControlInTheWrapper) {
    main->getSelk().setDriver(12).setDetect(0).setResolution(1).setChannels(1).setQuality(0).setSamplingRate(
        0);
    main->getSelk().setAmplification(0).setDARTBuffer(0);
    ORVWindow::Parameters* w = open();
    ASSERT_NE(w, nullptr);
    for (unsigned long id : {109ul, 108ul, 106ul, 114ul}) click(w, id);
    control<QLineEdit>(w, 120)->setText("3000");
    click(w, ORVWindow::Parameters::idOk);
    harness.processEvents();
    const SELK& s = main->getSelk();
    EXPECT_EQ(s.getDriver(), 12);
    EXPECT_EQ(s.getResolution(), 2);
    EXPECT_EQ(s.getChannels(), 2);
    EXPECT_EQ(s.getQuality(), 0);
    EXPECT_EQ(s.getSamplingRate(), 1);
    EXPECT_EQ(s.getAmplification(), 3);
    EXPECT_EQ(s.getDetect(), 0);
    EXPECT_EQ(s.getDARTBuffer(), 3000);
    // The sound system runs with them.
    EXPECT_EQ(WEZGETSTATUS(0, 2), 22050);
    EXPECT_EQ(WEZGETSTATUS(0, 1), 3);  // initialised, stereo
}

TEST_F(SettingsWindow, ARateOutOfRangeStaysAndTheDriverRefusesItUntilOneIsChosen) {
    main->getSelk().setDriver(12).setDetect(0).setSamplingRate(5);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ORVWindow::Parameters* w = open();
        ASSERT_NE(w, nullptr);
        click(w, ORVWindow::Parameters::idOk);
        harness.processEvents();
        EXPECT_EQ(main->getSelk().getSamplingRate(), 5);
        EXPECT_EQ(main->getSelk().getDriver(), 12);
        EXPECT_EQ(RUXGETMODULESTATUS(), -1);  // no sound system runs
    }
    ORVWindow::Parameters* w = open();
    ASSERT_NE(w, nullptr);
    click(w, 105);
    click(w, ORVWindow::Parameters::idOk);
    harness.processEvents();
    EXPECT_EQ(main->getSelk().getSamplingRate(), 2);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_EQ(WEZGETSTATUS(0, 2), 44100);
}

TEST_F(SettingsWindow, CloseAndHelpChangeNothing) {
    main->getSelk().setDriver(12).setDetect(0).setResolution(2).setChannels(2).setQuality(1).setSamplingRate(
        2);
    main->getSelk().setAmplification(1).setDARTBuffer(0);
    ORVWindow::Parameters* w = open();
    ASSERT_NE(w, nullptr);
    click(w, ORVWindow::Parameters::idHelp);
    harness.processEvents();
    EXPECT_EQ(main->getSettingsWindow(), w);
    for (unsigned long id : {109ul, 108ul, 107ul, 115ul, 104ul}) click(w, id);
    click(w, ORVWindow::Parameters::idClose);
    harness.processEvents();
    EXPECT_EQ(main->getSettingsWindow(), nullptr);
    const SELK& s = main->getSelk();
    EXPECT_EQ(s.getResolution(), 2);
    EXPECT_EQ(s.getChannels(), 2);
    EXPECT_EQ(s.getSamplingRate(), 2);
    EXPECT_EQ(s.getAmplification(), 1);
    EXPECT_EQ(s.getDetect(), 0);
}

TEST_F(SettingsWindow, OpensOnceAndAnewAfterClosing) {
    ORVWindow::Parameters* first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(open(), first);
    EXPECT_TRUE(first->isWindow()) << "a window of its own, not inside the main window";
    EXPECT_EQ(first->parent(), main) << "it goes with the main window";
    EXPECT_EQ(first->windowTitle(), "Settings");
    EXPECT_EQ(control<QLabel>(first, 102)->text().isEmpty(), false);
    click(first, ORVWindow::Parameters::idClose);
    harness.processEvents();
    EXPECT_EQ(main->getSettingsWindow(), nullptr);
    EXPECT_NE(open(), nullptr);
}

// The client area's lower-left corner sits 30 pixels from the left of the screen's free area and 20
// above its bottom; the frame goes around it and stays on the screen.
TEST_F(SettingsWindow, ItsClientSitsThirtyFromTheLeftAndTwentyAboveTheBottom) {
    ORVWindow::Parameters* w = open();
    ASSERT_NE(w, nullptr);
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w->geometry().bottomLeft(), QPoint(desk.left() + 30, desk.bottom() - 20));
    EXPECT_NE(w->frameGeometry(), w->geometry()) << "a frame around the client";
    EXPECT_TRUE(desk.contains(w->frameGeometry()));
}

// A window placed by its client's lower-left corner, with the frame of a window already shown standing
// for its own: the frame stays inside the free area, its top and left edges first.
TEST(WindowPlacement, TheClientTakesTheCornerAndTheFrameStaysOnTheDesktop) {
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QSize size;
        QMargins frame;
        QPoint bottomLeft;  // of the client
    } cases[] = {
        {"no frame", {200, 100}, {}, {desk.left() + 30, desk.bottom() - 20}},
        {"title bar and borders", {200, 100}, {1, 24, 1, 1}, {desk.left() + 30, desk.bottom() - 20}},
        {"a bottom edge wider than the gap",
         {200, 100},
         {4, 24, 4, 30},
         {desk.left() + 30, desk.bottom() - 30}},
        {"a left edge wider than the gap",
         {200, 100},
         {40, 24, 40, 4},
         {desk.left() + 40, desk.bottom() - 20}},
        {"too wide", {desk.width(), 100}, {2, 24, 2, 2}, {desk.left() + 2, desk.bottom() - 20}},
        {"too tall: the title bar stays in sight",
         {200, desk.height()},
         {2, 24, 2, 2},
         {desk.left() + 30, desk.top() + 24 + desk.height() - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(c.size);
        placeClientLowerLeft(&window, 30, 20, c.frame);
        EXPECT_EQ(window.size(), c.size);
        EXPECT_EQ(window.geometry().bottomLeft(), c.bottomLeft);
    }
}

struct Restart {
    const char* name;
    int position;
    uint32_t packedTempo;  // 0: the song's own, speed 6 and tempo 125
};

// Closing the main window takes the secondary windows along, also one whose own close is still pending
// (its deletion was only queued) and whatever the order they were opened and closed in.
TEST(SecondaryWindows, ClosingTheMainWindowTakesThemAlongInAnyOrder) {
    for (bool settingsClosedFirst : {false, true}) {
        SCOPED_TRACE(settingsClosedFirst ? "settings closed just before" : "all open");
        PlayerHarness h;
        h.trigger(ORVWindow::cmdChannels);
        h.trigger(ORVWindow::cmdSettings);
        h.trigger(ORVWindow::cmdAbout);
        QPointer<QWidget> settings(h.window().getSettingsWindow());
        QPointer<QWidget> channels(h.window().getChannelsWindow());
        QPointer<QWidget> about(h.window().getAboutWindow());
        ASSERT_FALSE(settings.isNull() || channels.isNull() || about.isNull());
        if (settingsClosedFirst) control<QAbstractButton>(settings, ORVWindow::Parameters::idClose)->click();
        h.window().close();
        h.processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(settings.isNull());
        EXPECT_TRUE(channels.isNull());
        EXPECT_TRUE(about.isNull());
        EXPECT_EQ(h.window().getSettingsWindow(), nullptr);
        EXPECT_EQ(h.window().getChannelsWindow(), nullptr);
        EXPECT_EQ(h.window().getAboutWindow(), nullptr);
    }
}

TEST_F(SettingsWindow, OkRestartsAPlayingModuleAtItsPositionAndTempo) {
    const Restart cases[] = {{"position 7, song tempo", 7, 0},
                             {"position 3, speed 3 tempo 150", 3, 3 + 256 * 150},
                             {"first position", 0, 0}};
    for (const Restart& c : cases) {
        SCOPED_TRACE(c.name);
        playAt(c.position);
        if (c.packedTempo) RUXSETTEMPO(c.packedTempo);
        const int32_t expected = c.packedTempo ? int32_t(c.packedTempo) : 6 + 256 * 125;
        ASSERT_EQ(RUXGETTEMPO(), expected);
        main->getSelk().setVolume(37);

        ORVWindow::Parameters* w = open();
        ASSERT_NE(w, nullptr);
        click(w, 121);
        click(w, 106);  // 22050 Hz: a setting the restart must take up
        click(w, ORVWindow::Parameters::idOk);
        harness.processEvents();

        EXPECT_EQ(WEZGETSTATUS(0, 2), 22050);
        EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
        EXPECT_EQ(RUXGETPATTERN(), c.position);
        EXPECT_EQ(RUXGETTEMPO(), expected);
        EXPECT_EQ(main->getSelk().getVolume(), 37u);
        // The window shows the playing state, not the stopped one the stop left on its way.
        EXPECT_TRUE(harness.button(ORVWindow::idStop)->isEnabled());
        EXPECT_FALSE(harness.button(ORVWindow::idPlay)->isEnabled());
        EXPECT_TRUE(main->hasPlayTimer());
        // And it plays on from there.
        harness.advanceSound(200);
        EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
        EXPECT_EQ(RUXGETPATTERN(), c.position);
    }
}

TEST_F(SettingsWindow, OkWhilePausedKeepsTheModulePausedWhereItWas) {
    playAt(4);
    harness.click(ORVWindow::idPause);
    ASSERT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING | RUX_STATUS_PAUSED);

    ORVWindow::Parameters* w = open();
    ASSERT_NE(w, nullptr);
    click(w, ORVWindow::Parameters::idOk);
    harness.processEvents();

    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING | RUX_STATUS_PAUSED);
    EXPECT_EQ(RUXGETPATTERN(), 4);
    EXPECT_TRUE(harness.button(ORVWindow::idPause)->isEnabled());
    EXPECT_FALSE(harness.button(ORVWindow::idNextPattern)->isEnabled());
    // Resuming plays on from there; skipping works again.
    harness.click(ORVWindow::idPause);
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
    harness.click(ORVWindow::idNextPattern);
    EXPECT_EQ(RUXGETPATTERN(), 5);
}

TEST_F(SettingsWindow, ADriverThatFailsGivesWayToTheSilentOneAndTheModuleStaysStopped) {
    playAt(2);
    // SDL cannot start an output driver that does not exist.
    setenv("SDL_AUDIODRIVER", "orv-no-such-driver", 1);
    ORVWindow::Parameters* w = open();
    ASSERT_NE(w, nullptr);
    click(w, 116);
    click(w, ORVWindow::Parameters::idOk);
    harness.processEvents();
    unsetenv("SDL_AUDIODRIVER");

    EXPECT_EQ(main->getSelk().getDriver(), 12);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_TRUE(harness.button(ORVWindow::idPlay)->isEnabled());
    EXPECT_FALSE(harness.button(ORVWindow::idStop)->isEnabled());
    // The silent driver runs: play starts the module again.
    harness.click(ORVWindow::idPlay);
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
}

// The user chose SDL, which is missing for this run, and ALSA too: the player runs on the silent output,
// and the settings window shows that one. OK keeps the chosen driver in the profile unless the user
// picked a driver in the window; the restart runs on what the window then holds, falling back again.
TEST(SettingsDriver, TheWindowShowsTheRunningDriverAndOkKeepsTheChosenOneUnlessAnotherIsPicked) {
    orv::test::TempDir dir;
    const orv::test::AlsaConfigs alsaConfigs(dir);
    struct Case {
        const char* what;
        unsigned long click;    // the driver button clicked before OK; 0 for none
        std::string alsaAtOk;   // ALSA's configuration when OK restarts the sound system
        unsigned char running;  // the driver after the restart
        unsigned char saved;    // the driver in the profile at exit
        const char* said;       // the player's line on standard error at OK, a regular expression
    } cases[] = {
        {"driver left as shown", 0, alsaConfigs.withNull, 12, 16, nullptr},
        {"ALSA picked", ORVWindow::Parameters::idDriver14, alsaConfigs.withNull, 14, 14, nullptr},
        {"the silent output shown clicked", ORVWindow::Parameters::idDriver12, alsaConfigs.withNull, 12, 12,
         nullptr},
        {"SDL picked, still missing", ORVWindow::Parameters::idDriver16, alsaConfigs.withNone, 12, 16,
         "ORVPM: SDL audio did not start \\(SDL audio: .+\\); playing without sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orv::test::ScopedEnv sdl("SDL_AUDIODRIVER", "orv-no-such-driver");
        std::optional<orv::test::ScopedEnv> alsa;
        alsa.emplace("ALSA_CONFIG_PATH", alsaConfigs.withNone);
        PlayerHarness harness({.profileDriver = 16});
        ORVWindow& main = harness.window();
        ASSERT_EQ(main.getSelk().getDriver(), 12);

        harness.trigger(ORVWindow::cmdSettings);
        ORVWindow::Parameters* w = main.getSettingsWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(control<QAbstractButton>(w, ORVWindow::Parameters::idDriver12)->isChecked());
        EXPECT_FALSE(control<QAbstractButton>(w, ORVWindow::Parameters::idDriver16)->isChecked());
        if (c.click) control<QAbstractButton>(w, c.click)->click();
        alsa.emplace("ALSA_CONFIG_PATH", c.alsaAtOk);
        orv::test::CapturedStderr err;
        control<QAbstractButton>(w, ORVWindow::Parameters::idOk)->click();
        harness.processEvents();
        std::vector<std::string> said;
        for (const std::string& line : err.lines())
            if (line.rfind("ORVPM: ", 0) == 0) said.push_back(line);
        if (c.said)
            EXPECT_THAT(said, ::testing::ElementsAre(::testing::MatchesRegex(c.said)));
        else
            EXPECT_THAT(said, ::testing::IsEmpty());
        EXPECT_EQ(main.getSelk().getDriver(), c.running);

        harness.destroyWindow();
        SELK saved;
        std::string language, directory;
        readProfile(saved, language, directory);
        EXPECT_EQ(saved.getDriver(), c.saved);
    }
}

TEST(SettingsLanguage, OkMakesTheChosenLanguageCurrentAndKeepsItWithoutASelection) {
    player::test::HarnessOptions options;
    options.frenchLibrary = true;
    PlayerHarness harness(options);
    ORVWindow& main = harness.window();
    ASSERT_EQ(main.getLanguage(), "ORVENG");

    harness.trigger(ORVWindow::cmdSettings);
    ORVWindow::Parameters* w = main.getSettingsWindow();
    ASSERT_NE(w, nullptr);
    auto* list = control<QListWidget>(w, 0);
    ASSERT_EQ(list->count(), 2);
    ASSERT_EQ(list->currentItem()->text(), "English");
    const QList<QListWidgetItem*> french = list->findItems("Francais", Qt::MatchExactly);
    ASSERT_EQ(french.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(french[0]).center());
    control<QAbstractButton>(w, ORVWindow::Parameters::idOk)->click();
    harness.processEvents();
    EXPECT_EQ(main.getLanguage(), "ORVFRA");
    EXPECT_EQ(main.getLanguageLibrary()->loadString(4656), "Arrete");

    // Opened again, the window shows the new language selected; a list that lost its selection keeps it.
    harness.trigger(ORVWindow::cmdSettings);
    w = main.getSettingsWindow();
    ASSERT_NE(w, nullptr);
    list = control<QListWidget>(w, 0);
    EXPECT_EQ(list->currentItem()->text(), "Francais");
    list->clearSelection();
    list->setCurrentRow(-1);
    control<QAbstractButton>(w, ORVWindow::Parameters::idOk)->click();
    harness.processEvents();
    EXPECT_EQ(main.getLanguage(), "ORVFRA");
}

// The chosen library vanished after the start: its error window runs the event loop, in which the main
// window's close deletes the settings window while OK is still being handled. The change must stop
// there, without touching the deleted window or restarting the sound system.
TEST(SettingsLanguage, ALibraryThatFailsToLoadEndsTheChangeWithoutTouchingTheClosedWindow) {
    player::test::HarnessOptions options;
    options.frenchLibrary = true;
    PlayerHarness harness(options);
    ORVWindow& main = harness.window();
    SELK& selk = main.getSelk();
    const char driverBefore = selk.getDriver();
    ORVWindow::setLanguageErrorHook(
        [](QWidget* frame) { QTimer::singleShot(0, frame, [frame] { frame->close(); }); });

    harness.trigger(ORVWindow::cmdSettings);
    QPointer<ORVWindow::Parameters> w = main.getSettingsWindow();
    ASSERT_FALSE(w.isNull());
    auto* list = control<QListWidget>(w, 0);
    const QList<QListWidgetItem*> french = list->findItems("Francais", Qt::MatchExactly);
    ASSERT_EQ(french.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(french[0]).center());
    control<QAbstractButton>(w, driverBefore == 16 ? 117 : 116)->click();
    std::filesystem::remove(harness.languageDir() / "ORVFRA.DLL");
    // With the mouse, as the user does: the button is deleted inside its own release.
    QTest::mouseClick(control<QAbstractButton>(w, ORVWindow::Parameters::idOk), Qt::LeftButton);
    harness.processEvents();

    EXPECT_TRUE(w.isNull()) << "the main window's close deleted the settings window";
    EXPECT_EQ(main.getSettingsWindow(), nullptr);
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(selk.getDriver(), driverBefore) << "the settings were not taken after the failure";
}

}  // namespace
