#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace tavrinox {

class AppConfig;
class RecorderCommunicator;

// What quitting reads and calls in the rest of the app. Each hook may be
// absent: a missing condition counts as not met (no confirmation), a
// missing step is skipped.
struct AppQuitHooks {
    std::function<bool()> updateInProgress;
    std::function<bool()> recordingPaused;
    std::function<bool()> isOnboardingAccessibilityDone;
    std::function<bool()> isOnboardingScreenRecordingDone;
    std::function<bool()> userSignedIn;
    // Absent = the app's modal alert.
    std::function<int(const std::string& message, const std::vector<std::string>& buttons)> runModalAlert;
    // The timeline window.
    std::function<bool()> timelineVisible;
    std::function<void()> hideTimeline;
    std::function<void()> edgeDBShutdown;
    std::function<void()> extensionManagerShutdown;
    // Stops cloud sync and abandons the requests under way, so the exit
    // never waits on the network; absent = the offline-movie managers'.
    std::function<void()> abandonNetwork;
    // Absent = theXPCManager's communicator.
    std::function<std::shared_ptr<RecorderCommunicator>()> recorderCommunicator;
    // Ends the event loop; absent = QCoreApplication::quit().
    std::function<void()> exitApplication;
    // Where "TNpid" lives; absent = the standard defaults.
    platform::UserDefaults* defaults = nullptr;
};

// The conditions of a quit the user asks for from a menu: the
// configuration's pause and onboarding flags, and the account. A quit by
// signal or by a dialog that ends the app takes none and never asks.
AppQuitHooks userQuitHooks(AppConfig& config, std::function<bool()> userSignedIn);

// How long quitting waits for the recorder.
struct RecorderShutdownTimes {
    std::chrono::milliseconds replyAndExit{7000};
    std::chrono::milliseconds afterSIGQUIT{2000};
};

// The app's one quit path: every quit command, the logout and the dialogs
// that end the app come here. Main thread only.
class AppQuit {
public:
    enum class Reply { terminateNow, terminateCancel };

    static inline const std::string confirmMessage = "Do you really want to stop capturing and quit Pilvar?";
    static inline const std::string keepRunningButton = "No, just leave Pilvar running in the background";
    static inline const std::string quitButton = "Yes, I really want to quit";

    explicit AppQuit(AppQuitHooks hooks = {}, RecorderShutdownTimes times = {});

    // Hides the timeline, then quits unless the user cancels.
    void terminateApp();
    // Asks for confirmation where needed, then ends the recorder and the
    // services. Blocks for the recorder at most the shutdown times.
    Reply applicationShouldTerminate();
    // Removes the crash marker: the run ended through this path.
    void applicationWillTerminate();

    bool needsConfirmation() const;

    // Asks the recorder to end, waits for its reply and exit, then signals
    // it through the child handle (never a pid it reported). Nothing when
    // there is no communicator or no running task.
    static void terminateRecorder(const std::shared_ptr<RecorderCommunicator>& communicator,
                                  RecorderShutdownTimes times = {});

private:
    AppQuitHooks hooks_;
    RecorderShutdownTimes times_;
};

}  // namespace tavrinox
