// copyrightWindow: the About window. The program's picture with the title, version and copyright
// lines under it and one button that closes it. The main window keeps at most one; it deletes itself
// when closed and then tells the main window.
#ifndef ORVPM_COPYRIGHT_H
#define ORVPM_COPYRIGHT_H

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include "orv.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;
class LanguageLibrary;

class copyrightWindow : public QDialog {
    Q_OBJECT

  public:
    enum : unsigned long {
        idFrame = 100,
        idViewPort = 1003,
        idBitmap = 1002,
        idCloseButton = 32772,
        idTitleText = 10,
        idVersionText = 11,
        idNoticeText = 12,
        bitmapPicture = 101,
        strTitle = 4911,
        strVersion = 4906,
        strNotice = 4910,
        strCloseCaption = 4874,
    };

    copyrightWindow(unsigned long id, const char* title, ORVWindow* mainWindow,
                    const LanguageLibrary& library);
    ~copyrightWindow() override;

    // Moves the frame to the middle of the desktop; called once it is shown and its frame is known.
    void centre();

  private:
    QScrollArea* viewPort = nullptr;
    QLabel* bitmap = nullptr;
    QWidget* canvas = nullptr;
    QPushButton* closeButton = nullptr;
    // The main window, this window's parent.
    QPointer<ORVWindow> mainWindow;
    QLabel* titleText = nullptr;
    QLabel* versionText = nullptr;
    QLabel* noticeText = nullptr;
};

// Bitmap 101: the program's picture, 260 x 325 pixels, 8 bits per pixel, drawn once.
QPixmap aboutPicture();

#endif
