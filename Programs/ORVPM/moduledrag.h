// Drops of module files on the main window's client canvas. The provider refuses a drag while a
// module is loading; for a drop it takes the first local file and starts the usual loader on it. Of
// several files dropped at once only the first is taken: loads never overlap, since the window runs
// one loader thread and hands one loaded module over at a time.
#ifndef ORVPM_MODULEDRAG_H
#define ORVPM_MODULEDRAG_H

#include <QObject>
#include <string>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QWidget;
class ORVWindow;

// One dropped object: its directory (ending with '/') and its file name.
class ModuleItem {
  public:
    ModuleItem(std::string containerName, std::string sourceName)
        : containerName(std::move(containerName)), sourceName(std::move(sourceName)) {}
    // Marks the main window as loading and starts the loader on container + source name; true.
    bool targetDrop(ORVWindow* mainWindow) const;

  private:
    std::string containerName;
    std::string sourceName;
};

class ModuleProvider : public QObject {
    Q_OBJECT

  public:
    // Lives as long as the canvas, which owns it.
    ModuleProvider(ORVWindow* mainWindow, QWidget* canvas);

    // True when the drag may go on: the main window is not loading and the drag carries a local file.
    bool provideEnterSupport(QDragEnterEvent& event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool acceptable(const QMimeData* data) const;
    void drop(QDropEvent& event);

    ORVWindow* mainWindow;
};

#endif
