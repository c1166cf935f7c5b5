/*
 * Sets up and drives one player window for a test. The constructor redirects the configuration and
 * language folders to a fresh temporary folder, fills them and only then builds the window; the
 * destructor undoes this in the opposite direction, window first. The input helpers end by running
 * the event loop, so a test sees the window after queued work has been handled. Environment,
 * language folders, clock mode and file chooser are shared by the whole process, so two harnesses
 * must not be alive at once.
 */
#include "player_harness.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "language.h"
#include "orvtimer.h"
#include "profile.h"
#include "selkwrapper.h"
#include "testclock.h"

namespace player::test {

const char* const kTestLanguage =
    "STRING 12288 Orvane Language DLL\n"
    "STRING 12289 English\n"
    "STRING 12290 1 44\n"
    "STRING 4608 No module\n"
    "STRING 4656 Stopped\n"
    "STRING 4672 Playing\n"
    "STRING 4688 About\n"
    "STRING 4864 Settings\n"
    "STRING 4874 OK\n"
    "STRING 4875 %d/%d\n"
    "STRING 4907 Channels\n"
    "MENU 4096\n"
    "    POPUP \"&File\"\n"
    "        ITEM 5529 \"&Open\"\n"
    "    END\n"
    "    POPUP \"&Play\"\n"
    "        ITEM 5633 \"&Play\"\n"
    "        ITEM 5639 \"P&ause\"\n"
    "        ITEM 5634 \"&Stop\"\n"
    "        SEPARATOR\n"
    "        ITEM 5636 \"&Loop\" CHECKED\n"
    "    END\n"
    "    POPUP \"&Options\"\n"
    "        ITEM 5638 \"&Settings\"\n"
    "        ITEM 5640 \"&Channels\"\n"
    "    END\n"
    "    POPUP \"&Help\"\n"
    "        ITEM 5637 \"&About\"\n"
    "    END\n"
    "END\n";

// Smaller than the English library: texts 4688, 4864, 4874 and 4907 and menu items 5637 to 5640
// are absent here. Position 3 of 9 reads "3 sur 9".
const char* const kTestLanguageFr =
    "STRING 12288 Orvane Language DLL\n"
    "STRING 12289 Francais\n"
    "STRING 12290 33\n"
    "STRING 4608 Aucun module\n"
    "STRING 4656 Arrete\n"
    "STRING 4672 Lecture\n"
    "STRING 4875 %d sur %d\n"
    "MENU 4096\n"
    "    POPUP \"&Fichier\"\n"
    "        ITEM 5529 \"&Ouvrir\"\n"
    "        ITEM 5633 \"&Jouer\"\n"
    "        ITEM 5634 \"&Arreter\"\n"
    "        ITEM 5636 \"&Boucle\" CHECKED\n"
    "    END\n"
    "END\n";

namespace {

// create_directory returns false when the folder already exists, so a name that is taken leads to
// another draw rather than to a shared folder. Other file system errors throw at once.
std::filesystem::path makeTempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto p = std::filesystem::temp_directory_path() / ("orvpm-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(p)) return p;
    }
    throw std::runtime_error("no temporary folder");
}

void writeText(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

}  // namespace

PlayerHarness::PlayerHarness(HarnessOptions options) : opts(options), root(makeTempDir()) {
    // Copied into a string because setenv may invalidate the pointer getenv returned. An unset
    // variable leaves the optional empty, which the destructor tells apart from a variable set to
    // an empty text.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome = old;
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(languageDir());
    if (opts.englishLibrary) writeText(languageDir() / "ORVENG.DLL", kTestLanguage);
    if (opts.frenchLibrary) writeText(languageDir() / "ORVFRA.DLL", kTestLanguageFr);
    setLanguageFoldersForTesting({languageDir().string() + "/"});
    // Has to follow the change of XDG_CONFIG_HOME, since profilePath is derived from it; earlier,
    // this would write to the user's own configuration.
    if (opts.writeProfile) {
        SELK s;
        s.setChannels(2).setResolution(2).setSamplingRate(2).setQuality(1).setAmplification(1);
        s.setDriver(char(opts.profileDriver)).setDetect(0).setDARTBuffer(0);
        std::filesystem::create_directories(std::filesystem::path(profilePath()).parent_path());
        // Names ORVENG whichever libraries were written, so with englishLibrary off the profile
        // points to a language file that the folder does not hold.
        writeProfile(s, "ORVENG", "");
    }
    drivers::testclock::setManual(opts.manualClock);
    if (opts.createWindow) createWindow();
}

// The window goes first, while its folders and hooks still exist. The hooks are static and would
// otherwise carry over into the next test.
PlayerHarness::~PlayerHarness() {
    destroyWindow();
    ORVWindow::setFileChooser(nullptr);
    ORVWindow::setLanguageErrorHook(nullptr);
    setLanguageFoldersForTesting({});
    drivers::testclock::setManual(false);
    if (oldConfigHome)
        setenv("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void PlayerHarness::createWindow() {
    // Without this, make_unique would construct the new window while the old one was still alive.
    destroyWindow();
    win = std::make_unique<ORVWindow>(ORVWindow::idFrame);
    processEvents();
}

void PlayerHarness::destroyWindow() {
    // Makes the call harmless without a window, which createWindow and the destructor rely on.
    if (!win) return;
    win->close();
    win.reset();
    processEvents();
}

void PlayerHarness::processEvents() {
    // Twice: a queued command may queue another (the end of a song posts the timer's removal).
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void PlayerHarness::advanceSound(uint32_t ms) {
    drivers::testclock::advance(ms);
    processEvents();
}

// The join comes before the event loop, so whatever the periods queued is already waiting when it
// runs. The GUI thread is blocked meanwhile: a period that waited for it would hang here.
void PlayerHarness::advanceSoundOnThread(uint32_t ms) {
    std::thread t([ms] { drivers::testclock::advance(ms); });
    t.join();
    processEvents();
}

// Looks the widget up by object name, so id 12 would be "id12". A miss records a failure but does
// not stop the test, and null is returned.
QPushButton* PlayerHarness::button(unsigned long id) {
    auto* b = win->findChild<QPushButton*>(QStringLiteral("id%1").arg(id));
    EXPECT_NE(b, nullptr) << "button " << id;
    return b;
}

// Unlike button, reports no failure for a missing label; statusLine and fileNameLine need theirs
// to exist.
QLabel* PlayerHarness::label(unsigned long id) {
    return win->findChild<QLabel*>(QStringLiteral("id%1").arg(id));
}

QAction* PlayerHarness::action(unsigned long commandId) {
    QAction* a = win->menuAction(commandId);
    EXPECT_NE(a, nullptr) << "menu command " << commandId;
    return a;
}

QString PlayerHarness::statusLine() {
    return label(ORVWindow::idStatusText)->text();
}

QString PlayerHarness::fileNameLine() {
    return label(ORVWindow::idFileNameText)->text();
}

QString PlayerHarness::moduleNameLine() {
    // The module-name line is the yellow one; the position line the green one.
    for (QLabel* l : win->findChildren<QLabel*>())
        if (l->palette().color(QPalette::WindowText) == QColor(255, 255, 0)) return l->text();
    // A null QString compares equal to an empty one, so a missing label and a blank label look the
    // same to the caller.
    return QString();
}

QString PlayerHarness::positionLine() {
    for (QLabel* l : win->findChildren<QLabel*>())
        if (l->palette().color(QPalette::WindowText) == QColor(0, 255, 0)) return l->text();
    return QString();
}

void PlayerHarness::click(unsigned long id) {
    QTest::mouseClick(button(id), Qt::LeftButton);
    processEvents();
}

// Separate from release so that a test can hold the button down and advance the sound in between.
void PlayerHarness::press(unsigned long id) {
    QTest::mousePress(button(id), Qt::LeftButton);
    processEvents();
}

void PlayerHarness::release(unsigned long id) {
    QTest::mouseRelease(button(id), Qt::LeftButton);
    processEvents();
}

void PlayerHarness::trigger(unsigned long commandId) {
    if (QAction* a = action(commandId)) a->trigger();
    processEvents();
}

std::string PlayerHarness::writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto p = root / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return std::filesystem::absolute(p).string();
}

std::string PlayerHarness::writeMod(const std::string& name, const selk::test::ModBuilder& mod) {
    return writeFile(name, mod.bytes());
}

void PlayerHarness::open(const std::string& path) {
    // The chooser holds its own copy of the path because it stays installed after this call, until
    // another replaces it or the harness ends.
    ORVWindow::setFileChooser(
        [path](QWidget*, const std::string&) { return std::optional<std::string>(path); });
    trigger(ORVWindow::cmdOpen);
    // Loading runs on another thread; waiting here keeps the result from depending on timing.
    win->finishLoading();
    processEvents();
}

void PlayerHarness::openMod(const selk::test::ModBuilder& mod, const std::string& name) {
    open(writeMod(name, mod));
}

void PlayerHarness::openCancelled() {
    // An empty optional is the chooser's answer for a cancelled dialog.
    ORVWindow::setFileChooser([](QWidget*, const std::string&) { return std::optional<std::string>(); });
    trigger(ORVWindow::cmdOpen);
}

selk::test::ModBuilder songOf(int positions, bool oneRowEach, int channels) {
    selk::test::ModBuilder m;
    m.name = "harness song";
    m.channels = channels;
    if (channels != 4) m.tag = std::to_string(channels) + "CH";
    selk::test::ModSample& s = m.samples[0];
    s.name = "square";
    s.data.assign(64, 0);
    // Eight bytes up and eight down make four periods in 64 bytes. The loop of 32 words covers all
    // 64 bytes, so the note does not die away.
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = int8_t(i % 16 < 8 ? 100 : -100);
    s.loopStartWords = 0;
    s.loopLengthWords = 32;
    m.songLength = uint8_t(positions);
    for (int p = 0; p < positions; ++p) {
        m.order[size_t(p)] = uint8_t(p);
        // Sample numbers in a cell start at 1, so 1 means samples[0]. Effect 0xD is the pattern
        // break; one channel is enough to end the pattern for all.
        for (int c = 0; c < channels; ++c) m.cell(p, 0, c, 428, 1, oneRowEach && c == 0 ? 0xD : 0, 0);
    }
    return m;
}

void expectLook(PlayerHarness& h, const Look& look, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(h.button(ORVWindow::idPlay)->isEnabled(), look.play);
    EXPECT_EQ(h.action(ORVWindow::cmdPlay)->isEnabled(), look.play);
    EXPECT_EQ(h.button(ORVWindow::idStop)->isEnabled(), look.stop);
    EXPECT_EQ(h.action(ORVWindow::cmdStop)->isEnabled(), look.stop);
    EXPECT_EQ(h.button(ORVWindow::idPause)->isEnabled(), look.pause);
    EXPECT_EQ(h.action(ORVWindow::cmdPause)->isEnabled(), look.pause);
    EXPECT_EQ(h.button(ORVWindow::idPreviousPattern)->isEnabled(), look.patterns);
    EXPECT_EQ(h.button(ORVWindow::idNextPattern)->isEnabled(), look.patterns);
    EXPECT_FALSE(h.button(ORVWindow::idPreviousModule)->isEnabled());
    EXPECT_FALSE(h.button(ORVWindow::idNextModule)->isEnabled());
    // A null status leaves the status line unchecked.
    if (look.status) {
        EXPECT_EQ(h.statusLine(), QString::fromUtf8(look.status));
    }
    EXPECT_EQ(h.window().hasPlayTimer(), look.timer);
}

}  // namespace player::test
