#include "alerts/Alert.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/MainTimer.h"
#include "platform/x11/GlobalInputMonitor.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

constexpr int minimumWidth = 275;
constexpr int maximumWidth = 450;
constexpr int inset = 25;
const QColor background(51, 51, 63);  // red and green 0.2, blue 63/255

QFont systemFont(QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(14);
    font.setWeight(weight);
    return font;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, QColor(85, 85, 95));
    palette.setColor(QPalette::Base, QColor(35, 35, 45));
    palette.setColor(QPalette::Light, QColor(110, 110, 120));
    palette.setColor(QPalette::Midlight, QColor(95, 95, 105));
    palette.setColor(QPalette::Dark, QColor(25, 25, 30));
    palette.setColor(QPalette::Mid, QColor(60, 60, 70));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// Escape pressed in any window of this app closes the panel and goes no
// further; every other event passes.
class LocalEscapeMonitor : public QObject {
public:
    explicit LocalEscapeMonitor(std::function<void()> onEscape) : onEscape_(std::move(onEscape)) {
        qApp->installEventFilter(this);
    }
    void stop() { onEscape_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (onEscape_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            auto onEscape = onEscape_;
            onEscape();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onEscape_;
};

}  // namespace

void Alert::LaterDeleter::operator()(QObject* object) const {
    if (auto* monitor = dynamic_cast<LocalEscapeMonitor*>(object)) monitor->stop();
    if (auto* timer = qobject_cast<QTimer*>(object)) timer->stop();
    object->deleteLater();
}

void Alert::MonitorDeleter::operator()(platform::GlobalInputMonitor* monitor) const {
    monitor->stop();
    monitor->deleteLater();
}

Alert::Alert(const std::string& title, const std::string& info,
             const std::optional<std::string>& checkboxTitle, std::vector<Button> buttons,
             bool dismissOnClickOutside)
    : dismissOnClickOutside_(dismissOnClickOutside) {
    // A floating panel without title bar that stays on top and does not
    // take the focus just by appearing; kept off the taskbar.
    window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    drawOpaqueShapeWithoutCompositor(
        window_, [](const QSize& size) { return roundedRectRegion(size, 7); }, background);
    window_->setObjectName("AlertWindow");
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new AlertView(title, info, buttons, checkboxTitle);
    layout->addWidget(view_);
    view_->delegate = this;

    installKeyMonitors();
    if (dismissOnClickOutside_) installClickMonitor();
}

Alert::~Alert() {
    view_->delegate = nullptr;
    removeMonitors();
    if (fade_ && fade_->state() == QAbstractAnimation::Running) {
        // Let a fade-out finish; the window goes with it.
        QObject::connect(fade_.data(), &QAbstractAnimation::finished, window_, &QObject::deleteLater);
    } else {
        window_->hide();
        window_->deleteLater();
    }
}

bool Alert::isShown() const {
    return window_->isVisible();
}

void Alert::installKeyMonitors() {
    globalKeyObserver_.reset(new platform::GlobalInputMonitor(
        {platform::GlobalInputMonitor::escapeKeysym}, false, [this](const platform::GlobalInputEvent&) {
            // While this app is active its own key events carry the press,
            // and the local monitor handles it there.
            if (QGuiApplication::applicationState() == Qt::ApplicationActive) return;
            close(0, true);
        }));
    localKeyObserver_.reset(new LocalEscapeMonitor([this] { close(0, true); }));
}

void Alert::installClickMonitor() {
    mouseClickMonitor_.reset(
        new platform::GlobalInputMonitor({}, true, [this](const platform::GlobalInputEvent& event) {
            if (event.button != 1) return;
            // Clicks on any window of this app (the panel included) are not
            // clicks outside.
            if (QApplication::widgetAt(event.rootPosition)) return;
            close(0, true);
        }));
}

void Alert::fitToContent() {
    view_->ensurePolished();
    QLayout* stack = view_->layout();
    stack->activate();
    // As wide as the widest line wants, within the bounds; the height
    // follows from wrapping the text at that width.
    int natural = stack->sizeHint().width();
    const QFontMetrics metrics(view_->infoLabel()->font());
    if (!view_->infoLabel()->isHidden()) {
        int widest = 0;
        for (const QString& line : view_->infoLabel()->text().split('\n'))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        natural = std::max(natural, widest + 2 * inset);
    }
    const int width = std::clamp(natural, minimumWidth, maximumWidth);
    const int height = stack->hasHeightForWidth() ? stack->heightForWidth(width) : stack->sizeHint().height();
    view_->setFixedSize(width, height);
    window_->adjustSize();
}

void Alert::present(double opacity) {
    fitToContent();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->setWindowOpacity(opacity);
    window_->show();
    window_->raise();
    window_->activateWindow();
    view_->setFocus(Qt::ActiveWindowFocusReason);
    // Shown, the alert lives until it closes even when nobody else holds it.
    if (!self_) self_ = weak_from_this().lock();
}

void Alert::startHideTimer(std::optional<double> seconds, std::function<void()> fire) {
    hideTimer_.reset();
    if (!seconds) return;
    hideTimer_.reset(new QTimer);
    hideTimer_->setSingleShot(true);
    hideTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(hideTimer_.get(), &QTimer::timeout, std::move(fire));
    hideTimer_->start(mnemix::timerIntervalMs(*seconds));
}

void Alert::show(std::optional<double> hideAfter) {
    if (fade_) fade_->stop();
    present(1.0);
    startHideTimer(hideAfter, [this] { dismiss(); });
}

void Alert::fadeIn(std::optional<double> hideAfter, double duration) {
    if (fade_) fade_->stop();
    present(0.0);
    animateOpacity(1.0, duration);
    startHideTimer(hideAfter, [this, duration] { close(duration, false); });
}

void Alert::fadeOut(double duration) {
    close(duration, false);
}

void Alert::dismiss() {
    close(0, true);
}

void Alert::animateOpacity(double to, double duration) {
    if (fade_) fade_->stop();
    fade_ = new QPropertyAnimation(window_, "windowOpacity", window_);
    fade_->setDuration(static_cast<int>(std::max(duration, 0.0) * 1000.0));
    fade_->setStartValue(window_->windowOpacity());
    fade_->setEndValue(to);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void Alert::close(double duration, bool immediately) {
    hideTimer_.reset();
    if (immediately) {
        if (fade_) fade_->stop();
        window_->hide();
    } else {
        animateOpacity(0.0, duration);
        QWidget* window = window_;
        QObject::connect(fade_.data(), &QAbstractAnimation::finished, window, [window] { window->hide(); });
    }
    removeMonitors();
}

void Alert::removeMonitors() {
    globalKeyObserver_.reset();
    localKeyObserver_.reset();
    mouseClickMonitor_.reset();
    // The last hold may be this one, and we may be inside a handler of the
    // panel: let go once it has returned.
    if (self_) QTimer::singleShot(0, qApp, [keep = std::move(self_)] {});
    self_.reset();
}

void Alert::alertViewRequestsClose() {
    dismiss();
}

AlertView::AlertView(const std::string& title, const std::string& info,
                     const std::vector<Alert::Button>& buttons,
                     const std::optional<std::string>& checkboxTitle)
    : buttons_(buttons) {
    setObjectName("AlertView");
    setPalette(darkPalette());
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);

    stackView_ = new QVBoxLayout(this);
    stackView_->setSpacing(10);
    stackView_->setContentsMargins(inset, inset, inset, inset);

    titleLabel_ = new QLabel(QString::fromStdString(title), this);
    titleLabel_->setFont(systemFont(QFont::DemiBold));
    titleLabel_->setAlignment(Qt::AlignHCenter);
    titleLabel_->setWordWrap(true);
    titleLabel_->setHidden(title.empty());

    infoLabel_ = new QLabel(QString::fromStdString(info), this);
    infoLabel_->setFont(systemFont(QFont::Normal));
    infoLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    infoLabel_->setWordWrap(true);
    infoLabel_->setHidden(info.empty());

    checkbox_ = new QCheckBox(QString::fromStdString(checkboxTitle.value_or("")), this);
    checkbox_->setObjectName(QStringLiteral("checkbox"));
    checkbox_->setFont(systemFont(QFont::Normal));
    checkbox_->setChecked(false);
    checkbox_->setFocusPolicy(Qt::NoFocus);
    checkbox_->setHidden(checkboxTitle.value_or("").empty());

    buttonStack_ = new QWidget(this);
    buttonStack_->setObjectName(QStringLiteral("buttonStack"));
    auto* row = new QHBoxLayout(buttonStack_);
    row->setSpacing(25);
    row->setContentsMargins(0, 10, 0, 0);
    buttonStack_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (std::size_t tag = 0; tag < buttons_.size(); ++tag) {
        auto* button = new QPushButton(QString::fromStdString(buttons_[tag].title), buttonStack_);
        button->setObjectName(QStringLiteral("alertButton"));
        // Keys reach the view, which knows the key equivalents.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setDefault(buttons_[tag].keyEquivalent == "\r");
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, tag] { buttonClicked(static_cast<int>(tag)); });
        row->addWidget(button);
        nsButtons_.push_back(button);
    }
    buttonStack_->setHidden(buttons_.empty());

    stackView_->addWidget(titleLabel_);
    stackView_->addWidget(infoLabel_);
    stackView_->addWidget(checkbox_, 0, Qt::AlignHCenter);
    stackView_->addWidget(buttonStack_, 0, Qt::AlignHCenter);
}

void AlertView::buttonClicked(int tag) {
    if (tag < 0 || static_cast<std::size_t>(tag) >= buttons_.size()) return;
    // A copy: the action may close and free the alert.
    const Alert::Button button = buttons_[static_cast<std::size_t>(tag)];
    if (button.action) button.action(checkbox_->isChecked());
    if (button.dismissesAlert && delegate) delegate->alertViewRequestsClose();
}

void AlertView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A hairline edge: the panel's colour is close to the app's windows it
    // floats over.
    painter.setPen(QPen(QColor(255, 255, 255, 46), 1));
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

void AlertView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragOffset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void AlertView::mouseMoveEvent(QMouseEvent* event) {
    // The panel moves by dragging its background.
    if (event->buttons() & Qt::LeftButton) window()->move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

void AlertView::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const std::string key = isReturn ? std::string("\r") : event->text().toStdString();
    if (!key.empty()) {
        for (std::size_t tag = 0; tag < buttons_.size(); ++tag) {
            if (buttons_[tag].keyEquivalent == key) {
                buttonClicked(static_cast<int>(tag));
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tavrinox
