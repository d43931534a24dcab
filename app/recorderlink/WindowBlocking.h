#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace tavrinox {

// Tells the recorder the X window id of each of the app's windows before
// the window is first mapped, so Pilvar never records itself; an X window
// that Qt makes anew for a window while showing it is told right after it
// is mapped. A window shown
// while there is no recorder link yet is told once the link is there.
// Main thread only.
class OwnWindowBlocker : public QObject {
public:
    // Sends one id; false when there is no recorder link to send it on.
    using Block = std::function<bool(std::uint32_t windowID)>;

    // Default: theXPCManager()'s communicator. Watches the whole
    // application once made.
    explicit OwnWindowBlocker(Block block = {}, QObject* parent = nullptr);
    ~OwnWindowBlocker() override;

    // Blocks a window now, whether or not it was shown; each id once.
    void blockWindow(std::uint32_t windowID);
    // Sends the ids that waited for a link.
    void sendPending();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Block block_;
    std::set<std::uint32_t> blocked_;
    std::vector<std::uint32_t> pending_;
};

}  // namespace tavrinox
