#pragma once

// Meeting-window pictures drawn with QPainter for the speaker-tile tests and
// benchmark: green shapes placed on the default 4-pixel sampling grid, and a
// grid of participant tiles with name labels, one framed in green. The
// labelled grid draws text, so it needs a QGuiApplication.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "calls/speaker-tile/GreenBoxCore.h"

namespace mnemix::GreenBoxCore {
// Readable boxes in test failures.
inline void PrintTo(const Box& b, std::ostream* os) {
    *os << "(" << b.x0 << ", " << b.y0 << ")-(" << b.x1 << ", " << b.y1 << ")";
}
}  // namespace mnemix::GreenBoxCore

namespace speakertile {

namespace gb = mnemix::GreenBoxCore;

// The highlight of the active speaker's tile.
inline const QColor activeGreen{38, 212, 72};

inline gb::RGBAImage toRGBA(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    gb::RGBAImage out;
    out.width = image.width();
    out.height = image.height();
    out.bytesPerRow = 4 * out.width;
    out.data.resize(std::size_t(out.bytesPerRow * out.height));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out.data.data() + std::size_t(y) * std::size_t(out.bytesPerRow), image.constScanLine(y),
                    std::size_t(out.bytesPerRow));
    return out;
}

// A dark 1920 x 1080 canvas: a 480 x 270 grid at the default step.
inline QImage canvas(QSize size = {1920, 1080}) {
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    image.fill(QColor(28, 28, 30));
    return image;
}

// Grid cells [minX..maxX] x [minY..maxY] at `step` pixels a cell, as pixels.
inline QRect cells(int minX, int minY, int maxX, int maxY, int step = 4) {
    return QRect(minX * step, minY * step, (maxX - minX + 1) * step, (maxY - minY + 1) * step);
}

// A frame one cell thick around the cells [minX..maxX] x [minY..maxY].
inline void drawFrame(QImage& image, int minX, int minY, int maxX, int maxY,
                      const QColor& color = activeGreen) {
    QPainter p(&image);
    p.fillRect(cells(minX, minY, maxX, minY), color);
    p.fillRect(cells(minX, maxY, maxX, maxY), color);
    p.fillRect(cells(minX, minY, minX, maxY), color);
    p.fillRect(cells(maxX, minY, maxX, maxY), color);
}

inline void fillCells(QImage& image, int minX, int minY, int maxX, int maxY,
                      const QColor& color = activeGreen) {
    QPainter p(&image);
    p.fillRect(cells(minX, minY, maxX, maxY), color);
}

// A meeting window: 2 x 2 participant tiles, each a grey "video" with the
// participant's name in a dark label at its bottom-left; the tile `active`
// framed in green, 6 pixels wide, as meeting applications mark the speaker.
struct MeetingGrid {
    QImage image;
    std::vector<QRect> tiles;
    std::vector<std::string> names;
};

inline MeetingGrid meetingGrid(int active, const std::vector<std::string>& names = {
                                               "Alice Smith", "Bob Jones", "Carol White", "David Brown"}) {
    MeetingGrid grid{canvas(), {}, names};
    QPainter p(&grid.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(22);
    p.setFont(font);
    const int width = 900, height = 500, gap = 16;
    const int left = (1920 - 2 * width - gap) / 2, top = 40;
    for (int i = 0; i < int(names.size()); ++i) {
        const QRect tile(left + (i % 2) * (width + gap), top + (i / 2) * (height + gap), width, height);
        grid.tiles.push_back(tile);
        p.setClipRect(tile);
        // The video: a soft two-tone picture of a person against a wall.
        p.fillRect(tile, QColor(70 + 10 * i, 72 + 8 * i, 80));
        p.setBrush(QColor(140, 112, 96));
        p.setPen(Qt::NoPen);
        p.drawEllipse(tile.center() + QPoint(0, -40), 70, 85);
        p.drawRoundedRect(QRect(tile.center().x() - 150, tile.center().y() + 60, 300, 200), 60, 60);
        const QString name = QString::fromStdString(names[std::size_t(i)]);
        const QRect label(tile.left() + 12, tile.bottom() - 48, p.fontMetrics().horizontalAdvance(name) + 24,
                          36);
        p.fillRect(label, QColor(0, 0, 0, 170));
        p.setPen(Qt::white);
        p.drawText(label, Qt::AlignCenter, name);
        p.setClipping(false);
    }
    if (active >= 0 && active < int(grid.tiles.size())) {
        p.setBrush(Qt::NoBrush);
        QPen pen(activeGreen, 6);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawRect(grid.tiles[std::size_t(active)].adjusted(3, 3, -3, -3));
    }
    return grid;
}

}  // namespace speakertile
