// The program's own pictures: the transport bitmaps 102 to 108 (37 x 34) and the window icon 4096.
#ifndef ORVPM_BITMAPS_H
#define ORVPM_BITMAPS_H

#include <QIcon>
#include <QPixmap>

// A null pixmap for an id the program does not draw.
QPixmap ownBitmap(unsigned long id);
QIcon ownIcon();

#endif
