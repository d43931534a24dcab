#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace mnemix {

class FramePlayerModel;
class HostedViewWindow;
class RequestMonitor;

// A model's player filling the view, with the shown frame's time and movie
// file at the top and, at the bottom, the controls: "reload", the frame
// counter, the offline status (left out when `bare`: the reader's offline
// manager's status bar, or "no configured" while it has none), "Requests"
// (the history of the reader's cloud fetches) and a slider through all
// frames. Main thread only; the model must outlive the view. Its parts are
// named "time", "file", "reload", "counter", "offlineStatus", "requests"
// and "slider".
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
    // Puts the model's offline status into the control row, again only when
    // the reader's manager changed.
    void showOfflineStatus(QWidget* bottom);

    FramePlayerModel& player_;
    OpenFolder openFolder_;
    QLabel* time_ = nullptr;
    QLabel* file_ = nullptr;
    QLabel* counter_ = nullptr;
    QPointer<QWidget> offlineStatus_;
    const void* shownManager_ = nullptr;
    QHBoxLayout* controlRow_ = nullptr;
    QPushButton* reload_ = nullptr;
    QSlider* slider_ = nullptr;
};

// The "Requests" window (700 × 500, one at a time) over the monitor's
// history.
HostedViewWindow* openRequestHistory(RequestMonitor& monitor);

// The debug view of a model (with its controls when `bare` is false).
std::unique_ptr<DebugPlayerView> FramePlayerView(FramePlayerModel& player, bool bare);

}  // namespace mnemix
