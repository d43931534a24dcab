#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QSlider;

namespace mnemix {

class FramePlayerModel;

// A model's player filling the view, with the shown frame's time and movie
// file at the top and, at the bottom, the controls: "reload", the frame
// counter, the offline status (left out when `bare`) and a slider through
// all frames. Main thread only; the model must outlive the view. Its parts
// are named "time", "file", "reload", "counter", "offlineStatus" and
// "slider".
class DebugPlayerView : public QWidget {
    Q_OBJECT

public:
    // Opens a folder for the user; default the desktop's file manager.
    using OpenFolder = std::function<void(const QString& folder)>;

    DebugPlayerView(FramePlayerModel& player, bool bare, OpenFolder openFolder = {},
                    QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void modelDidChange();

    FramePlayerModel& player_;
    OpenFolder openFolder_;
    QLabel* time_ = nullptr;
    QLabel* file_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* offlineStatus_ = nullptr;
    QPushButton* reload_ = nullptr;
    QSlider* slider_ = nullptr;
};

// The debug view of a model (with its controls when `bare` is false).
std::unique_ptr<DebugPlayerView> FramePlayerView(FramePlayerModel& player, bool bare);

}  // namespace mnemix
