#pragma once

#include <QStyledItemDelegate>
#include <QWidget>

class QLineEdit;
class QListView;

namespace tavrinox {

// One cell of the visual search grid: its picture fitted in the middle, a
// groove frame around it while highlighted.
class VisualSearchCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The query field over the scrolling grid of 200 x 200 cells, 4 apart,
// single selection, on a clear background. Main thread.
class VisualSearchView : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 8;
    static constexpr int fieldHeight = 20;

    explicit VisualSearchView(QWidget* parent = nullptr);

    QLineEdit* const queryTextField;
    QListView* const collectionView;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace tavrinox
