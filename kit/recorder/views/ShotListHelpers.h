#pragma once

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include "common/Date.h"
#include "common/DateFormatting.h"

namespace mnemix::debugviews {

// A picture scaled to fit `width` x `height` (keeping its shape).
inline QLabel* imageLabel(const QImage& image, int width, int height, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setPixmap(
        QPixmap::fromImage(image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A shot's date in the footnote font and the secondary colour.
inline QLabel* dateLabel(Date date, QWidget* parent = nullptr) {
    auto* label = new QLabel(QString::fromStdString(asDate(date)), parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

}  // namespace mnemix::debugviews
