// Module files dropped on the main window's client canvas, delivered as a file manager's drag would.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <memory>

#include "player_harness.h"
#include "selk.h"

using namespace player::test;

namespace {

// Qt's drag and drop events keep only a pointer to their mime data, so a test holds on to the
// returned object for as long as it sends events with it.
std::unique_ptr<QMimeData> files(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

QUrl fileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// The events go straight to the canvas through QCoreApplication::sendEvent, which returns only
// once the handler has run, so the accepted flag can be read from the event right afterwards. Qt
// creates these events ignored; a true result therefore means that a handler accepted them.
class DropTest : public ::testing::Test {
  protected:
    // Widgets carry their number in the object name, here "id" followed by idClientCanvas. A
    // failed lookup is recorded with EXPECT_NE because ASSERT_NE cannot be used in a function that
    // returns a value.
    QWidget* canvas() {
        QWidget* c = h.window().findChild<QWidget*>(QStringLiteral("id%1").arg(ORVWindow::idClientCanvas));
        EXPECT_NE(c, nullptr);
        return c;
    }
    // A drag entering the canvas: true when accepted.
    bool enter(const QMimeData& data) {
        QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(canvas(), &e);
        // A real drag goes on sending moves once the enter is accepted, and refusing one would
        // show the spot as no place to drop. An accepted enter is therefore followed by a move two
        // pixels on, which must be accepted too.
        if (e.isAccepted()) {
            QDragMoveEvent m(QPoint(12, 12), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(canvas(), &m);
            EXPECT_TRUE(m.isAccepted());
        }
        return e.isAccepted();
    }
    bool drop(const QMimeData& data) {
        QDropEvent e(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas(), &e);
        return e.isAccepted();
    }
    // Lets a started load finish and the window take the module.
    void finish() {
        // The order matters: finishLoading() waits for the loader, and processEvents() then runs
        // what the hand-over has queued, such as the start of the play timer.
        h.window().finishLoading();
        h.processEvents();
    }
    // The module's inner name differs from its file name, so moduleNameLine() tells which file was
    // really loaded.
    std::string song(const std::string& file, const std::string& name) {
        selk::test::ModBuilder mod = songOf(4);
        mod.name = name;
        return h.writeMod(file, mod);
    }

    PlayerHarness h;
};

TEST_F(DropTest, ADroppedModuleLoadsAndPlaysWithOpenDisabledMeanwhile) {
    const std::string path = song("dropped.mod", "dropped song");
    auto data = files({fileUrl(path)});
    ASSERT_TRUE(enter(*data));
    ASSERT_TRUE(drop(*data));
    // The event loop has not run since the drop, so the load still counts as running here, however
    // quickly the loader itself was done.
    EXPECT_EQ(h.window().isLoading(), 1);
    EXPECT_FALSE(h.action(ORVWindow::cmdOpen)->isEnabled());
    finish();
    EXPECT_EQ(h.window().isLoading(), 0);
    EXPECT_TRUE(h.action(ORVWindow::cmdOpen)->isEnabled());
    EXPECT_EQ(h.moduleNameLine(), "dropped song");
    EXPECT_EQ(h.fileNameLine(), QString::fromStdString(path));
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
}

TEST_F(DropTest, WhileLoadingADragIsRefusedAndADropStartsNothing) {
    const std::string first = song("first.mod", "first song");
    const std::string second = song("second.mod", "second song");
    auto firstData = files({fileUrl(first)});
    ASSERT_TRUE(enter(*firstData));
    ASSERT_TRUE(drop(*firstData));
    ASSERT_EQ(h.window().isLoading(), 1);
    auto data = files({fileUrl(second)});
    {
        // Built by hand because enter() returns only the accepted flag, while this check also
        // reads the drop action left in the event.
        QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas(), &e);
        EXPECT_FALSE(e.isAccepted());
        EXPECT_EQ(e.dropAction(), Qt::IgnoreAction);  // shown as impossible
    }
    EXPECT_FALSE(drop(*data));  // even if a drop came through, it would start no second load
    finish();
    // Had the second drop started a load of its own, finish() would have brought it in and the
    // line would read "second song".
    EXPECT_EQ(h.moduleNameLine(), "first song");
    EXPECT_EQ(h.window().isLoading(), 0);
    // A load that starts while a drag hovers: the drop itself is checked again.
    ASSERT_TRUE(enter(*data));
    // Only the loading flag is set and no loader runs, which isolates the check made at the drop
    // from the one already passed at the enter.
    h.window().setLoading(1);
    EXPECT_FALSE(drop(*data));
    h.window().finishLoading();
    h.processEvents();
    EXPECT_EQ(h.moduleNameLine(), "first song");
    // The flag was set by hand, so it is also cleared by hand before the last drop, which needs a
    // window that is not loading.
    h.window().setLoading(0);
    // With no load running, drops are taken again.
    ASSERT_TRUE(enter(*data));
    ASSERT_TRUE(drop(*data));
    finish();
    EXPECT_EQ(h.moduleNameLine(), "second song");
}

TEST_F(DropTest, OnlyTheFirstLocalFileOfADropIsTaken) {
    const std::string a = song("a.mod", "song a");
    const std::string b = song("b.mod", "song b");
    struct Case {
        const char* what;
        QList<QUrl> urls;
        const char* loaded;
    };
    // The cases share one window, and the expected names run a, b, a. Each case must therefore
    // change the name line, and a drop that loaded nothing would be noticed.
    const Case cases[] = {
        {"two files: the first", {fileUrl(a), fileUrl(b)}, "song a"},
        {"the other order", {fileUrl(b), fileUrl(a)}, "song b"},
        {"a web address before a file: the file", {QUrl("http://example.com/x.mod"), fileUrl(a)}, "song a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = files(c.urls);
        ASSERT_TRUE(enter(*data));
        ASSERT_TRUE(drop(*data));
        finish();
        EXPECT_EQ(h.moduleNameLine(), c.loaded);
        EXPECT_EQ(h.window().isLoading(), 0);
    }
}

TEST_F(DropTest, DragsWithoutALocalFileAreRefused) {
    const std::string a = song("a.mod", "song a");
    // A song plays before the refused drags, so that a drag which loaded or stopped something
    // would show in the name line or the status at the end.
    h.open(a);
    ASSERT_EQ(h.moduleNameLine(), "song a");
    auto text = std::make_unique<QMimeData>();
    // The text is the path of a module that exists, so the refusal comes from the missing URL and
    // not from a missing file.
    text->setText(QString::fromStdString(a));
    struct Case {
        const char* what;
        std::unique_ptr<QMimeData> data;
    };
    Case cases[] = {
        {"plain text naming a file", std::move(text)},
        {"a web address", files({QUrl("http://example.com/song.mod")})},
        {"an ftp address", files({QUrl("ftp://example.com/song.mod")})},
        {"no URLs at all", files({})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(enter(*c.data));
        EXPECT_FALSE(drop(*c.data));
        EXPECT_EQ(h.window().isLoading(), 0);
        EXPECT_TRUE(h.action(ORVWindow::cmdOpen)->isEnabled());
    }
    EXPECT_EQ(h.moduleNameLine(), "song a");
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
}

TEST_F(DropTest, ADroppedFileThatIsNoModuleLeavesTheSongPlayingQuietly) {
    const std::string a = song("a.mod", "song a");
    h.open(a);
    const std::string junk = h.writeFile("notes.txt", {'h', 'e', 'l', 'l', 'o'});
    // Counted before the drop: a message box would be one more top-level widget and raise the
    // number compared at the end.
    const int windowsBefore = QApplication::topLevelWidgets().size();
    auto data = files({fileUrl(junk)});
    ASSERT_TRUE(enter(*data));  // any local file may be dropped; the loaders decide
    // Accepting the drop says only that the file was taken for loading. That it is no module comes
    // out later, in the load that finish() waits for.
    ASSERT_TRUE(drop(*data));
    finish();
    EXPECT_EQ(h.window().isLoading(), 0);
    EXPECT_EQ(h.moduleNameLine(), "song a");
    EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);  // no message
}

}  // namespace
