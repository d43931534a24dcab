#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace tavrinox {

class AppConfig;
class HintViewController;
class OverviewHintController;
struct TimelineViews;

// The manual layout of the controls around the player (the player and its
// overlays are the view's own layout) and the hints over the view: the
// stack of top hints in the toolbar's row, the bottom hints, the overview
// hint of a replayed day, the loading and search hints, and the swipe hint.
// The timeline controller owns one. Main thread only.
class TimelineLayout {
public:
    static constexpr double toolbarTop = 40;
    static constexpr double toolbarSide = 40;
    static constexpr int sliderHeightMinimum = 68;
    // The panels' distance from the view's edges (the view fills the screen).
    static constexpr int panelMargin = 20;

    struct Host {
        std::function<AppConfig&()> config;
        // The refreshes still running: the loading hint shows while any does.
        std::function<int()> loadingTasks;
        // The small map of the screens, placed over the bar.
        std::function<void()> placeMap;
        // The date picker, centred over the range label.
        std::function<void()> placeDatePicker;
        // False once the timeline is gone: a late dismissal is dropped.
        std::function<std::weak_ptr<bool>()> alive;
    };

    TimelineLayout(TimelineViews& views, Host host);

    void layoutView();
    void layoutControls(bool simplified);
    void setFrameDetailsVisible(bool visible);

    const std::vector<QPointer<HintViewController>>& topHints() const { return topHints_; }
    HintViewController* addTopHint(const QString& text, std::optional<QIcon> image,
                                   std::function<void()> onDismiss);
    void removeTopHint(HintViewController* hint);
    HintViewController* addBottomHint(const QString& text, std::function<void()> onDismiss);
    // How to hide the controls, until dismissed (or forced).
    void showHideControlsHint(bool force);
    void removeHideControlsHint();
    // Under hidden controls: how to get them back, until dismissed.
    void showShowControlsHint();
    void removeShowControlsHint();
    void showOverviewHint(const QString& text);
    void hideOverviewHint();
    void updateLoadingHint();
    void updateSearchHintPosition();
    void showSwipeHint();
    void removeSwipeHint();
    // Played by the timeline's scroll-wheel handling once it lands (the
    // player's wheel delegate answers no for now).

private:
    // The stretch of the toolbar's row left free between the close and
    // search controls at the left and the buttons at the right.
    std::pair<int, int> toolbarRoom(int width) const;
    // The lowest edge of the toolbar's row.
    int toolbarBottom() const;

    TimelineViews& v_;
    Host host_;
    std::vector<QPointer<HintViewController>> topHints_;
    std::vector<QPointer<HintViewController>> bottomHints_;
    QPointer<HintViewController> hideControlsHint_;
    QPointer<HintViewController> showControlsHint_;
    QPointer<OverviewHintController> overviewHintController_;
    QPointer<QLabel> swipeImage_;
    bool swipeImageAdded_ = false;
    QPointer<QVariantAnimation> swipeForward_;
    QPointer<QVariantAnimation> swipeBackward_;
};

}  // namespace tavrinox
