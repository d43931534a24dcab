#include "tour/TourGuide.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "analytics/AnalyticsManager.h"
#include "common/DateFormatting.h"
#include "config/AppConfig.h"
#include "tour/ButtonSteps.h"
#include "tour/TourSteps.h"

namespace tavrinox {

namespace {

// The app-wide key watch of a running tour.
class KeyMonitor : public QObject {
public:
    explicit KeyMonitor(TourGuide& guide) : guide_(guide) { qApp->installEventFilter(this); }
    ~KeyMonitor() override {
        if (qApp) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        TourStep* step = guide_.currentStep();
        if (step && step->takeKey(key->key(), key->modifiers())) return true;
        const TourGuide::Key action = TourGuide::tourKey(key->key(), key->modifiers());
        if (action == TourGuide::Key::none || !step) return false;
        if (action == TourGuide::Key::next && step->leavesReturnTo(static_cast<QWidget*>(watched)->window()))
            return false;
        // Later, so the step is not torn down under its own key handler.
        QMetaObject::invokeMethod(
            &guide_,
            [guide = &guide_, action] { action == TourGuide::Key::next ? guide->next() : guide->skip(); },
            Qt::QueuedConnection);
        return true;
    }

private:
    TourGuide& guide_;
};

std::string today() {
    return mnemix::isoDateString(mnemix::Date::now());
}

}  // namespace

TourGuide& TourGuide::shared() {
    static TourGuide guide;
    return guide;
}

TourGuide::TourGuide(TourGuideServices services) : services_(std::move(services)) {
    watchdog_.setInterval(watchdogInterval);
    connect(&watchdog_, &QTimer::timeout, this, [this] { closeOrphanPopups(); });
    // The shared guide outlives the application object: a tour running at
    // quit ends while its windows can still go.
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            if (TourStep* step = currentStep()) step->end(true);
            steps_.clear();
            currentIdx_ = 0;
            removeMonitor();
        });
}

TourGuide::~TourGuide() {
    removeMonitor();
}

void TourGuide::setServices(TourGuideServices services) {
    services_ = std::move(services);
}

AppConfig& TourGuide::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

AnalyticsManager& TourGuide::analytics() const {
    return services_.analytics ? *services_.analytics : AnalyticsManager::shared();
}

TourGuide::Key TourGuide::tourKey(int key, Qt::KeyboardModifiers modifiers) {
    // Keypad Enter is not Return; Caps Lock and Num Lock are no Qt modifier.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier |
                     Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (held) return Key::none;
    if (key == Qt::Key_Return) return Key::next;
    if (key == Qt::Key_Escape) return Key::skip;
    return Key::none;
}

TourStep* TourGuide::currentStep() const {
    if (currentIdx_ < 0 || currentIdx_ >= int(steps_.size())) return nullptr;
    return steps_[std::size_t(currentIdx_)].get();
}

bool TourGuide::isOverlayButtonStepActive() const {
    TourStep* step = currentStep();
    return dynamic_cast<HoverMenuStep*>(step) || dynamic_cast<ClickMnemixStep*>(step);
}

void TourGuide::refreshCurrentStepSoon() {
    if (steps_.empty()) return;
    QTimer::singleShot(200, this, [this] {
        if (TourStep* step = currentStep()) step->refreshPlacement();
    });
}

void TourGuide::buildSequence() {
    steps_ = services_.makeSteps ? services_.makeSteps() : defaultTourSteps(services_.targets);
    // The viewer steps switch the timeline to full screen, which is stored
    // as the user's choice: it is put back when the tour ends.
    if (services_.targets.openInWindow) savedOpenInWindow_ = services_.targets.openInWindow();
    keyboardMonitor_ = std::make_unique<KeyMonitor>(*this);
    watchdog_.start();
    analytics().setUserTrait("tutorial_started", today());
}

void TourGuide::showCurrentStep() {
    if (steps_.empty()) buildSequence();
    config().setIsTourGuideSeen(true);
    TourStep* step = currentStep();
    if (!step) {
        stopTour();
        return;
    }
    step->delegate = this;
    // The closing card is no step of the count.
    const bool closingCard = dynamic_cast<CheersStep*>(steps_.back().get()) != nullptr;
    step->show(currentIdx_ + 1, int(steps_.size()) - int(closingCard));
    analytics().analytics().track("Tutorial Step", {{"step", step->name()}});
    if (step == steps_.back().get()) {
        if (services_.markTourCompleted) services_.markTourCompleted();
        analytics().setUserTrait("tutorial_completed", today());
    }
}

void TourGuide::next() {
    TourStep* step = currentStep();
    if (!step) return;
    step->end(false);
    ++currentIdx_;
    showCurrentStep();
}

void TourGuide::skip() {
    TourStep* step = currentStep();
    if (!step) return;
    step->end(true);
    // Closed before the tour ends, which then forgets the visit.
    if (services_.targets.timelineWindow) {
        QWidget* timeline = services_.targets.timelineWindow();
        if (timeline && timeline->isVisible() && services_.targets.quitTimeline)
            services_.targets.quitTimeline();
    }
    stopTour();
    if (services_.tagUser) services_.tagUser("App: Tour Cancelled");
}

void TourGuide::restart() {
    TourStep* step = currentStep();
    if (!step) return;
    step->end(true);
    stopTour();
    showCurrentStep();
}

void TourGuide::stopTour() {
    currentIdx_ = 0;
    // Dropped later: the caller may be one of them.
    for (auto& step : steps_) step.release()->deleteLater();
    steps_.clear();
    removeMonitor();
    if (const auto saved = std::exchange(savedOpenInWindow_, std::nullopt);
        saved && services_.targets.openInWindow && services_.targets.setOpenInWindow &&
        services_.targets.openInWindow() != *saved)
        services_.targets.setOpenInWindow(*saved);
    if (services_.targets.endTourModes) services_.targets.endTourModes();
    // One last sweep once the ended steps' windows are gone.
    QTimer::singleShot(watchdogInterval, this, [this] { closeOrphanPopups(); });
}

void TourGuide::removeMonitor() {
    keyboardMonitor_.reset();
    watchdog_.stop();
}

void TourGuide::closeOrphanPopups() {
    TourStep* current = currentStep();
    for (StepPopup* popup : StepPopup::all())
        if (popup->owner() != current && popup->isVisible()) popup->close();
}

}  // namespace tavrinox
