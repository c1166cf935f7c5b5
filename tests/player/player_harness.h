// Runs the real player window in-process: a fresh configuration folder, a language folder of its own,
// the silent driver on a clock the test advances, and helpers that click, hold and choose as a user
// would.
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv.h"
#include "support/mod_builder.h"

class QAction;
class QLabel;
class QPushButton;

namespace player::test {

// The English test library: 4875 is "%d/%d" so position lines read "3/9".
extern const char* const kTestLanguage;
// The same library in French, with other texts.
extern const char* const kTestLanguageFr;

struct HarnessOptions {
    bool writeProfile = true;  // a profile choosing profileDriver (without one, start-up tries 16, 14, 12)
    unsigned char profileDriver = 12;
    bool englishLibrary = true;
    bool frenchLibrary = false;
    bool manualClock = true;
    bool createWindow = true;
};

class PlayerHarness {
  public:
    explicit PlayerHarness(HarnessOptions options = {});
    ~PlayerHarness();
    PlayerHarness(const PlayerHarness&) = delete;
    PlayerHarness& operator=(const PlayerHarness&) = delete;

    ORVWindow& window() { return *win; }
    ORVWindow* windowOrNull() { return win.get(); }
    // Builds the window (when the options said not to) or builds it again after destroyWindow.
    void createWindow();
    void destroyWindow();

    const std::filesystem::path& dir() const { return root; }
    std::filesystem::path languageDir() const { return root / "languages"; }

    // Sound: runs the driver periods of `ms` milliseconds here, or on a thread of its own (as the
    // driver's thread would), then lets the window handle what they queued.
    void advanceSound(uint32_t ms);
    void advanceSoundOnThread(uint32_t ms);
    void processEvents();

    // Widgets by window id; menu actions by command id.
    QPushButton* button(unsigned long id);
    QLabel* label(unsigned long id);
    QAction* action(unsigned long commandId);
    QString statusLine();
    QString fileNameLine();
    QString moduleNameLine();
    QString positionLine();

    void click(unsigned long id);
    void press(unsigned long id);
    void release(unsigned long id);
    void trigger(unsigned long commandId);

    // Writes a file under the test folder and returns its absolute name.
    std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes);
    std::string writeMod(const std::string& name, const selk::test::ModBuilder& mod);
    // Opens a file through the open command with the chooser answering `path`, and waits for the load.
    void open(const std::string& path);
    void openMod(const selk::test::ModBuilder& mod, const std::string& name = "song.mod");
    // The open command with the chooser cancelling.
    void openCancelled();

  private:
    HarnessOptions opts;
    std::filesystem::path root;
    std::optional<std::string> oldConfigHome;
    std::unique_ptr<ORVWindow> win;
};

// A 4-channel module of `positions` play positions, each a 64-row pattern with a note on every channel
// in row 0. With `oneRowEach` every pattern breaks after row 0, so a position lasts 120 ms.
selk::test::ModBuilder songOf(int positions, bool oneRowEach = false, int channels = 4);

// The names the window shows, by state.
struct Look {
    bool play, stop, pause, patterns;  // buttons (the menu items follow play, stop and pause)
    const char* status;
    bool timer;
};
void expectLook(PlayerHarness& h, const Look& look, const char* where);

}  // namespace player::test
