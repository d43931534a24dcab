#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace mnemix {

class WindowMonitor;
class BoundsDebugger;

// The window monitor's debug tab: a bounds-overlay switch, the permission
// requests still needed, the visible windows (focused in bold, double click
// prints the window's accessibility tree), the applications with visible
// windows (frontmost in bold) and the monitor's info text. Rebuilt after
// every change the monitor announces.
class WindowMonitorDebugView : public QWidget {
    Q_OBJECT
public:
    // `bounds` empty: the process-wide overlay.
    explicit WindowMonitorDebugView(WindowMonitor& windowMonitor, BoundsDebugger* bounds = nullptr,
                                    QWidget* parent = nullptr);

    QPushButton* boundsButton() const { return boundsButton_; }
    QPushButton* screenRecordingButton() const { return screenRecordingButton_; }
    QPushButton* accessibilityButton() const { return accessibilityButton_; }
    QTreeWidget* windowRows() const { return windows_; }

    // Reads the monitor again.
    void rebuild();

private:
    void toggleBounds();
    void scheduleRebuild();

    WindowMonitor& windowMonitor_;
    BoundsDebugger* bounds_;
    bool showingBounds_ = false;
    bool rebuildPending_ = false;
    QPushButton* boundsButton_;
    QPushButton* screenRecordingButton_;
    QPushButton* accessibilityButton_;
    QTreeWidget* windows_;
    QTreeWidget* applications_;
    QLabel* info_;
};

}  // namespace mnemix
