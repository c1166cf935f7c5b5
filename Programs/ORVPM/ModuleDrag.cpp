#include "moduledrag.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "orv.h"

namespace {

// The first URL of the drag that names a local file, made absolute; nothing when there is none. Only
// local files are taken: a dropped name is outside input, and nothing but the loader ever sees it.
std::optional<QFileInfo> firstLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty()) continue;
        return QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    }
    return std::nullopt;
}

}  // namespace

bool ModuleItem::targetDrop(ORVWindow* mainWindow) const {
    mainWindow->setLoading(1);
    mainWindow->startLoad(containerName + sourceName);
    return true;
}

ModuleProvider::ModuleProvider(ORVWindow* mainWindow, QWidget* canvas)
    : QObject(canvas), mainWindow(mainWindow) {
    canvas->setAcceptDrops(true);
    canvas->installEventFilter(this);
}

bool ModuleProvider::acceptable(const QMimeData* data) const {
    return firstLocalFile(data).has_value();
}

bool ModuleProvider::provideEnterSupport(QDragEnterEvent& event) {
    if (mainWindow->isLoading() || !acceptable(event.mimeData())) {
        // Shown as impossible here: no drop action at all.
        event.setDropAction(Qt::IgnoreAction);
        event.ignore();
        return false;
    }
    event.acceptProposedAction();
    return true;
}

void ModuleProvider::drop(QDropEvent& event) {
    // Checked again: a load may have started since the drag entered.
    std::optional<QFileInfo> file = firstLocalFile(event.mimeData());
    if (mainWindow->isLoading() || !file) {
        event.setDropAction(Qt::IgnoreAction);
        event.ignore();
        return;
    }
    QString directory = file->absolutePath();
    if (!directory.endsWith(QLatin1Char('/'))) directory += QLatin1Char('/');
    ModuleItem item(QFile::encodeName(directory).toStdString(),
                    QFile::encodeName(file->fileName()).toStdString());
    item.targetDrop(mainWindow);
    event.acceptProposedAction();
}

bool ModuleProvider::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
            provideEnterSupport(*static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            if (mainWindow->isLoading() || !acceptable(move->mimeData())) {
                move->setDropAction(Qt::IgnoreAction);
                move->ignore();
            } else {
                move->acceptProposedAction();
            }
            return true;
        }
        case QEvent::Drop:
            drop(*static_cast<QDropEvent*>(event));
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

ModuleProvider* attachModuleProvider(ORVWindow* main, QWidget* canvas) {
    if (!main || !canvas) return nullptr;
    return new ModuleProvider(main, canvas);
}
