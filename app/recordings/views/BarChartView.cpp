#include "recordings/views/BarChartView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/Theme.h"

namespace tavrinox {

BarChartView::BarChartView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void BarChartView::setData(std::optional<BarChartDataSet> data) {
    data_ = std::move(data);
    minX_ = maxX_ = maxY_ = 0;
    if (data_ && !data_->bars.empty()) {
        minX_ = maxX_ = data_->bars.front().x();
        for (const QPointF& bar : data_->bars) {
            minX_ = std::min(minX_, bar.x());
            maxX_ = std::max(maxX_, bar.x());
            maxY_ = std::max(maxY_, bar.y());
        }
    }
    update();
}

void BarChartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor axis = palette().color(QPalette::WindowText);
    const QRectF plot = QRectF(rect()).adjusted(0, 12, 0, -1);
    painter.setPen(axis);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    if (!data_ || data_->bars.empty()) return;
    painter.setFont(fixedPitchFont(9));
    painter.drawText(QRectF(0, 0, width(), 12), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::number(maxY_, 'g', 10));
    if (!(maxY_ > 0)) return;
    // One slot per position between the first and the last bar.
    const double positions = maxX_ - minX_ + 1;
    const double slot = plot.width() / positions;
    const double barWidth = std::max(1.0, slot * 0.8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    for (const QPointF& bar : data_->bars) {
        if (!(bar.y() > 0)) continue;
        const double h = plot.height() * bar.y() / maxY_;
        const double x = plot.left() + (bar.x() - minX_) * slot + (slot - barWidth) / 2;
        painter.drawRect(QRectF(x, plot.bottom() - h, barWidth, h));
    }
}

}  // namespace tavrinox
