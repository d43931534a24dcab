#include "recordings/views/VisualSearchView.h"

#include <qdrawutil.h>

#include <QLineEdit>
#include <QListView>
#include <QPainter>

#include "recordings/VisualSearchController.h"

namespace tavrinox {

void VisualSearchCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    // A little inside the cell, so the frame around it stays clear.
    const QRect cell = option.rect;
    const QRect inner = cell.adjusted(3, 3, -3, -3);
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    if (!image.isNull()) {
        const QSize size = image.size().scaled(inner.size(), Qt::KeepAspectRatio);
        const QRect target(inner.center() - QPoint(size.width() / 2, size.height() / 2), size);
        painter->drawImage(target, image);
    }
    if (index.data(VisualSearchController2::highlightRole).toBool())
        qDrawShadeRect(painter, cell.adjusted(0, 0, -1, -1), option.palette, true, 1, 1);
}

QSize VisualSearchCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {VisualSearchController2::cellSize, VisualSearchController2::cellSize};
}

VisualSearchView::VisualSearchView(QWidget* parent)
    : QWidget(parent), queryTextField(new QLineEdit(this)), collectionView(new QListView(this)) {
    collectionView->setViewMode(QListView::IconMode);
    collectionView->setFlow(QListView::LeftToRight);
    collectionView->setWrapping(true);
    collectionView->setResizeMode(QListView::Adjust);
    collectionView->setMovement(QListView::Static);
    collectionView->setUniformItemSizes(true);
    collectionView->setSpacing(VisualSearchController2::lineSpacing);
    collectionView->setSelectionMode(QAbstractItemView::SingleSelection);
    collectionView->setItemDelegate(new VisualSearchCellDelegate(collectionView));
    collectionView->setFrameShape(QFrame::NoFrame);
    // A clear background: the window shows through.
    QPalette palette = collectionView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    collectionView->setPalette(palette);
    collectionView->viewport()->setAutoFillBackground(false);
}

void VisualSearchView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    queryTextField->setGeometry(gap, gap, width() - 2 * gap, fieldHeight);
    const int top = gap + fieldHeight + gap;
    collectionView->setGeometry(gap, top, width() - 2 * gap, height() - gap - top);
}

}  // namespace tavrinox
