#include "recordings/VisualSearchController.h"

#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "common/MainThread.h"
#include "framekit/FrameReader.h"
#include "frames/SharedFrameReader.h"
#include "monitor/SystemMonitor.h"
#include "recordings/views/VisualSearchView.h"

namespace tavrinox {

namespace {

// The window of a visual search; it holds the controller.
class VisualSearchControllerWindow : public QWidget {
public:
    VisualSearchControllerWindow() {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("VisualSearchControllerWindow"));
    }
};

}  // namespace

VisualSearchController2* VisualSearchController2::showVisualSearchWindow(VisualSearchServices services) {
    if (!services.frameReader) services.frameReader = &sharedFrameReader();
    if (!services.db) services.db = mnemix::SystemMonitor::shared().db();
    if (!services.images) services.images = &AVImageGeneratorCache::shared();
    auto* window = new VisualSearchControllerWindow;
    auto* controller = new VisualSearchController2(std::move(services), window);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(screen->geometry().adjusted(300, 300, -300, -300));
    window->show();
    window->raise();
    window->activateWindow();
    return controller;
}

VisualSearchController2::VisualSearchController2(VisualSearchServices services, QWidget* window)
    : QAbstractListModel(window),
      services_(std::move(services)),
      visualSearchView_(new VisualSearchView),
      frameList_(services_.db) {
    visualSearchView_->setObjectName(QStringLiteral("visualSearchView"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(visualSearchView_);
    QListView* grid = visualSearchView_->collectionView;
    grid->setModel(this);
    connect(visualSearchView_->queryTextField, &QLineEdit::returnPressed, this, [this] { doQuery(); });
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (!selected.indexes().isEmpty()) didSelect(selected.indexes().first().row());
            });
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { cellsLeftScreen(); });
}

QWidget* VisualSearchController2::window() const {
    return qobject_cast<QWidget*>(QObject::parent());
}

void VisualSearchController2::doQuery() {
    const std::string text = visualSearchView_->queryTextField->text().toStdString();
    const auto first = services_.frameReader->currentResult().firstFrame();
    std::optional<mnemix::Date> firstDate;
    if (first) firstDate = mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(*first) / 600.0);
    beginResetModel();
    for (auto& c : cells_)
        if (c.avPreviewProvider) c.avPreviewProvider->cancel();
    frameList_.search(text, firstDate);
    cells_.clear();
    cells_.resize(frameList_.frames().size());
    endResetModel();
    if (QWidget* w = window()) w->setWindowTitle(QString::number(frameList_.frames().size()));
    visualSearchView_->collectionView->scrollToTop();
}

int VisualSearchController2::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(cells_.size());
}

VisualSearchController2::Cell& VisualSearchController2::prepare(int row) const {
    Cell& c = cells_[static_cast<std::size_t>(row)];
    if (c.prepared) return c;
    c.prepared = true;
    const FrameList::Frame& hit = frameList_.frames()[static_cast<std::size_t>(row)];
    const auto frameTime = static_cast<std::int64_t>(std::trunc(hit.date.timeIntervalSince1970() * 600.0));
    const auto position =
        services_.frameReader->currentResult().movPos(frameTime, mnemix::MovFileResolution::small);
    if (!position) return c;
    c.hasMovie = true;
    c.toolTip = QString::number(position->diff) + "\n" + QString::fromStdString(hit.description());
    c.avPreviewProvider = std::make_unique<AVFileImageDataProvider>(
        QUrl::fromLocalFile(QString::fromStdString(position->path)), position->pos, *services_.images);
    return c;
}

void VisualSearchController2::load(int row) const {
    Cell& c = prepare(row);
    if (!c.avPreviewProvider || !c.image.isNull() || c.request || c.failed) return;
    if (auto found = images_.find(c.avPreviewProvider->cacheKey()); found != images_.end()) {
        c.image = found->second;
        return;
    }
    const std::uint64_t request = ++lastRequest_;
    c.request = request;
    const QSize size(cellSize, cellSize);
    // The cells change on answers, which the grid's reads set off.
    QPointer<VisualSearchController2> self(const_cast<VisualSearchController2*>(this));
    c.avPreviewProvider->data([self, row, request, size](AVFileImageDataProvider::Result result) {
        QImage picture;
        if (auto* png = std::get_if<QByteArray>(&result)) {
            picture = QImage::fromData(*png, "PNG");
            if (!picture.isNull())
                picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        mnemix::runOnMain([self, row, request, picture] {
            if (!self) return;
            VisualSearchController2* model = self.data();
            if (static_cast<std::size_t>(row) >= model->cells_.size()) return;
            Cell& c = model->cells_[static_cast<std::size_t>(row)];
            if (c.request != request) return;
            c.request = 0;
            if (picture.isNull()) {
                c.failed = true;
                return;
            }
            c.image = picture;
            if (c.avPreviewProvider) model->images_[c.avPreviewProvider->cacheKey()] = picture;
            const QModelIndex at = model->index(row);
            emit model->dataChanged(at, at, {Qt::DecorationRole});
        });
    });
}

QVariant VisualSearchController2::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    switch (role) {
        case Qt::DecorationRole: {
            load(index.row());
            const Cell& c = cells_[static_cast<std::size_t>(index.row())];
            return c.image.isNull() ? QVariant() : QVariant(c.image);
        }
        case Qt::ToolTipRole: {
            const Cell& c = prepare(index.row());
            return c.toolTip.isEmpty() ? QVariant() : QVariant(c.toolTip);
        }
        case highlightRole:
            return cells_[static_cast<std::size_t>(index.row())].highlight;
        default:
            return {};
    }
}

void VisualSearchController2::didSelect(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= cells_.size()) return;
    QListView* grid = visualSearchView_->collectionView;
    const QModelIndex at = index(row);
    // Only a cell on screen takes the selection.
    if (!grid->viewport()->rect().intersects(grid->visualRect(at))) return;
    Cell& c = cells_[static_cast<std::size_t>(row)];
    c.highlight = !c.highlight;
    emit dataChanged(at, at, {highlightRole});
}

void VisualSearchController2::cellsLeftScreen() {
    QListView* grid = visualSearchView_->collectionView;
    const QRect shown = grid->viewport()->rect();
    for (int row = 0; row < rowCount(); ++row) {
        Cell& c = cells_[static_cast<std::size_t>(row)];
        if (!c.request || shown.intersects(grid->visualRect(index(row)))) continue;
        if (c.avPreviewProvider) c.avPreviewProvider->cancel();
        c.request = 0;
    }
}

}  // namespace tavrinox
