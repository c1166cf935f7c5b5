// Static texts: every text shown comes from a file (a language library, a module) and is shown as it
// stands, never interpreted as markup.
#ifndef ORV_STATICTEXT_H
#define ORV_STATICTEXT_H

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>

inline QLabel* makeStaticText(QWidget* parent, const QString& text, unsigned long id = 0) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (id != 0) label->setObjectName(QStringLiteral("id%1").arg(id));
    return label;
}

inline void setForeground(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

#endif
