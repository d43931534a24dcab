#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace tavrinox {

// The colours of the activity strip.
namespace stripcolors {
QColor barGrey();                  // 151, 151, 167
QColor gradientStart();            // 64, 209, 255
QColor gradientEnd();              // 124, 247, 158
QColor tickGrey();                 // 124, 124, 124
QColor legendGrey(bool selected);  // 241 grey, opaque when selected, else 0.6
QColor daylightWhite();            // white at 0.15
// The cool gradient from the bottom-left to the top-right corner of `rect`
// (its unit square's (0, 0) to (1, 1) on a y-up layer).
QBrush gradient(const QRectF& rect);
}  // namespace stripcolors

class MnemixIntervalGraphDelegate {
public:
    virtual ~MnemixIntervalGraphDelegate() = default;
    virtual void graphDidClickBar(int index) = 0;
    virtual void graphDidLayoutBars(double xMargin, double barWidth, double spacing) = 0;
};

// The bars of one interval: how much input each slice of it saw. Drawn in
// three passes: plain bars grey, bars outside the highlights faint, and
// the selected bar and the rings of highlighted bars in the gradient.
class MnemixIntervalGraph : public QWidget {
public:
    enum class BarType { active, inactive, outlined, highlighted };
    static constexpr BarType allBarTypes[] = {BarType::active, BarType::inactive, BarType::outlined,
                                              BarType::highlighted};

    struct Bar {
        // The slice's input count over that of the interval's busiest slice.
        double value = 0;
        BarType type = BarType::active;
        bool operator==(const Bar&) const = default;
    };

    // What the last redraw laid out (for hit tests and checks).
    struct Geometry {
        double barWidth = 0;
        double spacing = 0;
        double xMargin = 0;
        double cornerRadius = 0;
        std::vector<QRectF> barRects;  // widget coordinates
    };

    explicit MnemixIntervalGraph(QWidget* parent = nullptr);

    MnemixIntervalGraphDelegate* delegate = nullptr;  // not owned
    std::vector<Bar> bars;

    // Rebuilds the bar shapes from `bars` and the current size; runs on
    // every resize too.
    void redraw();
    // One closed range of x per bar, from the last redraw.
    const std::vector<std::pair<double, double>>& barRanges() const { return barRanges_; }
    const Geometry& barGeometry() const { return geometry_; }
    // Inset of an outlined bar's gradient ring for a bar width.
    static double ringInset(double barWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::vector<std::pair<double, double>> barRanges_;
    Geometry geometry_;
    QPainterPath activePath_;
    QPainterPath faintPath_;
    QPainterPath maskPath_;
    // Made on first use and then kept.
    std::optional<QBrush> gradientLayer_;
};

}  // namespace tavrinox
