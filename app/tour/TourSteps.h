#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <memory>
#include <vector>

#include "tour/TourStep.h"

namespace tavrinox {

// A step over the disabled task switcher, which it closes at its end.
class SwitcherStep : public TourStep {
public:
    using TourStep::TourStep;
    void finish(bool skipped) override;

protected:
    // The popover hangs from the switcher's bottom edge, `dx` from its middle.
    void showAtSwitcher(double dx, bool taskHint);
};

// The steps of the default tour, in its order.
class HomeBaseStep : public SwitcherStep {
public:
    using SwitcherStep::SwitcherStep;
    const char* name() const override { return "HomeBaseStep"; }
    void show(int step, int count) override;

private:
    // The backdrop's still picture, taken again (a window opened meanwhile
    // would stay hidden behind the old one).
    void retakeBackdrop();
};

class TaskSwitchingStep : public SwitcherStep {
public:
    using SwitcherStep::SwitcherStep;
    const char* name() const override { return "TaskSwitchingStep"; }
    void show(int step, int count) override;
    // Tab (Shift+Tab back) moves the switcher's choice, as its text asks.
    bool takeKey(int key, Qt::KeyboardModifiers modifiers) override;

private:
    int task_ = 0;  // 0 none, 1 ask, 2 search, 3 view
};

class TogglePauseStep : public SwitcherStep {
public:
    using SwitcherStep::SwitcherStep;
    const char* name() const override { return "TogglePauseStep"; }
    void show(int step, int count) override;
};

class AskStep : public TourStep {
public:
    using TourStep::TourStep;
    const char* name() const override { return "AskStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
};

// Opens Ask and points at it. The tour never sends a question by itself:
// what it asks would go to the language model with the user's history, so
// the example waits in the chat's input field for the user to send it.
class AskResponseStep : public TourStep {
public:
    static inline const QString exampleQuestion = "Tell me about Pilvar";
    using TourStep::TourStep;
    const char* name() const override { return "AskResponseStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
    bool leavesReturnTo(const QWidget* window) const override;
};

class SearchTaskStep : public TourStep {
public:
    static inline const std::string exampleSearch = "pilvar";
    using TourStep::TourStep;
    const char* name() const override { return "SearchTaskStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
};

class ViewerStep : public TourStep {
public:
    using TourStep::TourStep;
    const char* name() const override { return "ViewerStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
    // The timeline's window over the upper screen: 20 free at each side,
    // 400 at the bottom and 40 at the top.
    static QRect timelineFrame(const QRect& screen);
};

class ViewerTimelineStep : public TourStep {
public:
    using TourStep::TourStep;
    const char* name() const override { return "ViewerTimelineStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
    void placeHint();
};

class ViewerScrollingStep : public TourStep {
public:
    static constexpr double swingDistance = 50, swingDuration = 0.5, restDuration = 2.0;
    using TourStep::TourStep;
    const char* name() const override { return "ViewerScrollingStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
    void animateSwipe(bool right);

protected:
    // The swinging picture over the middle of `view`, 120 above its centre.
    void startSwipe(QWidget* view);
    QPointer<QLabel> swipeImage_;
    bool movesRight_ = true;
};

class ViewerCloseStep : public TourStep {
public:
    using TourStep::TourStep;
    const char* name() const override { return "ViewerCloseStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
};

class StartMagicStep : public TourStep {
public:
    static inline const QString exampleQuestion = "What did I do in the last 5 minutes?";
    static constexpr double fadeDuration = 1.0, finishDelay = 7.0;
    using TourStep::TourStep;
    const char* name() const override { return "StartMagicStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;
    bool leavesReturnTo(const QWidget* window) const override;
};

// The closing card: "You’re all set!", with "Close" (and its red dot) to
// end the tour and "Replay Tour" to start it again, both through the
// card's step.
class AllSetStepView : public QWidget {
public:
    static constexpr QSize cardSize{629, 568};
    explicit AllSetStepView(QWidget* parent = nullptr);

    TourStep* delegate = nullptr;
    QLabel* allSetImage;
    QLabel* titleLbl;
    QLabel* descriptionLbl;
    QAbstractButton* closeButton;
    QAbstractButton* exitButton;
    QAbstractButton* replyBtn;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void closeAction();
    void replyAction();
};

// The tour's last card over the whole screen; its callout stays the point
// that holds the keys (Return closes, Escape skips). A normal end fades
// the card out over a second.
class CheersStep : public TourStep {
public:
    static constexpr double fadeDuration = 1.0;
    using TourStep::TourStep;
    const char* name() const override { return "CheersStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;

private:
    QPointer<AllSetStepView> cheersView_;
};

// The eleven steps of a new tour, over the same targets.
std::vector<std::unique_ptr<TourStep>> defaultTourSteps(const TourTargets& targets);
// The app's tour: the eleven, then the closing card.
std::vector<std::unique_ptr<TourStep>> tourStepsWithClosingCard(const TourTargets& targets);

}  // namespace tavrinox
