#include "volumew.h"

#include <QSlider>

#include "selkwrapper.h"

VolumeHandler& VolumeHandler::handleEventsFor(QSlider* slider) {
    // valueChanged covers both the tracking while the arm is dragged and the steps of the keyboard, so
    // the volume follows the arm from its first move on.
    QObject::connect(slider, &QSlider::valueChanged, slider, [this](int value) { edit(value); });
    return *this;
}

bool VolumeHandler::edit(int armTickOffset) {
    selk.setVolume(static_cast<unsigned long>(armTickOffset) & 0xFF);
    return true;
}
