// Timer: a window timer handler. It starts a timer on the window it serves and calls run() on each of
// that timer's ticks; ticks of other timers of the same window pass by untouched.
#ifndef ORVPM_TIMER_H
#define ORVPM_TIMER_H

#include <QObject>
#include <QPointer>

class QEvent;

class Timer : public QObject {
    Q_OBJECT

  public:
    Timer(unsigned long timeout, unsigned long timerId);
    ~Timer() override;

    // Starts the timer on `window`, then watches the window's events.
    Timer& handleEventsFor(QObject* window);
    // Stops this handler's timer on `window`, then stops watching.
    Timer& stopHandlingEventsFor(QObject* window);
    // A tick of this handler's timer runs run() and is handled; any other event is not.
    bool dispatchHandlerEvent(QEvent* event);
    virtual void run() {}

    unsigned long getTimeout() const { return timeout; }
    unsigned long getTimerId() const { return timerId; }
    bool isRunning() const { return systemId != 0; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    unsigned long timeout;
    unsigned long timerId;  // the program's own number for the timer
    QPointer<QObject> window;
    int systemId = 0;  // the number the platform gave the timer on `window`
};

#endif
