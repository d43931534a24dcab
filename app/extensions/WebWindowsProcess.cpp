#include "extensions/WebWindowsProcess.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QProcessEnvironment>

#include "alerts/ModalAlert.h"
#include "common/JSONCoding.h"
#include "common/Log.h"
#include "extensions/WebWindowsCoding.h"
#include "extensions/windows/CallSharing.h"
#include "platform/ChildWithLink.h"
#include "tour/intro/IntroServices.h"
#include "ui/WindowHelpers.h"

using nlohmann::json;

namespace tavrinox::extensions {

namespace {

// The folder of the library this code is in: the program is built and
// installed beside it.
std::filesystem::path appLibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&appLibraryFolder), &info) || !info.dli_fname) return {};
    std::error_code ec;
    const auto file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path() : file.parent_path();
}

json optionalJSON(const auto& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

// One extension manager's windows, through the process.
class RemoteExtensionWindows final : public ExtensionWindowHost {
public:
    RemoteExtensionWindows(WebWindowsProcess& process, ExtensionWindowOwners& owners,
                           ExtensionWindowServices services, QObject* parent)
        : ExtensionWindowHost(parent),
          process_(process),
          owners_(owners),
          services_(withAppServices(std::move(services))) {}

    void render(const HTMLMessage& message, const std::string& extensionID, Rendered done) override {
        WebWindowsLink* link = process_.link();
        if (!link) return done(ExtensionError::other("The app could not start its web windows"));
        const auto extension = owners_.windowExtension(extensionID);
        const WindowExtension shown = extension ? *extension : WindowExtension{extensionID, extensionID, {}};
        const QPointer<RemoteExtensionWindows> self(this);
        link->ask(
            "render",
            {{"extensionID", extensionID}, {"extension", shown.toJSON()}, {"message", message.toJSON()}},
            [self, done, extensionID, message](std::optional<json> result,
                                               std::optional<ExtensionError> error) {
                if (error) return done(*error);
                const auto window =
                    result ? mnemix::typedMember<std::int64_t>(*result, "windowID") : std::nullopt;
                if (!window) return done(ExtensionError::other("The web windows' process named no window"));
                if (self) self->process_.rendered(*window, extensionID, message);
                done(*window);
            });
    }

    void close(std::int64_t windowID, const std::string& extensionID, Closed done) override {
        WebWindowsLink* link = process_.running();
        // No process, no window of that number.
        if (!link) return done(ExtensionError::notFound("Window ID not found"));
        link->ask("close", {{"window", windowID}, {"extensionID", extensionID}},
                  [done](std::optional<json>, std::optional<ExtensionError> error) { done(error); });
    }

    void closeWindows(const std::string& extensionID) override {
        if (WebWindowsLink* link = process_.running())
            link->tell("closeWindows", {{"extensionID", extensionID}});
    }

    ExtensionWindowOwners& owners() { return owners_; }
    const ExtensionWindowServices& services() const { return services_; }

private:
    WebWindowsProcess& process_;
    ExtensionWindowOwners& owners_;
    ExtensionWindowServices services_;
};

WebWindowsProcess::WebWindowsProcess(std::filesystem::path program) : program_(std::move(program)) {
    if (program_.empty()) program_ = appLibraryFolder() / programFile;
}

WebWindowsProcess::~WebWindowsProcess() {
    if (link_) link_->ended = nullptr;
    if (process_) {
        process_->disconnect(this);
        // Its windows go with the app.
        process_->terminate();
        if (!process_->waitForFinished(2000)) process_->kill();
        process_->waitForFinished(1000);
    }
}

ExtensionWindowHost* WebWindowsProcess::makeExtensionWindows(ExtensionWindowOwners& owners,
                                                             ExtensionWindowServices services,
                                                             QObject* parent) {
    auto* windows = new RemoteExtensionWindows(*this, owners, std::move(services), parent);
    windows_ = windows;
    return windows;
}

void WebWindowsProcess::showIntro(bool showHintOnClose, IntroServices services) {
    WebWindowsLink* link = this->link();
    if (!link) return;
    services = withAppIntroServices(std::move(services));
    // Asked, not told: a process about to end keeps going for it.
    link->ask("intro",
              {{"embedAddress", services.embedAddress.toString().toStdString()},
               {"playerAPIAddress", services.playerAPIAddress.toString().toStdString()}},
              [](std::optional<json>, std::optional<ExtensionError> error) {
                  if (error) qWarning("The intro did not open: %s", error->text().c_str());
              });
    introHint_ = showHintOnClose;
    intro_ = std::move(services);
}

WebWindowsLink* WebWindowsProcess::link() {
    if (WebWindowsLink* open = running(); open && !ending_) return open;
    // One that agreed to end goes on its own.
    if (link_) {
        link_->ended = nullptr;
        link_->deleteLater();
        link_ = nullptr;
    }
    if (process_) {
        QProcess* old = process_;
        old->disconnect(this);
        connect(old, &QProcess::finished, old, &QObject::deleteLater);
        if (old->state() == QProcess::NotRunning) old->deleteLater();
        process_ = nullptr;
    }
    ending_ = false;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        qCCritical(mnemix::OSLog::lifecycle(), "The web windows' process cannot start: no socket pair");
        return nullptr;
    }
    process_ = new QProcess(this);
    process_->setProgram(QString::fromStdString(program_.string()));
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    auto environment = QProcessEnvironment::systemEnvironment();
    // The engine ends its process when it runs as root with its sandbox on;
    // only this process and the engine's own get the setting.
    if (::geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    process_->setProcessEnvironment(environment);
    connect(process_, &QProcess::finished, this, [this] { processEnded(); });
    if (!platform::startWithLink(*process_, ends[1], 10000)) {
        ::close(ends[0]);
        const std::string error = process_->errorString().toStdString();
        qCCritical(mnemix::OSLog::lifecycle(),
                   "The web windows' process did not start (%s: %s): extension windows and the intro video "
                   "cannot open",
                   program_.c_str(), error.c_str());
        if (!alerted_) {
            alerted_ = true;
            showAlert(
                "Pilvar could not start its web windows, so extension windows and the intro video "
                "cannot open. Reinstalling Pilvar may help.\n\n" +
                    program_.string() + ": " + error,
                {"OK"});
        }
        process_->deleteLater();
        process_ = nullptr;
        return nullptr;
    }
    link_ = new WebWindowsLink(
        ends[0], [this](const std::string& method, const json& params) { return handle(method, params); },
        this);
    link_->ended = [this] { processEnded(); };
    qCInfo(mnemix::OSLog::lifecycle(), "web windows' process started (pid %lld)",
           static_cast<long long>(process_->processId()));
    return link_;
}

void WebWindowsProcess::rendered(std::int64_t window, const std::string& extensionID,
                                 const HTMLMessage& message) {
    auto& open = open_[window];
    open.extensionID = extensionID;
    if (message.windowTag) open.tag = message.windowTag;
}

void WebWindowsProcess::processEnded() {
    if (link_) {
        link_->ended = nullptr;
        link_->deleteLater();
        link_ = nullptr;
    }
    if (process_ && process_->state() != QProcess::NotRunning) {
        // The line went but the process stays: it serves nobody.
        process_->kill();
    }
    const bool expected = ending_;
    ending_ = false;
    if (!expected && (!open_.empty() || introOpen_))
        qCWarning(mnemix::OSLog::lifecycle(), "The web windows' process ended with %zu windows open",
                  open_.size() + (introOpen_ ? 1 : 0));
    // Its windows are gone: each extension hears so, and the holds they took end.
    auto open = std::move(open_);
    open_.clear();
    if (windows_)
        for (const auto& [window, info] : open)
            windows_->owners().publishEvent(info.extensionID, "windowWillClose",
                                            windowEventData(window, info.tag));
    for (; dockHolds_ > 0; --dockHolds_)
        if (windows_) windows_->services().dockRelease();
    if (introOpen_) {
        // Gone, not closed by the user: no hint after it.
        introHint_ = false;
        handle("introClosed", json::object());
    }
    if (process_ && process_->state() == QProcess::NotRunning) {
        process_->deleteLater();
        process_ = nullptr;
    }
}

json WebWindowsProcess::handle(const std::string& method, const json& params) {
    if (method == "mayEnd") {
        // Nothing asked of it and nothing of it on screen: the next window
        // starts a new process.
        const bool may = link_ && link_->unanswered() == 0 && open_.empty() && !introOpen_;
        if (may) ending_ = true;
        return may;
    }
    if (method == "introOpened") {
        if (!intro_) return nullptr;
        introOpen_ = true;
        intro_->retainDock();
        return nullptr;
    }
    if (method == "introClosed") {
        if (!introOpen_) return nullptr;
        introOpen_ = false;
        endIntroHold(*intro_, introHint_);
        return nullptr;
    }
    if (method == "track") {
        if (intro_) intro_->track(params.at("name").get<std::string>());
        return nullptr;
    }
    if (!windows_) throw ExtensionError::other("No extension windows in this app");
    RemoteExtensionWindows& windows = *windows_;
    const ExtensionWindowServices& s = windows.services();
    if (method == "publish") {
        const auto data = params.find("data");
        const std::string event = params.at("event").get<std::string>();
        if (event == "windowWillClose" && data != params.end())
            if (const auto window = mnemix::typedMember<std::int64_t>(*data, "windowID"))
                open_.erase(*window);
        windows.owners().publishEvent(params.at("extensionID").get<std::string>(), event,
                                      data == params.end() ? std::nullopt : std::optional<json>(*data));
        return nullptr;
    }
    if (method == "dockRetain") {
        ++dockHolds_;
        const json token = params.at("token");
        const QPointer<WebWindowsLink> link(link_);
        s.dockRetain([link, token] {
            if (link) link->tell("shown", {{"token", token}});
        });
        return nullptr;
    }
    if (method == "dockRelease") {
        if (dockHolds_ > 0) --dockHolds_;
        s.dockRelease();
        return nullptr;
    }
    if (method == "timeline") {
        QWidget* timeline = s.timelineWindow ? s.timelineWindow() : nullptr;
        if (!timeline) return nullptr;
        return {{"window", static_cast<std::uint64_t>(timeline->winId())}, {"level", windowLevel(timeline)}};
    }
    if (method == "alwaysOnTop") return s.alwaysOnTopWindows();
    if (method == "setAlwaysOnTop") {
        s.setAlwaysOnTopWindows(params.at("windows").get<std::map<std::string, bool>>());
        return nullptr;
    }
    if (method == "savedFrame") return optionalJSON(s.savedFrame(params.at("key").get<std::string>()));
    if (method == "saveFrame") {
        s.saveFrame(params.at("key").get<std::string>(), params.at("frame").get<std::string>());
        return nullptr;
    }
    if (method == "callUIExtension") return optionalJSON(s.callUIExtension());
    if (method == "recordingsFolder") return s.recordingsFolder().string();
    if (method == "currentCall") {
        const auto call = s.currentCall();
        return call ? json(*call) : json(nullptr);
    }
    if (method == "callDetailsDate") {
        const auto date = s.callDetailsDate();
        return date ? json(date->timeIntervalSince1970()) : json(nullptr);
    }
    if (method == "currentFrameTime") return optionalJSON(s.currentFrameTime());
    if (method == "transcript") {
        const auto segments = s.transcript(params.at("callID").get<std::int64_t>());
        return segments ? transcriptJSON(*segments) : json(nullptr);
    }
    if (method == "toggleCallDetails") return s.toggleCallDetails(), nullptr;
    if (method == "showNativeCallUI") return s.showNativeCallUI(), nullptr;
    if (method == "openAsk") return s.openAsk(), nullptr;
    if (method == "showStatus") {
        s.showStatus(QString::fromStdString(params.at("text").get<std::string>()),
                     params.at("seconds").get<double>());
        return nullptr;
    }
    if (method == "shareCall" || method == "deleteCall") {
        const auto call = mnemix::callFromJSON(params.at("call").dump());
        if (!call) throw ExtensionError::other("not a call");
        if (method == "deleteCall") return s.deleteCall(*call);
        shareCallCopyingLink(*call, s.shareCall, s.showStatus);
        return nullptr;
    }
    throw ExtensionError(ExtensionError::Kind::unsupported, "unknown request " + method);
}

}  // namespace tavrinox::extensions
