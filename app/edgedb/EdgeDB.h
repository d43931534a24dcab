#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"
#include "common/Promise.h"
#include "edgedb/EdgeQLValues.h"

class QProcess;

namespace platform {
class SecretStore;
}

namespace tavrinox::edgedb {

// A promise's value where only the outcome counts.
struct Done {};

// The largest EdgeQL answer read: one longer is refused unread (it is handed
// on to extensions whole, and the bus carries 8 MiB at most).
inline constexpr std::int64_t maxReplyBytes = 8 * 1024 * 1024;

// The tool ended with a status other than 0.
class CLIError : public std::runtime_error {
public:
    explicit CLIError(std::int32_t status);
    std::int32_t status() const { return status_; }

private:
    std::int32_t status_;
};

// An HTTP reply other than 200 (`status`), or no usable reply (`unknown`).
class DBError : public std::runtime_error {
public:
    enum class Kind { status, unknown };
    static DBError httpStatus(std::int64_t code);
    static DBError unknown();
    Kind kind() const { return kind_; }
    std::int64_t code() const { return code_; }

private:
    DBError(Kind kind, std::int64_t code, const std::string& text);
    Kind kind_;
    std::int64_t code_;
};

// The error object of a reply.
class ResponseError : public std::runtime_error {
public:
    ResponseError(std::string message, std::string type, std::int64_t code);
    const std::string& message() const { return message_; }
    const std::string& type() const { return type_; }
    std::int64_t code() const { return code_; }

private:
    std::string message_;
    std::string type_;
    std::int64_t code_;
};

// The status document of `instance status --json`.
struct InstanceStatus {
    std::string name;
    std::int64_t port = 0;
    std::string status;
    // None unless `text` is one JSON object holding the three members.
    static std::optional<InstanceStatus> decode(const std::string& text, std::string* error = nullptr);
};

// The paths and services the controller works with; empty fields take the
// app's own.
struct EdgeDBServices {
    // The command-line tool; empty: the setting "edgedbCLIPath", else the
    // resource "edgedb-cli-universal".
    std::filesystem::path cliPath;
    // Where the instance's folders live; empty: $XDG_DATA_HOME.
    std::filesystem::path appSupport;
    // The schema of the app; empty: the resource "default.esdl".
    std::filesystem::path schemaResource;
    // Where the instance's password is kept; empty: the Secret Service.
    std::shared_ptr<platform::SecretStore> secrets;
    // The recorded calls; empty: `setRecordedCalls`'s, which the app points
    // at the calls window's model (none until then).
    std::function<std::vector<mnemix::Call>()> calls;
    // Waits before the auth step; empty: a 1 s timer.
    std::function<void(std::function<void()>)> authPause;
};

// The app's side of the local EdgeDB server: the tool's runs, the state the
// status view shows, and the EdgeQL client. Main thread.
class EdgeDB : public QObject {
    Q_OBJECT
public:
    static constexpr const char* instanceName = "pilvar";
    static constexpr std::int64_t defaultPort = 10702;
    static constexpr const char* secretKey = "edgedb-instance-pilvar";

    explicit EdgeDB(EdgeDBServices services = {}, QObject* parent = nullptr);
    ~EdgeDB() override;
    static EdgeDB& shared();

    const QString& cliOutput() const { return cliOutput_; }
    void setCLIOutput(QString text);
    bool dbInstalled() const { return dbInstalled_; }
    bool serverRunning() const { return serverRunning_; }
    bool needsMigration() const { return needsMigration_; }
    bool callsNotSynced() const { return callsNotSynced_; }
    void setCallsNotSynced(bool value);
    std::int64_t port() const { return port_; }
    // Where the calls to mirror come from when the services name none: the
    // calls live above this folder, so the app hands them in at start-up.
    void setRecordedCalls(std::function<std::vector<mnemix::Call>()> calls);

    std::string url() const;
    std::filesystem::path cliURL() const;
    std::filesystem::path dataDirectory() const;
    std::filesystem::path schemaDirectory() const;
    std::filesystem::path schemaResource() const;

    // One run of the tool, awaited: "--no-cli-update-check" first, output
    // and errors through one pipe into `cliOutput` line by line (and to
    // `stdOut`). Runs wait for each other. `input` goes to standard input.
    using OutputHandler = std::function<void(const std::string& text)>;
    mnemix::Promise<Done> runCLI(std::vector<std::string> arguments, OutputHandler stdOut = {},
                                 std::optional<std::string> input = {});

    void checkInstalled();
    // One status run; never fails.
    mnemix::Promise<Done> checkServerRunning();
    mnemix::Promise<Done> startServer();
    // At quit: ends the tool's run under way and the queued ones, then runs
    // the server's stop; each tool run left after the grace is killed.
    void shutdown();
    static constexpr int quitGraceMs = 3000;

    // Installation, start-up and schema upkeep.
    mnemix::Promise<Done> install();
    mnemix::Promise<Done> start();
    void renameLegacyDataDirectory();
    void checkMigration();
    bool isV2Schema() const;
    // One migration at a time: a second caller waits for the first.
    mnemix::Promise<Done> migrate();
    mnemix::Promise<Done> syncCalls();
    mnemix::Promise<Done> checkCallsSynced();

    // The EdgeQL client.
    mnemix::Promise<QByteArray> request(const std::string& query, const nlohmann::json& variables);
    mnemix::Promise<nlohmann::json> query(const std::string& query, const nlohmann::json& variables = {});
    mnemix::Promise<std::vector<QUuid>> fetchIDs(const std::string& query, const nlohmann::json& variables);

signals:
    void changed();

private:
    struct Run;
    void append(const QString& text);
    void startNextRun();
    void setServerRunning(bool running, std::int64_t port);
    void setNeedsMigration(bool value);
    std::vector<mnemix::Call> recordedCalls() const;
    mnemix::Promise<std::string> credentials();
    mnemix::Promise<Done> setUpAuth();
    mnemix::Promise<Done> runMigration();

    EdgeDBServices services_;
    QString cliOutput_;
    bool dbInstalled_ = false;
    bool serverRunning_ = false;
    bool needsMigration_ = false;
    bool callsNotSynced_ = false;
    std::int64_t port_ = defaultPort;
    std::deque<std::shared_ptr<Run>> runs_;
    bool running_ = false;
    QPointer<QProcess> current_;
    // The process group the run under way leads.
    pid_t currentGroup_ = 0;
    std::optional<std::string> password_;
    std::optional<mnemix::Promise<Done>> migration_;
    // The queries' requests, each on a worker of its own; set at the end so
    // those under way stop.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QThreadPool> requests_;
};

}  // namespace tavrinox::edgedb
