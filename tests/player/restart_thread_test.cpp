// The player's two threads around a restart of the sound system: the loader thread loads a module while
// the GUI thread presses OK in the settings window. Starting the sound system excludes every other call
// of the library, so OK first waits for the load and takes its module over, then restarts. The tests
// carry the "thread" label and also run under ThreadSanitizer, which reports a restart that meets a
// load's release of its samples (how often it meets one depends on the timing of the two threads).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <chrono>
#include <string>
#include <vector>

#include "parameters.h"
#include "player_harness.h"

// Qt and GLib are not built with ThreadSanitizer: their own threads (the pooled ones that start with the
// windows) synchronise in ways the sanitizer cannot see. What the player and the library do stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}

namespace {

using player::test::PlayerHarness;

// A module whose load fails only once its first 30 sample blocks exist (600 kB of them, so that the
// load takes a while): the last sample has a short loop, which is repeated into a block of its own,
// and the file ends inside its data. The failed load then frees the 30 samples through the
// distributor.
std::vector<uint8_t> failsAfterItsSamples() {
    selk::test::ModBuilder m = player::test::songOf(2);
    for (size_t n = 0; n < 30; ++n) {
        m.samples[n].data.assign(20000, int8_t(n));
        m.samples[n].loopStartWords = 0;
        m.samples[n].loopLengthWords = 1;
    }
    selk::test::ModSample& looped = m.samples[30];
    looped.name = "short loop";
    looped.data.assign(64, 20);
    looped.loopStartWords = 0;
    looped.loopLengthWords = 16;
    std::vector<uint8_t> bytes = m.bytes();
    bytes.resize(bytes.size() - 10);
    return bytes;
}

TEST(RestartDuringALoad, OkWaitsForTheLoaderAndTakesItsResultOverFirst) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"a load that fails after its samples exist", failsAfterItsSamples(), false},
        {"a load that succeeds", player::test::songOf(2).bytes(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerHarness h;
        ORVWindow& main = h.window();
        const std::string path = h.writeFile("song.mod", c.bytes);
        h.trigger(ORVWindow::cmdSettings);
        ORVWindow::Parameters* settings = main.getSettingsWindow();
        ASSERT_NE(settings, nullptr);
        auto* ok =
            settings->findChild<QAbstractButton*>(QStringLiteral("id%1").arg(ORVWindow::Parameters::idOk));
        ASSERT_NE(ok, nullptr);

        ORVWindow::setFileChooser(
            [path](QWidget*, const std::string&) { return std::optional<std::string>(path); });
        // The loader thread starts; nothing on this thread waits for it before OK.
        main.command(ORVWindow::cmdOpen);
        ASSERT_EQ(main.isLoading(), 1);
        ok->click();

        EXPECT_EQ(main.isLoading(), 0) << "OK took the load's result over before the restart";
        EXPECT_EQ(main.currentModule() != nullptr, c.loads);
        if (c.loads) {
            EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING)
                << "the loaded module plays on after the restart";
        }
        h.processEvents();
        EXPECT_EQ(main.getSettingsWindow(), nullptr);
        EXPECT_EQ(main.getSelk().getDriver(), 12);
    }
}

// The same two roles many times over. OK restarts the sound system some time after the press, and a
// load releases its samples at its end (the loader tries the file twice: as any module, then as a MOD),
// so the presses are timed from what one load and one OK take here, to meet each release at moments
// spread around it. A restart that does not wait leaves the load's result untaken, every time; where it
// meets the release, ThreadSanitizer reports the race as well.
TEST(RestartDuringALoad, OkAtAnyMomentOfALoadThatFailsLate) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    PlayerHarness h;
    ORVWindow& main = h.window();
    const std::string path = h.writeFile("late.mod", failsAfterItsSamples());
    ORVWindow::setFileChooser(
        [path](QWidget*, const std::string&) { return std::optional<std::string>(path); });
    auto okButton = [&main]() -> QAbstractButton* {
        ORVWindow::Parameters* settings = main.getSettingsWindow();
        return settings ? settings->findChild<QAbstractButton*>(
                              QStringLiteral("id%1").arg(ORVWindow::Parameters::idOk))
                        : nullptr;
    };

    // The quickest of three, each: the first ones here are slower (files and memory met the first time).
    Clock::duration oneLoad = Clock::duration::max(), oneOk = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        Clock::time_point start = Clock::now();
        main.command(ORVWindow::cmdOpen);
        main.finishLoading();
        oneLoad = std::min(oneLoad, Clock::now() - start);
        h.processEvents();
        h.trigger(ORVWindow::cmdSettings);
        QAbstractButton* ok = okButton();
        ASSERT_NE(ok, nullptr);
        start = Clock::now();
        ok->click();
        oneOk = std::min(oneOk, Clock::now() - start);
        h.processEvents();
    }

    int presses = 0, stillLoading = 0;
    for (const Clock::duration release : {oneLoad / 2, oneLoad}) {
        for (int offset = -1000; offset <= 1000; offset += 50) {
            h.trigger(ORVWindow::cmdSettings);
            QAbstractButton* ok = okButton();
            ASSERT_NE(ok, nullptr);
            main.command(ORVWindow::cmdOpen);
            const Clock::time_point pressAt = Clock::now() + release - oneOk + microseconds(offset);
            while (Clock::now() < pressAt) {
            }
            ok->click();
            ++presses;
            if (main.isLoading()) ++stillLoading;
            main.finishLoading();
            h.processEvents();
        }
    }
    EXPECT_EQ(stillLoading, 0) << "of " << presses << " restarts, these did not take the load's result over";
    EXPECT_EQ(main.currentModule(), nullptr);
}

}  // namespace
