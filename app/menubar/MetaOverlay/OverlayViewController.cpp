#include "OverlayViewController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>
#include <cstdio>

#include "menubar/OverlayActivityIndicator.h"
#include "platform/UserDefaults.h"
#include "platform/x11/WindowDesktops.h"
#include "ui/Buttons.h"
#include "ui/GradientViews.h"
#include "ui/MouseTrackingButton.h"
#include "ui/PlayOverviewButton.h"
#include "ui/Popover.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

QRectF screenFrame(const QWidget* window) {
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->geometry()) : QRectF();
}

// A view drawn by a function, over its siblings below it.
class PaintedLayer : public QWidget {
public:
    PaintedLayer(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
        : QWidget(parent), paint_(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint_(painter, QRectF(rect()));
    }

private:
    std::function<void(QPainter&, const QRectF&)> paint_;
};

QRectF mainScreenFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->geometry()) : QRectF();
}

}  // namespace

// --- The button ---

OverlayMnemixButton::OverlayMnemixButton(OverlayViewController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("OverlayMnemixButton"));
    setMouseTracking(true);
    // Bottom to top over the ring this view paints: the gradient, then the
    // logo. Both leave the pointer to the button.
    customBackground_ = new RoundedGradientBtn(this);
    customBackground_->setObjectName(QStringLiteral("customBackground"));
    customBackground_->setText({});
    customBackground_->setEnabled(false);
    customBackground_->highlightable = false;
    customBackground_->setFocusPolicy(Qt::NoFocus);
    customBackground_->setAttribute(Qt::WA_TransparentForMouseEvents);
    metaLogo_ = new PaintedLayer(
        [this](QPainter& painter, const QRectF& bounds) { paintLogo(painter, bounds); }, this);
    metaLogo_->setObjectName(QStringLiteral("metaLogo"));
    metaLogo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setOpacity(0.5);
    theme_ = selectedColorTheme(controller_->config().TNselectedTheme());
    // Writes the name back: an unknown one becomes "purple".
    applyTheme(theme_);
    captureAnimation_ = new QVariantAnimation(this);
    captureAnimation_->setStartValue(0.0);
    captureAnimation_->setEndValue(1.0);
    captureAnimation_->setDuration(1200);
    captureAnimation_->setLoopCount(-1);
    connect(captureAnimation_, &QVariantAnimation::valueChanged, metaLogo_, [this] { metaLogo_->update(); });
    updateLook();
}

void OverlayMnemixButton::setOpacity(double opacity) {
    opacity_ = opacity;
    customBackground_->setOpacity(opacity);
    metaLogo_->update();
    update();
}

void OverlayMnemixButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Inside the hover ring, which is 3 points larger than the button.
    const QRect button = rect().adjusted(4, 4, -4, -4);
    customBackground_->setGeometry(button);
    metaLogo_->setGeometry(button);
}

void OverlayMnemixButton::setState(OverlayButtonState state) {
    state_ = state;
    updateLook();
}

void OverlayMnemixButton::applyTheme(TNColorTheme theme) {
    theme_ = theme;
    const auto [first, second] = tavrinox::colors(theme);
    customBackground_->bcgColor1 = first;
    customBackground_->bcgColor2 = second;
    customBackground_->update();
    const auto name = rawValue(theme);
    controller_->config().setTNselectedTheme(std::string(name));
    updateLook();
}

void OverlayMnemixButton::updateLook() {
    look_ = overlayButtonLook(state_, theme_);
    if (captureAnimation_) {
        if (look_.captureAnimation && captureAnimation_->state() != QAbstractAnimation::Running)
            captureAnimation_->start();
        if (!look_.captureAnimation) captureAnimation_->stop();
    }
    metaLogo_->update();
    update();
}

void OverlayMnemixButton::startCaptureAnimation() {
    setState(OverlayButtonState::capturing);
}

void OverlayMnemixButton::playLikeCapturedAnimation() {
    ringVisible_ = true;
    setOpacity(1.0);
    QTimer::singleShot(700, this, [this] {
        ringVisible_ = false;
        setOpacity(rect().contains(mapFromGlobal(QCursor::pos())) ? 1.0 : 0.5);
    });
}

bool OverlayMnemixButton::taskSwitcherMode() const {
    // Until the task switcher exists the button keeps to the timeline.
    return controller_->config().taskSwitcherButton() && controller_->services().toggleTaskSwitcher;
}

void OverlayMnemixButton::toggleHighlightRing() {
    ringVisible_ = !ringVisible_;
    update();
}

void OverlayMnemixButton::hoverBegan() {
    if (!window() || !rect().contains(mapFromGlobal(QCursor::pos()))) return;
    ringVisible_ = true;
    setOpacity(1.0);
    if (dragged_) return;
    const auto& services = controller_->services();
    const bool watched = services.tourWatchesButton && services.tourWatchesButton();
    if (services.tourRunning && services.tourRunning() && !watched) return;
    openMenu();
}

void OverlayMnemixButton::hoverEnded() {
    ringVisible_ = false;
    setOpacity(0.5);
    // Leaving for the menu keeps it; leaving for elsewhere closes it unless
    // the pointer came back.
    QTimer::singleShot(200, this, [this] {
        const auto& services = controller_->services();
        if (services.tourWatchesButton && services.tourWatchesButton()) return;
        MetaButtonMenu* menu = controller_->menu();
        if (!menu || !menu->isVisible() || menu->cursorEntered()) return;
        if (rect().contains(mapFromGlobal(QCursor::pos()))) return;
        closePopups();
    });
}

void OverlayMnemixButton::openMenu() {
    if (isVisibleOnScreen(controller_->menu())) return;
    const auto& services = controller_->services();
    if (services.statusPopupVisible && services.statusPopupVisible()) return;
    if (services.isAudioRecording && services.isAudioRecording()) {
        if (services.showLiveTranscription) services.showLiveTranscription();
        return;
    }
    if (taskSwitcherMode()) return showTaskSwitcherHint();
    controller_->showMenu();
}

void OverlayMnemixButton::showTaskSwitcherHint() {
    // The hint sits where the menu's last rows are.
    if (hint_ || isVisibleOnScreen(controller_->menu())) return;
    const auto shortcut = controller_->config().switchShortcut();
    auto* hint =
        new QLabel(taskSwitcherHintText(shortcut ? std::optional(shortcut->description()) : std::nullopt),
                   nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    hint->setObjectName(QStringLiteral("TaskSwitcherHint"));
    hint->setWindowTitle(QStringLiteral("Pilvar task switcher hint"));
    hint->setAttribute(Qt::WA_DeleteOnClose);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(
        "QLabel { background: rgb(40,40,46); color: white; font-size: 14px; padding: 5px 10px; }");
    hint->adjustSize();
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    QPoint at(below.x() - hint->width() / 2, below.y() + 4);
    // Below the button, unless the screen ends there.
    if (QScreen* screen = QGuiApplication::screenAt(below)) {
        const QRect frame = screen->geometry();
        if (at.y() + hint->height() > frame.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - hint->height() - 4);
        at.setX(std::clamp(at.x(), frame.left(), std::max(frame.left(), frame.right() + 1 - hint->width())));
    }
    hint->move(at);
    hint->show();
    hint_ = hint;
    QTimer::singleShot(3000, hint, [hint] { hint->close(); });
}

void OverlayMnemixButton::closeTaskSwitcherHint() {
    if (hint_) hint_->close();
}

void OverlayMnemixButton::closePopups() {
    controller_->closeMenu();
    closeTaskSwitcherHint();
    if (controller_->services().closeLiveTranscription) controller_->services().closeLiveTranscription();
    if (controller_->services().closeDailyOverviewPopup) controller_->services().closeDailyOverviewPopup();
}

void OverlayMnemixButton::hideButton() {
    closePopups();
    controller_->setContentHidden(true);
    controller_->config().setTNButtonHidden(true);
    if (controller_->services().buttonWasHidden) controller_->services().buttonWasHidden();
}

void OverlayMnemixButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    controller_->beginDrag(event->globalPosition());
    dragged_ = false;
    pressed_ = true;
    startPoint_ = event->globalPosition();
    closePopups();
}

void OverlayMnemixButton::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    controller_->dragTo(event->globalPosition());
    dragged_ = true;
}

void OverlayMnemixButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && taskSwitcherMode()) {
        controller_->showMenu();
        return;
    }
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    controller_->endDrag();
    const auto& services = controller_->services();
    if (endsDrag(dragged_, startPoint_, event->globalPosition())) {
        openMenu();
    } else if (taskSwitcherMode()) {
        if (services.toggleTaskSwitcher) services.toggleTaskSwitcher();
    } else if (services.timelineVisible && services.timelineVisible()) {
        if (services.quitTimeline) services.quitTimeline();
    } else if (services.launchTimeline) {
        services.launchTimeline();
    }
    dragged_ = false;
}

void OverlayMnemixButton::enterEvent(QEnterEvent*) {
    hoverBegan();
}

void OverlayMnemixButton::leaveEvent(QEvent*) {
    hoverEnded();
}

void OverlayMnemixButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        const auto next = afterAppearanceChange(state_);
        if (next != state_) setState(next);
    }
    QWidget::changeEvent(event);
}

void OverlayMnemixButton::paintEvent(QPaintEvent*) {
    if (!ringVisible_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setBrush(QColor::fromRgbF(0.149f, 0.149f, 0.188f, 0.30f));
    painter.setPen(QPen(QColor::fromRgbF(0.925f, 0.925f, 0.910f, 0.4f), 1.0));
    painter.drawEllipse(ring);
}

void OverlayMnemixButton::paintLogo(QPainter& painter, const QRectF& bounds) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    const QRectF circle = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPointF c = circle.center();
    const double r = circle.width() / 2;
    painter.setBrush(Qt::white);
    if (look_.image == "meta_pause") {
        painter.drawRoundedRect(QRectF(c.x() - r * 0.32, c.y() - r * 0.4, r * 0.22, r * 0.8), 2, 2);
        painter.drawRoundedRect(QRectF(c.x() + r * 0.1, c.y() - r * 0.4, r * 0.22, r * 0.8), 2, 2);
    } else if (look_.image == "us_flag" || look_.image == "us_matter") {
        painter.setBrush(look_.image == "us_flag" ? QColor(178, 34, 52) : QColor(20, 20, 20));
        for (int i = 0; i < 3; ++i)
            painter.drawRect(QRectF(c.x() - r * 0.5, c.y() - r * 0.45 + i * r * 0.35, r, r * 0.18));
    } else if (look_.image) {
        // The logo: a ring with a dot, the app's mark.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, r * 0.16));
        painter.drawEllipse(c, r * 0.42, r * 0.42);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(c, r * 0.12, r * 0.12);
    }
    if (look_.captureAnimation) {
        const double t = captureAnimation_->currentValue().toDouble();
        painter.setBrush(QColor(255, 59, 48));
        painter.drawEllipse(c, r * (0.25 + 0.1 * t), r * (0.25 + 0.1 * t));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(200 * (1 - t))), 2));
        painter.drawEllipse(c, r * (0.4 + 0.5 * t), r * (0.4 + 0.5 * t));
    }
}

// --- The window ---

std::unique_ptr<OverlayViewController> OverlayViewController::create(OverlayServices services) {
    std::unique_ptr<OverlayViewController> controller(new OverlayViewController(std::move(services)));
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                            Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus);
    window->setObjectName(QString::fromLatin1(windowObjectName));
    window->setWindowTitle(QString::fromLatin1(windowTitle));
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFixedSize(windowSize, windowSize);
    controller->window_ = window;
    // The timeline's hover buttons keep their images while this one is dragged.
    MouseTrackingButton::setFloatingButtonDragQuery(
        [self = QPointer<OverlayViewController>(controller.get())] {
            return self && self->dragAnchor_.has_value();
        });
    controller->view_ = new QWidget(window);
    controller->view_->setGeometry(0, 0, windowSize, windowSize);
    controller->button_ = new OverlayMnemixButton(controller.get(), controller->view_);
    const int inset = (windowSize - buttonSize) / 2;
    controller->button_->setGeometry(inset - 3, inset - 3, buttonSize + 6, buttonSize + 6);
    auto* ring = new MnemixSearchRingView(controller->view_);
    ring->setObjectName(QStringLiteral("focusRing"));
    ring->setGeometry(controller->button_->geometry());
    auto* play = new PlayOverviewButton(controller->view_);
    play->setGeometry(controller->button_->geometry().adjusted(4, 4, -4, -4));
    play->setText(QString::fromUtf8("▶"));
    play->setCursor(Qt::PointingHandCursor);
    play->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(38,38,48); border: none;"
                                       " border-radius: %1px; font-size: 16px; }")
                            .arg(play->height() / 2));
    play->setFocusRing(ring);
    play->hide();
    controller->playOverviewButton_ = play;
    // The crop editor's spinner and the reminders' red dot, which their
    // owners find in the window by name.
    auto* spinner = new OverlayActivityIndicator(controller->view_);
    spinner->setObjectName(QStringLiteral("activityIndicator"));
    spinner->setGeometry(controller->button_->geometry());
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    // On the ring at its top right, inside the round shape that is all a
    // desktop without a compositor shows.
    auto* dot = new QWidget(controller->view_);
    dot->setObjectName(QStringLiteral("redDotSign"));
    const QRectF face = controller->button_->geometry();
    const QPointF at = face.center() + QPointF(1, -1) * (face.width() / 2 * 0.68);
    dot->setGeometry(QRectF(at - QPointF(5, 5), QSizeF(10, 10)).toRect());
    dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot->setAttribute(Qt::WA_StyledBackground);
    dot->setStyleSheet(QStringLiteral("background: rgb(255, 59, 48); border-radius: 5px;"));
    dot->hide();
    // Only the round button shows where no compositor blends the window's
    // clear corners.
    const QRect round = controller->button_->geometry();
    drawOpaqueShapeWithoutCompositor(
        window, [round](const QSize&) { return QRegion(round, QRegion::Ellipse); }, QColor(38, 38, 48));
    controller->updateButtonState();
    auto* self = controller.get();
    controller->pausedObservation_ = controller->config().observe([self](const std::string& property) {
        if (property == "recordingPaused") self->updateButtonState();
    });
    controller->view_->setHidden(controller->config().TNButtonHidden());

    window->move(initialOverlayOrigin(screenFrame(window), window->size()).toPoint());
    auto& store =
        controller->services_.defaults ? *controller->services_.defaults : platform::UserDefaults::standard();
    if (const auto saved = store.stringValue(frameKey)) {
        const auto parts = QString::fromStdString(*saved).split(' ');
        if (parts.size() >= 2) window->move(parts[0].toInt(), parts[1].toInt());
    }
    // Every desktop, asked again at each showing: the window manager drops
    // the state when the window is withdrawn.
    window->installEventFilter(controller.get());
    window->show();
    window->windowHandle()->installEventFilter(controller.get());
    controller->whitelist();
    return controller;
}

OverlayViewController::OverlayViewController(OverlayServices services) : services_(std::move(services)) {}

OverlayViewController::~OverlayViewController() {
    MouseTrackingButton::setFloatingButtonDragQuery({});
    closeMenu();
    delete window_.data();
}

AppConfig& OverlayViewController::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

void OverlayViewController::whitelist() {
    if (window_ && services_.whitelistWindow)
        services_.whitelistWindow(static_cast<std::uint32_t>(window_->winId()));
}

void OverlayViewController::updateButtonState() {
    const bool audio = services_.isAudioRecording && services_.isAudioRecording();
    const auto next = afterRecordingPausedChange(button_->state(), config().recordingPaused(), audio);
    if (next != button_->state()) button_->setState(next);
}

void OverlayViewController::audioRecordingChanged(bool on) {
    const auto next = afterAudioRecordingChange(button_->state(), on, config().recordingPaused());
    if (next == OverlayButtonState::capturing && button_->state() != next)
        button_->startCaptureAnimation();
    else
        button_->setState(next);
}

void OverlayViewController::setContentHidden(bool hidden) {
    if (hidden) closeMenu();
    view_->setHidden(hidden);
}

void OverlayViewController::showAtReshowPlace() {
    view_->setHidden(false);
    if (window_) window_->move(reshownOverlayOrigin(mainScreenFrame(), window_->size()).toPoint());
    saveFrame();
}

void OverlayViewController::timelineDidLaunch(bool timelineWindowIsKey) {
    if (timelineWindowIsKey && window_) window_->hide();
}

void OverlayViewController::timelineDidQuit() {
    if (window_) window_->show();
}

bool OverlayViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show) {
        const auto id = static_cast<std::uint32_t>(window_->winId());
        platform::setOnAllDesktops(id);
        // Once more after the map has reached the window manager.
        QTimer::singleShot(0, this, [id] { platform::setOnAllDesktops(id); });
    }
    // Drags and the clamp start from the window's place, so Qt's idea of it
    // must be the X server's.
    if (window_ && watched == window_->windowHandle() && event->type() == QEvent::Expose)
        QTimer::singleShot(0, this, [this] {
            if (window_ && !dragAnchor_) platform::syncPositionWithServer(window_);
        });
    return QObject::eventFilter(watched, event);
}

void OverlayViewController::beginDrag(const QPointF& globalPos) {
    if (window_) dragAnchor_ = globalPos - QPointF(window_->pos());
}

void OverlayViewController::dragTo(const QPointF& globalPos) {
    if (dragAnchor_ && window_) window_->move((globalPos - *dragAnchor_).toPoint());
}

void OverlayViewController::endDrag() {
    dragAnchor_.reset();
    if (!window_) return;
    window_->move(clampedOverlayOrigin(QRectF(window_->geometry()), screenFrame(window_)).toPoint());
    saveFrame();
}

void OverlayViewController::saveFrame() {
    if (!window_) return;
    auto& store = services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
    const QRect frame = window_->geometry();
    store.set(frameKey, QStringLiteral("%1 %2 %3 %4")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .toStdString());
}

void OverlayViewController::showMenu() {
    if (menu_) return;
    if (services_.closeLiveTranscription) services_.closeLiveTranscription();
    auto* menu = new MetaButtonMenu(config(), services_.menu);
    menu->onSelectTheme = [this](TNColorTheme theme) { button_->applyTheme(theme); };
    menu->onHide = [this] { button_->hideButton(); };
    menu->onMouseExited = [this] { button_->hoverEnded(); };
    menu->closeOnPressOutside(window_);
    menu_ = menu;
    button_->closeTaskSwitcherHint();
    menu->showAbove(QRect(button_->mapToGlobal(QPoint(0, 0)), button_->size()));
}

void OverlayViewController::closeMenu() {
    if (menu_) menu_->close();
}

QPoint OverlayViewController::popoverOrigin(QSize size, const QRect& button) {
    QPoint at(button.center().x() - size.width() / 2, button.top() - size.height() - 4);
    if (QScreen* screen = QGuiApplication::screenAt(button.center())) {
        const QRect frame = screen->geometry();
        at.setX(std::clamp(at.x(), frame.left(), std::max(frame.left(), frame.right() + 1 - size.width())));
        if (at.y() < frame.top()) at.setY(button.bottom() + 5);
    }
    return at;
}

QRect OverlayViewController::popoverAnchor() {
    button_->closePopups();
    return QRect(button_->mapToGlobal(QPoint(0, 0)), button_->size());
}

}  // namespace tavrinox
