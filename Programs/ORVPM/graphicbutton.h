// GraphicButton: a push button showing one of the program's bitmaps, always 37 x 34, whatever a layout
// or a resize asks for.
#ifndef ORVPM_GRAPHICBUTTON_H
#define ORVPM_GRAPHICBUTTON_H

#include <QPushButton>
#include <QSize>

#include "bitmaps.h"
#include "windowhelpers.h"

class GraphicButton : public QPushButton {
  public:
    static constexpr int width = 37;
    static constexpr int height = 34;

    GraphicButton(unsigned long id, QWidget* parent, unsigned long bitmapId) : QPushButton(parent) {
        setObjectName(idName(id));
        setIcon(QIcon(ownBitmap(bitmapId)));
        setIconSize(QSize(width - 6, height - 6));
        setFixedSize(width, height);
        setFocusPolicy(Qt::TabFocus);  // a click does not take the focus from the window
    }
    QSize minimumSizeHint() const override { return calcMinimumSize(); }
    QSize sizeHint() const override { return calcMinimumSize(); }
    static QSize calcMinimumSize() { return QSize(width, height); }
};

#endif
