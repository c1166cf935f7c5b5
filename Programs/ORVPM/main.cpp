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
    app.exec();
    delete window;
    return 0;
}
