#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tour/TourStep.h"

namespace tavrinox {

class AppConfig;
class AnalyticsManager;

// What the guide reports to and closes; each may be absent. Main thread.
struct TourGuideServices {
    // A new tour's steps; default the eleven of the default tour over
    // `targets`.
    std::function<std::vector<std::unique_ptr<TourStep>>()> makeSteps;
    TourTargets targets;
    AppConfig* config = nullptr;            // default AppConfig::shared()
    AnalyticsManager* analytics = nullptr;  // default AnalyticsManager::shared()
    // The signed-in user's tour mark and tag; nothing when signed out.
    std::function<void()> markTourCompleted;
    std::function<void(const std::string& tag)> tagUser;
};

// The product tour: the step sequence, the current step, the Return and
// Escape monitor while a tour runs, and its progress in the settings and
// analytics. It also closes any popup of no current step, so nothing a
// step left behind can cover the screen. Main thread only.
class TourGuide : public QObject, public TourStepDelegate {
public:
    static TourGuide& shared();

    explicit TourGuide(TourGuideServices services = {});
    ~TourGuide() override;
    void setServices(TourGuideServices services);

    void showCurrentStep();
    void next();
    void skip();
    void restart();

    // The current step watches the floating button: it keeps reacting to
    // hover and keeps its menu open.
    bool isOverlayButtonStepActive() const;
    // The current step places its popover again 0.2 s from now (its target
    // moved or changed size).
    void refreshCurrentStepSoon();

    // A tour runs while its steps are not empty.
    bool isRunning() const { return !steps_.empty(); }
    TourStep* currentStep() const;

    void stepDidFinish(TourStep&) override { next(); }
    void stepDidSkip(TourStep&) override { skip(); }
    void stepDidRequestRestart(TourStep&) override { restart(); }

    // Return and Escape with no modifier from Shift up; Caps Lock and Num
    // Lock never count.
    enum class Key { none, next, skip };
    static Key tourKey(int key, Qt::KeyboardModifiers modifiers);

    static constexpr int watchdogInterval = 500;

private:
    void buildSequence();
    void stopTour();
    void removeMonitor();
    void closeOrphanPopups();
    AppConfig& config() const;
    AnalyticsManager& analytics() const;

    TourGuideServices services_;
    std::vector<std::unique_ptr<TourStep>> steps_;
    int currentIdx_ = 0;
    std::unique_ptr<QObject> keyboardMonitor_;
    QTimer watchdog_;
    std::optional<bool> savedOpenInWindow_;
};

}  // namespace tavrinox
