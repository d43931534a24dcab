#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderHandler.h"

namespace tavrinox {

class StatusMenuWarnings;

// Owns the app's link to the recorder: sets up the rendezvous for this
// build's bundle identifier and holds the one RecorderCommunicator.
class XPCManager {
public:
    XPCManager() = default;
    // Tears the rendezvous agent down when this manager set it up.
    ~XPCManager();
    XPCManager(const XPCManager&) = delete;
    XPCManager& operator=(const XPCManager&) = delete;

    // Sets up the rendezvous under the bundle identifier with the agent in
    // the recordings folder, then launches the recorder. `completion` runs
    // once on main after the first handshake. Hooks left empty get the
    // app's own: the modal alert, the RecorderHandler with the handler
    // hooks set before, and `statusMenu`'s recorder warning (skipped
    // without a status menu).
    void connect(RecorderLaunchConfiguration configuration, std::function<void()> completion,
                 RecorderLinkHooks hooks = {}, StatusMenuWarnings* statusMenu = nullptr);

    // None until connect().
    std::shared_ptr<RecorderCommunicator> recorderCommunicator() const;

    // What the app's RecorderHandler reaches (the status menu, the status
    // popups); set before connect().
    void setHandlerHooks(RecorderHandlerHooks hooks);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<RecorderCommunicator> recorderCommunicator_;
    bool connected_ = false;
    RecorderHandlerHooks handlerHooks_;
};

// The process's one manager, created empty at start-up and kept until the
// process ends.
XPCManager& theXPCManager();

}  // namespace tavrinox
