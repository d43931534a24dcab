#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/MainTimer.h"
#include "extensions/ExtensionBus.h"
#include "extensions/ExtensionWorkflows.h"

namespace tavrinox::extensions {

// One extension folder: its manifest, what its program registered, its
// output, and the interpreter process while it is enabled. Main thread.
class Extension : public QObject {
    Q_OBJECT
public:
    struct Manifest {
        std::optional<std::string> id;
        std::string name;
        std::string description;
        std::string version;
        std::optional<std::string> minPilvarVersion;
    };
    enum class Capability { standalone, settings, call, frame };
    struct Function {
        std::string title;
        std::string event;
    };
    struct Services {
        std::filesystem::path interpreter;
        // The module every program imports; copied in by addPythonScript().
        std::filesystem::path helperModule;
        std::function<std::optional<BusAddress>()> bus;
        // Seconds on a monotonic clock; the restart policy counts with it.
        std::function<double()> now;
        std::function<void(const std::string& title, const std::string& text)> alert;
        // The stored switch: the enabled set of the private extensions, the
        // switched-off set of the product's own.
        std::function<void(bool enabled, const std::filesystem::path& folder)> saveEnabledState;
        // Whether the bus is down or came back only now: an end then is the
        // bus's fault, not the program's, and is not counted.
        std::function<bool()> busTroubled;
        // Asks a bus that was given up to be tried again (the user turned
        // this extension on).
        std::function<void()> retryBus;
        // The relaunch after a bus trouble; empty: the main thread's Qt timers.
        mnemix::MainTimerFactory timers;
    };
    // How long after a bus trouble an ended program is started again: twice
    // as long after each such end in a row, up to a minute.
    static constexpr int busTroubleRelaunchMs = 1000;
    static constexpr int maxBusTroubleRelaunchMs = 60'000;

    static constexpr const char* defaultMinPilvarVersion = "1.2.8291";
    // A new program's main.py (no line feed after the last line).
    static constexpr const char* mainScriptTemplate =
        "import pilvar\n"
        "import asyncio\n"
        "\n"
        "# Create a MessageCenter instance\n"
        "loop = asyncio.get_event_loop()\n"
        "message_center = pilvar.MessageCenter(loop)\n"
        "\n"
        "# Your code here\n"
        "\n"
        "pilvar.log(\"Listening for incoming messages...\")\n"
        "message_center.run() # Will run forever";
    // The newest output kept; older output is dropped first.
    static constexpr qsizetype logsLimit = 256 * 1024;
    // How many of its last output lines the alert of a disabled extension
    // shows.
    static constexpr int alertOutputLines = 10;

    // Reads one folder; nothing when it holds no valid manifest. A missing id
    // is made (upper-case UUID) and written back.
    // An unreadable "scripts.json" gives no workflows.
    static std::shared_ptr<Extension> load(const std::filesystem::path& folder, bool isPilvarExtension,
                                           Services services);
    // Writes the manifest through a temporary that replaces the file whole:
    // a save cut short leaves the old manifest.
    static bool writeManifest(const std::filesystem::path& file, const Manifest& manifest);
    // Runs in the middle of every manifest write, half the text written;
    // lets a test end the writer right there.
    static std::function<void()>& manifestWriteHook();

    Extension(std::filesystem::path url, const Manifest& manifest, bool isPilvarExtension, Services services,
              tavrinox::Workflows scripts = {});
    ~Extension() override;

    const std::string& id() const { return id_; }
    const std::filesystem::path& url() const { return url_; }
    bool isPilvarExtension() const { return isPilvarExtension_; }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const std::string& version() const { return version_; }
    const std::string& minPilvarVersion() const { return minPilvarVersion_; }
    bool enabled() const { return enabled_; }
    const QString& logs() const { return logs_; }
    // The editor's "Clear": the output kept so far goes.
    void clearLogs();
    const tavrinox::Workflows& scripts() const { return scripts_; }
    void setScripts(tavrinox::Workflows scripts) { scripts_ = std::move(scripts); }
    // Why "scripts.json" gave no workflows at load and where its content
    // was kept; none when it read.
    const std::optional<std::string>& scriptsError() const { return scriptsError_; }
    // Whether the folder had a main.py when loaded, or got one since.
    bool hasPython() const { return hasPython_; }
    bool hasMainScript() const;
    // Gives the folder the helper module (an existing one is kept) and the
    // template main.py (replacing any). Does not enable the extension.
    void addPythonScript();
    bool running() const { return task_ != nullptr; }
    std::optional<qint64> processId() const;
    const std::map<Capability, std::vector<Function>>& capabilities() const { return capabilities_; }
    void setCapabilities(std::map<Capability, std::vector<Function>> capabilities);

    // true launches the program, false stops it; the same value does nothing.
    void setEnabled(bool enabled);
    // Each edit saves the manifest 0.75 s after the last one.
    void setName(const std::string& name);
    void setDescription(const std::string& description);
    void setVersion(const std::string& version);

    void launch();
    // SIGTERM, then SIGKILL once the grace is over.
    void stop();
    static constexpr int stopGraceMs = 2000;
    // Blocks until the programs stop() ended are gone: killed at `killAt`.
    void waitForStopped(std::chrono::steady_clock::time_point killAt);
    void saveManifest();

signals:
    void willLaunch();
    void willTerminate();
    // The program ended on its own (crashed or exited), not by stop().
    void ended();
    void logsChanged();
    void enabledChanged(bool enabled);
    // The lists that name the extension show the new name at once.
    void nameChanged();

private:
    void appendOutput();
    void handleUnexpectedTermination(const std::string& cause);
    void scheduleManifestSave();

    std::string id_;
    std::filesystem::path url_;
    std::string name_;
    std::string description_;
    std::string version_;
    std::string minPilvarVersion_;
    bool isPilvarExtension_;
    Services services_;
    bool enabled_ = false;
    QString logs_;
    tavrinox::Workflows scripts_;
    std::optional<std::string> scriptsError_;
    bool hasPython_ = false;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    std::map<Capability, std::vector<Function>> capabilities_;
    std::unique_ptr<QProcess> task_;
    // Stopped, not yet ended.
    std::vector<QPointer<QProcess>> ending_;
    std::vector<double> terminations_;
    // Ends in a row that the bus's trouble caused, and the relaunch after one.
    int busTroubleEnds_ = 0;
    std::unique_ptr<mnemix::MainTimer> relaunchTimer_;
    std::chrono::steady_clock::time_point launchedAt_{};
    QTimer debouncer_;
};

// The functions by capability as "extension.register" carries them:
// {"capabilities": {"settings": [{"title": ..., "event": ...}], ...}}.
// Decoding throws ExtensionError (dataCorrupted) for anything else.
std::map<Extension::Capability, std::vector<Extension::Function>> capabilitiesFromJSON(
    const nlohmann::json& message);
nlohmann::json capabilitiesJSON(
    const std::map<Extension::Capability, std::vector<Extension::Function>>& capabilities);

}  // namespace tavrinox::extensions
