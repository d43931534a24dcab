#include "ui/MnemixSpacesView.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/MnemixSpaceCell.h"

namespace tavrinox {

namespace {

// Every tile is 240 × 75, whatever it shows; its cell draws all of it.
class TileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(SpacesCollectionView::itemWidth, SpacesCollectionView::itemHeight);
    }
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

}  // namespace

SpacesCollectionView::SpacesCollectionView(QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(0);
    setGridSize(QSize(itemWidth + spacing, itemHeight));
    setItemDelegate(new TileDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    fitToItems();
}

void SpacesCollectionView::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* old = this->model()) old->disconnect(this);
    QListView::setModel(model);
    if (!model) return;
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
        fitToItems();
        makeItems();
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { fitToItems(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        fitToItems();
        makeItems();
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row) fill(this->model()->index(row, 0));
            });
    fitToItems();
    makeItems();
}

MnemixSpaceCell* SpacesCollectionView::item(const QModelIndex& index) const {
    return MnemixSpaceCell::of(indexWidget(index));
}

void SpacesCollectionView::makeItems() {
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (!item(index)) setIndexWidget(index, (new MnemixSpaceCell)->cellView());
        fill(index);
    }
}

void SpacesCollectionView::fill(const QModelIndex& index) {
    if (MnemixSpaceCell* cell = item(index)) {
        cell->nameLabel()->setText(index.data(Qt::DisplayRole).toString());
        cell->timeLabel()->setText(index.data(timeRole).toString());
    }
}

QSize SpacesCollectionView::sizeHint() const {
    const int count = model() ? model()->rowCount() : 0;
    return QSize(std::max(0, count * (itemWidth + spacing) - spacing), itemHeight);
}

void SpacesCollectionView::fitToItems() {
    resize(sizeHint());
}

MnemixSpacesView::MnemixSpacesView()
    : QWidget(nullptr),
      scrollView_(new QScrollArea),
      collectionView_(new SpacesCollectionView),
      currentSpaceContainer_(new mnemix::VisualEffectView(
          mnemix::VisualEffectView::Material::dark, mnemix::VisualEffectView::BlendingMode::withinWindow)),
      currentSpaceLabel_(new QLabel(QString())) {
    scrollView_->setObjectName(QStringLiteral("scrollView"));
    collectionView_->setObjectName(QStringLiteral("collectionView"));
    currentSpaceContainer_->setObjectName(QStringLiteral("currentSpaceContainer"));
    currentSpaceLabel_->setObjectName(QStringLiteral("currentSpaceLabel"));
    setGeometry(0, 0, 0, 0);
    setUpCollectionView();
    setUpLayout();
}

void MnemixSpacesView::setUpCollectionView() {
    scrollView_->setWidget(collectionView_);
    scrollView_->setWidgetResizable(false);
    // The scroller works but is not seen.
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setStyleSheet(QStringLiteral("background: transparent;"));
    collectionView_->setModel(new QStandardItemModel(collectionView_));
    currentSpaceContainer_->setState(mnemix::VisualEffectView::State::active);
    currentSpaceContainer_->setCornerRadius(5);
    currentSpaceContainer_->hide();
    QPalette white = currentSpaceLabel_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    currentSpaceLabel_->setPalette(white);
}

void MnemixSpacesView::setUpLayout() {
    scrollView_->setParent(this);
    currentSpaceContainer_->setParent(this);
    currentSpaceLabel_->setParent(currentSpaceContainer_);
    scrollView_->show();
    currentSpaceLabel_->show();
    // A new label text asks its container for layout: the pill follows it.
    currentSpaceContainer_->installEventFilter(this);
    placeParts();
}

bool MnemixSpacesView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == currentSpaceContainer_ && event->type() == QEvent::LayoutRequest) placeParts();
    return QWidget::eventFilter(watched, event);
}

void MnemixSpacesView::placeParts() {
    const int band = captionGap + captionHeight;
    scrollView_->setGeometry(0, 0, width(), std::max(0, height() - band));
    // The pill's width follows its label.
    const int labelWidth = currentSpaceLabel_->sizeHint().width();
    currentSpaceContainer_->setGeometry(0, std::max(0, height() - captionHeight), labelWidth + 20,
                                        captionHeight);
    currentSpaceLabel_->setGeometry(10, (captionHeight - currentSpaceLabel_->sizeHint().height()) / 2,
                                    labelWidth, currentSpaceLabel_->sizeHint().height());
}

void MnemixSpacesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeParts();
}

}  // namespace tavrinox
