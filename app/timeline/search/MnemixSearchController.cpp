#include "timeline/search/MnemixSearchController.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "ui/GradientViews.h"

namespace tavrinox {

// The app-wide filter that watches left presses while the bar is shown.
class SearchBarClickMonitor : public QObject {
public:
    explicit SearchBarClickMonitor(MnemixSearchController& bar) : QObject(&bar), bar_(bar) {
        qApp->installEventFilter(this);
    }
    ~SearchBarClickMonitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton) bar_.mouseDownInApp(press->globalPosition().toPoint());
        }
        return false;
    }

private:
    MnemixSearchController& bar_;
};

namespace {

constexpr int ringWidth = 2;
constexpr int buttonSide = MnemixSearchController::barHeight - 2 * 6;

// Three lines narrowing downwards; green while a filter is applied.
QIcon filterImage(bool on) {
    QPixmap pixmap(QSize(20, 20) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(on ? QColor(52, 199, 89) : QColor(Qt::white), 2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const double half = 7.0 - 2.5 * i;
        painter.drawLine(QPointF(10 - half, 5 + 5 * i), QPointF(10 + half, 5 + 5 * i));
    }
    return QIcon(pixmap);
}

QToolButton* barButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QToolButton { color: white; border: none; font-size: 15px; }"
        "QToolButton:hover { color: rgb(200,200,255); }");
    return button;
}

}  // namespace

MnemixSearchController::MnemixSearchController(QWidget* parent) : QWidget(parent) {
    setObjectName("searchController");
    setFixedSize(barWidth, barHeight);
    ringView_ = new MnemixSearchRingView(this);
    ringView_->setObjectName("searchRing");
    ringView_->hide();
    searchField_ = new MnemixSearchField(this);
    searchField_->setObjectName("searchField");
    searchField_->setPlaceholderText("Search");
    searchField_->setDelegate(this);
    searchField_->setStyleSheet(
        "QLineEdit { background: rgb(28,28,30); color: white; border-radius: 15px; padding: 0 10px;"
        " font-size: 14px; }");
    filterButton_ = barButton({}, "filterButton", this);
    filterButton_->setIcon(filterImage(false));
    filterButton_->setToolTip("Filter");
    cancelButton_ = barButton(QStringLiteral("\u2715"), "cancelButton", this);
    cancelButton_->setToolTip("Clear search and filters");
    searchField_->installEventFilter(this);
    // A press on the bar's buttons then leaves the keyboard with the field
    // rather than handing it to the window behind them.
    setFocusProxy(searchField_);

    // Return, and the field taking the keyboard back while it holds a
    // search, which so runs again.
    connect(searchField_, &MnemixSearchField::searchAction, this, [this] { submitSearch(); });
    // Emptied by typing or by the field's clear control.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) clearTimelineSearch();
        updateCancelButton();
    });
    connect(cancelButton_, &QToolButton::clicked, this, [this] {
        if (auto* d = delegate()) d->clearSearchAndFilters();
    });
    connect(filterButton_, &QToolButton::clicked, this, [this] {
        if (auto* d = delegate()) d->toggleFilterPanel();
    });
    layoutBar();
    updateCancelButton();
}

MnemixSearchController::~MnemixSearchController() {
    removeClickMonitor();
}

void MnemixSearchController::setDelegate(MnemixSearchControllerDelegate* delegate, QObject* lifetime) {
    delegate_ = delegate;
    delegateLifetime_ = lifetime;
}

MnemixSearchControllerDelegate* MnemixSearchController::delegate() const {
    return delegateLifetime_ ? delegate_ : nullptr;
}

void MnemixSearchController::setFilterActive(bool active) {
    filterActive_ = active;
    filterButton_->setIcon(filterImage(active));
    updateCancelButton();
}

bool MnemixSearchController::isActive() const {
    return !ringView_->isHidden();
}

void MnemixSearchController::submitSearch() {
    const QString text = searchField_->text().trimmed();
    if (text.isEmpty()) {
        clearTimelineSearch();
        return;
    }
    if (auto* d = delegate()) d->search(text);
}

void MnemixSearchController::clearTimelineSearch() {
    if (auto* d = delegate()) d->resetTimelineSearch();
}

void MnemixSearchController::searchFieldDidCancel(MnemixSearchField*) {
    if (auto* d = delegate()) d->endSearch();
}

void MnemixSearchController::updateCancelButton() {
    const bool hidden = !filterActive_ && !isActive() && searchField_->text().trimmed().isEmpty();
    cancelButton_->setHidden(hidden);
    layoutBar();
}

void MnemixSearchController::fieldDidGainFocus() {
    ringView_->show();
    if (auto* d = delegate()) d->setFilterPanelVisible(!endOfEdit_);
    endOfEdit_ = false;
    updateCancelButton();
}

void MnemixSearchController::fieldDidLoseFocus() {
    if (isActive()) {
        ringView_->hide();
        if (auto* d = delegate()) {
            d->scheduleFrameWindowOverlayUpdate();
            d->scheduleOCRSelectViewUpdate();
        }
    }
    updateCancelButton();
}

bool MnemixSearchController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchField_) {
        // Seen before the field acts on Return.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) endOfEdit_ = true;
        } else if (event->type() == QEvent::FocusIn && !isWindowFocusChange(static_cast<QFocusEvent*>(event)))
            fieldDidGainFocus();
        else if (event->type() == QEvent::FocusOut && !isWindowFocusChange(static_cast<QFocusEvent*>(event)))
            fieldDidLoseFocus();
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void MnemixSearchController::mouseDownInApp(QPoint global) {
    // A left press anywhere in the app outside the bar takes the keyboard
    // from the field; the press itself goes on unchanged.
    if (window() && rect().contains(mapFromGlobal(global))) return;
    if (isActive())
        if (auto* d = delegate()) d->focusTimeline();
}

void MnemixSearchController::installClickMonitor() {
    if (!clickMonitor_) clickMonitor_ = new SearchBarClickMonitor(*this);
}

void MnemixSearchController::removeClickMonitor() {
    delete clickMonitor_.data();
}

void MnemixSearchController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    installClickMonitor();
}

void MnemixSearchController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    removeClickMonitor();
}

void MnemixSearchController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBar();
}

void MnemixSearchController::layoutBar() {
    ringView_->setGeometry(rect());
    const QRect inner = rect().adjusted(ringWidth, ringWidth, -ringWidth, -ringWidth);
    const int top = (height() - buttonSide) / 2;
    filterButton_->setGeometry(inner.left() + 6, top, buttonSide, buttonSide);
    cancelButton_->setGeometry(inner.right() - 6 - buttonSide, top, buttonSide, buttonSide);
    const int left = filterButton_->geometry().right() + 4;
    const int right = cancelButton_->isHidden() ? inner.right() - 4 : cancelButton_->geometry().left() - 4;
    searchField_->setGeometry(left, inner.top() + 1, right - left, inner.height() - 2);
}

}  // namespace tavrinox
