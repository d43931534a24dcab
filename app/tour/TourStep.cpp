#include "tour/TourStep.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>

#include "tour/StepHelpers.h"
#include "ui/ImageHelpers.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

std::vector<StepPopup*>& livePopups() {
    static std::vector<StepPopup*> popups;
    return popups;
}

}  // namespace

// --- BackgroundView ---

BackgroundView::BackgroundView(QWidget* parent) : LayerBackedView(parent) {
    setObjectName("backgroundView");
    setAcceptsFirstMouse(true);
}

void BackgroundView::setScreenPicture(QImage picture) {
    screenPicture_ = std::move(picture);
    update();
}

void BackgroundView::paintEvent(QPaintEvent* event) {
    if (!screenPicture_.isNull()) {
        QPainter painter(this);
        painter.drawImage(rect(), screenPicture_);
    }
    LayerBackedView::paintEvent(event);
}

// Accepted here, so nothing below or behind it sees the click.
void BackgroundView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The window manager raises a clicked window: the step's order comes
    // back once it has.
    if (auto* popup = dynamic_cast<StepPopup*>(window()); popup && popup->onPress)
        QTimer::singleShot(30, popup, [popup] {
            if (popup->onPress) popup->onPress();
        });
}
void BackgroundView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void BackgroundView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

// --- StepPopup ---

StepPopup::StepPopup(TourStep* owner, Kind kind, int level) : owner_(owner), kind_(kind) {
    setObjectName(kind == Kind::backdrop  ? "tourStepPopup"
                  : kind == Kind::callout ? "tourPopoverWindow"
                                          : "tourCelebration");
    setWindowTitle(kind == Kind::callout ? "Pilvar tour" : "Pilvar tour backdrop");
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint;
    if (kind != Kind::callout) flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating, kind != Kind::callout);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowLevel(this, level);
    content_ = new BackgroundView(this);
    content_->setGeometry(rect());
    livePopups().push_back(this);
    if (kind == Kind::backdrop)
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { followActivation(); });
}

StepPopup::~StepPopup() {
    auto& popups = livePopups();
    popups.erase(std::remove(popups.begin(), popups.end(), this), popups.end());
}

std::vector<StepPopup*> StepPopup::all() {
    return livePopups();
}

bool StepPopup::capturesClicks() const {
    return !windowHandle() || !windowHandle()->flags().testFlag(Qt::WindowTransparentForInput);
}

void StepPopup::followActivation() {
    if (!windowHandle()) create();
    const bool ours = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (capturesClicks() != ours) windowHandle()->setFlag(Qt::WindowTransparentForInput, !ours);
}

// --- TourStep ---

TourStep::TourStep(TourTargets targets) : targets_(std::move(targets)) {
    dimScreen_ = new LayerBackedView;
    dimScreen_->setObjectName("dimScreen");
    dimScreen_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

TourStep::~TourStep() {
    if (!dimScreen_->parent()) delete dimScreen_;
    for (auto& popup : popups_)
        if (popup) delete popup.data();
    if (popoverWindow_) delete popoverWindow_.data();
}

void TourStep::show(int step, int count) {
    if (popoverWindow_) delete popoverWindow_.data();
    popoverWindow_ = new StepPopup(this, StepPopup::Kind::callout, WindowLevel::statusBar + 1);
    stepController_ = new StepTourViewController(popoverWindow_->background());
    stepController_->delegate = this;
    stepController_->stepLabel->setText(QString::number(step) + " of " + QString::number(count));
    // Until the step places it, the callout's window is a point in the
    // corner that holds the keyboard, so Return and Escape reach the tour
    // from the moment the step shows.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        popoverWindow_->setGeometry(QRect(screen->geometry().topLeft(), QSize(1, 1)));
    popoverWindow_->setWindowTitle("Pilvar tour keys");
    popoverWindow_->show();
    popoverWindow_->activateWindow();
}

void TourStep::finish(bool) {}

bool TourStep::leavesReturnTo(const QWidget*) const {
    return false;
}

bool TourStep::takeKey(int, Qt::KeyboardModifiers) {
    return false;
}

void TourStep::end(bool skipped) {
    finish(skipped);
    scope_.reset();
    undim();
    for (auto& popup : popups_)
        if (popup) popup->close();
    popups_.clear();
    keptAbove_.clear();
    if (popoverWindow_) popoverWindow_->close();
    // Windows of others lifted for the step go back to their own level.
    for (auto& [window, level] : raisedLevels_)
        if (window) setWindowLevel(window, level);
    raisedLevels_.clear();
}

void TourStep::after(double seconds, std::function<void()> work) {
    auto* timer = new QTimer(scope());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start(int(seconds * 1000));
}

void TourStep::whenShown(std::function<QWidget*()> find, std::function<void(QWidget&)> work, int tries) {
    if (QWidget* window = find(); tourstep::shown(window)) return work(*window);
    if (tries <= 0) return;
    after(0.1, [this, find = std::move(find), work = std::move(work), tries]() mutable {
        whenShown(std::move(find), std::move(work), tries - 1);
    });
}

QObject* TourStep::scope() {
    if (!scope_) scope_ = std::make_unique<QObject>();
    return scope_.get();
}

StepPopup* TourStep::makePopup(int level, bool blurred, bool animateBlur, StepPopup::Kind kind) {
    auto* popup = new StepPopup(this, kind, level);
    popups_.push_back(popup);
    if (kind == StepPopup::Kind::backdrop) popup->onPress = [this] { restack(); };
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return popup;
    popup->setGeometry(screen->geometry());
    popup->background()->setGeometry(popup->rect());
    // Taken before the backdrop shows, so it holds what lies behind it.
    if (!blurred && kind == StepPopup::Kind::backdrop)
        if (auto picture = windowImageExcludingOwnWindows(QRectF(screen->geometry())))
            popup->background()->setScreenPicture(std::move(*picture));
    popup->show();
    if (blurred) addBlurredScreenBackground(*popup->background(), animateBlur);
    // The step stays up while the user works in other programs (it lets
    // their clicks through): the window under it is read all the while.
    // The recorder never records our windows, so it reads that window's own
    // pixels, not the backdrop's picture of the screen (which may hold a
    // window the user keeps out of the recording).
    if (targets_.whitelistWindow) targets_.whitelistWindow(std::uint32_t(popup->winId()));
    return popup;
}

void TourStep::placePopover(QPoint global, bool centred, bool hanging,
                            StepTourViewController::Anchor anchor) {
    if (!popoverWindow_ || !stepController_) return;
    stepController_->anchor = anchor;
    stepController_->applyAnchor();
    const QSize size = stepController_->size();
    const int x = centred ? global.x() - size.width() / 2 : global.x();
    const int y = hanging ? global.y() : global.y() - size.height();
    // Shifted inside the screen where the point would leave it partly off.
    popoverWindow_->setGeometry(keptInside(QRect(QPoint(x, y), size), availableScreenArea(global)));
    popoverWindow_->background()->setGeometry(popoverWindow_->rect());
    stepController_->move(0, 0);
    popoverWindow_->setMask(stepController_->shape());
    const bool wasPlaced = popoverWindow_->property("placed").toBool();
    popoverWindow_->setProperty("placed", true);
    popoverWindow_->setWindowTitle("Pilvar tour");
    popoverWindow_->show();
    popoverWindow_->raise();
    // The popover takes the keyboard, so Return and Escape reach the tour.
    popoverWindow_->activateWindow();
    // It was a point until now: its fade-in runs where it can be seen.
    if (!wasPlaced) stepController_->fadeIn();
    if (!wasPlaced && targets_.whitelistWindow)
        targets_.whitelistWindow(std::uint32_t(popoverWindow_->winId()));
}

QRect TourStep::popoverFrame() const {
    return popoverWindow_ && popoverWindow_->property("placed").toBool() ? popoverWindow_->geometry()
                                                                         : QRect();
}

void TourStep::setLevelForStep(QWidget* window, int level) {
    if (!window) return;
    if (std::none_of(raisedLevels_.begin(), raisedLevels_.end(),
                     [window](auto& e) { return e.first == window; }))
        raisedLevels_.emplace_back(window, windowLevel(window));
    setWindowLevel(window, level);
}

void TourStep::raiseOwnPopover() {
    if (popoverWindow_ && popoverWindow_->isVisible()) popoverWindow_->raise();
}

void TourStep::removePopover() {
    if (popoverWindow_) popoverWindow_->hide();
}

void TourStep::fadeOut(QWidget* window, double seconds, std::function<void()> done) {
    if (!window) {
        if (done) done();
        return;
    }
    auto* fade = new QPropertyAnimation(window, "windowOpacity", scope());
    fade->setDuration(int(seconds * 1000));
    fade->setStartValue(window->windowOpacity());
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, scope(), [done = std::move(done)] {
        if (done) done();
    });
    // Cut short when the step ends: the window gets its opacity back.
    QObject::connect(fade, &QObject::destroyed, window, [target = QPointer<QWidget>(window)] {
        if (target) target->setWindowOpacity(1);
    });
    fade->start();
}

void TourStep::fadeAwaySwitcher(double seconds, std::function<void()> then) {
    QWidget* panel = targets_.switcherPanel ? targets_.switcherPanel() : nullptr;
    fadeOut(panel, seconds, [this, then = std::move(then)] {
        if (targets_.closeTaskSwitcher) targets_.closeTaskSwitcher();
        if (QWidget* panel = targets_.switcherPanel ? targets_.switcherPanel() : nullptr)
            panel->setWindowOpacity(1);
        if (then) then();
    });
}

void TourStep::orderBelow(QWidget* window, QWidget* target) {
    if (!window) return;
    window->raise();
    if (target && target->isVisible()) target->raise();
    if (auto* popup = dynamic_cast<StepPopup*>(window);
        popup && popup->owner() == this && popup->kind() == StepPopup::Kind::backdrop)
        aboveBackdrop_ = target;
    raiseOwnPopover();
}

void TourStep::restack() {
    if (aboveBackdrop_ && aboveBackdrop_->isVisible()) aboveBackdrop_->raise();
    for (const auto& window : keptAbove_)
        if (window && window->isVisible()) window->raise();
    raiseOwnPopover();
}

void TourStep::keepAboveBackdrop(QWidget* window) {
    if (!window) return;
    if (std::find(keptAbove_.begin(), keptAbove_.end(), window) == keptAbove_.end())
        keptAbove_.emplace_back(window);
    restack();
}

void TourStep::stepControllerDidSkip(StepTourViewController&) {
    if (delegate) delegate->stepDidSkip(*this);
}

void TourStep::stepControllerDidTapNext(StepTourViewController&) {
    if (delegate) delegate->stepDidFinish(*this);
}

void TourStep::stepControllerDidRequestRestart(StepTourViewController&) {
    if (delegate) delegate->stepDidRequestRestart(*this);
}

// --- dim ---

QColor TourStep::shadeColor(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    if (dark) return QColor::fromRgbF(0.5723f, 0.5723f, 0.5723f, 0.5f);
    return QColor::fromRgbF(0, 0, 0, 0.35f);
}

namespace {

// Top views above the rest, each group in its former order.
void resort(QWidget* container, const std::map<QWidget*, int>& order,
            const std::vector<QPointer<QWidget>>& top) {
    std::vector<QWidget*> views;
    for (QObject* child : container->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            views.push_back(widget);
    const auto isTop = [&](QWidget* w) { return std::find(top.begin(), top.end(), w) != top.end(); };
    const auto position = [&](QWidget* w) {
        auto it = order.find(w);
        return it == order.end() ? 0 : it->second;
    };
    std::stable_sort(views.begin(), views.end(), [&](QWidget* a, QWidget* b) {
        if (isTop(a) != isTop(b)) return isTop(b);
        return position(a) < position(b);
    });
    for (QWidget* view : views) view->raise();
}

}  // namespace

void TourStep::dim(QWidget* container, const std::vector<QWidget*>& keep, bool animated) {
    if (!container || dimScreen_->parent()) return;
    const QColor shade = shadeColor(container->palette());
    dimScreen_->setBackgroundColor(shade);
    dimScreen_->updateLayer();
    orderDict_.clear();
    QWidget* firstTop = nullptr;
    int index = 0;
    for (QObject* child : container->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow()) continue;
        orderDict_[widget] = index++;
        if (!firstTop && std::find(keep.begin(), keep.end(), widget) != keep.end()) firstTop = widget;
    }
    topViews_.assign(keep.begin(), keep.end());
    resort(container, orderDict_, topViews_);
    dimScreen_->setParent(container);
    dimScreen_->setGeometry(container->rect());
    if (firstTop)
        dimScreen_->stackUnder(firstTop);
    else
        dimScreen_->lower();
    dimScreen_->show();
    dimContainer_ = container;
    if (animated) fadeInShade(dimScreen_, 1.0);
}

QVariantAnimation* TourStep::fadeInShade(LayerBackedView* view, double seconds) {
    const QColor shade = shadeColor(view->palette());
    auto* fade = new QVariantAnimation(scope());
    fade->setDuration(int(seconds * 1000));
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(QColor(shade.red(), shade.green(), shade.blue(), 0));
    fade->setEndValue(shade);
    QObject::connect(fade, &QVariantAnimation::valueChanged, view, [view](const QVariant& value) {
        view->setBackgroundColor(value.value<QColor>());
        view->updateLayer();
        view->update();
    });
    fade->start();
    return fade;
}

void TourStep::undim() {
    if (!dimScreen_->parent()) return;
    QWidget* container = dimContainer_;
    dimScreen_->hide();
    dimScreen_->setParent(nullptr);
    if (container) resort(container, orderDict_, topViews_);
    topViews_.clear();
}

}  // namespace tavrinox
