#pragma once

#include <QObject>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"

class QWidget;

namespace tavrinox::extensions {

// What "ui.renderHTML" carries; every field optional.
struct HTMLMessage {
    std::optional<std::string> html;
    std::optional<std::string> userScript;
    std::optional<std::string> title;
    std::optional<std::int64_t> windowID;
    std::optional<std::string> windowTag;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<bool> reopen;
    std::optional<bool> alwaysOnTop;
    std::optional<bool> backEnabled;
    std::optional<bool> prevEnabled;
    std::optional<bool> nextEnabled;

    // Absent and null are "not given"; a value of another type throws
    // ExtensionError.
    static HTMLMessage decode(const nlohmann::json& payload);
};

// What the windows reach outside the extension platform. Empty members take
// the app's own.
struct ExtensionWindowServices {
    // The timeline window, when there is one.
    std::function<QWidget*()> timelineWindow;
    // The extension that shows call details instead of the calls window.
    std::function<std::optional<std::string>()> callUIExtension;
    // Opens or closes the timeline's call-details panel.
    std::function<void()> toggleCallDetails;
    // Keeps the app in the taskbar while a window is open; the closure shows
    // the window once the app is there.
    std::function<void(std::function<void()> shown)> dockRetain;
    std::function<void()> dockRelease;
    // "alwaysOnTopExtensionWindows", keyed "<extension id>:<tag>".
    std::function<std::map<std::string, bool>()> alwaysOnTopWindows;
    std::function<void(std::map<std::string, bool>)> setAlwaysOnTopWindows;
    // The Extras folder, which holds "CallMonitor".
    std::function<std::filesystem::path()> recordingsFolder;
    // A remote page a link in a window leads to: the desktop's browser.
    std::function<void(const QUrl&)> openExternally;

    // What the window menu works on.
    // The build's source branch; none for a build without one.
    std::function<std::optional<std::string>()> gitBranch;
    // The calls model: its current call and its moment.
    std::function<std::optional<mnemix::Call>()> currentCall;
    std::function<std::optional<mnemix::Date>()> callDetailsDate;
    // The timeline's shown frame, in 1/600 s since 1970; none without one.
    std::function<std::optional<std::int64_t>()> currentFrameTime;
    // A call's transcript; none when it cannot be read.
    std::function<std::optional<std::vector<mnemix::TranscriptionSegment>>(std::int64_t callId)> transcript;
    // Shows call details in the app's own calls window from now on.
    std::function<void()> showNativeCallUI;
    std::function<void()> openAsk;
    // Uploads the call's share page and answers its link, or an error text
    // (neither when the user declined). Default: askAndShareCall.
    std::function<void(const mnemix::Call&, std::function<void(std::optional<QUrl> link, std::string error)>)>
        shareCall;
    std::function<void(const QString& text, double seconds)> showStatus;
    // A folder the user picks; none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseExportFolder;
    std::function<void(const std::filesystem::path& folder)> openFolder;
    // "Remove Call"'s question; true for "Remove".
    std::function<bool(QWidget* parent)> confirmRemove;
    // Asks the recorder to delete the call; false without a recorder link.
    std::function<bool(const mnemix::Call&)> deleteCall;
};

// The extension windows as the rest of the app reaches them. They live in
// the web engine module (`ExtensionWindows`), loaded with the first window.
class ExtensionWindowHost : public QObject {
public:
    using QObject::QObject;
    // The window number, or throws ExtensionError.
    virtual std::int64_t render(const HTMLMessage& message, const std::string& extensionID) = 0;
    // Throws ExtensionError (notFound, notPermitted).
    virtual void close(std::int64_t windowID, const std::string& extensionID) = 0;
    // Every window of the extension closes, each telling it so.
    virtual void closeWindows(const std::string& extensionID) = 0;
};

}  // namespace tavrinox::extensions
