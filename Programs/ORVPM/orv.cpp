#include "orv.h"

#include <sys/stat.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include "bitmaps.h"
#include "channels.h"
#include "copyright.h"
#include "graphicbutton.h"
#include "guithread.h"
#include "loadfn.h"
#include "openfiledialog.h"
#include "orvtimer.h"
#include "ownstrings.h"
#include "parameters.h"
#include "patternbutton.h"
#include "profile.h"
#include "statictext.h"
#include "windowhelpers.h"

namespace {

ORVWindow::FileChooser& fileChooser() {
    static ORVWindow::FileChooser chooser;
    return chooser;
}

std::function<void(QWidget*)>& languageErrorHook() {
    static std::function<void(QWidget*)> hook;
    return hook;
}

// The windows the stop callback may still reach. The callback runs on the driver's thread too, so a
// window leaves this set (under the lock) before anything of it goes away.
std::mutex g_liveLock;
std::set<uintptr_t>& liveWindows() {
    static std::set<uintptr_t> windows;
    return windows;
}

constexpr uint32_t kMaxVoices = 32;  // the mixer's voices

// Every distributor channel the mixer serves, muted or not: the fast skip mutes them while it jumps.
void setAllMuted(bool muted) {
    for (uint32_t c = 0; c < kMaxVoices; ++c) muted ? WEZMUTE(c) : WEZUNMUTE(c);
}

// The gap left of the texts: the canvas's empty first column, and the margin of the frame's lines.
constexpr int kTextGap = 6;

// A module name is up to 32 bytes of the file, not necessarily ended: shown as Latin-1 text.
QString moduleName(const RuxModule* m) {
    return QString::fromLatin1(m->name, qsizetype(strnlen(m->name, sizeof m->name)));
}

// Cells are counted from 1 as column, row; the grid counts rows first from 0.
void place(QGridLayout* grid, QWidget* w, int column, int row, int columns = 1) {
    grid->addWidget(w, row - 1, column - 1, 1, columns);
}

// The engine holds a module from its start until it stops. A status of -1 means no engine runs (the
// sound system is closed), and nothing can play then.
bool enginePlays() {
    const int32_t status = RUXGETMODULESTATUS();
    return status >= 0 && (status & RUX_STATUS_PLAYING);
}

void freeModule(RuxModule* m) {
    if (!m) return;
    RUXFREEMODULE(m);
    MEMFREE(m);  // RUXFREEMODULE leaves the record itself to its owner
}

}  // namespace

void ORVWindow::setFileChooser(FileChooser chooser) {
    fileChooser() = std::move(chooser);
}

void ORVWindow::setLanguageErrorHook(std::function<void(QWidget*)> onShown) {
    languageErrorHook() = std::move(onShown);
}

void ORVCALLBACK(uintptr_t value) {
    if (isGuiThread()) {
        {
            std::lock_guard<std::mutex> g(g_liveLock);
            if (!liveWindows().count(value)) return;
        }
        reinterpret_cast<ORVWindow*>(value)->endModule();
        return;
    }
    // Another thread (the driver's): never wait here, the GUI thread may be waiting for this one.
    std::lock_guard<std::mutex> g(g_liveLock);
    if (!liveWindows().count(value)) return;
    auto* window = reinterpret_cast<ORVWindow*>(value);
    QMetaObject::invokeMethod(window, &ORVWindow::queuedEndModule, Qt::QueuedConnection);
}

void getpath(const std::string& fullName, std::string& directory, std::string& name) {
    size_t slash = fullName.rfind('/');
    if (slash == std::string::npos) {
        directory.clear();
        name = fullName;
        return;
    }
    directory = fullName.substr(0, slash + 1);
    name = fullName.substr(slash + 1);
}

ORVWindow::ORVWindow(unsigned long id) : QMainWindow(nullptr) {
    setObjectName(idName(id));
    setWindowTitle(QString::fromUtf8(ownString(idFrame)));
    setWindowIcon(ownIcon());

    if (!initSound()) throw StartupExit{1};
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        liveWindows().insert(reinterpret_cast<uintptr_t>(this));
    }
    try {
        skipCount = 0;
        enumerateLanguages();
        selectLanguage();
    } catch (...) {
        {
            std::lock_guard<std::mutex> g(g_liveLock);
            liveWindows().erase(reinterpret_cast<uintptr_t>(this));
        }
        selk->close();
        soundOpen = false;
        throw;
    }
    moduleLoaded = 0;

    // The frame's client: the black canvas, then the status and file-name lines, each under a thin line.
    auto* frameClient = new QWidget(this);
    auto* frameLayout = new QVBoxLayout(frameClient);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);

    clientCanvas = new QWidget(frameClient);
    clientCanvas->setObjectName(idName(idClientCanvas));
    clientCanvas->setAutoFillBackground(true);
    QPalette black = clientCanvas->palette();
    black.setColor(QPalette::Window, Qt::black);
    clientCanvas->setPalette(black);

    buttonRow = new QWidget(clientCanvas);
    buttonRow->setObjectName(idName(idButtonRow));
    auto* row = new QHBoxLayout(buttonRow);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(1);
    stopButton = new GraphicButton(idStop, buttonRow, 107);
    pauseButton = new GraphicButton(idPause, buttonRow, 108);
    playButton = new GraphicButton(idPlay, buttonRow, 104);
    previousModuleButton = new GraphicButton(idPreviousModule, buttonRow, 105);
    nextModuleButton = new GraphicButton(idNextModule, buttonRow, 102);
    previousPatternButton = new PatternButton<ORVWindow>(*this, &ORVWindow::prevTrack, &ORVWindow::stopAction,
                                                         idPreviousPattern, buttonRow, 106);
    nextPatternButton = new PatternButton<ORVWindow>(*this, &ORVWindow::nextTrack, &ORVWindow::stopAction,
                                                     idNextPattern, buttonRow, 103);
    const std::pair<GraphicButton*, unsigned long> buttons[] = {
        {stopButton, idStop},
        {pauseButton, idPause},
        {playButton, idPlay},
        {previousModuleButton, idPreviousModule},
        {nextModuleButton, idNextModule},
        {previousPatternButton, idPreviousPattern},
        {nextPatternButton, idNextPattern},
    };
    for (auto [button, commandId] : buttons) {
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, commandId = commandId] { command(commandId); });
    }
    previousModuleButton->setEnabled(false);
    nextModuleButton->setEnabled(false);

    moduleNameText = makeStaticText(clientCanvas, languageText(strNoModule));
    setForeground(moduleNameText, QColor(255, 255, 0));
    patternText = makeStaticText(clientCanvas, QStringLiteral(" "));
    setForeground(patternText, QColor(0, 255, 0));

    statusText = makeStaticText(frameClient, QString(), idStatusText);
    // A path is cut in its middle: the file's own name at its end stays in sight.
    fileNameText = makeStaticText(frameClient, QStringLiteral(" "), idFileNameText, Qt::ElideMiddle);
    // The canvas texts' gap at the left (and as much at the right, where a cut text's ellipsis ends), and
    // a blank pixel row above and below: no letter touches a separator or the window's edge.
    for (StaticText* text : {statusText, fileNameText}) text->setContentsMargins(kTextGap, 1, kTextGap, 1);
    auto line = [frameClient] {
        auto* f = new QFrame(frameClient);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    };
    frameLayout->addWidget(clientCanvas, 1);
    frameLayout->addWidget(line());
    frameLayout->addWidget(statusText);
    frameLayout->addWidget(line());
    frameLayout->addWidget(fileNameText);

    buildMenu();
    showLook(Look::noModule);
    setMenuChecked(cmdLoop, true);
    module = nullptr;

    volumeSlider = new QSlider(Qt::Horizontal, clientCanvas);
    volumeSlider->setObjectName(idName(idVolumeSlider));
    volumeSlider->setRange(0, 100);
    volumeSlider->setTickPosition(QSlider::TicksBelow);
    volumeSlider->setTickInterval(10);
    volumeSlider->setAutoFillBackground(true);
    volumeSlider->setPalette(black);
    auto* grid = new QGridLayout(clientCanvas);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The controls' cells, counted from 1 as (column, row). Column 1 stays empty: a narrow gap at the
    // left. The extra room goes to the column and row after the last cell.
    place(grid, buttonRow, 2, 1);
    place(grid, volumeSlider, 2, 2);
    place(grid, patternText, 2, 3);
    place(grid, moduleNameText, 2, 4, 8);
    grid->setColumnMinimumWidth(0, kTextGap);
    grid->setColumnStretch(9, 1);
    grid->setRowStretch(4, 1);
    volumeSlider->setValue(int(std::min<unsigned long>(selk->getVolume(), 100)));
    attachVolumeHandlers(this, volumeSlider);

    setCentralWidget(frameClient);
    // The client area at (50, 50): setGeometry places the window itself, and a window manager puts its
    // frame around it (move() would place the frame's corner there).
    QSize client = frameClient->minimumSizeHint();
    setGeometry(50, 50, std::max(client.width(), 300), client.height() + 80);

    skipDirection = 0;
    itemProvider = attachModuleProvider(this, clientCanvas);
    setLoading(0);
    constructing = false;
    show();
    activateWindow();
}

ORVWindow::~ORVWindow() {
    // The secondary windows are children of this one and tell it when they go: they go first, while
    // this window is whole.
    closeSecondaryWindows();
    // First make sure no stop callback reaches this window any more, from any thread.
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        liveWindows().erase(reinterpret_cast<uintptr_t>(this));
    }
    RUXSETCALLBACK(nullptr, 0);
    // A loader still running would hand its module to a window that is gone: wait for it.
    if (loader.joinable()) loader.join();
    {
        std::lock_guard<std::mutex> g(handoverLock);
        if (handoverReady) freeModule(handoverModule);
        handoverReady = false;
        handoverModule = nullptr;
    }
    writeProfile();
    if (playTimer) playTimer->stopHandlingEventsFor(this);
    playTimer.reset();
    if (soundOpen && selk) selk->close();
    soundOpen = false;
    // The sound system is down, so nothing plays the module any more.
    freeModule(module);
    module = nullptr;
}

QString ORVWindow::languageText(unsigned long id) const {
    if (!languageLibrary) return QString();
    return QString::fromStdString(languageLibrary->loadString(id));
}

void ORVWindow::buildMenu() {
    menuBar = QMainWindow::menuBar();
    menuBar->setObjectName(idName(idFrame));
    if (!languageLibrary) return;
    for (const MenuPopup& popup : languageLibrary->menu().popups) {
        QMenu* menu = menuBar->addMenu(QString::fromStdString(popup.label));
        for (const MenuItem& item : popup.items) {
            if (item.command == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdString(item.label));
            unsigned long commandId = item.command;
            action->setData(QVariant::fromValue<qulonglong>(commandId));
            action->setObjectName(QStringLiteral("cmd%1").arg(commandId));
            if (commandId == cmdLoop || item.checked) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            connect(action, &QAction::triggered, this, [this, action, commandId] {
                // The check mark belongs to the command, which sets it itself.
                if (action->isCheckable()) action->setChecked(!action->isChecked());
                command(commandId);
            });
        }
    }
}

QAction* ORVWindow::menuAction(unsigned long commandId) const {
    if (!menuBar) return nullptr;
    return menuBar->findChild<QAction*>(QStringLiteral("cmd%1").arg(commandId));
}

void ORVWindow::setMenuEnabled(unsigned long commandId, bool on) {
    if (!menuBar) return;
    for (QAction* a : menuBar->findChildren<QAction*>(QStringLiteral("cmd%1").arg(commandId)))
        a->setEnabled(on);
}

bool ORVWindow::isMenuChecked(unsigned long commandId) const {
    QAction* a = menuAction(commandId);
    return a && a->isChecked();
}

void ORVWindow::setMenuChecked(unsigned long commandId, bool on) {
    if (!menuBar) return;
    for (QAction* a : menuBar->findChildren<QAction*>(QStringLiteral("cmd%1").arg(commandId))) {
        a->setCheckable(true);
        a->setChecked(on);
    }
}

void ORVWindow::postCommand(unsigned long commandId) {
    QMetaObject::invokeMethod(
        this, [this, commandId] { command(commandId); }, Qt::QueuedConnection);
}

bool ORVWindow::command(unsigned long id) {
    switch (id) {
        case cmdOpen: {
            if (loading) return false;  // loads never overlap
            setLoading(1);
            std::string initial = lastDirectory.empty() ? std::string("*") : lastDirectory + ownString(99);
            std::optional<std::string> chosen =
                fileChooser() ? fileChooser()(this, initial) : runOpenFileDialog(this, initial);
            if (!chosen || chosen->empty()) {
                setLoading(0);
                return false;
            }
            // Absolute, so that no name is taken for a memory file or depends on the working directory.
            QString path =
                QFileInfo(QFile::decodeName(QByteArray::fromStdString(*chosen))).absoluteFilePath();
            std::string absolute = QFile::encodeName(path).toStdString();
            std::string name;
            getpath(absolute, lastDirectory, name);
            startLoad(absolute);
            return false;
        }
        case cmdPlay:
        case idPlay:
            if (RUXGETMODULESTATUS() != RUX_STATUS_PLAYING && moduleLoaded == 1) playsnd();
            return true;
        case cmdStop:
        case idStop:
            if (RUXGETMODULESTATUS() == RUX_STATUS_PLAYING) stopsnd();
            return true;
        case cmdPause:
        case idPause: {
            int32_t status = RUXGETMODULESTATUS();
            if (status == RUX_STATUS_PLAYING)
                pausesnd();
            else if (status == (RUX_STATUS_PLAYING | RUX_STATUS_PAUSED))
                resumesnd();  // only a paused module resumes; nothing else shows the playing look
            else if (pauseButton->isEnabled())
                endModule();  // the engine was reset under a paused module (a sound restart): say so
            return false;
        }
        case cmdLoop:
            if (isMenuChecked(cmdLoop)) {
                setMenuChecked(cmdLoop, false);
                RUXLOOP(0);
            } else {
                setMenuChecked(cmdLoop, true);
                RUXLOOP(1);
            }
            return true;
        case cmdAbout:
            if (!aboutWindow)
                aboutWindow = openAboutWindow(this);
            else
                raiseWindow(aboutWindow);
            return true;
        case cmdSettings:
            if (!settingsWindow)
                settingsWindow = openSettingsWindow(this);
            else
                raiseWindow(settingsWindow);
            return true;
        case cmdChannels:
            if (!channelsWin)
                channelsWin = openChannelsWindow(this);
            else
                raiseWindow(channelsWin);
            return true;
        case cmdStartTimer:
            if (!playTimer) {
                playTimer = std::make_unique<ORVTimer>(100, 1);
                playTimer->setWindow(this);
                playTimer->handleEventsFor(this);
            }
            return false;
        case cmdStopTimer:
            if (playTimer) {
                playTimer->stopHandlingEventsFor(this);
                playTimer.reset();
            }
            return false;
        case idPreviousPattern:
        case idNextPattern:
            if (skipCount == 0) {
                breakPattern(id == idPreviousPattern ? -1 : 1);
                updatepattern();
            }
            skipCount = 0;
            setAllMuted(false);
            return false;
        default:
            return false;
    }
}

bool ORVWindow::systemCommand(unsigned long id) {
    if (id == sysClose) closeSecondaryWindows();
    return false;
}

void ORVWindow::closeSecondaryWindows() {
    delete aboutWindow.data();
    delete settingsWindow.data();
    delete channelsWin.data();
}

void ORVWindow::noapropos() {
    aboutWindow = nullptr;
}

void ORVWindow::noparams() {
    settingsWindow = nullptr;
}

void ORVWindow::nochannels() {
    channelsWin = nullptr;
}

copyrightWindow* ORVWindow::getAboutWindow() const {
    return aboutWindow;
}

ORVWindow::Parameters* ORVWindow::getSettingsWindow() const {
    return settingsWindow;
}

channelsWindow* ORVWindow::getChannelsWindow() const {
    return channelsWin;
}

void ORVWindow::closeEvent(QCloseEvent* event) {
    systemCommand(sysClose);
    QMainWindow::closeEvent(event);
}

bool ORVWindow::initSound() {
    selk = std::make_unique<SELK>();
    if (readProfile() == 0) selk->setDetect(1).setAmplification(1).setDriver(16);
    selk->initOrFallBack({DRIVERS_ALSA, DRIVERS_SILENT});
    soundOpen = true;
    if (selk->startOutput() != 0) {
        selk->close();
        soundOpen = false;
        return false;
    }
    return true;
}

int ORVWindow::readProfile() {
    return ::readProfile(*selk, language, lastDirectory);
}

int ORVWindow::writeProfile() {
    if (!selk) return 0;
    return ::writeProfile(*selk, language, lastDirectory);
}

void ORVWindow::enumerateLanguages() {
    ::enumerateLanguages(languages);
}

void ORVWindow::selectLanguage() {
    language = chooseLanguage(language, languages, userCountry());
    setLanguage();
}

bool ORVWindow::setLanguage() {
    std::unique_ptr<LanguageLibrary> library = LanguageLibrary::open(language);
    if (library) {
        languageLibrary = std::move(library);
        return true;
    }
    if (!constructing) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    int status = runLanguageErrorWindow(languageErrorHook());
    if (constructing) throw StartupExit{status};
    QCoreApplication::exit(status);
    return false;
}

void ORVWindow::startLoad(std::string absolutePath) {
    if (loader.joinable()) loader.join();  // the previous load has handed its module over already
    try {
        loader = std::thread([this, fn = LoadFn(this, absolutePath.c_str())]() mutable { fn.run(); });
    } catch (...) {
        setLoading(0);
    }
}

void ORVWindow::loadmodule(const char* fileName) {
    RuxModule* loaded = nullptr;
    int rc = RUX_LOAD_FILE;
    // Only a regular file is a module: opening a named pipe would wait for a writer for ever, and the
    // window could then never close (it waits for its loader).
    struct stat st;
    if (::stat(fileName, &st) == 0 && S_ISREG(st.st_mode)) {
        rc = RUXLOADMODULE(fileName, 0, &loaded);
        if (rc != 0 && rc != 1) {
            loaded = nullptr;
            rc = RUXLOADMOD(fileName, 0, &loaded);
        }
    }
    if (rc != 0 && rc != 1) loaded = nullptr;
    {
        std::lock_guard<std::mutex> g(handoverLock);
        handoverReady = true;
        handoverResult = rc;
        handoverModule = loaded;
        handoverName = fileName;
    }
    // The widgets, the engine's stop and the replaced module's release belong to the GUI thread.
    QMetaObject::invokeMethod(this, &ORVWindow::adoptModule, Qt::QueuedConnection);
}

void ORVWindow::finishLoading() {
    if (loader.joinable()) loader.join();
    adoptModule();
}

void ORVWindow::adoptModule() {
    RuxModule* loaded = nullptr;
    int rc = 0;
    std::string name;
    {
        std::lock_guard<std::mutex> g(handoverLock);
        if (!handoverReady) return;
        handoverReady = false;
        rc = handoverResult;
        loaded = handoverModule;
        handoverModule = nullptr;
        name = std::move(handoverName);
    }
    if ((rc == 0 || rc == 1) && loaded) {
        if (enginePlays()) stopsnd();
        if (enginePlays()) {
            // The stop did not take: the engine still plays the module and its voices may still mix
            // its samples, so it stays, and the player stays as it was, as after a load that failed.
            freeModule(loaded);
            setLoading(0);
            return;
        }
        // The engine has let go of it (the stop returns only then): no voice and no queued command
        // refers to its samples any more.
        freeModule(module);
        module = loaded;
        fileNameText->setText(QStringLiteral(" "));
        playsnd();
        moduleNameText->setText(moduleName(module));
        fileNameText->setText(QFile::decodeName(QByteArray::fromStdString(name)));
        moduleLoaded = 1;
    }
    setLoading(0);
}

void ORVWindow::playsnd() {
    if (!module) return;
    showLook(Look::playing);
    setMenuEnabled(cmdOpen, true);
    // Two voices above the module's tracks, but the mixer has no more than 32.
    WEZSETUPCHANNELS(0, std::min<uint32_t>(uint32_t(module->channelCount) + 2, kMaxVoices));
    RUXSETCALLBACK(ORVCALLBACK, reinterpret_cast<uintptr_t>(this));
    uint32_t options = RUX_PLAY_CALLBACK | (isMenuChecked(cmdLoop) ? RUX_PLAY_LOOP : 0);
    if (RUXPLAYMODULE(module, options) != 0) {
        // Refused (no positions, a sample the device would not take): nothing plays, so show that.
        endModule();
        return;
    }
    if (channelsWin) applyChannels(channelsWin);
    postCommand(cmdStartTimer);
    lastPattern = -1;
    updatepattern();
}

void ORVWindow::stopsnd() {
    RUXSTOPMODULE();
}

void ORVWindow::pausesnd() {
    RUXPAUSEMODULE();
    showLook(Look::paused);
}

void ORVWindow::resumesnd() {
    RUXRESUMEMODULE();
    if (channelsWin) applyChannels(channelsWin);
    showLook(Look::playing);
}

void ORVWindow::endModule() {
    postCommand(cmdStopTimer);
    patternText->setText(QStringLiteral(" "));
    showLook(Look::stopped);
}

void ORVWindow::showLook(Look look) {
    // What each playback state enables (the play, stop and pause menu items follow their buttons) and the
    // status line it shows; 0 leaves the status line as it is (a paused module still says playing).
    struct Row {
        Look look;
        bool play, stop, pause, patterns;
        unsigned long status;
    };
    static constexpr Row kLooks[] = {
        {Look::noModule, false, false, false, false, strStopped},
        {Look::playing, false, true, true, true, strPlaying},
        {Look::paused, false, false, true, false, 0},
        {Look::stopped, true, false, false, false, strStopped},
    };
    static_assert(
        [] {
            for (size_t i = 0; i < std::size(kLooks); ++i)
                if (static_cast<size_t>(kLooks[i].look) != i) return false;
            return true;
        }(),
        "one row per state, in the order of Look");

    const Row& row = kLooks[static_cast<size_t>(look)];
    playButton->setEnabled(row.play);
    setMenuEnabled(cmdPlay, row.play);
    stopButton->setEnabled(row.stop);
    setMenuEnabled(cmdStop, row.stop);
    pauseButton->setEnabled(row.pause);
    setMenuEnabled(cmdPause, row.pause);
    previousPatternButton->setEnabled(row.patterns);
    nextPatternButton->setEnabled(row.patterns);
    if (row.status != 0) statusText->setText(languageText(row.status));
}

void ORVWindow::queuedEndModule() {
    // Queued from the driver's thread: a play that started since then makes this end stale.
    if (RUXGETMODULESTATUS() & RUX_STATUS_PLAYING) return;
    endModule();
}

void ORVWindow::updatepattern() {
    int32_t position = RUXGETPATTERN();
    if (position == lastPattern || moduleLoaded != 1 || !module) return;
    if (RUXGETMODULESTATUS() != RUX_STATUS_PLAYING) return;
    lastPattern = position;
    // The format comes from a language library: only a checked one with two integer fields is used.
    std::string format = languageLibrary ? languageLibrary->positionFormat() : std::string("%d/%d");
    char text[100];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format.c_str(), int(lastPattern), int(module->patternCount) - 1);
#pragma GCC diagnostic pop
    patternText->setText(QString::fromUtf8(text));
}

void ORVWindow::prevTrack() {
    setAllMuted(true);
    skipCount = 0;
    skipDirection = -1;
}

void ORVWindow::nextTrack() {
    setAllMuted(true);
    skipCount = 0;
    skipDirection = 1;
}

void ORVWindow::stopAction() {
    skipDirection = 0;
    // The button's command unmutes too, but a release off the button sends none, and neither does a
    // button disabled under the pointer when the skip ran past the end: the output must not stay mute.
    setAllMuted(false);
}

void ORVWindow::breakPattern(signed char step) {
    // Only a playing module moves: a stopped or paused engine has no position to move from.
    if (step != 0 && RUXGETMODULESTATUS() == RUX_STATUS_PLAYING) RUXBREAKPATTERN(step);
}

void ORVWindow::skipPattern() {
    breakPattern(skipDirection);
}

void ORVWindow::setLoading(int value) {
    loading = value;
    setMenuEnabled(cmdOpen, value != 1);
}
