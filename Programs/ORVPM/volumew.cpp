#include "volumew.h"

#include <QSlider>
#include <memory>

#include "orv.h"
#include "selkwrapper.h"

bool VolumeHandler::edit(int armTickOffset) {
    selk.setVolume(static_cast<unsigned long>(armTickOffset) & 0xFF);
    return true;
}

void attachVolumeHandlers(ORVWindow* main, QSlider* slider) {
    // valueChanged covers both the tracking while the arm is dragged and the keyboard's steps, so the
    // volume follows the arm from its first move on. The handler lives as long as the connection, that
    // is as long as the slider. The arm keeps its tick through resizes by itself.
    auto handler = std::make_shared<VolumeHandler>(main->getSelk());
    QObject::connect(slider, &QSlider::valueChanged, slider, [handler](int value) { handler->edit(value); });
}
