/*
 * Paints a picture in code and shows it in a fixed-size window above three centred text lines and
 * a close button. openAboutWindow() builds the window from the language library's texts, then
 * centres, shows and raises it. The constructor places every widget by hand through fromBottom(),
 * so the picture size and the text strip together fix the whole layout. Closing the window deletes
 * it, and its destructor reports that to the main window.
 */
#include "copyright.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <cmath>

#include "language.h"
#include "orv.h"
#include "ownstrings.h"
#include "windowhelpers.h"

namespace {

constexpr int kPictureWidth = 260;
constexpr int kPictureHeight = 325;
constexpr int kTextStrip = 116;  // below the picture: the three lines and the button

// The window's layout is given with y upwards from the canvas's bottom edge; Qt counts downwards.
QRect fromBottom(int canvasHeight, int x, int y, int w, int h) {
    // With the canvas 116 + 325 = 441 high, the button at y = 2 with height 32 gets its top at 441
    // - 2 - 32 = 407, and the picture at y = 116 gets 0.
    return QRect(x, canvasHeight - y - h, w, h);
}

QImage drawPicture() {
    // A new QImage holds undefined pixels; the sky fill below covers all of them, so it has to
    // come first.
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Night sky over a dark stage.
    QLinearGradient sky(0, 0, 0, kPictureHeight);
    sky.setColorAt(0.0, QColor(12, 16, 48));
    sky.setColorAt(0.65, QColor(40, 30, 90));
    sky.setColorAt(1.0, QColor(8, 8, 20));
    p.fillRect(image.rect(), sky);

    // A record seen from above: grooves round a red label.
    const QPointF centre(kPictureWidth / 2.0, 140);
    QRadialGradient disc(centre, 100);
    disc.setColorAt(0.0, QColor(40, 40, 40));
    disc.setColorAt(1.0, QColor(5, 5, 5));
    p.setBrush(disc);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 100, 100);
    p.setBrush(Qt::NoBrush);
    // Twelve grooves, at radii 40 to 95: all outside the label of radius 34 and inside the disc of
    // radius 100.
    for (int r = 40; r < 98; r += 5) {
        p.setPen(QPen(QColor(70, 70, 80, 160), 1));
        p.drawEllipse(centre, r, r);
    }
    p.setPen(QPen(QColor(255, 255, 255, 60), 6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
    // highlight starts at 30 degrees and spans 40.
    p.drawArc(QRectF(centre.x() - 82, centre.y() - 82, 164, 164), 30 * 16, 40 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 40, 50));
    p.drawEllipse(centre, 34, 34);
    p.setBrush(QColor(240, 200, 80));
    p.drawEllipse(centre, 4, 4);

    // A quaver in each upper corner.
    const QColor gold(250, 220, 120);
    for (const QPointF head : {QPointF(24, 52), QPointF(222, 44)}) {
        p.setPen(Qt::NoPen);
        p.setBrush(gold);
        p.drawEllipse(head, 10, 7);
        p.setPen(QPen(gold, 3));
        p.drawLine(head + QPointF(9, 0), head + QPointF(9, -36));
        p.drawLine(head + QPointF(9, -36), head + QPointF(20, -22));
    }

    // Level meters along the foot of the picture.
    for (int i = 0; i < 16; ++i) {
        // Heights stay between 8 and 30: bar 0 is 8 high, bar 1 is 8 + int(14.17) = 22. The last
        // bar covers x = 239 to 249, inside the width of 260.
        const int h = 8 + int(22 * std::fabs(std::sin(i * 0.7)));
        // The gradient runs over this bar's own height, so even the shortest bar goes from green
        // at its foot to red at its top.
        QLinearGradient bar(0, kPictureHeight - 6 - h, 0, kPictureHeight - 6);
        bar.setColorAt(0.0, QColor(255, 80, 60));
        bar.setColorAt(1.0, QColor(60, 220, 120));
        p.fillRect(QRect(14 + i * 15, kPictureHeight - 6 - h, 11, h), bar);
    }

    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(250, 250, 255));
    p.drawText(QRect(0, 244, kPictureWidth, 40), Qt::AlignCenter, QStringLiteral("ORVANE"));
    p.end();
    // The picture is stored with 8 bits per pixel: a palette of at most 256 colours.
    return image.convertToFormat(QImage::Format_Indexed8);
}

}  // namespace

QPixmap aboutPicture() {
    // Drawn on the first call and kept for later ones. The static is a QImage because a static
    // QPixmap could outlive the application object, which pixmaps depend on.
    static const QImage picture = drawPicture();
    return QPixmap::fromImage(picture);
}

copyrightWindow::copyrightWindow(unsigned long id, const char* title, ORVWindow* mainWindow,
                                 const LanguageLibrary& library)
    : QDialog(mainWindow, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      mainWindow(mainWindow) {
    setObjectName(idName(id));
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    canvas = new QWidget(this);
    canvas->setObjectName(idName(id + 1));

    const QPixmap picture = aboutPicture();
    const int pw = picture.width();
    const int ph = picture.height();
    const int height = kTextStrip + ph;

    viewPort = new QScrollArea(canvas);
    viewPort->setObjectName(idName(idViewPort));
    viewPort->setFrameShape(QFrame::NoFrame);
    viewPort->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewPort->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent: setWidget() below hands the label to the scroll area, which then
    // deletes it.
    bitmap = new QLabel;
    bitmap->setObjectName(idName(idBitmap));
    bitmap->setPixmap(picture);
    bitmap->setFixedSize(picture.size());
    viewPort->setWidget(bitmap);
    viewPort->setGeometry(fromBottom(height, 0, kTextStrip, pw, ph));

    closeButton = new QPushButton(QString::fromStdString(library.loadString(strCloseCaption)), canvas);
    closeButton->setObjectName(idName(idCloseButton));
    // The button's upper edge lies at y = 34, so the lowest text line, at y = 36, clears it by 2
    // pixels.
    closeButton->setGeometry(fromBottom(height, (pw - 64) / 2, 2, 64, 32));
    closeButton->setDefault(true);  // Return presses it
    closeButton->setFocusPolicy(Qt::StrongFocus);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    // Each line at its own natural size, centred on the picture; a line wider than the picture runs
    // over both edges.
    auto line = [&](unsigned long textId, unsigned long widgetId, int y) {
        auto* label = new QLabel(QString::fromUtf8(ownString(textId)), canvas);
        label->setObjectName(idName(widgetId));
        const QSize size = label->sizeHint();
        // A label 300 pixels wide gets x = (260 - 300) / 2 = -20, and the canvas clips 20 pixels
        // at each end.
        label->setGeometry(fromBottom(height, (pw - size.width()) / 2, y, size.width(), size.height()));
        return label;
    };
    titleText = line(strTitle, idTitleText, 84);
    versionText = line(strVersion, idVersionText, 60);
    noticeText = line(strNotice, idNoticeText, 36);

    // The canvas is in no layout, so its size is set here to match the window's fixed size, 260 x
    // 441 with this picture.
    canvas->setGeometry(0, 0, pw, height);
    canvas->setMinimumSize(pw, height);
    setFixedSize(pw, height);

    closeButton->setFocus();
}

copyrightWindow::~copyrightWindow() {
    // If the main window is being destroyed and takes this child with it, the QPointer is already
    // null, so noapropos() is not called on a half-destroyed object.
    if (mainWindow) mainWindow->noapropos();
}

void copyrightWindow::centre() {
    centreOnDesktop(this);
}

copyrightWindow* openAboutWindow(ORVWindow* main) {
    // Without a language library there are no texts for the title and the button, so no window is
    // made and the caller gets null.
    if (!main || !main->getLanguageLibrary()) return nullptr;
    const LanguageLibrary& library = *main->getLanguageLibrary();
    const std::string title = library.loadString(ORVWindow::strAboutTitle);
    auto* window = new copyrightWindow(copyrightWindow::idFrame, title.c_str(), main, library);
    window->centre();
    window->show();
    window->centre();  // again with the frame the window manager has added
    raiseWindow(window);
    return window;
}
