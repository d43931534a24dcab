#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "db/UpdatePublisher.h"
#include "db/WindowMessages.h"

namespace mnemix {

// The list's order: live windows (no state) first, then by state; within
// that on-screen windows first, by their on-screen order, then the others
// by window number.
bool applicationWindowListOrder(const ::ApplicationWindowPB& a, const ::ApplicationWindowPB& b);

// The live list of tracked windows behind the recorder's debug window:
// loads the live window rows when started, then follows the window messages
// of room "ApplicationWindow". Main thread only; writes nothing.
class ApplicationWindowViewModel : public QObject {
    Q_OBJECT

public:
    // The messages of the live window rows, in their table's order.
    using LiveWindows = std::function<std::vector<::ApplicationWindowPB>()>;

    explicit ApplicationWindowViewModel(
        LiveWindows liveWindows,
        UpdatePublisher<Data> publisher = UpdatePublisher<Data>(UpdateRoom::applicationWindow));

    // Made on first use with the process's live windows (setLiveWindowsSource).
    static ApplicationWindowViewModel& shared();
    // Where shared() reads the live window rows; until set it finds none.
    // Set it before the first use of shared() (installLiveWindowsSource,
    // called by main()).
    static void setLiveWindowsSource(LiveWindows liveWindows);

    const std::vector<::ApplicationWindowPB>& windows() const { return windows_; }
    bool running() const { return running_; }

    // Loads the live rows and follows the messages; nothing when running.
    void start();
    // Forgets the list and stops following; nothing when stopped.
    void stop();

    // One window message: replaces the entry with the same dbID or appends
    // it, then sorts. A payload that does not decode, or an action other
    // than "insert", "update" and "delete", is logged and dropped.
    void apply(const std::string& action, const Data& data);

signals:
    void windowsChanged();
    void runningChanged(bool running);

private:
    void setWindows(std::vector<::ApplicationWindowPB> windows);

    LiveWindows liveWindows_;
    UpdatePublisher<Data> publisher_;
    std::vector<::ApplicationWindowPB> windows_;
    UpdateSubscription subscription_;
    bool running_ = false;
};

}  // namespace mnemix
