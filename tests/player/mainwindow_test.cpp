// The main window end to end: the real window, the real library and the silent driver on a clock the
// test advances. Everything is done as a user would: buttons clicked or held, menu items chosen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvtimer.h"
#include "ownstrings.h"
#include "player_harness.h"
#include "profile.h"
#include "selk.h"
#include "selkwrapper.h"
#include "support/pipe_rescue.h"
#include "support/player_files.h"
#include "testclock.h"

using namespace player::test;

namespace {

const Look kNoModule{false, false, false, false, "Stopped", false};
const Look kPlaying{false, true, true, true, "Playing", true};
const Look kPaused{false, false, true, false, "Playing", true};
const Look kStopped{true, false, false, false, "Stopped", false};

}  // namespace

TEST(MainWindow, StartsWithNothingToPlay) {
    PlayerHarness h;
    expectLook(h, kNoModule, "start-up");
    EXPECT_TRUE(h.action(ORVWindow::cmdLoop)->isChecked());
    EXPECT_TRUE(h.action(ORVWindow::cmdOpen)->isEnabled());
    EXPECT_EQ(h.moduleNameLine(), "No module");
    EXPECT_EQ(h.positionLine(), " ");
    EXPECT_EQ(h.fileNameLine(), " ");
    EXPECT_EQ(h.window().windowTitle(), "Orvane for OS/2 PM");
    EXPECT_EQ(h.window().getSelk().getDriver(), 12);
    // The client area, not the frame a window manager adds around it, starts at (50, 50).
    EXPECT_EQ(h.window().geometry().topLeft(), QPoint(50, 50));
    // Every button is the bitmap's size whatever the layout or a resize asks.
    for (unsigned long id : {4122ul, 4127ul, 4123ul, 4105ul, 4125ul, 4112ul, 4124ul}) {
        QPushButton* b = h.button(id);
        b->resize(100, 100);
        EXPECT_EQ(b->size(), QSize(37, 34)) << id;
        EXPECT_FALSE(b->icon().isNull()) << id;
    }
}

// The client canvas is a grid of cells counted from 1 as (column, row): the button row at (2, 1), the
// volume slider at (2, 2), the position line at (2, 3) and the module-name line at (2, 4) across 8
// columns. Column 1 is an empty gap at the left; nothing sits above the button row.
TEST(MainWindow, ControlsSitInTheirCells) {
    PlayerHarness h;
    QWidget* canvas = h.window().findChild<QWidget*>(QStringLiteral("id%1").arg(ORVWindow::idClientCanvas));
    ASSERT_NE(canvas, nullptr);
    auto* grid = qobject_cast<QGridLayout*>(canvas->layout());
    ASSERT_NE(grid, nullptr);
    QLabel* position = nullptr;
    QLabel* moduleName = nullptr;
    for (QLabel* l : canvas->findChildren<QLabel*>()) {
        if (l->palette().color(QPalette::WindowText) == QColor(0, 255, 0)) position = l;
        if (l->palette().color(QPalette::WindowText) == QColor(255, 255, 0)) moduleName = l;
    }
    struct Cell {
        const char* what;
        QWidget* widget;
        int column, row, columns;
    } cells[] = {
        {"button row", canvas->findChild<QWidget*>(QStringLiteral("id%1").arg(ORVWindow::idButtonRow)), 2, 1,
         1},
        {"volume slider", canvas->findChild<QWidget*>(QStringLiteral("id%1").arg(ORVWindow::idVolumeSlider)),
         2, 2, 1},
        {"position line", position, 2, 3, 1},
        {"module-name line", moduleName, 2, 4, 8},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.widget, nullptr);
        int index = grid->indexOf(c.widget);
        ASSERT_GE(index, 0);
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        EXPECT_EQ(column + 1, c.column);
        EXPECT_EQ(row + 1, c.row);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, 1);
    }
    // On screen: the button row starts at the canvas's top, right of the one empty column.
    QWidget* buttonRow = cells[0].widget;
    EXPECT_EQ(buttonRow->y(), 0);
    EXPECT_GT(buttonRow->x(), 0);
    EXPECT_EQ(buttonRow->x(), grid->cellRect(0, 0).width());
}

// Each state of the window, reached as a user would, with what every control then shows.
TEST(MainWindow, PlayPauseResumeStopAndPlayAgain) {
    PlayerHarness h;
    std::string path = h.writeMod("four.mod", songOf(10));
    h.open(path);
    h.window().getPlayTimer()->run();  // the line follows on the timer's first tick
    expectLook(h, kPlaying, "after open");
    EXPECT_EQ(h.moduleNameLine(), "harness song");
    EXPECT_EQ(h.fileNameLine(), QString::fromStdString(path));
    EXPECT_EQ(h.positionLine(), "0/9");
    EXPECT_EQ(h.window().getLastDirectory(), h.dir().string() + "/");
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);

    h.click(ORVWindow::idPause);
    expectLook(h, kPaused, "paused");
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING | RUX_STATUS_PAUSED);
    EXPECT_FALSE(h.action(ORVWindow::cmdPlay)->isEnabled());

    h.click(ORVWindow::idPause);
    expectLook(h, kPlaying, "resumed");
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);

    h.click(ORVWindow::idNextPattern);
    h.click(ORVWindow::idNextPattern);
    EXPECT_EQ(h.positionLine(), "2/9");
    h.click(ORVWindow::idStop);
    expectLook(h, kStopped, "stopped");
    EXPECT_EQ(h.positionLine(), " ");
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);

    h.trigger(ORVWindow::cmdPlay);  // the menu item does what the button does
    expectLook(h, kPlaying, "played again");
    EXPECT_EQ(RUXGETPATTERN(), 0);
    EXPECT_EQ(h.positionLine(), "0/9");
    h.trigger(ORVWindow::cmdStop);
    expectLook(h, kStopped, "stopped from the menu");
}

TEST(MainWindow, PositionLineFollowsThePlayback) {
    PlayerHarness h;
    h.openMod(songOf(8, /*oneRowEach=*/true));
    h.window().getPlayTimer()->run();
    EXPECT_EQ(h.positionLine(), "0/7");
    // One row per position at speed 6 and tempo 125: a new position every 120 ms. The line follows on
    // the timer's ticks.
    h.advanceSound(400);
    h.window().getPlayTimer()->run();
    EXPECT_EQ(h.positionLine(), QString("%1/7").arg(RUXGETPATTERN()));
    EXPECT_GE(RUXGETPATTERN(), 2);
}

TEST(MainWindow, SongEndOnTheDriverThreadShowsStoppedAndPlayStartsOver) {
    PlayerHarness h;
    h.trigger(ORVWindow::cmdLoop);  // loop off
    EXPECT_FALSE(h.action(ORVWindow::cmdLoop)->isChecked());
    h.openMod(songOf(3, true));
    expectLook(h, kPlaying, "playing");
    h.advanceSoundOnThread(1000);
    expectLook(h, kStopped, "after the end");
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);

    h.click(ORVWindow::idPlay);
    expectLook(h, kPlaying, "played again");
    EXPECT_EQ(RUXGETPATTERN(), 0);
}

TEST(MainWindow, LoopKeepsPlayingPastTheEnd) {
    PlayerHarness h;
    h.openMod(songOf(3, true));
    h.advanceSoundOnThread(1000);
    expectLook(h, kPlaying, "looping");
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
}

TEST(MainWindow, PatternButtonsClickStepsOnceHoldStepsPerTick) {
    PlayerHarness h;
    h.openMod(songOf(30));
    h.click(ORVWindow::idNextPattern);
    EXPECT_EQ(RUXGETPATTERN(), 1);
    h.click(ORVWindow::idPreviousPattern);
    EXPECT_EQ(RUXGETPATTERN(), 0);
    h.click(ORVWindow::idPreviousPattern);  // nothing before the first position
    EXPECT_EQ(RUXGETPATTERN(), 0);

    // Held across ten ticks: ten positions, silent meanwhile; the release adds none and unmutes.
    h.press(ORVWindow::idNextPattern);
    EXPECT_EQ(WEZUNMUTE(0), 0) << "the press mutes the output";
    WEZMUTE(0);
    for (int i = 0; i < 10; ++i) h.window().getPlayTimer()->run();
    EXPECT_EQ(RUXGETPATTERN(), 10);
    EXPECT_EQ(h.positionLine(), "10/29");
    h.release(ORVWindow::idNextPattern);
    EXPECT_EQ(RUXGETPATTERN(), 10);
    EXPECT_EQ(h.window().getSkipCount(), 0);
    EXPECT_EQ(h.window().getSkipDirection(), 0);
    EXPECT_EQ(WEZUNMUTE(0), -2) << "the command unmuted every channel";

    h.press(ORVWindow::idPreviousPattern);
    for (int i = 0; i < 4; ++i) h.window().getPlayTimer()->run();
    h.release(ORVWindow::idPreviousPattern);
    EXPECT_EQ(RUXGETPATTERN(), 6);

    // A tick with no button held refreshes the line and moves nothing.
    h.window().getPlayTimer()->run();
    EXPECT_EQ(RUXGETPATTERN(), 6);
    EXPECT_EQ(h.window().getSkipCount(), 0);
}

TEST(MainWindow, HoldingNextPatternWithTheRealTimer) {
    PlayerHarness h;
    h.openMod(songOf(30));
    h.press(ORVWindow::idNextPattern);
    QTRY_VERIFY_WITH_TIMEOUT(RUXGETPATTERN() >= 2, 5000);
    h.release(ORVWindow::idNextPattern);
    int reached = RUXGETPATTERN();
    h.processEvents();
    EXPECT_EQ(RUXGETPATTERN(), reached);
}

TEST(MainWindow, NextPatternAtTheLastPositionWithoutLoopStops) {
    PlayerHarness h;
    h.trigger(ORVWindow::cmdLoop);
    h.openMod(songOf(2));
    h.click(ORVWindow::idNextPattern);
    EXPECT_EQ(h.positionLine(), "1/1");
    h.press(ORVWindow::idNextPattern);
    h.window().getPlayTimer()->run();
    h.release(ORVWindow::idNextPattern);
    expectLook(h, kStopped, "stepped past the end");
}

// A press silences the output for the fast skip. Releasing the button off itself sends no command, and
// a skip past the end disables the button under the pointer: neither may leave the output silent.
TEST(MainWindow, AHeldPatternButtonNeverLeavesTheOutputSilent) {
    enum class Gesture { releasedOff, heldPastTheEnd };
    for (Gesture g : {Gesture::releasedOff, Gesture::heldPastTheEnd}) {
        SCOPED_TRACE(int(g));
        PlayerHarness h;
        if (g == Gesture::heldPastTheEnd) h.trigger(ORVWindow::cmdLoop);  // loop off
        h.openMod(songOf(2));
        QPushButton* next = h.button(ORVWindow::idNextPattern);
        QTest::mousePress(next, Qt::LeftButton, {}, QPoint(18, 17));
        EXPECT_EQ(h.window().getSkipDirection(), 1) << "the press starts the fast skip";
        if (g == Gesture::releasedOff) {
            QTest::mouseMove(next, QPoint(300, 80));
            QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(300, 80));
            EXPECT_EQ(RUXGETPATTERN(), 0) << "no command, no step";
        } else {
            h.window().getPlayTimer()->run();
            h.window().getPlayTimer()->run();
            QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(18, 17));
            h.processEvents();
            expectLook(h, kStopped, "skipped past the end");
            h.click(ORVWindow::idPlay);
        }
        h.processEvents();
        EXPECT_EQ(h.window().getSkipDirection(), 0);
        for (uint32_t c : {0u, 3u, 5u}) EXPECT_EQ(WEZUNMUTE(c), -2) << "voice " << c << " still muted";
    }
}

// A text line takes the width the window has. What a file or a language library holds never sizes the
// window: a longer text is cut, whole in the line's tooltip, and a line break is no second line.
TEST(MainWindow, LongTextsAreCutToTheWindowAndNeverWidenIt) {
    PlayerHarness reference;
    const QSize normalSize = reference.window().size();
    const QSize normalMinimum = reference.window().minimumSize();
    const int normalLineHeight = reference.label(ORVWindow::idStatusText)->height();
    ASSERT_LT(normalSize.width(), 800);

    auto expectCut = [](QLabel* line, const QString& whole, QWidget* window) {
        EXPECT_NE(line->text(), whole);
        EXPECT_TRUE(line->text().contains(QChar(0x2026))) << line->text().toStdString();
        EXPECT_EQ(line->toolTip(), whole);
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width());
        EXPECT_LE(line->width(), window->width());
    };
    auto expectSizeKept = [&](PlayerHarness& h, const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(h.window().size(), normalSize);
        EXPECT_EQ(h.window().minimumSize(), normalMinimum);
        EXPECT_EQ(h.label(ORVWindow::idStatusText)->height(), normalLineHeight);
        EXPECT_EQ(h.label(ORVWindow::idFileNameText)->height(), normalLineHeight);
    };

    {
        SCOPED_TRACE("a module under a 3,500-character path, then one under a short path");
        PlayerHarness h;
        std::string folder;
        for (int i = 0; i < 17; ++i) folder += (i ? "/" : "") + std::string(200, char('a' + i));
        std::filesystem::create_directories(h.dir() / folder);
        std::string path = h.writeMod(folder + "/song.mod", songOf(2));
        ASSERT_GT(path.size(), 3400u);
        h.open(path);
        EXPECT_EQ(h.moduleNameLine(), "harness song");
        QLabel* fileLine = h.label(ORVWindow::idFileNameText);
        expectCut(fileLine, QString::fromStdString(path), &h.window());
        EXPECT_TRUE(fileLine->text().endsWith("song.mod")) << "the cut is in the middle";
        EXPECT_EQ(fileLine->width(), h.window().centralWidget()->width()) << "the line takes the width";
        expectSizeKept(h, "long path");

        // A wider window shows more of it; a short path afterwards shows whole.
        const qsizetype shown = fileLine->text().size();
        h.window().resize(normalSize.width() + 400, normalSize.height());
        h.processEvents();
        EXPECT_GT(fileLine->text().size(), shown);
        expectCut(fileLine, QString::fromStdString(path), &h.window());
        h.window().resize(normalSize);
        h.processEvents();
        std::string shortPath = h.writeMod("short.mod", songOf(2));
        h.open(shortPath);
        EXPECT_EQ(fileLine->text(), QString::fromStdString(shortPath));
        EXPECT_TRUE(fileLine->toolTip().isEmpty());
        expectSizeKept(h, "short path");
    }
    {
        SCOPED_TRACE("a module name with line breaks");
        PlayerHarness h;
        selk::test::ModBuilder song = songOf(2);
        song.name = "one\ntwo\rthree\nfour";
        h.openMod(song);
        EXPECT_EQ(h.moduleNameLine(), "one two three four");
        expectSizeKept(h, "module name");
    }
    {
        SCOPED_TRACE("a language library with long texts");
        PlayerHarness h({.createWindow = false});
        std::string library = kTestLanguage;
        const std::string longText(2000, 'W');  // within a library's longest line
        for (const char* id : {"4608 ", "4656 ", "4672 "}) {
            size_t at = library.find(std::string("STRING ") + id);
            ASSERT_NE(at, std::string::npos);
            size_t end = library.find('\n', at);
            library.replace(at, end - at, std::string("STRING ") + id + longText);
        }
        for (const char* label : {"\"&File\"", "\"&Open\""}) {
            size_t at = library.find(label);
            ASSERT_NE(at, std::string::npos);
            library.replace(at, std::strlen(label), "\"" + longText + "\"");
        }
        std::ofstream(h.languageDir() / "ORVENG.DLL", std::ios::binary) << library;
        ORVWindow::setLanguageErrorHook([](QWidget* w) {
            ADD_FAILURE() << "the library was refused";
            w->close();
        });
        ASSERT_NO_THROW(h.createWindow());
        expectCut(h.label(ORVWindow::idStatusText), QString::fromStdString(longText), &h.window());
        expectSizeKept(h, "start-up");
        h.openMod(songOf(2));
        expectCut(h.label(ORVWindow::idStatusText), QString::fromStdString(longText), &h.window());
        expectSizeKept(h, "playing");
    }
}

// The status and file-name lines show their letters whole, as drawn on screen: the descenders of g, j,
// p, q, y and the underscores of a name lie inside the line, which leaves its lowest pixel row and its
// first columns blank, so no letter runs into the separator below it, the window's bottom edge or its
// left edge.
TEST(MainWindow, TheFrameLinesShowTheirLettersWhole) {
    const QString letters = QStringLiteral("gjpqy_a_b.mod");
    PlayerHarness h({.createWindow = false});
    std::string library = kTestLanguage;
    const size_t at = library.find("STRING 4672 ");
    ASSERT_NE(at, std::string::npos);
    library.replace(at, library.find('\n', at) - at, "STRING 4672 " + letters.toStdString());
    std::ofstream(h.languageDir() / "ORVENG.DLL", std::ios::binary) << library;
    h.createWindow();
    h.openMod(songOf(2), letters.toStdString());
    ASSERT_EQ(h.statusLine(), letters);
    ASSERT_TRUE(h.fileNameLine().endsWith(letters)) << h.fileNameLine().toStdString();

    const QImage shot = h.window().grab().toImage();
    for (unsigned long id : {ORVWindow::idStatusText, ORVWindow::idFileNameText}) {
        SCOPED_TRACE(id == ORVWindow::idStatusText ? "status line" : "file-name line");
        QLabel* line = h.label(id);
        const QColor background = line->palette().color(QPalette::Window);
        const QRect box(line->mapTo(&h.window(), QPoint(0, 0)), line->size());
        ASSERT_TRUE(shot.rect().contains(box));
        auto blank = [&](int x, int y) { return shot.pixelColor(x, y) == background; };
        auto ink = [&](int x, int y) { return qGray(background.rgb()) - qGray(shot.pixel(x, y)) > 80; };

        int inkInLowestRow = 0;
        for (int x = box.left(); x <= box.right(); ++x) inkInLowestRow += !blank(x, box.bottom());
        EXPECT_EQ(inkInLowestRow, 0) << "pixels drawn in the line's lowest row";
        int inkInFirstColumns = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x < box.left() + 3; ++x) inkInFirstColumns += !blank(x, y);
        EXPECT_EQ(inkInFirstColumns, 0) << "pixels drawn in the line's first three columns";

        // The last underscore's bar: a row of ink across its cell, inside the line.
        const QString shown = line->text();
        const QFontMetrics metrics = line->fontMetrics();
        const int cell = line->contentsRect().left() + line->margin() +
                         metrics.horizontalAdvance(shown.left(shown.lastIndexOf(QChar('_'))));
        const int width = metrics.horizontalAdvance(QChar('_'));
        int widestRun = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            int run = 0;
            for (int x = box.left() + cell; x < box.left() + cell + width; ++x) run += ink(x, y);
            widestRun = std::max(widestRun, run);
        }
        EXPECT_GE(widestRun, width - 2) << "no underscore drawn in the line";
    }
}

TEST(MainWindow, FailedLoadChangesNothing) {
    PlayerHarness h;
    h.openMod(songOf(5), "good.mod");
    h.click(ORVWindow::idNextPattern);
    // Short enough that no loader takes it.
    std::string bad = h.writeFile("notes.txt", std::vector<uint8_t>(300, 'x'));
    h.open(bad);
    expectLook(h, kPlaying, "after the failed load");
    EXPECT_EQ(RUXGETPATTERN(), 1);
    EXPECT_EQ(h.moduleNameLine(), "harness song");
    EXPECT_TRUE(h.fileNameLine().endsWith("good.mod"));
    EXPECT_TRUE(h.action(ORVWindow::cmdOpen)->isEnabled());
    EXPECT_FALSE(h.window().isLoading());

    h.openCancelled();
    EXPECT_TRUE(h.action(ORVWindow::cmdOpen)->isEnabled());
    EXPECT_FALSE(h.window().isLoading());
}

// Only regular files go to the loaders: a named pipe would hold the loader (and so the window's close)
// until some writer came. If the load does wait, a writer is sent after a while so the test fails
// instead of hanging.
TEST(MainWindow, ANamedPipeIsNoModuleAndNeverHoldsTheLoader) {
    PlayerHarness h;
    h.openMod(songOf(5), "good.mod");
    selk::test::PipeRescue pipe((h.dir() / "pipe.mod").string());
    ASSERT_TRUE(pipe.made());
    h.open(pipe.path());
    EXPECT_FALSE(pipe.rescued()) << "the loader waited on the pipe";
    expectLook(h, kPlaying, "after the pipe");
    EXPECT_TRUE(h.fileNameLine().endsWith("good.mod"));
    EXPECT_FALSE(h.window().isLoading());
}

TEST(MainWindow, LoadWhilePausedReplacesTheModule) {
    PlayerHarness h;
    h.openMod(songOf(5), "first.mod");
    RuxModule* first = h.window().currentModule();
    h.click(ORVWindow::idPause);
    selk::test::ModBuilder second = songOf(7);
    second.name = "second";
    h.openMod(second, "second.mod");
    h.window().getPlayTimer()->run();
    expectLook(h, kPlaying, "new module");
    EXPECT_NE(h.window().currentModule(), first);
    EXPECT_EQ(h.moduleNameLine(), "second");
    EXPECT_EQ(h.positionLine(), "0/6");
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
}

// The loader hands its module over through the window's event loop alone, as in the running program
// (the other tests wait for the loader directly).
TEST(MainWindow, TheLoadedModuleArrivesThroughTheEventLoop) {
    PlayerHarness h;
    std::string path = h.writeMod("queued.mod", songOf(3));
    ORVWindow::setFileChooser(
        [path](QWidget*, const std::string&) { return std::optional<std::string>(path); });
    h.trigger(ORVWindow::cmdOpen);
    QTRY_COMPARE_WITH_TIMEOUT(h.window().isLoading(), 0, 5000);
    // The hand-over posts the timer's start behind itself: let the loop run it as it would on screen.
    h.processEvents();
    expectLook(h, kPlaying, "loaded");
    EXPECT_EQ(h.moduleNameLine(), "harness song");
    EXPECT_EQ(h.fileNameLine(), QString::fromStdString(path));
    EXPECT_TRUE(h.action(ORVWindow::cmdOpen)->isEnabled());
}

TEST(MainWindow, OpenWhileLoadingIsRefused) {
    PlayerHarness h;
    h.window().setLoading(1);
    EXPECT_FALSE(h.action(ORVWindow::cmdOpen)->isEnabled());
    int asked = 0;
    ORVWindow::setFileChooser([&](QWidget*, const std::string&) {
        ++asked;
        return std::optional<std::string>();
    });
    h.window().command(ORVWindow::cmdOpen);
    EXPECT_EQ(asked, 0);
    h.window().setLoading(0);
    EXPECT_TRUE(h.action(ORVWindow::cmdOpen)->isEnabled());
}

TEST(MainWindow, OpenDialogStartsInTheLastDirectory) {
    PlayerHarness h;
    std::string initial;
    ORVWindow::setFileChooser([&](QWidget*, const std::string& name) {
        initial = name;
        return std::optional<std::string>();
    });
    h.trigger(ORVWindow::cmdOpen);
    EXPECT_EQ(initial, "*");
    h.openMod(songOf(2));
    ORVWindow::setFileChooser([&](QWidget*, const std::string& name) {
        initial = name;
        return std::optional<std::string>();
    });
    h.trigger(ORVWindow::cmdOpen);
    EXPECT_EQ(initial, h.dir().string() + "/*");
}

// With nothing loaded the pause item is disabled, as its button is; the command, should it come all the
// same, shows no playing look and steps nothing.
TEST(MainWindow, PauseMenuWithNothingPlayingShowsNothingAndStepsNothing) {
    PlayerHarness h;
    h.trigger(ORVWindow::cmdLoop);
    h.trigger(ORVWindow::cmdLoop);  // loop on in the engine, without a module
    EXPECT_FALSE(h.action(ORVWindow::cmdPause)->isEnabled());
    h.window().command(ORVWindow::cmdPause);
    h.processEvents();
    expectLook(h, kNoModule, "pause with nothing loaded");
    h.window().command(ORVWindow::idNextPattern);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
}

TEST(MainWindow, PausedThenSoundRestartThenResumeAndSkipDoNotCrash) {
    PlayerHarness h;
    h.openMod(songOf(5));
    h.click(ORVWindow::idPause);
    // What the settings window does on OK: a restart of the sound system, which resets the engine.
    SELK& selk = h.window().getSelk();
    unsigned long volume = selk.getVolume();
    selk.close();
    ASSERT_TRUE(selk.init());
    selk.setVolume(volume);
    ASSERT_EQ(selk.startOutput(), 0);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    h.click(ORVWindow::idPause);
    h.window().command(ORVWindow::idNextPattern);
    h.window().command(ORVWindow::idPreviousPattern);
    h.advanceSound(50);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    expectLook(h, kStopped, "nothing plays, so the window does not say so");
    h.click(ORVWindow::idPlay);
    expectLook(h, kPlaying, "the module plays again from its start");
}

// The mixer plays samples from the module's own memory. A module replaced while its notes sound is
// freed as soon as the engine has stopped it: the stop takes its samples out of every voice and out of
// the commands still queued, so the driver's next polls mix nothing of the freed memory (the sanitizer
// build would see that read). Replaced at several points of its first row, each time the new module
// plays.
TEST(MainWindow, AModuleReplacedWhileItSoundsIsFreedWithoutBeingMixedAgain) {
    PlayerHarness h;
    for (uint32_t sounding : {30u, 35u, 55u}) {
        SCOPED_TRACE(sounding);
        h.openMod(songOf(4), "first.mod");
        h.advanceSound(sounding);  // the notes of row 0 sound, the mixer a little behind the clock
        selk::test::ModBuilder second = songOf(4);
        second.name = "second";
        h.openMod(second, "second.mod");
        h.advanceSound(60);
        EXPECT_EQ(h.moduleNameLine(), "second");
        EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
    }
    // And once the sound has run on for a while.
    h.advanceSound(1500);
    h.openMod(songOf(2), "third.mod");
    h.advanceSound(60);
    expectLook(h, kPlaying, "third");
}

// The engine's stop as the window calls it (player_tests links with --wrap=RUXSTOPMODULE): a test can
// make it fail to take, so that the engine plays on.
extern "C" int32_t __real_RUXSTOPMODULE(void);
namespace {
std::atomic<bool> g_stopsRefused{false};
// Refuses the engine's stops while it lives, so a failed assertion leaves the next tests' stops alone.
struct RefusedStops {
    RefusedStops() { g_stopsRefused = true; }
    ~RefusedStops() { g_stopsRefused = false; }
};
}  // namespace
extern "C" int32_t __wrap_RUXSTOPMODULE(void) {
    return g_stopsRefused ? -2 : __real_RUXSTOPMODULE();
}

// A new module arrives while the engine will not let go of the one it plays: that one is not freed
// under its voices, however long the stop takes; the window keeps it playing and drops the new one,
// as it does a module that failed to load. Once a stop takes again, a load replaces it as usual.
TEST(MainWindow, AModuleTheEngineStillPlaysIsNeverFreed) {
    PlayerHarness h;
    selk::test::ModBuilder first = songOf(4);
    first.name = "first";
    h.openMod(first, "first.mod");
    const RuxModule* playing = h.window().currentModule();
    h.advanceSound(35);  // its notes sound
    {
        RefusedStops refused;
        h.openMod(songOf(4), "second.mod");
    }
    EXPECT_EQ(h.window().currentModule(), playing);
    EXPECT_EQ(h.moduleNameLine(), "first");
    expectLook(h, kPlaying, "the first module plays on");
    h.advanceSound(500);  // mixed on from the module it holds (a freed sample shows under the sanitizers)
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);

    h.openMod(songOf(2), "third.mod");
    h.advanceSound(60);
    expectLook(h, kPlaying, "third");
    EXPECT_EQ(h.moduleNameLine(), "harness song");
}

TEST(MainWindow, ThirtyTwoChannelModulesGetAllTheirVoices) {
    PlayerHarness h;
    h.openMod(songOf(2));  // 6 voices
    EXPECT_EQ(WEZMUTE(31), -1) << "voice 31 does not exist yet";
    for (int channels : {31, 32}) {
        SCOPED_TRACE(channels);
        h.openMod(songOf(2, false, channels), "wide.mod");
        expectLook(h, kPlaying, "wide module");
        EXPECT_EQ(WEZMUTE(31), 0);
        EXPECT_EQ(WEZUNMUTE(31), 0);
    }
}

TEST(MainWindow, RefusedPlayShowsStopped) {
    PlayerHarness h;
    selk::test::ModBuilder empty = songOf(1);
    empty.songLength = 0;  // no play positions: the engine refuses to play it
    h.openMod(empty, "empty.mod");
    ASSERT_NE(h.window().currentModule(), nullptr);
    EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    EXPECT_EQ(h.statusLine(), "Stopped");
    EXPECT_FALSE(h.button(ORVWindow::idStop)->isEnabled());
    EXPECT_FALSE(h.button(ORVWindow::idNextPattern)->isEnabled());
    EXPECT_FALSE(h.window().hasPlayTimer());
}

// The window closes while the song ends on the driver's thread, or while a loader still runs. Either
// way the close ends as it always must: the sound system closed, the profile written (with the folder
// of the last file chosen), and a window built afterwards starts with nothing of the closed one's playback.
TEST(MainWindow, ClosingDuringPlaybackOrALoadEndsCleanly) {
    enum class During { songEndOnTheDriverThread, load };
    for (During during : {During::songEndOnTheDriverThread, During::load}) {
        SCOPED_TRACE(during == During::load ? "a load" : "the song's end on the driver's thread");
        PlayerHarness h;
        if (during == During::songEndOnTheDriverThread) {
            h.trigger(ORVWindow::cmdLoop);  // loop off
            h.openMod(songOf(2, true));
            std::thread driver([] { drivers::testclock::advance(2000); });
            h.destroyWindow();
            driver.join();
        } else {
            std::string path = h.writeMod("song.mod", songOf(40));
            ORVWindow::setFileChooser(
                [path](QWidget*, const std::string&) { return std::optional<std::string>(path); });
            h.window().command(ORVWindow::cmdOpen);
            h.destroyWindow();
        }
        h.processEvents();
        EXPECT_EQ(RUXGETMODULESTATUS(), -1) << "the sound system is closed";
        SELK saved;
        std::string language, directory;
        EXPECT_EQ(readProfile(saved, language, directory), 1);
        EXPECT_EQ(directory, h.dir().string() + "/");

        h.createWindow();
        h.processEvents();
        expectLook(h, kNoModule, "the next window");
        EXPECT_EQ(h.window().currentModule(), nullptr);
        EXPECT_EQ(RUXGETMODULESTATUS(), 0);
    }
}

TEST(MainWindow, ProfileKeepsTheDirectoryAndLanguage) {
    PlayerHarness h;
    h.openMod(songOf(2));
    h.destroyWindow();
    h.createWindow();
    EXPECT_EQ(h.window().getLastDirectory(), h.dir().string() + "/");
    EXPECT_EQ(h.window().getLanguage(), "ORVENG");
    expectLook(h, kNoModule, "second start");
}

// A profile (where XDG_CONFIG_HOME points now) that starts the silent driver with `language`; 1 once
// written.
int writeSilentProfile(const std::string& language) {
    SELK silent;
    silent.setChannels(2).setResolution(2).setSamplingRate(2).setQuality(1).setAmplification(1);
    silent.setDriver(12).setDetect(0).setDARTBuffer(0);
    return writeProfile(silent, language, "");
}

// The two ways a start finds no language it can load, for the window in this process and for the
// program: no library at all and no profile, or a profile naming a library that is gone while another
// is there.
struct NoLanguageCase {
    const char* what;
    bool english;               // the English library is beside the program
    std::string savedLanguage;  // empty: no profile
};
const NoLanguageCase kNoLanguageCases[] = {
    {"no library and no profile", false, ""},
    {"the saved library is gone", true, "ORVNL"},
};

// The main window's start-up without its language, in this process, when it finds no language library
// and when its profile names one that is gone even though another is there: the error window shows the
// program's own error text until the user closes it, then the start stops with StartupExit and status
// 3, no window built and the sound system closed, and another start works.
// PlayerProgram.WithoutItsLanguageThePlayerEndsWithStatus3 runs the program itself to its exit status.
TEST(MainWindow, WithoutItsLanguageTheStartShowsTheErrorWindowAndStopsWithStatus3) {
    for (const NoLanguageCase& c : kNoLanguageCases) {
        SCOPED_TRACE(c.what);
        PlayerHarness h({.writeProfile = false, .englishLibrary = c.english, .createWindow = false});
        if (!c.savedLanguage.empty()) {
            std::filesystem::create_directories(std::filesystem::path(profilePath()).parent_path());
            ASSERT_EQ(writeSilentProfile(c.savedLanguage), 1);
        }
        bool shown = false;
        ORVWindow::setLanguageErrorHook([&shown](QWidget* frame) {
            shown = true;
            EXPECT_EQ(frame->objectName(), "id4096");
            EXPECT_EQ(frame->size(), QSize(400, 300));
            EXPECT_TRUE(frame->isVisible());
            auto* text = frame->findChild<QLabel*>("id4112");
            EXPECT_NE(text, nullptr);
            if (text) {
                EXPECT_EQ(text->text().toStdString(), ownString(4883));
                EXPECT_EQ(text->alignment(), Qt::AlignCenter);
                EXPECT_EQ(text->geometry(), frame->rect());
            }
            // The window's loop runs until the user closes it.
            QTimer::singleShot(0, frame, [frame] { frame->close(); });
        });
        int status = 0;
        try {
            h.createWindow();
            ADD_FAILURE() << "the window was built";
        } catch (const StartupExit& e) {
            status = e.code;
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(RUXGETMODULESTATUS(), -1) << "the sound system is closed";

        // Another start, with a library and a profile that names it, works.
        PlayerHarness again({.createWindow = false});
        again.createWindow();
        expectLook(again, kNoModule, "after the failed start");
    }
}

TEST(MainWindow, WithoutAProfileTheSoundStartsWithDetection) {
    HarnessOptions options;
    options.writeProfile = false;
    PlayerHarness h(options);
    SELK& selk = h.window().getSelk();
    EXPECT_EQ(selk.getDetect(), 1);
    EXPECT_EQ(selk.getAmplification(), 1);
    // 16 when a sound server answers, else ALSA's 14, else the silent 12, which always starts.
    EXPECT_TRUE(selk.getDriver() == 16 || selk.getDriver() == 14 || selk.getDriver() == 12)
        << int(selk.getDriver());
    EXPECT_EQ(selk.getChannels(), 2) << "detection chose the settings";
    expectLook(h, kNoModule, "start-up without a profile");
}

namespace {

// How PlayerProcess starts the program.
struct PlayerStart {
    std::string program = ORVPM_BINARY;  // or ORVPM_CLOSING_ERROR_BINARY, the test build
    bool englishLibrary = true;          // the English library goes beside it
    // The quit signals start as a terminal leaves them (default), but `ignored` starts ignored, as under
    // nohup.
    int ignored = 0;
};

// The real program, run as a user runs it: from a folder of its own (with its English library beside
// it unless told otherwise), in the environment given (of the test's own only the sanitizers'
// settings), its output kept in a file of that folder.
class PlayerProcess {
  public:
    PlayerProcess(const orv::test::TempDir& dir, const std::vector<std::string>& variables,
                  const PlayerStart& start = {})
        : output(dir / "output.txt") {
        const std::string exe = dir / "ORVPM";
        const int ignored = start.ignored;
        std::filesystem::copy_file(start.program, exe, std::filesystem::copy_options::overwrite_existing);
        if (start.englishLibrary)
            std::filesystem::copy_file(std::string(ORV_SHIPPED_LANGUAGES) + "/ORVENG.DLL", dir / "ORVENG.DLL",
                                       std::filesystem::copy_options::overwrite_existing);
        // The sanitizers' own settings go along: they belong to the build under test, not to the player.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        environment.insert(environment.end(), variables.begin(), variables.end());
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Whatever this test program was started with (a background job ignores SIGINT).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigemptyset(&none);
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            if (sig != ignored) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        if (ignored) sigaction(ignored, &ignore, &before);
        if (posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid = -1;
        if (ignored) sigaction(ignored, &before, nullptr);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PlayerProcess() {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    // Whether the program's signal mask `field` ("SigCgt:" caught, "SigIgn:" ignored) holds `sig`.
    bool hasSignal(const std::string& field, int sig) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0)
                return (std::stoull(line.substr(field.size()), nullptr, 16) >> (sig - 1)) & 1;
        return false;
    }
    // True once the program handles `sig` itself (it has set up its window by then).
    bool waitUntilItCatches(int sig) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (hasSignal("SigCgt:", sig)) return true;
            if (waitpid(pid, &exitStatus, WNOHANG) == pid) {
                ended = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void send(int sig) { ::kill(pid, sig); }
    // The wait status, or nothing when the program has not ended within the time.
    std::optional<int> waitForEnd() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &exitStatus, WNOHANG) == pid)
                ended = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) return std::nullopt;
        return exitStatus;
    }
    std::string outputText() const { return orv::test::readFile(output); }

  private:
    std::string output;
    std::vector<std::string> environment;
    pid_t pid = -1;
    bool ended = false;
    int exitStatus = 0;
};

// The environment of a desktop session whose folders all lie in `dir`, on Qt's offscreen platform.
std::vector<std::string> desktopSession(const orv::test::TempDir& dir) {
    return {"HOME=" + dir.path(),
            "XDG_CONFIG_HOME=" + (dir / "config"),
            "XDG_DATA_HOME=" + (dir / "data"),
            "XDG_RUNTIME_DIR=" + dir.path(),
            "QT_QPA_PLATFORM=offscreen",
            "PATH=/usr/bin:/bin"};
}

}  // namespace

// A session that ends, a service stop or Ctrl-C in the terminal close the player as its window's close
// does: the profile is written (here the language chosen at the start reaches it) and the status is 0.
// A signal ignored when the player started (under nohup) stays ignored.
TEST(PlayerProgram, QuitSignalsCloseThePlayerAndKeepItsProfile) {
    struct Case {
        int sig;
        int ignoredAtStart;
    } cases[] = {{SIGTERM, 0}, {SIGHUP, 0}, {SIGINT, 0}, {SIGTERM, SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignoredAtStart ? ", SIGHUP ignored at start" : ""));
        orv::test::TempDir dir;
        orv::test::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
        ASSERT_EQ(writeSilentProfile(""), 1);  // no language yet: the player chooses one
        PlayerProcess player(dir, desktopSession(dir), {.ignored = c.ignoredAtStart});
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(player.waitUntilItCatches(c.sig)) << player.outputText();
        if (c.ignoredAtStart) {
            EXPECT_TRUE(player.hasSignal("SigIgn:", c.ignoredAtStart));
            EXPECT_FALSE(player.hasSignal("SigCgt:", c.ignoredAtStart));
        }
        player.send(c.sig);
        std::optional<int> status = player.waitForEnd();
        ASSERT_TRUE(status) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0) << player.outputText();

        SELK read;
        std::string language, directory;
        EXPECT_EQ(readProfile(read, language, directory), 1);
        EXPECT_EQ(language, "ORVENG");
        EXPECT_EQ(read.getDriver(), 12);
    }
}

// Over ssh or in a container there is no display: the player says what it needs and ends with status 1.
TEST(PlayerProgram, WithoutADesktopSessionThePlayerSaysSo) {
    orv::test::TempDir dir;
    PlayerProcess player(dir, {});
    ASSERT_TRUE(player.started());
    std::optional<int> status = player.waitForEnd();
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(player.outputText().find("needs a desktop session (X11 or Wayland)"), std::string::npos)
        << player.outputText();
}

// A display that is named but cannot be reached (an X server that is gone, a stale DISPLAY over ssh,
// WAYLAND_DISPLAY without a compositor): the player names the display it could not reach and ends with
// status 1, whichever platform Qt tried, without Qt's line that the platform plugin "could not be
// loaded", which reads like a broken installation. A platform that is not there at all is Qt's to
// explain, with the platforms there are; that is no display out of reach, and the status is 1 as well.
TEST(PlayerProgram, AnUnreachableDisplayIsNamedAndEndsWithStatus1) {
    int number = 97;  // an X display with no server: no socket of that number
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string x11 = "DISPLAY=:" + std::to_string(number);
    // No socket of that name in the session's runtime folder.
    const std::string wayland = "WAYLAND_DISPLAY=orvpm-no-compositor";
    const std::string noSuchPlatform = "QT_QPA_PLATFORM=none_such";
    struct Case {
        const char* what;
        std::vector<std::string> variables;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    } cases[] = {
        {"X11",
         {x11},
         {"cannot reach its display (" + x11 + ")"},
         {"Could not load the Qt platform plugin", "even though it was found", "Reinstalling"}},
        {"Wayland",
         {wayland, "XDG_SESSION_TYPE=wayland"},
         {"cannot reach its display (" + wayland + ")"},
         {"Could not load the Qt platform plugin", "even though it was found", "Reinstalling"}},
        {"a platform that is not there, with a display named",
         {noSuchPlatform, x11},
         {"none_such", "Available platform plugins", "offscreen"},
         {"cannot reach"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orv::test::TempDir dir;
        // The session's folders, but no platform named: Qt chooses one from the display variables.
        std::vector<std::string> session;
        for (const std::string& v : desktopSession(dir))
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0) session.push_back(v);
        session.insert(session.end(), c.variables.begin(), c.variables.end());
        PlayerProcess player(dir, session);
        ASSERT_TRUE(player.started());
        std::optional<int> status = player.waitForEnd();
        ASSERT_TRUE(status) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n"
                                        << player.outputText();
        EXPECT_EQ(WEXITSTATUS(*status), 1) << player.outputText();
        const std::string output = player.outputText();
        for (const std::string& text : c.shown)
            EXPECT_NE(output.find(text), std::string::npos) << "missing: " << text << "\n" << output;
        for (const std::string& text : c.notShown)
            EXPECT_EQ(output.find(text), std::string::npos) << "shown: " << text << "\n" << output;
    }
}

// The player's start-up without its language, in its test build whose error window closes itself: the
// error window, then exit status 3 from main(), when it finds no language library, and when its profile
// names one that is gone even though another is there.
TEST(PlayerProgram, WithoutItsLanguageThePlayerEndsWithStatus3) {
    for (const NoLanguageCase& c : kNoLanguageCases) {
        SCOPED_TRACE(c.what);
        orv::test::TempDir dir;
        if (!c.savedLanguage.empty()) {
            orv::test::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
            ASSERT_EQ(writeSilentProfile(c.savedLanguage), 1);
        }
        PlayerProcess player(dir, desktopSession(dir),
                             {.program = ORVPM_CLOSING_ERROR_BINARY, .englishLibrary = c.english});
        ASSERT_TRUE(player.started());
        std::optional<int> status = player.waitForEnd();
        ASSERT_TRUE(status) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 3) << player.outputText();
        EXPECT_NE(player.outputText().find("language error window id4096 shown"), std::string::npos)
            << player.outputText();
    }
}
