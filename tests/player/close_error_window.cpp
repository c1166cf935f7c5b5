// Linked into ORVPM_closing_error, the player's test build: the language error window says on stderr
// that it is shown and closes itself, so a test can run the real start-up to its end and read the exit
// status that main() gives.
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "orv.h"

namespace {

[[maybe_unused]] const bool g_hookInstalled = [] {
    ORVWindow::setLanguageErrorHook([](QWidget* window) {
        std::fprintf(stderr, "language error window %s shown\n", window->objectName().toUtf8().constData());
        QTimer::singleShot(0, window, [window] { window->close(); });
    });
    return true;
}();

}  // namespace
