#pragma once

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <optional>
#include <vector>

#include "tour/TourStep.h"
#include "tour/TourSteps.h"
#include "ui/SliderMark.h"

namespace tavrinox {

// Steps for tours beyond the default one: the floating button's hover
// menu, the button itself and the status item. The first two watch the
// user: each polls for what it asks and ends itself, once.
class FloatingButtonStep : public TourStep {
public:
    using TourStep::TourStep;

protected:
    void liftButtonAbove(StepPopup* popup);
};

class HoverMenuStep : public FloatingButtonStep {
public:
    static constexpr double pollInterval = 0.2;
    // The menu's height while none is open.
    static constexpr int defaultMenuHeight = 300;
    using FloatingButtonStep::FloatingButtonStep;
    const char* name() const override { return "HoverMenuStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;

private:
    QPointer<QTimer> clickTimer_;
};

class ClickMnemixStep : public FloatingButtonStep {
public:
    static constexpr double pollInterval = 0.2, finishDelay = 0.2, hintDelay = 1.0, shadeDuration = 1.0;
    using FloatingButtonStep::FloatingButtonStep;
    const char* name() const override { return "ClickMnemixStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
    void placeHint();
    // The button's window near the bottom-right corner: 150 from the right
    // edge, its bottom 100 above the screen's bottom.
    static QPoint buttonWindowOrigin(const QRect& screen, QSize window);

private:
    void fadeInShade();
    QPointer<QTimer> clickTimer_;
};

class UpdatesStep : public TourStep {
public:
    using TourStep::TourStep;
    const char* name() const override { return "UpdatesStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
};

// Steps inside the open timeline window: each dims it but for the panel
// it explains and points at that panel.
class TimelinePanelStep : public TourStep {
public:
    using TourStep::TourStep;
    void finish(bool skipped) override;

protected:
    using Panel = TourTargets::Panel;
    struct Placement {
        Panel reference;
        // The point in the reference panel's coordinates.
        std::function<QPointF(QSize)> point;
        bool centred;
        bool hanging;
        StepTourViewController::Anchor anchor;
    };
    // Dims the timeline keeping `keep`, then sets the texts (unless `texts`
    // is false) and places the popover; false when a part is missing.
    bool showOver(const std::vector<Panel>& keep, const QString& title, const QString& text,
                  bool texts = true);
    void place(const Placement& placement);
    virtual Placement placement() const = 0;
    QWidget* panel(Panel role) const;
};

class KeyboardStep : public TimelinePanelStep {
public:
    using TimelinePanelStep::TimelinePanelStep;
    const char* name() const override { return "KeyboardStep"; }
    void show(int step, int count) override;

protected:
    Placement placement() const override;
};

class SearchStep : public TimelinePanelStep {
public:
    using TimelinePanelStep::TimelinePanelStep;
    const char* name() const override { return "SearchStep"; }
    void show(int step, int count) override;

protected:
    Placement placement() const override;
};

class ExitMnemixStep : public TimelinePanelStep {
public:
    using TimelinePanelStep::TimelinePanelStep;
    const char* name() const override { return "ExitMnemixStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;

protected:
    Placement placement() const override;
};

// Shows demonstration marks on the ruler; the user's own come back when
// the step ends.
class RulerStep : public TimelinePanelStep {
public:
    using TimelinePanelStep::TimelinePanelStep;
    const char* name() const override { return "RulerStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;

protected:
    Placement placement() const override;
    virtual std::vector<SliderMark> demonstrationMarks() const;
    virtual QString text() const;

private:
    std::optional<std::vector<SliderMark>> savedMarks_;
};

class RulerSecondStep : public RulerStep {
public:
    using RulerStep::RulerStep;
    const char* name() const override { return "RulerSecondStep"; }

protected:
    std::vector<SliderMark> demonstrationMarks() const override;
    QString text() const override;
};

// The swinging picture of two-finger scrolling; it stops with the step.
class ScrollTimelineStep : public ViewerScrollingStep {
public:
    using ViewerScrollingStep::ViewerScrollingStep;
    const char* name() const override { return "ScrollTimelineStep"; }
    void show(int step, int count) override;
};

class LocationStep : public TimelinePanelStep {
public:
    static constexpr double fadeDuration = 0.2;
    using TimelinePanelStep::TimelinePanelStep;
    const char* name() const override { return "LocationStep"; }
    void show(int step, int count) override;
    void refreshPlacement() override;

protected:
    Placement placement() const override;
};

}  // namespace tavrinox
