/*
 * A timer is started on the served window, and an event filter turns its ticks into run() calls
 * before the window sees them.
 */
#include "timer.h"

#include <QTimerEvent>

#include "orv.h"
#include "orvtimer.h"

Timer::Timer(unsigned long timeout, unsigned long timerId) : timeout(timeout), timerId(timerId) {}

Timer::~Timer() {
    // The QPointer is null once the window is destroyed, so nothing is stopped then.
    if (window) stopHandlingEventsFor(window);
}

Timer& Timer::handleEventsFor(QObject* w) {
    // One window at a time: further calls are ignored until a stop, even if startTimer failed and
    // gave 0.
    if (!w || window) return *this;
    systemId = w->startTimer(int(timeout));
    window = w;
    w->installEventFilter(this);
    return *this;
}

Timer& Timer::stopHandlingEventsFor(QObject* w) {
    if (!w || w != window) return *this;
    if (systemId != 0) w->killTimer(systemId);
    systemId = 0;
    w->removeEventFilter(this);
    window = nullptr;
    return *this;
}

bool Timer::dispatchHandlerEvent(QEvent* event) {
    if (event->type() != QEvent::Timer || systemId == 0) return false;
    if (static_cast<QTimerEvent*>(event)->timerId() != systemId) return false;
    run();
    return true;
}

bool Timer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window && dispatchHandlerEvent(event)) return true;
    return QObject::eventFilter(watched, event);
}

void ORVTimer::run() {
    if (!window) return;
    window->skipPattern();
    // With direction 0 no tick is counted, but the pattern is still updated.
    if (window->getSkipDirection() != 0) window->countSkipTick();
    window->updatepattern();
}
