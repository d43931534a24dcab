#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace tavrinox {

// One set of bars: x is the bar's position, y its height.
struct BarChartDataSet {
    QString label;
    std::vector<QPointF> bars;
};

// A plain bar chart: the bars of one data set over a baseline, scaled to the
// largest value, which is written at the top left. No grid, no legend, no
// zoom. Empty without data. Main thread.
class BarChartView : public QWidget {
    Q_OBJECT

public:
    explicit BarChartView(QWidget* parent = nullptr);

    const std::optional<BarChartDataSet>& data() const { return data_; }
    // None clears the chart.
    void setData(std::optional<BarChartDataSet> data);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<BarChartDataSet> data_;
    double minX_ = 0, maxX_ = 0, maxY_ = 0;
};

}  // namespace tavrinox
