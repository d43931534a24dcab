#include "offline/views/OfflineStatusViews.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/views/HostedViewWindow.h"
#include "offline/MovieOfflineManager.h"
#include "storage/Storage.h"
#include "storage/StorageConfig.h"

namespace mnemix::offline {

namespace {

constexpr int windowWidth = 480;
constexpr int windowHeight = 300;
const QColor onColor(0, 150, 0);
const QColor offColor(200, 0, 0);

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

void openWindow(std::unique_ptr<QWidget> view, const QString& title) {
    HostedViewWindow::create(std::move(view), title, windowWidth, windowHeight, [] {});
}

QString countText(std::size_t count) {
    return QString::asprintf("[%lld]", static_cast<long long>(count));
}

// Redraws `widget` on the main thread after each announcement of `queue`.
ChangePublisher::Subscription redrawOnChange(ObservableOperationQueue& queue, QWidget* widget,
                                             std::function<void()> redraw) {
    return queue.objectWillChange().sink([guard = QPointer<QWidget>(widget), redraw = std::move(redraw)] {
        if (guard) QTimer::singleShot(0, guard, redraw);
    });
}

void maskSecrets(nlohmann::json& json) {
    if (json.is_object()) {
        for (auto it = json.begin(); it != json.end(); ++it) {
            if ((it.key() == "secretAccessKey" || it.key() == "key" || it.key() == "accessKeyId") &&
                it->is_string())
                *it = StorageInfoView::mask;
            else
                maskSecrets(*it);
        }
    } else if (json.is_array()) {
        for (auto& item : json) maskSecrets(item);
    }
}

}  // namespace

TapLabel::TapLabel(const QString& text, std::function<void()> onTap, QWidget* parent)
    : QLabel(text, parent), onTap_(std::move(onTap)) {}

void TapLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    QLabel::mouseReleaseEvent(event);
}

QueueView::QueueView(ObservableOperationQueue& queue, QWidget* parent) : QWidget(parent), queue_(queue) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    const QString name = QString::fromStdString(queue.name().value_or(""));
    name_ = new TapLabel(
        name, [this] { queue_.setSuspended(!queue_.isSuspended()); }, this);
    count_ = new TapLabel(
        countText(0),
        [this] {
            const QString title = QString::fromStdString(queue_.name().value_or("-"));
            openWindow(std::make_unique<QueueContentView>(queue_), title.isEmpty() ? "-" : title);
        },
        this);
    name_->setObjectName("queueName");
    count_->setObjectName("queueCount");
    row->addWidget(name_);
    row->addWidget(count_);
    row->addStretch();
    subscription_ = redrawOnChange(queue_, this, [this] { redraw(); });
    redraw();
}

void QueueView::redraw() {
    setTextColor(*name_, queue_.isSuspended() ? offColor : onColor);
    count_->setText(countText(queue_.operationCount()));
}

QueueContentView::QueueContentView(ObservableOperationQueue& queue, QWidget* parent)
    : QWidget(parent), queue_(queue) {
    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    pause_ = new QPushButton(this);
    count_ = new QLabel(this);
    clear_ = new QPushButton("Clear", this);
    auto* limitTitle = new QLabel("maxConcurrentOperationCount:", this);
    auto* minus = new TapLabel(
        "-",
        [this] {
            if (queue_.maxConcurrentOperationCount() >= 2)
                queue_.setMaxConcurrentOperationCount(queue_.maxConcurrentOperationCount() - 1);
        },
        this);
    limit_ = new QLabel(this);
    auto* plus = new TapLabel(
        "+", [this] { queue_.setMaxConcurrentOperationCount(queue_.maxConcurrentOperationCount() + 1); },
        this);
    pause_->setObjectName("pause");
    clear_->setObjectName("clear");
    minus->setObjectName("minus");
    plus->setObjectName("plus");
    limit_->setObjectName("limit");
    count_->setObjectName("count");
    connect(pause_, &QPushButton::clicked, this, [this] { queue_.setSuspended(!queue_.isSuspended()); });
    connect(clear_, &QPushButton::clicked, this, [this] { clear(); });
    header->addWidget(pause_);
    header->addWidget(count_);
    header->addWidget(clear_);
    header->addWidget(limitTitle);
    header->addWidget(minus);
    header->addWidget(limit_);
    header->addWidget(plus);
    header->addStretch();
    column->addLayout(header);
    list_ = new QListWidget(this);
    list_->setObjectName("operations");
    column->addWidget(list_);
    subscription_ = redrawOnChange(queue_, this, [this] { redraw(); });
    redraw();
}

void QueueContentView::clear() {
    queue_.cancelAllOperations();
    if (!queue_.isSuspended()) return;
    // The cancelled operations leave only through a running queue; nothing
    // new starts meanwhile, since nothing else is queued from here.
    queue_.setSuspended(false);
    queue_.waitUntilAllOperationsAreFinished();
    queue_.setSuspended(true);
}

void QueueContentView::redraw() {
    pause_->setText(queue_.isSuspended() ? "Continue" : "Pause");
    const auto operations = queue_.operations();
    count_->setText(countText(operations.size()));
    clear_->setVisible(!operations.empty());
    limit_->setText(QString::asprintf("%lld", static_cast<long long>(queue_.maxConcurrentOperationCount())));
    list_->clear();
    const std::size_t rows = std::min<std::size_t>(operations.size(), maxRows);
    for (std::size_t i = 0; i < rows; ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(operations[i]->description()), list_);
        if (operations[i]->isExecuting()) item->setForeground(onColor);
    }
}

ConfigView::ConfigView(std::shared_ptr<MovieOfflineManager> manager, QWidget* parent)
    : QWidget(parent), movieOffileManager_(std::move(manager)) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(3);
    using Field = bool MovieOfflineConfig::*;
    const std::pair<const char*, Field> rows[] = {
        {"hls", &MovieOfflineConfig::hls},
        {"removeOriginalMovAfterHls", &MovieOfflineConfig::removeOriginalMovAfterHls},
        {"uploadHigh", &MovieOfflineConfig::uploadHigh},
        {"clearUploadedHigh", &MovieOfflineConfig::clearUploadedHigh},
        {"uploadHalf", &MovieOfflineConfig::uploadHalf},
        {"clearUploadedHalf", &MovieOfflineConfig::clearUploadedHalf},
        {"uploadSmall", &MovieOfflineConfig::uploadSmall},
        {"clearUploadedSmall", &MovieOfflineConfig::clearUploadedSmall},
        {"uploadKeys", &MovieOfflineConfig::uploadKeys},
        {"clearUploadedKeys", &MovieOfflineConfig::clearUploadedKeys},
        {"uploadAuxFiles", &MovieOfflineConfig::uploadAux},
        {"zip", &MovieOfflineConfig::zip},
    };
    for (const auto& [text, field] : rows) {
        auto* row = new TapLabel(
            text,
            [this, field = field] {
                MovieOfflineConfig config = movieOffileManager_->config();
                config.*field = !(config.*field);
                movieOffileManager_->setConfig(config);
                redraw();
            },
            this);
        row->setObjectName(text);
        rows_.push_back(row);
        column->addWidget(row);
    }
    column->addStretch();
    redraw();
}

void ConfigView::redraw() {
    const MovieOfflineConfig config = movieOffileManager_->config();
    const bool values[] = {
        config.hls,        config.removeOriginalMovAfterHls, config.uploadHigh,  config.clearUploadedHigh,
        config.uploadHalf, config.clearUploadedHalf,         config.uploadSmall, config.clearUploadedSmall,
        config.uploadKeys, config.clearUploadedKeys,         config.uploadAux,   config.zip};
    for (std::size_t i = 0; i < rows_.size(); ++i) setTextColor(*rows_[i], values[i] ? onColor : offColor);
}

std::string StorageInfoView::maskedDetails(const Storage& storage) {
    const auto config = storage.config();
    if (!config) return "no configuration";
    nlohmann::json json = config->json();
    maskSecrets(json);
    return json.dump(2);
}

StorageInfoView::StorageInfoView(std::shared_ptr<MovieOfflineManager> manager, QWidget* parent)
    : QWidget(parent), movieOffileManager_(std::move(manager)) {
    auto* column = new QVBoxLayout(this);
    id_ = new QLabel(this);
    QFont bold = id_->font();
    bold.setBold(true);
    id_->setFont(bold);
    online_ = new QPushButton(this);
    details_ = new QLabel;
    details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    toggle_ = new QPushButton(this);
    online_->setObjectName("online");
    details_->setObjectName("details");
    toggle_->setObjectName("toggleDetails");
    connect(online_, &QPushButton::clicked, this, [this] {
        const auto& storage = movieOffileManager_->storage();
        storage->setOnline(!storage->isOnline());
        redraw();
    });
    connect(toggle_, &QPushButton::clicked, this, [this] {
        showDetails_ = !showDetails_;
        redraw();
    });
    // The details scroll, so the window keeps its size.
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(details_);
    column->addWidget(id_);
    column->addWidget(online_);
    column->addWidget(scroll_, 1);
    column->addWidget(toggle_);
    column->addStretch();
    connect(&timer_, &QTimer::timeout, this, [this] { redraw(); });
    timer_.start(250);
    redraw();
}

void StorageInfoView::redraw() {
    const auto& storage = movieOffileManager_->storage();
    id_->setText(QString::fromStdString(storage->id()));
    online_->setText(storage->isOnline() ? "bring off-line" : "bring on-line");
    scroll_->setVisible(showDetails_);
    if (showDetails_) details_->setText(QString::fromStdString(maskedDetails(*storage)));
    toggle_->setText(showDetails_ ? "Hide" : "Show details");
}

StatusView::StatusView(std::shared_ptr<MovieOfflineManager> manager, QWidget* parent)
    : QWidget(parent), movieOffileManager_(std::move(manager)) {
    auto* row = new QHBoxLayout(this);
    storage_ = new QPushButton("Storage", this);
    storage_->setObjectName("storage");
    connect(storage_, &QPushButton::clicked, this,
            [this] { openWindow(std::make_unique<StorageInfoView>(movieOffileManager_), "MOM-Storage"); });
    row->addWidget(storage_, 0, Qt::AlignBottom);
    auto* column = new QVBoxLayout;
    for (ObservableOperationQueue* queue :
         {&movieOffileManager_->hlsQueue(), &movieOffileManager_->zipQueue(),
          &movieOffileManager_->uploadQueue(), &movieOffileManager_->removeQueue()}) {
        auto* view = new QueueView(*queue, this);
        view->setObjectName(QString::fromStdString(queue->name().value_or("-")));
        queues_.push_back(view);
        column->addWidget(view, 0, Qt::AlignLeft);
    }
    status_ = new QLabel(this);
    status_->setObjectName("status");
    column->addWidget(status_, 0, Qt::AlignLeft);
    row->addLayout(column);
    scan_ = new QPushButton("Scan", this);
    scan_->setObjectName("scan");
    connect(scan_, &QPushButton::clicked, this, [this] {
        movieOffileManager_->scan([] {});
        redraw();
    });
    row->addWidget(scan_, 0, Qt::AlignBottom);
    auto* config = new QPushButton("Config", this);
    config->setObjectName("config");
    connect(config, &QPushButton::clicked, this,
            [this] { openWindow(std::make_unique<ConfigView>(movieOffileManager_), "MOM-Config"); });
    row->addWidget(config, 0, Qt::AlignBottom);
    connect(&timer_, &QTimer::timeout, this, [this] { redraw(); });
    timer_.start(100);
    redraw();
}

void StatusView::redraw() {
    setTextColor(*storage_, movieOffileManager_->storage()->isOnline() ? onColor : offColor);
    status_->setText(QString::fromStdString(movieOffileManager_->status()));
    scan_->setEnabled(!movieOffileManager_->workInProgress());
}

}  // namespace mnemix::offline
