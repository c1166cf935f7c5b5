// The main window's building blocks on their own: window timers, pattern buttons and the loader's
// function object.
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
