// ORVWindow: the player's main window and its controller. It starts the sound system, picks the
// language library, shows the transport buttons, the volume slider and the text lines, keeps the one
// loaded module and turns commands into calls of the library's loader, engine and distributor.
//
// Threads: widgets are touched on the GUI thread only. A loader thread only loads and hands the loaded
// module over to the GUI thread; the engine's stop callback, which may run on the driver's polling
// thread, never waits: it queues endModule on the GUI thread.
#ifndef ORVPM_ORV_H
#define ORVPM_ORV_H

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "language.h"
#include "selk.h"
#include "selkwrapper.h"
#include "vqueue.h"

class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QSlider;
class StaticText;
class QWidget;
class ORVTimer;
class GraphicButton;
template <typename T>
class PatternButton;

class copyrightWindow;
class channelsWindow;
class ModuleProvider;

// Thrown by the constructor when the program has to end before its window is shown: 1 when no sound
// output starts, 3 when no language library can be loaded. main catches it and returns the code.
struct StartupExit {
    int code;
};

class ORVWindow : public QMainWindow {
    Q_OBJECT

  public:
    class Parameters;  // the settings window

    // Window ids, command ids and the language strings the window uses.
    enum : unsigned long {
        idFrame = 4096,
        idStatusText = 4098,
        idFileNameText = 4099,
        idButtonRow = 4104,
        idPreviousModule = 4105,
        idPreviousPattern = 4112,
        idStop = 4122,
        idPlay = 4123,
        idNextPattern = 4124,
        idNextModule = 4125,
        idPause = 4127,
        idVolumeSlider = 4261,
        idClientCanvas = 0x8008,
        cmdOpen = 5529,
        cmdPlay = 5633,
        cmdStop = 5634,
        cmdLoop = 5636,
        cmdAbout = 5637,
        cmdSettings = 5638,
        cmdPause = 5639,
        cmdChannels = 5640,
        cmdStartTimer = 5643,
        cmdStopTimer = 5644,
        sysClose = 0x8004,
        strNoModule = 4608,
        strStopped = 4656,
        strPlaying = 4672,
        strAboutTitle = 4688,
        strSettingsTitle = 4864,
        strPosition = 4875,
        strChannelsTitle = 4907,
    };

    // Chooses the module file to open: gets the owner and the initial name (directory + "*"); returns
    // the chosen file or nothing on cancel. Tests put their own in place of the file dialog.
    using FileChooser = std::function<std::optional<std::string>(QWidget* owner, const std::string& initial)>;
    static void setFileChooser(FileChooser chooser);
    // Shown when no language library loads; tests close it at once. Null restores the normal window.
    static void setLanguageErrorHook(std::function<void(QWidget*)> onShown);

    explicit ORVWindow(unsigned long id);
    ~ORVWindow() override;

    // The command table; true when the command was handled.
    bool command(unsigned long id);
    bool systemCommand(unsigned long id);

    bool initSound();
    // Runs on a loader thread: loads the file and hands the result over to the GUI thread, which
    // replaces the module and plays it (adoptModule).
    void loadmodule(const char* fileName);
    void playsnd();
    void stopsnd();
    void pausesnd();
    void resumesnd();
    void endModule();
    void updatepattern();
    void prevTrack();
    void nextTrack();
    void stopAction();
    void breakPattern(signed char step);
    void skipPattern();
    int isLoading() const { return loading; }
    void setLoading(int value);
    // A secondary window going away tells the main window.
    void noapropos();
    void noparams();
    void nochannels();

    int readProfile();
    int writeProfile();
    void enumerateLanguages();
    void selectLanguage();
    // Loads the library named by `language`; on failure shows the error window and ends the program
    // with status 3 (throws StartupExit while the window is being built, else quits the event loop).
    bool setLanguage();

    // Starts the loader thread on an absolute file name; the caller has set the loading flag.
    void startLoad(std::string absolutePath);

    // What the other windows and the tests need.
    SELK& getSelk() { return *selk; }
    LanguageLibrary* getLanguageLibrary() const { return languageLibrary.get(); }
    VQueue<Language>& getLanguages() { return languages; }
    const std::string& getLanguage() const { return language; }
    void setLanguageName(const std::string& name) { language = name; }
    const std::string& getLastDirectory() const { return lastDirectory; }
    RuxModule* currentModule() const { return module; }
    bool hasPlayTimer() const { return playTimer != nullptr; }
    ORVTimer* getPlayTimer() const { return playTimer.get(); }
    signed char getSkipDirection() const { return skipDirection; }
    signed char getSkipCount() const { return skipCount; }
    void countSkipTick() { ++skipCount; }
    copyrightWindow* getAboutWindow() const;
    Parameters* getSettingsWindow() const;
    channelsWindow* getChannelsWindow() const;
    QAction* menuAction(unsigned long commandId) const;
    // Waits for a running loader thread to end and hands its result over (before the settings window
    // restarts the sound system; tests).
    void finishLoading();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    friend void ORVCALLBACK(uintptr_t window);
    void adoptModule();
    void queuedEndModule();
    void buildMenu();
    void closeSecondaryWindows();
    void setMenuEnabled(unsigned long commandId, bool on);
    bool isMenuChecked(unsigned long commandId) const;
    void setMenuChecked(unsigned long commandId, bool on);
    void postCommand(unsigned long commandId);
    // The playback states the window shows; which controls each enables stands in one table.
    enum class Look { noModule, playing, paused, stopped };
    void showLook(Look look);
    QString languageText(unsigned long id) const;

    signed char skipDirection = 0;
    signed char skipCount = 0;
    QMenuBar* menuBar = nullptr;
    ModuleProvider* itemProvider = nullptr;
    StaticText* moduleNameText = nullptr;
    StaticText* statusText = nullptr;
    StaticText* fileNameText = nullptr;
    StaticText* patternText = nullptr;
    std::unique_ptr<ORVTimer> playTimer;
    QWidget* clientCanvas = nullptr;
    QWidget* buttonRow = nullptr;
    int moduleLoaded = 0;
    GraphicButton* previousModuleButton = nullptr;
    PatternButton<ORVWindow>* previousPatternButton = nullptr;
    GraphicButton* stopButton = nullptr;
    GraphicButton* playButton = nullptr;
    PatternButton<ORVWindow>* nextPatternButton = nullptr;
    GraphicButton* nextModuleButton = nullptr;
    GraphicButton* pauseButton = nullptr;
    int loading = 0;
    // The secondary windows: top-level windows of their own, children of this one, each at most once.
    QPointer<copyrightWindow> aboutWindow;
    QSlider* volumeSlider = nullptr;
    RuxModule* module = nullptr;
    std::string lastDirectory;
    int32_t lastPattern = -1;
    std::unique_ptr<SELK> selk;
    std::unique_ptr<LanguageLibrary> languageLibrary;
    std::string language;
    VQueue<Language> languages;
    QPointer<channelsWindow> channelsWin;
    QPointer<Parameters> settingsWindow;

    bool constructing = true;
    bool soundOpen = false;
    std::thread loader;
    // A loaded module on its way from the loader thread to the GUI thread.
    std::mutex handoverLock;
    bool handoverReady = false;
    int handoverResult = 0;
    RuxModule* handoverModule = nullptr;
    std::string handoverName;
};

// The engine's stop callback; `window` is the ORVWindow. Never blocks.
void ORVCALLBACK(uintptr_t window);
// Splits a full file name after its last '/' (the directory keeps it); without one the directory is
// empty and the name is the whole text.
void getpath(const std::string& fullName, std::string& directory, std::string& name);

// The secondary windows, each defined in its own source file.
copyrightWindow* openAboutWindow(ORVWindow* main);
ORVWindow::Parameters* openSettingsWindow(ORVWindow* main);
channelsWindow* openChannelsWindow(ORVWindow* main);
// Re-applies the channel window's mute marks (playback start and resume).
void applyChannels(channelsWindow* window);
// The volume slider's handlers (passes moves to the wrapper, keeps the arm on its tick).
void attachVolumeHandlers(ORVWindow* main, QSlider* slider);
// The drop support of the client canvas; null when drops are not supported.
ModuleProvider* attachModuleProvider(ORVWindow* main, QWidget* canvas);

#endif
