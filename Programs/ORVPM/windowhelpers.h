// What the player's secondary windows (settings, channels, About) share: a widget's name by its window
// id, bringing an open window forward, and placing a window in the middle of the desktop.
#ifndef ORVPM_WINDOWHELPERS_H
#define ORVPM_WINDOWHELPERS_H

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QWidget>

// The object name of the widget with this window id ("id4264"): widgets are found by it.
inline QString idName(unsigned long id) {
    return QStringLiteral("id%1").arg(id);
}

// Shows the window, raises it above the others and gives it the focus.
inline void raiseWindow(QWidget* window) {
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
}

// Moves the window's frame to the middle of the primary screen's free area.
inline void centreOnDesktop(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!window || !screen) return;
    const QRect desk = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size();
    window->move(desk.x() + int((desk.width() - frame.width()) / 2.0),
                 desk.y() + int((desk.height() - frame.height()) / 2.0));
}

#endif
