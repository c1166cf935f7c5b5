// What the player's secondary windows (settings, channels, About) share: a widget's name by its window
// id, bringing an open window forward, placing a window in the middle of the desktop or by its client
// area.
#ifndef ORVPM_WINDOWHELPERS_H
#define ORVPM_WINDOWHELPERS_H

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <algorithm>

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

// The room a window manager's frame takes around a window's client area: known once the window has
// been shown, none before.
inline QMargins frameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

// Places the window by its client area (the window without its frame): the client's lower-left corner
// `left` pixels right of the primary screen's free area's left edge and `above` pixels above its bottom
// edge. setGeometry places the client itself, so the frame the window manager adds goes around it;
// move() would place the frame's corner, and the client would end lower by the title bar's height. A
// window's own frame is not known before it is shown: `frame` (the margins of a window already shown
// with the same decorations) stands for it, and the window moves the least that keeps that frame inside
// the free area. A frame larger than the free area keeps its top and left edges, and so its title bar,
// in sight.
inline void placeClientLowerLeft(QWidget* window, int left, int above, const QMargins& frame) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!window || !screen) return;
    const QRect desk = screen->availableGeometry();
    const QSize size = window->size();
    QRect client(QPoint(desk.left() + left, desk.bottom() + 1 - above - size.height()), size);
    const QRect framed = client.marginsAdded(frame);
    QPoint shift(std::min(0, desk.right() - framed.right()), std::min(0, desk.bottom() - framed.bottom()));
    shift.rx() = std::max(shift.x(), desk.left() - framed.left());
    shift.ry() = std::max(shift.y(), desk.top() - framed.top());
    window->setGeometry(client.translated(shift));
}

#endif
