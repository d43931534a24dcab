#include "extensions/Extension.h"

#include <signal.h>

#include <QLoggingCategory>
#include <QSaveFile>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/Date.h"
#include "common/JSONCoding.h"
#include "extensions/ExtensionProcess.h"

namespace fs = std::filesystem;

namespace tavrinox::extensions {

Q_DECLARE_LOGGING_CATEGORY(busLog)

namespace {

// Far above any real manifest (five short texts).
constexpr std::uintmax_t manifestSizeLimit = 64 * 1024;

// Each refusal is logged with its reason: the folder is skipped otherwise
// without a word.
std::optional<Extension::Manifest> readManifest(const fs::path& file) {
    const auto refuse = [&](const std::string& reason) -> std::optional<Extension::Manifest> {
        qCWarning(busLog, "Extension manifest %s skipped: %s", file.c_str(), reason.c_str());
        return std::nullopt;
    };
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return refuse("cannot be read: " + ec.message());
    if (size > manifestSizeLimit)
        return refuse("it holds " + std::to_string(size) + " bytes, more than " +
                      std::to_string(manifestSizeLimit));
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return refuse("cannot be read");
    if (bytes.size() > manifestSizeLimit) return refuse("it grew while read");
    nlohmann::json json;
    try {
        json = mnemix::parseBoundedJSON(bytes);
    } catch (const nlohmann::json::exception& error) {
        return refuse(std::string("no JSON: ") + error.what());
    }
    if (!json.is_object()) return refuse("no JSON object");
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Extension::Manifest manifest;
    manifest.id = text("id");
    const auto name = text("name");
    const auto description = text("description");
    const auto version = text("version");
    for (const auto& [key, value] :
         {std::pair{"name", &name}, {"description", &description}, {"version", &version}})
        if (!*value) return refuse(std::string("\"") + key + "\" is missing or no text");
    if (json.contains("id") && !manifest.id) return refuse("\"id\" is no text");
    manifest.name = *name;
    manifest.description = *description;
    manifest.version = *version;
    manifest.minPilvarVersion = text("minPilvarVersion");
    return manifest;
}

// "exited with status 1", "was ended by signal 9 (SIGKILL, Killed)".
std::string endCause(bool bySignal, int code) {
    if (!bySignal) return "exited with status " + std::to_string(code);
    std::string text = "was ended by signal " + std::to_string(code);
    const char* name = sigabbrev_np(code);
    const char* meaning = strsignal(code);
    if (name)
        text += std::string(" (SIG") + name + (meaning ? std::string(", ") + meaning : std::string()) + ")";
    return text;
}

}  // namespace

std::function<void()>& Extension::manifestWriteHook() {
    static std::function<void()> hook;
    return hook;
}

bool Extension::writeManifest(const fs::path& file, const Manifest& manifest) {
    nlohmann::ordered_json json;
    json["id"] = manifest.id.value_or("");
    json["name"] = manifest.name;
    json["description"] = manifest.description;
    json["version"] = manifest.version;
    json["minPilvarVersion"] = manifest.minPilvarVersion.value_or(defaultMinPilvarVersion);
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) return false;
    const std::string text = json.dump(2);
    const auto half = static_cast<qint64>(text.size() / 2);
    out.write(text.data(), half);
    out.flush();
    if (const auto& hook = manifestWriteHook()) hook();
    out.write(text.data() + half, static_cast<qint64>(text.size()) - half);
    return out.commit();
}

std::shared_ptr<Extension> Extension::load(const fs::path& folder, bool isPilvarExtension,
                                           Services services) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || !fs::is_regular_file(folder / "manifest.json", ec)) return nullptr;
    auto manifest = readManifest(folder / "manifest.json");
    if (!manifest) return nullptr;
    if (!manifest->id) {
        manifest->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        writeManifest(folder / "manifest.json", *manifest);  // a failure is ignored
    }
    tavrinox::Workflows scripts;
    std::optional<std::string> scriptsError;
    if (const auto& workflows = extensionWorkflows(); workflows.load) {
        auto loaded = workflows.load(folder);
        if (loaded.error) qCWarning(busLog, "%s", loaded.error->c_str());
        scripts = std::move(loaded.scripts);
        scriptsError = std::move(loaded.error);
    }
    auto extension = std::make_shared<Extension>(folder, *manifest, isPilvarExtension, std::move(services),
                                                 std::move(scripts));
    // The extension page tells the user.
    extension->scriptsError_ = std::move(scriptsError);
    return extension;
}

Extension::Extension(fs::path url, const Manifest& manifest, bool isPilvarExtension, Services services,
                     tavrinox::Workflows scripts)
    : id_(manifest.id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString())),
      url_(std::move(url)),
      name_(manifest.name),
      description_(manifest.description),
      version_(manifest.version),
      minPilvarVersion_(manifest.minPilvarVersion.value_or(defaultMinPilvarVersion)),
      isPilvarExtension_(isPilvarExtension),
      services_(std::move(services)),
      scripts_(std::move(scripts)) {
    hasPython_ = hasMainScript();
    if (!services_.now) services_.now = mnemix::steadySeconds;
    debouncer_.setSingleShot(true);
    debouncer_.setInterval(750);
    connect(&debouncer_, &QTimer::timeout, this, [this] { saveManifest(); });
}

Extension::~Extension() {
    stop();
}

std::optional<qint64> Extension::processId() const {
    if (!task_) return std::nullopt;
    return task_->processId();
}

bool Extension::hasMainScript() const {
    std::error_code ec;
    return fs::exists(url_ / "main.py", ec);
}

void Extension::addPythonScript() {
    std::error_code ec;
    if (!services_.helperModule.empty() && fs::exists(services_.helperModule, ec))
        fs::copy_file(services_.helperModule, url_ / "pilvar.py", ec);  // an existing copy is kept
    std::ofstream(url_ / "main.py", std::ios::binary | std::ios::trunc) << mainScriptTemplate;
    hasPython_ = true;
}

void Extension::setCapabilities(std::map<Capability, std::vector<Function>> capabilities) {
    capabilities_ = std::move(capabilities);
}

void Extension::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    emit enabledChanged(enabled);
    if (enabled) {
        // A bus given up after failed restarts is tried again for it.
        if (services_.retryBus) services_.retryBus();
        launch();
    } else {
        stop();
    }
    if (services_.saveEnabledState) services_.saveEnabledState(enabled, url_);
}

void Extension::setName(const std::string& name) {
    name_ = name;
    scheduleManifestSave();
    emit nameChanged();
}

void Extension::setDescription(const std::string& description) {
    description_ = description;
    scheduleManifestSave();
}

void Extension::setVersion(const std::string& version) {
    version_ = version;
    scheduleManifestSave();
}

void Extension::scheduleManifestSave() {
    debouncer_.start();
}

void Extension::saveManifest() {
    std::printf("SAVE\n");
    std::fflush(stdout);
    if (!writeManifest(url_ / "manifest.json", {id_, name_, description_, version_, minPilvarVersion_}))
        std::printf("Error saving extension manifest to disk: cannot write %s\n",
                    (url_ / "manifest.json").c_str());
}

void Extension::launch() {
    emit willLaunch();
    std::error_code ec;
    if (!fs::exists(services_.interpreter, ec)) {
        if (services_.alert) services_.alert("Extension Launch Failed", "Unable to load Python interpreter");
        return;
    }
    const auto bus = services_.bus ? services_.bus() : std::nullopt;
    auto task = std::make_unique<QProcess>();
    QProcess* raw = task.get();
    connect(raw, &QProcess::readyRead, this, [this] { appendOutput(); });
    // A stop disconnects first, so every end heard here came from outside
    // or from the program itself, a SIGTERM too.
    connect(raw, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        appendOutput();
        task_.release()->deleteLater();
        emit ended();
        handleUnexpectedTermination(endCause(status == QProcess::CrashExit, code));
    });
    task_ = std::move(task);
    launchedAt_ = std::chrono::steady_clock::now();
    if (!startInterpreter(*raw, services_.interpreter, url_ / "main.py", id_, bus.value_or(BusAddress{}))) {
        const std::string error = raw->errorString().toStdString();
        raw->disconnect(this);
        task_.reset();
        setEnabled(false);
        if (services_.alert) services_.alert("Extension Launch Failed", "Error message: " + error);
    }
}

void Extension::stop() {
    emit willTerminate();
    if (!task_) return;
    QProcess* raw = task_.release();
    raw->disconnect(this);
    // The process object goes once the program has ended.
    connect(raw, &QProcess::finished, raw, &QObject::deleteLater);
    raw->terminate();
    // A program that ignores SIGTERM must not outlive its extension.
    QTimer::singleShot(stopGraceMs, raw, [raw] { raw->kill(); });
    std::erase_if(ending_, [](const QPointer<QProcess>& process) { return !process; });
    ending_.emplace_back(raw);
}

void Extension::waitForStopped(std::chrono::steady_clock::time_point killAt) {
    for (const auto& process : ending_) {
        if (!process || process->state() == QProcess::NotRunning) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
        if (left.count() > 0 && process->waitForFinished(static_cast<int>(left.count()))) continue;
        process->kill();
        process->waitForFinished(1000);
    }
}

void Extension::appendOutput() {
    if (!task_) return;
    const QByteArray bytes = task_->readAll();
    if (bytes.isEmpty()) return;
    // The decoder keeps a character split across two reads.
    logs_ += decoder_.decode(bytes);
    if (logs_.size() > logsLimit) logs_.remove(0, logs_.size() - logsLimit);
    emit logsChanged();
}

namespace {

// The last `count` lines of `text`.
QString lastOutputLines(const QString& text, int count) {
    qsizetype from = text.size();
    // A final line break ends the last line; it starts none.
    if (from > 0 && text[from - 1] == u'\n') --from;
    for (int found = 0; from > 0; --from)
        if (text[from - 1] == u'\n' && ++found == count) break;
    return text.mid(from);
}

}  // namespace

void Extension::handleUnexpectedTermination(const std::string& cause) {
    // Logged and told in its log view, after the output that came before.
    const auto tell = [this, &cause](const std::string& done, bool critical) {
        if (critical)
            qCCritical(busLog, "Extension %s %s; %s", url_.c_str(), cause.c_str(), done.c_str());
        else
            qCWarning(busLog, "Extension %s %s; %s", url_.c_str(), cause.c_str(), done.c_str());
        logs_ += QString::fromStdString("[Pilvar] The program " + cause + "; " + done + ".\n");
        if (logs_.size() > logsLimit) logs_.remove(0, logs_.size() - logsLimit);
        emit logsChanged();
    };
    if (services_.busTroubled && services_.busTroubled()) {
        // A program that ran a while met a new loss: the back-off starts over.
        if (std::chrono::steady_clock::now() - launchedAt_ >
            std::chrono::milliseconds(maxBusTroubleRelaunchMs))
            busTroubleEnds_ = 0;
        const int delayMs =
            std::min(busTroubleRelaunchMs << std::min(busTroubleEnds_, 6), maxBusTroubleRelaunchMs);
        ++busTroubleEnds_;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", delayMs / 1000.0);
        tell(std::string("started again in ") + seconds + " s (the bus was lost)", false);
        if (!relaunchTimer_) {
            const mnemix::MainTimerFactory timers =
                services_.timers ? services_.timers : mnemix::MainTimerFactory(mnemix::makeQtMainTimer);
            relaunchTimer_ = timers([this] {
                if (enabled_ && !task_) launch();
            });
        }
        relaunchTimer_->start(delayMs / 1000.0);
        return;
    }
    busTroubleEnds_ = 0;
    const double now = services_.now();
    terminations_.push_back(now);
    int recent = 0;
    for (double at : terminations_)
        if (now - at <= 60.0) ++recent;
    const bool again = recent <= 2 && enabled_;
    const std::string done =
        again         ? "started again"
        : recent <= 2 ? "not started again (it is turned off)"
                      : "turned off: it ended " + std::to_string(recent) + " times within a minute";
    if (recent <= 2) {
        tell(done, true);
        if (again) launch();
        return;
    }
    setEnabled(false);
    std::string text =
        "The extension \"" + name_ + "\" has terminated 3 times in under one minute. It has been disabled.";
    // What it wrote last usually says why it ended.
    const QString tail = lastOutputLines(logs_, alertOutputLines).trimmed();
    if (!tail.isEmpty()) text += "\n\nIts last output:\n" + tail.toStdString();
    tell(done, true);
    if (services_.alert) services_.alert("Extension Error", text);
}

void Extension::clearLogs() {
    if (logs_.isEmpty()) return;
    logs_.clear();
    emit logsChanged();
}

}  // namespace tavrinox::extensions
