// Weak stand-ins for the secondary windows and the drop support whose sources are not here yet, so the
// main window builds and runs without them. Remove a stand-in when its real definition arrives: from a
// static library the linker may settle for the stand-in and never pull in the real object.
#include "orv.h"

__attribute__((weak)) copyrightWindow* openAboutWindow(ORVWindow*) {
    return nullptr;
}
__attribute__((weak)) void raiseAboutWindow(copyrightWindow*) {}
__attribute__((weak)) void closeAboutWindow(copyrightWindow*) {}
__attribute__((weak)) ModuleProvider* attachModuleProvider(ORVWindow*, QWidget*) {
    return nullptr;
}
