// PatternButton: a graphic button that calls one member function of its owner when pressed and another
// when released, on or off the button. The command (clicked) still follows a release over the button.
#ifndef ORVPM_PATTERNBUTTON_H
#define ORVPM_PATTERNBUTTON_H

#include "graphicbutton.h"

template <typename T>
class PatternButton : public GraphicButton {
  public:
    using Action = void (T::*)();

    PatternButton(T& owner, Action pressAction, Action releaseAction, unsigned long id, QWidget* parent,
                  unsigned long bitmapId)
        : GraphicButton(id, parent, bitmapId),
          owner(owner),
          pressAction(pressAction),
          releaseAction(releaseAction) {
        // Each slot keeps its own copy of the owner and the action it calls.
        T* target = &owner;
        QObject::connect(this, &QPushButton::pressed, this,
                         [target, pressAction] { (target->*pressAction)(); });
        QObject::connect(this, &QPushButton::released, this,
                         [target, releaseAction] { (target->*releaseAction)(); });
    }

  private:
    T& owner;
    Action pressAction;
    Action releaseAction;
};

#endif
