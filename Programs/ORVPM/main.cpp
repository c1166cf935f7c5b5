// ORVPM: the desktop player. The program takes no arguments; it ends when its main window closes.
#include <QApplication>

#include "orv.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ORVWindow* window = nullptr;
    try {
        window = new ORVWindow(ORVWindow::idFrame);
    } catch (const StartupExit& e) {
        return e.code;  // no sound output (1) or no language library (3); the window closed the sound
    }
    // 0 once the window has closed; 3 when a language library chosen later cannot be loaded.
    int status = app.exec();
    delete window;
    return status;
}
