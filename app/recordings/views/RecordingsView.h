#pragma once

#include <QWidget>
#include <optional>

#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace mnemix::history {
class WindowBoundsOverlayView;
}

namespace tavrinox {

class BarChartView;

// The recordings window's content: the frame player with the window-bounds
// overlay over it, a row of controls, the frame, date, speed and path lines,
// the window-state panel at the right and the input-activity chart under
// the player. Builds and places the controls only; its controller connects
// them and fills them. Main thread.
class RecordingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 8;
    static constexpr int lineHeight = 20;
    static constexpr int bottomBand = 80;
    static constexpr int panelWidth = 600;
    static constexpr int frameInfoWidth = 200;
    static constexpr int dateInfoWidth = 250;
    static constexpr int speedInfoWidth = 200;
    static constexpr int popupMinWidth = 100;
    static constexpr int popupMaxWidth = 200;
    static constexpr int pathRightInset = 100;

    // `windowStateView` is the window-state panel, taken over; none leaves
    // the panel out and the player reaches to the right edge.
    explicit RecordingsView(QWidget* windowStateView = nullptr,
                            mnemix::FramePlayer::Services playerServices = {}, QWidget* parent = nullptr);

    mnemix::FramePlayer* const framePlayer;
    mnemix::history::WindowBoundsOverlayView* const windowBoundsOverlay;
    QWidget* const controlHStack;
    QComboBox* const scalePopup;
    QComboBox* const segmentPopup;
    QSlider* const slider;
    QLabel* const speedInfo;
    QPushButton* const exportButton;
    QPushButton* const leftButton;
    QPushButton* const pauseButton;
    QPushButton* const rightButton;
    QPushButton* const reloadButton;
    QPushButton* const visualSearchButton;
    QPushButton* const threadShowButton;
    QPushButton* const toggleWindowListButton;
    QPushButton* const toggleWindowOverlay;
    QWidget* const windowStateView;
    QLabel* const frameInfo;
    QLabel* const dateInfo;
    QLabel* const pathInfo;
    QPushButton* const openPathButton;
    BarChartView* const barChartView;

    // The panel's width (600 at first); none without a panel.
    std::optional<int> wsvWidthAnchor() const { return wsvWidthAnchor_; }
    void setWsvWidthAnchor(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContents();

    std::optional<int> wsvWidthAnchor_;
};

}  // namespace tavrinox
