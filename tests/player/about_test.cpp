// The About window, opened from the real main window's menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "copyright.h"
#include "player_harness.h"

using namespace player::test;

namespace {

// Opens the About window through the main window's command and checks its layout, its single
// instance and the ways it closes. Each test builds its own PlayerHarness, triggers cmdAbout and
// takes the window from getAboutWindow(). Widgets are then found by object name, "id" plus a
// number, so child(about, 101) looks for "id101" and gives null when no T has that name. After a
// close, settle() runs before the test checks that the window is gone.
template <typename T>
T* child(QWidget* window, unsigned long id) {
    return window->findChild<T*>(QStringLiteral("id%1").arg(id));
}

// Counts from Qt's own list of top-level widgets instead of asking the main window, so a second
// window that getAboutWindow() does not report would still show up. Hidden ones are left out.
int openAboutWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<copyrightWindow*>(w) && w->isVisible()) ++n;
    return n;
}

// Deferred deletes of closed windows run here.
void settle() {
    // The null receiver covers the deferred deletes of all objects. processEvents() alone leaves
    // them queued while no event loop is running, so they are sent explicitly first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace

TEST(AboutWindow, PictureTextsAndButtonSitWhereTheLayoutPutsThem) {
    PlayerHarness h;
    const QFont original = QApplication::font();
    // The normal font, then one so large that the copyright line is wider than the picture and runs
    // over both edges.
    for (int pixelSize : {0, 40}) {
        SCOPED_TRACE(pixelSize);
        if (pixelSize) {
            // A copy of the saved font, so the two passes differ only in size. It has to be set
            // before the window opens for the labels to be laid out with it.
            QFont big = original;
            big.setPixelSize(pixelSize);
            QApplication::setFont(big);
        }
        h.trigger(ORVWindow::cmdAbout);
        copyrightWindow* about = h.window().getAboutWindow();
        ASSERT_NE(about, nullptr);
        EXPECT_TRUE(about->isVisible());
        EXPECT_EQ(about->objectName(), "id100");
        const LanguageLibrary& library = *h.window().getLanguageLibrary();
        EXPECT_EQ(about->windowTitle().toStdString(), library.loadString(4688));

        QWidget* canvas = child<QWidget>(about, 101);
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(canvas->size(), QSize(260, 441));
        EXPECT_EQ(about->size(), QSize(260, 441));

        QScrollArea* viewPort = child<QScrollArea>(about, 1003);
        QLabel* bitmap = child<QLabel>(about, 1002);
        ASSERT_TRUE(viewPort && bitmap);
        EXPECT_EQ(viewPort->geometry(), QRect(0, 0, 260, 325));  // 116 pixels above the bottom
        EXPECT_EQ(bitmap->pixmap().size(), QSize(260, 325));
        const QImage picture = bitmap->pixmap().toImage();
        EXPECT_NE(picture.pixel(130, 150), picture.pixel(5, 5));  // a picture, not a blank

        QPushButton* close = child<QPushButton>(about, 32772);
        ASSERT_NE(close, nullptr);
        // Centred, with a gap of 2 below: x is (260 - 64) / 2 = 98 and y is 407.
        EXPECT_EQ(close->geometry(), QRect(98, 441 - 2 - 32, 64, 32));
        EXPECT_TRUE(close->isDefault());
        EXPECT_EQ(close->text().toStdString(), library.loadString(4874));

        struct Line {
            unsigned long id;
            const char* text;
            int y;  // from the bottom
        };
        for (const Line& line : {Line{10, "Orvane for OS/2", 84}, Line{11, "Version 0.75", 60},
                                 Line{12, "Copyright (C) the Orvane authors", 36}}) {
            SCOPED_TRACE(line.text);
            QLabel* label = child<QLabel>(about, line.id);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), line.text);
            const QSize size = label->sizeHint();
            // line.y is measured up to the label's lower edge. With y 84, a label 100 wide and 20
            // high sits at (80, 337); one 300 wide starts at x -20.
            EXPECT_EQ(label->geometry(), QRect((260 - size.width()) / 2, 441 - line.y - size.height(),
                                               size.width(), size.height()));
        }
        if (pixelSize) {
            // Proves that the large font really made the line overflow; otherwise the second pass
            // would test nothing new.
            EXPECT_LT(child<QLabel>(about, 12)->x(), 0);
        }

        // Centred on the desktop.
        const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = about->frameGeometry();
        // The halves are cut to whole pixels: 541 spare pixels put the frame 270 from the
        // desktop's edge.
        EXPECT_EQ(frame.topLeft(), desk.topLeft() + QPoint(int((desk.width() - frame.width()) / 2.0),
                                                           int((desk.height() - frame.height()) / 2.0)));

        close->click();
        settle();
        // The next pass needs this, or cmdAbout would bring forward a window laid out with the old
        // font.
        EXPECT_EQ(h.window().getAboutWindow(), nullptr);
    }
    // The font belongs to the whole application, so later tests in this process would inherit the
    // large one.
    QApplication::setFont(original);
}

TEST(AboutWindow, OpensOnceAndClosesByItsButtonReturnOrEscape) {
    PlayerHarness h;
    h.trigger(ORVWindow::cmdAbout);
    copyrightWindow* first = h.window().getAboutWindow();
    ASSERT_NE(first, nullptr);
    h.trigger(ORVWindow::cmdAbout);  // brings the open one forward
    EXPECT_EQ(h.window().getAboutWindow(), first);
    EXPECT_EQ(openAboutWindows(), 1);

    struct Way {
        const char* what;
        void (*close)(copyrightWindow*);
    };
    const Way ways[] = {
        {"button", [](copyrightWindow* w) { child<QPushButton>(w, 32772)->click(); }},
        {"Return", [](copyrightWindow* w) { QTest::keyClick(w, Qt::Key_Return); }},
        {"Enter", [](copyrightWindow* w) { QTest::keyClick(w, Qt::Key_Enter); }},
        {"Escape", [](copyrightWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // The first way uses the window opened above; the later ones need a new one, as the way
        // before has deleted theirs.
        if (!h.window().getAboutWindow()) h.trigger(ORVWindow::cmdAbout);
        copyrightWindow* about = h.window().getAboutWindow();
        ASSERT_NE(about, nullptr);
        // A QPointer turns null when its object is destroyed, so it can be checked after the
        // delete where a plain pointer would dangle.
        QPointer<copyrightWindow> watch(about);
        way.close(about);
        settle();
        EXPECT_TRUE(watch.isNull());  // deleted, not only hidden
        EXPECT_EQ(h.window().getAboutWindow(), nullptr);
        EXPECT_EQ(openAboutWindows(), 0);
    }
    // It opens again after being closed.
    h.trigger(ORVWindow::cmdAbout);
    EXPECT_NE(h.window().getAboutWindow(), nullptr);
    EXPECT_EQ(openAboutWindows(), 1);
}

TEST(AboutWindow, ClosingTheMainWindowTakesItAlong) {
    PlayerHarness h;
    h.trigger(ORVWindow::cmdAbout);
    QPointer<copyrightWindow> about(h.window().getAboutWindow());
    ASSERT_FALSE(about.isNull());
    // The harness is still in scope at the check below, so its teardown cannot be what deletes the
    // About window.
    h.window().close();  // the user closes the main window
    settle();
    EXPECT_TRUE(about.isNull());
}
