#pragma once

#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/link/SupportedBrowsers.h"
#include "db/LocalStorageManager.h"
#include "recorder/process/RecorderArguments.h"

namespace mnemix {

class BrowserCommunicator;
class CommunicationHandler;
class Communicator;
class Recorder;
class StorageDriver;
namespace spaces {
class DesktopSpaceJournal;
}

// The recorder process: parses its arguments, links to the app, takes the
// recordings folder's lock and runs the capture engine. Every way out goes
// through closeRecorderAndTermiate. Main thread only.
class RecorderAppDelegate : public LocalStorageManagerDelegate,
                            public BrowserExtensionsHelperDelegate,
                            public std::enable_shared_from_this<RecorderAppDelegate> {
    struct Key {
        explicit Key() = default;
    };

public:
    // Sets up the disk-space manager of the recordings folder (the driver is
    // the file system's unless given). Throws the manager's error, and a
    // std::runtime_error "Filesystem <description>" when the disk is
    // critical already.
    static std::shared_ptr<RecorderAppDelegate> create(RecorderArguments arguments,
                                                       std::shared_ptr<StorageDriver> driver = nullptr);
    RecorderAppDelegate(Key, RecorderArguments arguments);
    ~RecorderAppDelegate() override;
    RecorderAppDelegate(const RecorderAppDelegate&) = delete;
    RecorderAppDelegate& operator=(const RecorderAppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // Closes the recorder, runs `completion` and quits the event loop with
    // 0. The lock file is left in place (its lock ends with the process). A
    // call while a close is under way adds its completion to that close.
    void closeRecorderAndTermiate(std::function<void()> completion = {});
    void terminate() { closeRecorderAndTermiate(); }
    // Opens the debug window (activating the process's windows).
    void showThreads();

    // LocalStorageManagerDelegate
    void statusDidChange(LocalStorageManager& manager) override;
    void storageDidUpdate(LocalStorageManager& manager) override;
    // BrowserExtensionsHelperDelegate
    void didChangeBrowserState(bool partlyOK) override;

    // Runs once, at the app's first handshake (or at launch with
    // "-force_start" or in standalone mode); later calls only log.
    void startRecorder();
    bool takeRecorderLock();
    void startCapture(const std::string& text);

    const RecorderArguments& arguments() const { return arguments_; }
    const std::shared_ptr<Recorder>& recorder() const { return recorder_; }
    LocalStorageManager* storageManager() const { return storageManager_.get(); }

    // Where a debug build waits while a file is there: the per-user runtime
    // folder's "Pilvar/recorder.wait".
    static std::string debugWaitMarkerPath();

private:
    void raiseException(std::int64_t code, const LocalStorageManager* manager);
    void finishClose();
    void quit(int status);
    void watchParent(std::int32_t pid);
    void startAutostop();
    void startSpaceJournal();
    // What the debug window's buttons and panes reach of this process.
    void installDebugWindowHooks();

    RecorderArguments arguments_;
    std::shared_ptr<CommunicationHandler> communicationHandler_;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<Communicator> communicator_;
    std::unique_ptr<QTimer> debugFlushTimer_;
    std::unique_ptr<QTimer> autostopTimer_;
    std::unique_ptr<LocalStorageManager> storageManager_;
    std::unique_ptr<BrowserCommunicator> browserCommunicator_;
    std::unique_ptr<QWindow> dockWindow_;
    std::unique_ptr<spaces::DesktopSpaceJournal> spaceJournal_;
    bool started_ = false;
    bool closing_ = false;
    std::vector<std::function<void()>> closeCompletions_;
};

// The recorder process's entry: `args` is the command line (the executable
// path first, "-mode=recorder" already removed). Returns the exit status.
int startRecorderApp(const std::vector<std::string>& args);

}  // namespace mnemix
