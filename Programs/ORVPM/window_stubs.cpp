// Weak stand-ins for the secondary windows, the slider handlers and the drop support: each is replaced
// by the real one where its source is linked in, so the main window builds and runs without them.
#include "orv.h"

__attribute__((weak)) copyrightWindow* openAboutWindow(ORVWindow*) {
    return nullptr;
}
__attribute__((weak)) ORVWindow::Parameters* openSettingsWindow(ORVWindow*) {
    return nullptr;
}
__attribute__((weak)) channelsWindow* openChannelsWindow(ORVWindow*) {
    return nullptr;
}
__attribute__((weak)) void applyChannels(channelsWindow*) {}
__attribute__((weak)) void raiseAboutWindow(copyrightWindow*) {}
__attribute__((weak)) void raiseSettingsWindow(ORVWindow::Parameters*) {}
__attribute__((weak)) void raiseChannelsWindow(channelsWindow*) {}
__attribute__((weak)) void closeAboutWindow(copyrightWindow*) {}
__attribute__((weak)) void closeSettingsWindow(ORVWindow::Parameters*) {}
__attribute__((weak)) void closeChannelsWindow(channelsWindow*) {}
__attribute__((weak)) void attachVolumeHandlers(ORVWindow*, QSlider*) {}
__attribute__((weak)) ModuleProvider* attachModuleProvider(ORVWindow*, QWidget*) {
    return nullptr;
}
