#pragma once

#include <QLabel>
#include <QWidget>

#include "ui/LayerViews.h"

namespace tavrinox {

// The row of a section in the timeline's filter panel: its icon, title, a
// count badge and the mark of a selected section. The filter panel fills
// and selects it. Main thread only.
class FilterSectionCell : public QWidget {
public:
    explicit FilterSectionCell(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QLabel* icon() const { return icon_; }
    LayerBackedView* numberView() const { return numberView_; }
    QLabel* numberLabel() const { return numberLabel_; }

    bool isSelected() const { return selected_; }
    // Selected: the mark shown, the title opaque in medium weight and the
    // row grey; otherwise no mark, the title at 0.8 in regular weight and a
    // clear row.
    void setSelected(bool selected);

    // The selected row's background.
    static QColor selectedBackground() { return QColor::fromRgbF(0.41960785f, 0.41960785f, 0.46666667f, 1.0f); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    QLabel* label_;
    QLabel* markView_;
    LayerBackedView* numberView_;
    QLabel* numberLabel_;
    bool selected_ = false;
};

}  // namespace tavrinox
