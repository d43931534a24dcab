#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

// The reader first: the player keeps a guarded pointer to it.
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "timeline/slider/MnemixSliderView.h"
#include "ui/LayerViews.h"

namespace tavrinox {

// The hint on the application icon that offers a jump to the present: a
// label centred in a 206 x 36 popover.
class NavigationHintController : public QWidget {
public:
    static constexpr int hintWidth = 206;
    static constexpr int hintHeight = 36;
    explicit NavigationHintController(QWidget* parent = nullptr);
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
};

// What surrounds the slider's scale: the application icon at its left,
// replaced by the playback indicator (direction and speed factor) while
// frames play; the jump-to-now hint on the icon while paused; the compact
// top when the intervals bar is hidden. Main thread.
class MnemixSliderController : public QObject {
public:
    static constexpr int marksTopPaddingWithoutBar = 2;
    static constexpr int roundedBackTopWithBar = -20;

    explicit MnemixSliderController(MnemixSliderView* slider);
    ~MnemixSliderController() override;

    MnemixSliderView* view() const { return slider_; }
    QLabel* appIcon() const { return appIcon_; }
    // The top of the slider's rounded back relative to the slider: 0, or
    // -20 to reach up behind the intervals bar.
    int roundedBackTop() const { return roundedBackTop_; }

    // The player speed shown; updatePlaybackIndicator() shows it.
    mnemix::PlayerSpeed speed = mnemix::PlayerSpeed::paused;
    // A click on the icon while paused: the timeline reloads its frames
    // and goes to the newest.
    std::function<void()> reloadFrames;

    void setKnobText(const QString& text);
    void updatePlaybackIndicator();
    void setIntervalsBarHidden(bool hidden);

    // The indicator's image and its text for a speed (paused has none).
    static const char* playbackImageName(mnemix::PlayerSpeed speed);
    static QString playbackLabelText(mnemix::PlayerSpeed speed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mouseEntered();
    void mouseExited();
    // True when the click reloaded (and is consumed).
    bool mouseDown(QPoint inTrackingView);
    void closeHint();

    QPointer<MnemixSliderView> slider_;
    QWidget* controlsTrackingView_;
    QLabel* appIcon_;
    LayerBackedView* playbackIndicator_;
    QLabel* playbackIcon_;
    QLabel* playbackLabel_;
    QWidget* roundedThinTop_;
    int roundedBackTop_ = roundedBackTopWithBar;
    QPointer<QWidget> iconHoverPopover_;
};

}  // namespace tavrinox
