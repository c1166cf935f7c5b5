// The main window's building blocks on their own: window timers, pattern buttons, the loader's function
// object and the height of the text lines.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimerEvent>
#include <QWidget>
#include <cstring>
#include <string>
#include <vector>

#include "loadfn.h"
#include "patternbutton.h"
#include "player_harness.h"
#include "statictext.h"
#include "timer.h"

namespace {

class CountingTimer : public Timer {
  public:
    using Timer::Timer;
    void run() override { ++ticks; }
    int ticks = 0;
};

}  // namespace

TEST(WindowTimer, TwoTimersOnOneWindowStopIndependently) {
    QWidget window;
    CountingTimer a(5, 1), b(5, 2);
    a.handleEventsFor(&window);
    b.handleEventsFor(&window);
    QTRY_VERIFY(a.ticks > 0 && b.ticks > 0);

    a.stopHandlingEventsFor(&window);
    EXPECT_FALSE(a.isRunning());
    int aTicks = a.ticks;
    int bTicks = b.ticks;
    QTRY_VERIFY(b.ticks > bTicks + 2);
    EXPECT_EQ(a.ticks, aTicks);

    // A timer event of another timer of the window passes by the handler.
    QTimerEvent foreign(987654);
    EXPECT_FALSE(b.dispatchHandlerEvent(&foreign));
    bTicks = b.ticks;
    QCoreApplication::sendEvent(&window, &foreign);
    EXPECT_EQ(b.ticks, bTicks);
    b.stopHandlingEventsFor(&window);
}

namespace {

struct Owner {
    std::vector<std::string> calls;
    void press() { calls.push_back("press"); }
    void release() { calls.push_back("release"); }
};

enum class Gesture { click, offAndOnAgain, releasedOff };

}  // namespace

TEST(PatternButton, PressAndReleaseActionsAndTheCommand) {
    struct Case {
        Gesture gesture;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {Gesture::click, {"press", "release", "command"}},
        {Gesture::offAndOnAgain, {"press", "release", "press", "release", "command"}},
        {Gesture::releasedOff, {"press", "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.gesture));
        QWidget parent;
        parent.resize(200, 100);
        Owner owner;
        auto* button = new PatternButton<Owner>(owner, &Owner::press, &Owner::release, 4124, &parent, 103);
        button->move(10, 10);
        QObject::connect(button, &QPushButton::clicked, [&owner] { owner.calls.push_back("command"); });
        parent.show();
        QPoint inside(18, 17);
        QPoint outside(150, 80);
        QTest::mousePress(button, Qt::LeftButton, {}, inside);
        if (c.gesture == Gesture::offAndOnAgain) {
            QTest::mouseMove(button, outside);
            QTest::mouseMove(button, inside);
        }
        if (c.gesture == Gesture::releasedOff) QTest::mouseMove(button, outside);
        QTest::mouseRelease(button, Qt::LeftButton, {}, c.gesture == Gesture::releasedOff ? outside : inside);
        EXPECT_EQ(owner.calls, c.calls);
        EXPECT_EQ(button->size(), QSize(37, 34));
        EXPECT_EQ(button->objectName(), "id4124");
    }
}

TEST(LoadFn, KeepsItsOwnCopyOfTheName) {
    player::test::PlayerHarness h;
    std::string path = h.writeMod("copy.mod", player::test::songOf(3));
    char* name = new char[path.size() + 1];
    std::memcpy(name, path.c_str(), path.size() + 1);
    LoadFn fn(&h.window(), name);
    std::memset(name, 'x', path.size());
    delete[] name;
    h.window().setLoading(1);
    fn.run();
    h.window().finishLoading();
    ASSERT_NE(h.window().currentModule(), nullptr);
    EXPECT_EQ(h.fileNameLine(), QString::fromStdString(path));
    EXPECT_FALSE(h.window().isLoading());
}

// One text line is its font's ascent plus whatever reaches lower below the baseline, the descent or the
// underline, each rounded up on its own, and never less than the font's height. The fonts on hand have
// an underline within their descent and a height within the rounded sum, so made-up metrics show each
// term at work.
TEST(StaticText, OneLineHoldsTheAscentAndTheLowerOfDescentAndUnderline) {
    struct Case {
        const char* what;
        LineMetrics metrics;  // ascent, descent, underline position, underline width, height
        int line;
    };
    const Case cases[] = {
        {"the descent reaches lowest", {13.0, 3.297, 0.281, 1.0, 16}, 17},
        {"whole pixels stay as they are", {12.0, 3.0, 1.0, 1.0, 15}, 15},
        {"ascent and descent are rounded up each", {9.25, 2.25, 0.5, 1.0, 12}, 13},
        {"the underline reaches below the descent", {10.0, 2.0, 3.5, 1.0, 12}, 15},
        {"a thin underline just below a whole descent", {10.0, 3.0, 2.5, 0.75, 13}, 14},
        {"the font's height is more than both", {9.0, 2.0, 0.5, 1.0, 13}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(oneLineHeight(c.metrics), c.line);
    }
}

// A line is as high as one line of its own font plus its margins, whatever its text holds.
TEST(StaticText, TakesItsHeightFromItsOwnFont) {
    for (int pixels : {9, 14, 23}) {
        SCOPED_TRACE(pixels);
        QWidget parent;
        StaticText* line = makeStaticText(&parent, QStringLiteral("first line\nsecond line\nthird"));
        QFont font = line->font();
        font.setPixelSize(pixels);
        line->setFont(font);
        line->setContentsMargins(0, 1, 0, 2);
        const QFontMetricsF m(line->font(), line);
        const int expected = oneLineHeight({m.ascent(), m.descent(), m.underlinePos(), m.lineWidth(),
                                            line->fontMetrics().height()}) +
                             3;
        EXPECT_EQ(line->minimumSizeHint().height(), expected);
        EXPECT_EQ(line->sizeHint().height(), expected);
    }
}
