#pragma once

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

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

// The frame both shot panes share: the Start/Stop button above a scrolled
// column, whose layout the pane fills.
inline QVBoxLayout* startStopColumn(QWidget* pane, QPushButton* button) {
    auto* stack = new QVBoxLayout(pane);
    stack->addWidget(button, 0, Qt::AlignLeft);
    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(content);
    stack->addWidget(scroll, 1);
    return column;
}

// The button says what a click does; the column is emptied for a rebuild.
inline void clearForRebuild(QPushButton* button, QVBoxLayout* column, bool running) {
    button->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

}  // namespace mnemix::debugviews
