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
#include <variant>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"
#include "extensions/Extension.h"
#include "extensions/ExtensionError.h"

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
    // The payload decode() reads back.
    nlohmann::json toJSON() const;
};

// What the windows reach outside the extension platform. Empty members take
// the app's own.
struct ExtensionWindowServices {
    // The timeline window, when there is one.
    std::function<QWidget*()> timelineWindow;
    // Where there is none in this process: the X window and level of the
    // timeline of the app's process.
    struct Timeline {
        std::uint64_t window = 0;
        int level = 0;
    };
    std::function<std::optional<Timeline>()> timelineElsewhere;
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
    // A window's frame kept under a key of the app's defaults.
    std::function<std::optional<std::string>(const std::string& key)> savedFrame;
    std::function<void(const std::string& key, const std::string& frame)> saveFrame;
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

// The services with each empty member the app's own.
ExtensionWindowServices withAppServices(ExtensionWindowServices services);

// What the windows know of the extension that owns one.
struct WindowExtension {
    std::string id;
    std::string name;
    std::map<Extension::Capability, std::vector<Extension::Function>> capabilities;

    // Its functions as the extension registered them, with its id and name.
    nlohmann::json toJSON() const;
    // Throws ExtensionError or nlohmann's errors for anything else.
    static WindowExtension fromJSON(const nlohmann::json& json);
};

// The extensions the windows belong to, and the way to tell them.
class ExtensionWindowOwners {
public:
    virtual ~ExtensionWindowOwners() = default;
    virtual std::optional<WindowExtension> windowExtension(const std::string& id) const = 0;
    // Never throws, never waits.
    virtual void publishEvent(const std::string& extensionID, const std::string& event,
                              const std::optional<nlohmann::json>& data = std::nullopt) = 0;
};

// The extension windows as the rest of the app reaches them: in a process of
// their own, with the web engine, that ends a while after the last one
// closed (`WebWindowsProcess`), or in this one where the windows' code is
// linked in. Main thread; each answer comes on the main thread, once.
class ExtensionWindowHost : public QObject {
public:
    using QObject::QObject;
    // The window number, or an ExtensionError.
    using Rendered = std::function<void(std::variant<std::int64_t, ExtensionError>)>;
    virtual void render(const HTMLMessage& message, const std::string& extensionID, Rendered done) = 0;
    // None, or notFound, notPermitted.
    using Closed = std::function<void(std::optional<ExtensionError>)>;
    virtual void close(std::int64_t windowID, const std::string& extensionID, Closed done) = 0;
    // Every window of the extension closes, each telling it so.
    virtual void closeWindows(const std::string& extensionID) = 0;
};

}  // namespace tavrinox::extensions
