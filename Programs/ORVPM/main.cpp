// ORVPM: the desktop player. The program takes no arguments; it ends when its main window closes.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orv.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Without a display Qt would abort with advice that does not help. A platform named in QT_QPA_PLATFORM
// is Qt's to judge; otherwise an X11 or a Wayland session names its display in DISPLAY or
// WAYLAND_DISPLAY.
bool hasDesktopSession() {
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

// The handler that was in place before unreachableDisplayHandler took over.
QtMessageHandler g_previousMessageHandler = nullptr;

// What Qt's plugin loader said about the platforms it tried while QApplication was being built: one that
// was found but could not start (its display could not be reached), and one that is not there at all.
const char* const kPluginCategory = "qt.qpa.plugin";
const char* const kFoundButFailed = "even though it was found";
const char* const kNotFound = "Could not find the Qt platform plugin";

struct PlatformFailures {
    std::vector<QString> foundButFailed;  // held back, as Qt would print them
    bool notFound = false;
};
PlatformFailures g_platformFailures;

// Installed only while QApplication is being built. When the platform Qt chose was there but could not
// open (an X server that is gone, a stale DISPLAY over ssh, WAYLAND_DISPLAY without a compositor), Qt
// would abort with advice to reinstall: the player names the display it could not reach instead and exits
// 1, and Qt's line that the plugin "could not be loaded even though it was found", which reads like a
// broken installation, is left out. Qt's other warnings (how the connection failed) pass through. Any
// other failure of the platform (a platform name that does not exist) is Qt's to explain: its own text,
// with the platforms there are, and status 1 as well.
void unreachableDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool fromPluginLoader =
        context.category != nullptr && std::strcmp(context.category, kPluginCategory) == 0;
    if (type != QtFatalMsg) {
        if (fromPluginLoader && message.contains(QLatin1String(kFoundButFailed))) {
            // Whether this is worth saying is known only once Qt has tried every platform it means to.
            g_platformFailures.foundButFailed.push_back(qFormatLogMessage(type, context, message));
            return;
        }
        if (fromPluginLoader && message.contains(QLatin1String(kNotFound)))
            g_platformFailures.notFound = true;
        g_previousMessageHandler(type, context, message);
        return;
    }
    if (!g_platformFailures.foundButFailed.empty() && !g_platformFailures.notFound) {
        std::string named;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            if (!isSet(name)) continue;
            if (!named.empty()) named += ", ";
            named += std::string(name) + "=" + std::getenv(name);
        }
        std::fprintf(stderr, "ORVPM: the player cannot reach its display (%s).\n", named.c_str());
    } else {
        for (const QString& held : g_platformFailures.foundButFailed)
            std::fprintf(stderr, "%s\n", qPrintable(held));
        // Qt's own words, formatted as Qt would, without the abort that would follow them.
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    std::fflush(stderr);
    // Nothing is set up yet that would need closing; Qt's abort must not run.
    ::_exit(1);
}

// The write end of the socket pair that the quit signals report on.
int g_quitSignalFd = -1;

extern "C" void onQuitSignal(int) {
    // Only what is safe in a signal handler: one byte to the socket, errno as it was.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(g_quitSignalFd, &byte, 1);
    errno = saved;
}

// SIGTERM (the session ends, a service stop), SIGHUP (the terminal goes) and SIGINT (Ctrl-C) close the
// player as its window's close does, so the profile is written and the sound system closed. The
// handler only writes to a socket; the GUI thread reads it and closes the window. A signal that was
// ignored when the player started (nohup, a script's background job) stays ignored.
std::vector<int> closeOnQuitSignals(QWidget* window) {
    std::vector<int> installed;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return installed;
    g_quitSignalFd = fds[0];
    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window, fd = fds[1]] {
        char bytes[16];
        while (::read(fd, bytes, sizeof bytes) > 0) {
        }
        window->close();
        // A dialog of the window may hold a loop of its own: every loop ends, the status is 0.
        QCoreApplication::exit(0);
    });
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(sig, &action, nullptr) == 0) installed.push_back(sig);
    }
    return installed;
}

// Once the window's loop has ended nothing reads the socket any more: a further signal during the
// shutdown ends the program as it would any other, so a shutdown that hangs can still be stopped.
void restoreQuitSignals(const std::vector<int>& installed) {
    for (int sig : installed) ::signal(sig, SIG_DFL);
}

}  // namespace

int main(int argc, char** argv) {
    if (!hasDesktopSession()) {
        std::fprintf(stderr,
                     "ORVPM: the player needs a desktop session (X11 or Wayland), and neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    g_previousMessageHandler = qInstallMessageHandler(unreachableDisplayHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previousMessageHandler);
    ORVWindow* window = nullptr;
    try {
        window = new ORVWindow(ORVWindow::idFrame);
    } catch (const StartupExit& e) {
        return e.code;  // no sound output (1) or no language library (3); the window closed the sound
    }
    const std::vector<int> quitSignals = closeOnQuitSignals(window);
    // 0 once the window has closed; 3 when a language library chosen later cannot be loaded.
    int status = app.exec();
    restoreQuitSignals(quitSignals);
    delete window;
    return status;
}
