#include "framekit/views/RequestHistoryView.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mnemix {

namespace {

QString bytesText(std::int64_t bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

QLabel* text(const QString& content, int pointSize, QWidget* parent, const QColor& color = {},
             bool mono = false) {
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSize(pointSize);
    if (mono) font.setFamily(QStringLiteral("monospace"));
    label->setFont(font);
    if (color.isValid()) label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    return label;
}

const QColor secondaryText(Qt::darkGray);

// A row that copies its path on a click.
class RequestRow : public QWidget {
public:
    RequestRow(std::string path, QWidget* parent) : QWidget(parent), path_(std::move(path)) {
        setObjectName(QStringLiteral("request"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(RequestHistoryView::copiedText(path_));
    }

private:
    std::string path_;
};

}  // namespace

RequestHistoryView::RequestHistoryView(RequestMonitor& monitor, GetResolution getResolution, QWidget* parent)
    : QWidget(parent), monitor_(monitor), getResolution_(std::move(getResolution)) {
    setObjectName(QStringLiteral("RequestHistoryView"));
    setMinimumWidth(600);
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(8);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    rows_ = new QWidget(scroll);
    auto* rowLayout = new QVBoxLayout(rows_);
    rowLayout->setSpacing(2);
    rowLayout->addStretch(1);
    scroll->setWidget(rows_);
    layout_->addWidget(scroll, 1);

    auto* legend = new QWidget(this);
    legend->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 13);"));
    auto* legendRow = new QHBoxLayout(legend);
    legendRow->setContentsMargins(12, 6, 12, 6);
    legendRow->setSpacing(16);
    legendRow->addWidget(text(QStringLiteral("Speed:"), 10, legend, secondaryText));
    const std::pair<const char*, const char*> pairs[] = {
        {"⚡", "fast"}, {"➖", "avg"}, {"⚠\xEF\xB8\x8F", "slow"}, {"🐢", "very slow"}};
    const QColor colors[] = {QColor(Qt::darkGreen), QColor(128, 128, 128, 153), QColor(255, 140, 0),
                             QColor(Qt::red)};
    for (std::size_t i = 0; i < std::size(pairs); ++i) {
        legendRow->addWidget(text(QString::fromUtf8(pairs[i].first), 10, legend, colors[i]));
        legendRow->addWidget(text(QString::fromUtf8(pairs[i].second), 9, legend, secondaryText));
    }
    legendRow->addStretch(1);
    layout_->addWidget(legend);

    connect(&monitor_, &RequestMonitor::requestsChanged, this, [this] { rebuild(); });
    rebuild();
}

QString RequestHistoryView::copiedText(const std::string& path) {
    const std::string bare = !path.empty() && path.front() == '/' ? path.substr(1) : path;
    return QStringLiteral("\"") + QString::fromStdString(bare) + QStringLiteral("\"");
}

void RequestHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!monitor_.isActive()) monitor_.start();
}

void RequestHistoryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    monitor_.stop();
}

void RequestHistoryView::rebuild() {
    delete totals_;
    totals_ = nullptr;
    const auto stats = monitor_.calculateStats(getResolution_);
    if (!stats.empty()) {
        totals_ = new QFrame(this);
        totals_->setObjectName(QStringLiteral("totals"));
        auto* box = new QVBoxLayout(totals_);
        box->setContentsMargins(12, 6, 12, 6);
        box->setSpacing(4);
        totals_->setStyleSheet(
            QStringLiteral("QFrame#totals { background: rgba(128, 128, 128, 26); "
                           "border-radius: 4px; border-bottom: 1px solid gray; }"));
        for (const ResolutionStats& row : stats) {
            auto* line = new QHBoxLayout;
            line->setSpacing(12);
            const auto add = [&](QLabel* label, int width) {
                label->setFixedWidth(width);
                line->addWidget(label);
            };
            add(text(QString::fromStdString(row.resolution), 11, totals_, {}, true), 45);
            add(text(QString::asprintf("%lld reqs", static_cast<long long>(row.count)), 10, totals_,
                     secondaryText),
                50);
            add(text("avg " + bytesText(row.avgSize), 10, totals_, secondaryText), 80);
            add(text("total " + bytesText(row.totalSize), 10, totals_, secondaryText), 90);
            add(text("avg " + QString::fromStdString(RequestMonitor::speedText(row.avgSpeed)), 10, totals_,
                     secondaryText),
                100);
            line->addStretch(1);
            box->addLayout(line);
        }
        layout_->insertWidget(0, totals_);
    }

    auto* rowLayout = static_cast<QVBoxLayout*>(rows_->layout());
    for (QWidget* old : rows_->findChildren<QWidget*>(QStringLiteral("request"), Qt::FindDirectChildrenOnly))
        delete old;
    int at = 0;
    for (const RequestRecord& record : monitor_.requests()) {
        auto* row = new RequestRow(record.path, rows_);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(8, 2, 8, 2);
        lines->setSpacing(2);
        auto* top = new QHBoxLayout;
        const SpeedIndicator indicator = monitor_.getSpeedIndicator(record, getResolution_);
        QLabel* symbol = text(QString::fromStdString(indicator.symbol), 11, row, indicator.color);
        symbol->setFixedWidth(16);
        symbol->setAlignment(Qt::AlignCenter);
        top->addWidget(symbol);
        top->addWidget(text(QString::fromStdString(RequestMonitor::displayPath(record.path)), 12, row,
                            record.color(), true));
        top->addStretch(1);
        if (record.complete) {
            top->addWidget(text(bytesText(record.dataSize), 11, row, secondaryText));
            top->addWidget(text(QStringLiteral("•"), 9, row, QColor(128, 128, 128, 128)));
            top->addWidget(text(QString::fromStdString(RequestMonitor::speedText(record.downloadSpeed())), 11,
                                row, secondaryText));
        } else {
            auto* spinner = new QProgressBar(row);
            spinner->setObjectName(QStringLiteral("running"));
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(12, 12);
            top->addWidget(spinner);
        }
        lines->addLayout(top);
        if (record.lastError)
            lines->addWidget(
                text("Error: " + QString::fromStdString(*record.lastError), 10, row, QColor(Qt::red)));
        rowLayout->insertWidget(at++, row);
    }
}

}  // namespace mnemix
