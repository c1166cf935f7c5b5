// Static texts: every text shown comes from a file (a language library, a module): it is shown as plain
// text, never interpreted as markup, and cut to the room the window gives it.
#ifndef ORV_STATICTEXT_H
#define ORV_STATICTEXT_H

#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QPalette>
#include <QResizeEvent>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cmath>

// What the height of one line of text is made of, in a font's own (fractional) pixels: the font's
// ascent, its descent, where its underline starts below the baseline and how thick it is; and the font's
// height in whole pixels.
struct LineMetrics {
    qreal ascent, descent, underlinePos, lineWidth;
    int height;
};

// One line is the whole of the font: its ascent, and below the baseline its descent or its underline,
// whichever reaches lower, each rounded up to whole pixels, and never less than the font's height.
inline int oneLineHeight(const LineMetrics& m) {
    const qreal below = std::max(m.descent, m.underlinePos + m.lineWidth);
    return std::max(m.height, int(std::ceil(m.ascent) + std::ceil(below)));
}

// One line of text that takes the width its layout gives it. A text wider than that is cut (an
// ellipsis stands for what is left out) and the whole text is the line's tooltip. Line breaks and other
// control characters show as spaces. The line's minimum size is one line high and no width at all,
// whatever the text: what a file or a language library holds never sizes a window. One line is the whole
// of the font (oneLineHeight); the text hangs from the top, its baseline one ascent down, so no
// descender or underscore is cut by the control below. text() is what is shown; wholeText() is what
// was set.
class StaticText : public QLabel {
  public:
    explicit StaticText(QWidget* parent, Qt::TextElideMode mode = Qt::ElideRight)
        : QLabel(parent), mode(mode) {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setText(const QString& text) {
        whole = oneLine(text);
        fit();
        updateGeometry();
    }
    const QString& wholeText() const { return whole; }

    QSize minimumSizeHint() const override { return QSize(0, lineHeight()); }
    // The width the whole text would take: a layout with room to spare gives no more than that.
    QSize sizeHint() const override {
        return QSize(fontMetrics().horizontalAdvance(whole) + extraWidth(), lineHeight());
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            fit();
            updateGeometry();
        }
    }

  private:
    static QString oneLine(QString text) {
        for (QChar& c : text) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029) c = u' ';
        }
        return text;
    }
    int extraWidth() const {
        return 2 * (frameWidth() + margin()) + contentsMargins().left() + contentsMargins().right();
    }
    int lineHeight() const {
        const QFontMetricsF m(font(), this);
        const int line =
            oneLineHeight({m.ascent(), m.descent(), m.underlinePos(), m.lineWidth(), fontMetrics().height()});
        return line + 2 * (frameWidth() + margin()) + contentsMargins().top() + contentsMargins().bottom();
    }
    void fit() {
        const int room = std::max(0, contentsRect().width() - 2 * margin());
        const QString shown = fontMetrics().elidedText(whole, mode, room);
        if (shown != text()) QLabel::setText(shown);
        setToolTip(shown == whole ? QString() : whole);
    }

    Qt::TextElideMode mode;
    QString whole;
};

inline StaticText* makeStaticText(QWidget* parent, const QString& text, unsigned long id = 0,
                                  Qt::TextElideMode mode = Qt::ElideRight) {
    auto* line = new StaticText(parent, mode);
    line->setText(text);
    if (id != 0) line->setObjectName(QStringLiteral("id%1").arg(id));
    return line;
}

inline void setForeground(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

#endif
