// ORVTimer: the 100 ms playback timer. Each tick steps the fast skip and refreshes the position line.
#ifndef ORVPM_ORVTIMER_H
#define ORVPM_ORVTIMER_H

#include "timer.h"

class ORVWindow;

class ORVTimer : public Timer {
    Q_OBJECT

  public:
    ORVTimer(unsigned long timeout, unsigned long timerId) : Timer(timeout, timerId) {}
    void setWindow(ORVWindow* w) { window = w; }
    void run() override;

  private:
    ORVWindow* window = nullptr;
};

#endif
