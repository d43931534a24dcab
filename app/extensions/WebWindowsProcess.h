#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "extensions/WebEngineModule.h"
#include "extensions/WebWindowsLink.h"

namespace tavrinox::extensions {

class RemoteExtensionWindows;

// The app's side of the web windows' process (`TavrinoxWebWindows`, built
// beside the app's library): starts it with the first window or intro, asks
// it to render and close, and answers what its windows ask of the app (the
// extensions' events, the taskbar, the timeline, the calls, the defaults).
// The process ends itself a while after its last window closed, once the
// app agrees; the next window starts a new one. A process that ended
// otherwise counts each of its windows closed. Main thread only.
class WebWindowsProcess final : public QObject, public WebEngineModule {
public:
    // `program` empty: the one beside the app's library.
    explicit WebWindowsProcess(std::filesystem::path program = {});
    ~WebWindowsProcess() override;

    ExtensionWindowHost* makeExtensionWindows(ExtensionWindowOwners& owners, ExtensionWindowServices services,
                                              QObject* parent) override;
    void showIntro(bool showHintOnClose, IntroServices services) override;

    // The program's file name.
    static constexpr const char* programFile = "TavrinoxWebWindows";

private:
    friend class RemoteExtensionWindows;

    struct OpenWindow {
        std::string extensionID;
        std::optional<std::string> tag;
    };

    // The link to a running process, started if there is none; none when it
    // cannot start (logged; an alert says so once).
    WebWindowsLink* link();
    // The link while it is open; none between processes.
    WebWindowsLink* running() const { return link_ && link_->isOpen() ? link_ : nullptr; }
    nlohmann::json handle(const std::string& method, const nlohmann::json& params);
    void processEnded();
    void rendered(std::int64_t window, const std::string& extensionID, const HTMLMessage& message);

    std::filesystem::path program_;
    QProcess* process_ = nullptr;
    WebWindowsLink* link_ = nullptr;
    // The process agreed to end: the next window starts a new one.
    bool ending_ = false;
    QPointer<RemoteExtensionWindows> windows_;
    std::map<std::int64_t, OpenWindow> open_;
    // The taskbar holds the process's windows took.
    int dockHolds_ = 0;
    std::optional<IntroServices> intro_;
    bool introHint_ = false;
    bool introOpen_ = false;
    bool alerted_ = false;
};

}  // namespace tavrinox::extensions
