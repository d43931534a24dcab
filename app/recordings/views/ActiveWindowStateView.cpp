#include "recordings/views/ActiveWindowStateView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "common/DateFormatting.h"
#include "framekit/FrameReader.h"
#include "recordings/ScreenShotDummy.h"
#include "timeline/details/ActiveWindowState.h"

namespace tavrinox {

namespace {

QString dateText(mnemix::Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0))
        .toString();
}

QString boundsText(const std::optional<QRectF>& bounds) {
    if (!bounds) return QString();
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(bounds->x())
        .arg(bounds->y())
        .arg(bounds->width())
        .arg(bounds->height());
}

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(12);
    label->setFont(font);
    return label;
}

void printJump(const char* what, std::int64_t id, mnemix::Date date) {
    std::printf("%s %lld %s\n", what, static_cast<long long>(id), mnemix::asDate(date).c_str());
    std::fflush(stdout);
}

}  // namespace

ActiveWindowView::ActiveWindowView(const mnemix::ActiveWindow& window, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* icon = new QLabel(this);
    if (const auto appIcon = window.icon()) icon->setPixmap(appIcon->pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    left->addWidget(icon);
    auto* order = smallLabel(QString::number(static_cast<long long>(window.order.value_or(-1))), this);
    order->setObjectName(QStringLiteral("order"));
    order->setAlignment(Qt::AlignCenter);
    left->addWidget(order);
    row->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    auto* title =
        new QLabel(window.title ? QString::fromStdString(*window.title) : QStringLiteral("<empty>"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setBold(window.focus);
    title->setFont(titleFont);
    first->addWidget(title);
    auto* details =
        smallLabel(QStringLiteral("id:%1 %2 %3")
                       .arg(static_cast<long long>(window.id))
                       .arg(QString::fromStdString(window.bundleIdentifier), boundsText(window.bounds)),
                   this);
    details->setObjectName(QStringLiteral("details"));
    details->setTextFormat(Qt::PlainText);
    first->addWidget(details);
    first->addStretch();
    right->addLayout(first);
    if (window.groupMsg && !window.groupMsg->empty()) {
        auto* group = new QLabel(QString::fromStdString(*window.groupMsg), this);
        group->setObjectName(QStringLiteral("groupMsg"));
        group->setTextFormat(Qt::PlainText);
        QFont italic = group->font();
        italic.setItalic(true);
        group->setFont(italic);
        right->addWidget(group);
    }
    auto* seen =
        smallLabel(dateText(window.firstSeenAt) + QStringLiteral("  ") + dateText(window.lastSeenAt), this);
    seen->setObjectName(QStringLiteral("seen"));
    right->addWidget(seen);
    row->addLayout(right, 1);
}

ActiveWindowStateView::ActiveWindowStateView(ActiveWindowState& state, ScreenShotDummy& shot,
                                             mnemix::FrameReader* frameReader,
                                             std::function<void(const mnemix::ActiveWindow&)> reloadSegments,
                                             QWidget* parent)
    : QWidget(parent),
      state_(state),
      shot_(shot),
      frameReader_(frameReader),
      reloadSegments_(std::move(reloadSegments)) {
    setObjectName(QStringLiteral("activeWindowStateView"));
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("windowRows"));
    rows_ = new QVBoxLayout(list);
    rows_->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("shotImage"));
    image_->setFixedSize(300, 300);
    image_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image_, 0, Qt::AlignHCenter);

    // Both announce before they change: draw once the change is in.
    connect(&state_, &ActiveWindowState::objectWillChange, this,
            [this] { QTimer::singleShot(0, this, [this] { rebuild(); }); });
    connect(&shot_, &ScreenShotDummy::objectWillChange, this,
            [this] { QTimer::singleShot(0, this, [this] { showImage(); }); });
    rebuild();
    showImage();
}

void ActiveWindowStateView::showImage() {
    const QImage& image = shot_.image();
    if (image.isNull()) {
        image_->clear();
        return;
    }
    image_->setPixmap(
        QPixmap::fromImage(image.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void ActiveWindowStateView::rebuild() {
    // A withdrawn list keeps the rows until the next one arrives, and an
    // unchanged one keeps them too, so a click never lands between builds.
    if (!state_.dataIsShown()) return;
    QString signature;
    for (const mnemix::ActiveWindow& window : state_.windows())
        signature += QString::fromStdString(window.description() + (window.focus ? " f " : " - ") +
                                            window.groupMsg.value_or(std::string())) +
                     QLatin1Char('\n');
    if (signature == shownSignature_) return;
    shownSignature_ = signature;
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const mnemix::ActiveWindow& window : state_.windows()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("window-%1").arg(static_cast<long long>(window.id)));
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(4, 4, 4, 4);
        column->addWidget(new ActiveWindowView(window, row));
        column->addWidget(actionLine(window));
        rows_->insertWidget(at++, row);
        row->show();
    }
}

QWidget* ActiveWindowStateView::actionLine(const mnemix::ActiveWindow& window) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto action = [&](const QString& text, std::function<void()> act) {
        auto* button = new QToolButton(line);
        button->setText(text);
        button->setObjectName(text);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, std::move(act));
        layout->addWidget(button);
    };
    const std::int64_t id = window.id;
    layout->addWidget(new QLabel(QStringLiteral("Shot:"), line));
    action(QStringLiteral("Now"), [this, id] { shot_.getHistoryScreenshot(id, state_.date); });
    action(QStringLiteral("Last0"), [this, id] { shot_.getHistoryScreenshot(id, std::nullopt); });
    layout->addWidget(new QLabel(QStringLiteral("Filter:"), line));
    action(QStringLiteral("front"), [this, window] {
        emit state_.objectWillChange();
        if (state_.delegate && reloadSegments_) reloadSegments_(window);
    });
    layout->addWidget(new QLabel(QStringLiteral("Jump:"), line));
    action(QStringLiteral("first0"), [this, window] {
        const auto history = window.getWindowOrderHistory();
        auto first =
            std::find_if(history.begin(), history.end(), [](const auto& h) { return h.postion == 0; });
        if (first == history.end()) return;
        printJump("jump", window.id, first->interval.lowerBound);
        state_.showFrame(first->interval.lowerBound);
    });
    action(QStringLiteral("last0"), [this, window] {
        const auto history = window.getWindowOrderHistory();
        auto last =
            std::find_if(history.rbegin(), history.rend(), [](const auto& h) { return h.postion == 0; });
        if (last == history.rend()) return;
        printJump("frameAfterLast0Date", window.id, last->interval.upperBound);
        if (!frameReader_) return;
        const auto before = frameBeforeNearest(frameReader_->currentResult(), last->interval.upperBound);
        if (!before) return;
        printJump("jump", window.id, *before);
        state_.showFrame(*before);
    });
    action(QStringLiteral("firstSeen"), [this, window] { state_.showFrame(window.firstSeenAt); });
    action(QStringLiteral("lastSeen"), [this, window] { state_.showFrame(window.lastSeenAt); });
    layout->addStretch();
    return line;
}

}  // namespace tavrinox
