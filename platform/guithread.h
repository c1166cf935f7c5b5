// Which thread may touch widgets: the one the application object lives on.
#ifndef ORV_GUITHREAD_H
#define ORV_GUITHREAD_H

#include <QCoreApplication>
#include <QThread>

inline bool isGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

#endif
