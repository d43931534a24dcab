#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;
class QTabWidget;

namespace mnemix {

class HostedViewWindow;

// What the debug window's buttons do to the recorder; set by the recorder
// process only, so that in the app they do nothing.
struct RecorderDebugActions {
    std::function<void()> quit;   // close the recorder and end the process
    std::function<void()> grab;   // one screenshot, printed with its windows
    std::function<void()> close;  // close every movie writer
};

// The recorder's debug window: a row of buttons ("Quit", "Grab", "Close",
// "Player", "StoragePlayer") over a tab per internal state: "Preferences",
// "Windows", "Visits", "TabShots", "ScreenShots", "Focus", "WindowMonitor",
// "Stats", "RecordingComparison" and, where the process has them,
// "AudioCapture". Each pane shows a process-wide model that outlives the
// window. Main thread only.
class MainView : public QWidget {
    Q_OBJECT

public:
    using ViewFactory = std::function<std::unique_ptr<QWidget>()>;

    explicit MainView(QWidget* parent = nullptr);

    static void setRecorderActions(RecorderDebugActions actions);
    // The storage configuration browser of the recordings kept in cloud
    // storage; "StoragePlayer" is disabled without it.
    static void setStorageConfigViewFactory(ViewFactory factory);
    // The call capture's pane; its tab is left out without it.
    static void setAudioCaptureViewFactory(ViewFactory factory);

    // The folder "Player" plays: $PLAYER_PATH, else the application data
    // folder's "Tirnel/Tavrinox/Recordings".
    static QString playerPath();
    // The recordings player window while open.
    static HostedViewWindow* recordingsPlayerWindow();

    QTabWidget* tabs() const { return tabs_; }
    // The pane of a tab (each sits in a scroll area of its own).
    QWidget* pane(int index) const;
    QPushButton* button(const QString& label) const;

private:
    void openPlayer();
    void openStoragePlayer();

    QTabWidget* tabs_;
};

}  // namespace mnemix
