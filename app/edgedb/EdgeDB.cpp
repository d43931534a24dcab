#include "edgedb/EdgeDB.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "calls/transcription/SpeechRecognizer.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "edgedb/EdgeDBPromises.h"
#include "platform/Keychain.h"
#include "platform/UniqueFd.h"
#include "platform/UserDefaults.h"
#include "platform/net/Http.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavrinox::edgedb {

Q_LOGGING_CATEGORY(edgeDBLog, "Pilvar.EdgeDB")

namespace {

// The setting that names the tool when it lives outside the resources.
constexpr const char* cliPathKey = "edgedbCLIPath";

// Strict: a line that is no UTF-8 is dropped whole.
std::optional<QString> decodedUTF8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

CLIError::CLIError(std::int32_t status)
    : std::runtime_error("EdgeDB CLI exited with status " + std::to_string(status)), status_(status) {}

DBError::DBError(Kind kind, std::int64_t code, const std::string& text)
    : std::runtime_error(text), kind_(kind), code_(code) {}

DBError DBError::httpStatus(std::int64_t code) {
    return DBError(Kind::status, code, "EdgeDB replied with HTTP status " + std::to_string(code));
}

DBError DBError::unknown() {
    return DBError(Kind::unknown, 0, "EdgeDB gave no usable reply");
}

ResponseError::ResponseError(std::string message, std::string type, std::int64_t code)
    : std::runtime_error("EdgeDB error " + type + " (" + std::to_string(code) + "): " + message),
      message_(std::move(message)),
      type_(std::move(type)),
      code_(code) {}

std::optional<InstanceStatus> InstanceStatus::decode(const std::string& text, std::string* error) {
    const json document = json::parse(text, nullptr, false);
    const auto fail = [&](const std::string& why) -> std::optional<InstanceStatus> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (document.is_discarded()) return fail("The EdgeDB status is not JSON: " + text);
    if (!document.is_object()) return fail("The EdgeDB status is not an object: " + text);
    const auto name = document.find("name");
    const auto port = document.find("port");
    const auto status = document.find("service-status");
    if (name == document.end() || !name->is_string() || port == document.end() ||
        !port->is_number_integer() || status == document.end() || !status->is_string())
        return fail("The EdgeDB status lacks name, port or service-status: " + text);
    return InstanceStatus{name->get<std::string>(), port->get<std::int64_t>(), status->get<std::string>()};
}

struct EdgeDB::Run {
    std::vector<std::string> arguments;
    OutputHandler stdOut;
    std::optional<std::string> input;
    mnemix::Promise<Done> done;
    QByteArray pending;
    // Output bytes read so far; past the bound the tool is ended.
    qint64 received = 0;
    bool tooLong = false;
    // The read end of the tool's standard output and error: closed past the
    // bound, so that a writer the group's end missed fails instead of
    // being read for ever.
    platform::UniqueFd output;
    QPointer<QSocketNotifier> readable;
};

EdgeDB::EdgeDB(EdgeDBServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), requests_(std::make_unique<QThreadPool>()) {
    if (!services_.secrets) services_.secrets = platform::makeSystemSecretStore("Pilvar EdgeDB");
    requests_->setMaxThreadCount(4);
}

EdgeDB::~EdgeDB() {
    // The requests under way end within about a second.
    *closing_ = true;
    requests_->waitForDone();
}

EdgeDB& EdgeDB::shared() {
    static auto* instance = new EdgeDB();
    return *instance;
}

void EdgeDB::setCLIOutput(QString text) {
    cliOutput_ = std::move(text);
    emit changed();
}

void EdgeDB::append(const QString& text) {
    cliOutput_ += text;
    // The newest output is what the view shows; older runs' go first.
    if (cliOutput_.size() > maxReplyBytes) cliOutput_.remove(0, cliOutput_.size() - maxReplyBytes);
    emit changed();
}

void EdgeDB::setCallsNotSynced(bool value) {
    callsNotSynced_ = value;
    emit changed();
}

void EdgeDB::setNeedsMigration(bool value) {
    needsMigration_ = value;
    emit changed();
}

void EdgeDB::setServerRunning(bool running, std::int64_t port) {
    serverRunning_ = running;
    port_ = port;
    emit changed();
}

std::string EdgeDB::url() const {
    return "http://localhost:" + std::to_string(port_) + "/db/edgedb/edgeql";
}

fs::path EdgeDB::cliURL() const {
    if (!services_.cliPath.empty()) return services_.cliPath;
    if (auto set = platform::UserDefaults::standard().stringValue(cliPathKey); set && !set->empty())
        return *set;
    return fs::path(mnemix::resourcesFolder()) / "edgedb-cli-universal";
}

fs::path EdgeDB::dataDirectory() const {
    fs::path base = services_.appSupport;
    if (base.empty()) {
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
            base = xdg;
        } else if (const char* home = std::getenv("HOME"); home && *home) {
            base = fs::path(home) / ".local" / "share";
        }
    }
    return base / "edgedb" / "data" / instanceName;
}

fs::path EdgeDB::schemaDirectory() const {
    return dataDirectory() / "dbschema";
}

fs::path EdgeDB::schemaResource() const {
    if (!services_.schemaResource.empty()) return services_.schemaResource;
    return fs::path(mnemix::resourcesFolder()) / "default.esdl";
}

std::vector<mnemix::Call> EdgeDB::recordedCalls() const {
    if (services_.calls) return services_.calls();
    return {};
}

void EdgeDB::setRecordedCalls(std::function<std::vector<mnemix::Call>()> calls) {
    services_.calls = std::move(calls);
}

// --- Tool runs ---

namespace {

// A tool run ends with the app even when the app is killed (the runs are
// started on the main thread, which lives as long as the app). It leads a
// process group of its own, so what it started can be ended with it.
// Its standard output and error go to `output` when given.
void endWithTheApp(QProcess& process, int output = -1) {
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent, output] {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        if (output < 0) return;
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
    });
}

// What the pipe holds now, without waiting; `ended` once its writers all went.
QByteArray readAvailable(int fd, bool& ended) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            // A chunk at a time, so the bound is checked as it comes.
            if (bytes.size() >= qsizetype(sizeof buffer) * 4) return bytes;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return bytes;
    }
}

// The run's whole process group; the leader's pid names it.
void signalGroup(pid_t leader, int signal) {
    if (leader > 0) ::kill(-leader, signal);
}

}  // namespace

mnemix::Promise<Done> EdgeDB::runCLI(std::vector<std::string> arguments, OutputHandler stdOut,
                                     std::optional<std::string> input) {
    auto run = std::make_shared<Run>();
    run->arguments.push_back("--no-cli-update-check");
    run->arguments.insert(run->arguments.end(), arguments.begin(), arguments.end());
    run->stdOut = std::move(stdOut);
    run->input = std::move(input);
    runs_.push_back(run);
    // Later, so a caller's own handlers are attached before any output.
    QTimer::singleShot(0, this, [this] { startNextRun(); });
    return run->done;
}

void EdgeDB::startNextRun() {
    if (running_ || runs_.empty()) return;
    auto run = runs_.front();
    runs_.pop_front();
    running_ = true;
    auto* process = new QProcess(this);
    current_ = process;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        const std::string text = std::string("The EdgeDB tool cannot start: ") + std::strerror(errno);
        append(QString::fromStdString(text) + "\n");
        run->done.rejectWith(std::runtime_error(text));
        process->deleteLater();
        running_ = false;
        QTimer::singleShot(0, this, [this] { startNextRun(); });
        return;
    }
    run->output.reset(ends[0]);
    platform::UniqueFd writeEnd(ends[1]);
    // Only our end reads without waiting: the tool's writes wait as ever.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    endWithTheApp(*process, writeEnd.get());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setProgram(QString::fromStdString(cliURL().string()));
    QStringList arguments;
    for (const auto& a : run->arguments) arguments << QString::fromStdString(a);
    process->setArguments(arguments);

    // Output is decoded a line at a time, so a character or a document
    // split over two writes arrives whole.
    const auto deliver = [this, run](const QByteArray& line) {
        if (auto text = decodedUTF8(line)) {
            append(*text);
            if (run->stdOut) run->stdOut(text->toStdString());
        }
    };
    // A chunk at a time, so the bound holds as the output comes; at the end,
    // all that is there.
    const auto drain = [this, run, process, deliver](bool atEnd) {
        bool ended = false;
        while (!run->tooLong && run->output) {
            const QByteArray bytes = readAvailable(run->output.get(), ended);
            if (ended) {
                delete run->readable;
                run->output.reset();
            }
            run->received += bytes.size();
            if (run->received > maxReplyBytes) {
                // Nothing more is read: the tool and what it started end here,
                // and the pipe is closed, so whatever still writes to it fails.
                run->tooLong = true;
                run->pending.clear();
                delete run->readable;
                run->output.reset();
                qCWarning(edgeDBLog, "the EdgeDB tool's output passed %lld bytes; the tool was ended",
                          static_cast<long long>(maxReplyBytes));
                append(QStringLiteral("--- the output passed %1 bytes; the tool was ended ---\n")
                           .arg(maxReplyBytes));
                signalGroup(static_cast<pid_t>(process->processId()), SIGKILL);
                return;
            }
            run->pending += bytes;
            qsizetype end;
            while ((end = run->pending.indexOf('\n')) >= 0) {
                const QByteArray line = run->pending.left(end + 1);
                run->pending.remove(0, end + 1);
                deliver(line);
            }
            if (!atEnd || bytes.isEmpty()) break;
        }
        if (atEnd && !run->pending.isEmpty()) deliver(std::exchange(run->pending, {}));
    };
    const auto finish = [this, process] {
        process->deleteLater();
        running_ = false;
        QTimer::singleShot(0, this, [this] { startNextRun(); });
    };
    run->readable = new QSocketNotifier(run->output.get(), QSocketNotifier::Read, process);
    connect(run->readable, &QSocketNotifier::activated, this, [drain] { drain(false); });
    connect(process, &QProcess::finished, this, [this, run, drain, finish](int code, QProcess::ExitStatus) {
        drain(true);
        // What the tool left behind and still writes is not read.
        delete run->readable;
        run->output.reset();
        append(QStringLiteral("--- CLI exited with status: %1 ---\n").arg(code));
        if (run->tooLong) {
            run->done.rejectWith(std::runtime_error("The EdgeDB tool's output is longer than " +
                                                    std::to_string(maxReplyBytes) + " bytes"));
        } else if (code == 0) {
            run->done.fulfill({});
        } else {
            run->done.rejectWith(CLIError(code));
        }
        finish();
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, run, process, finish](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart) return;
                const std::string text = process->errorString().toStdString() + ": " + cliURL().string();
                append(QString::fromStdString(text) + "\n");
                run->done.rejectWith(std::runtime_error(text));
                finish();
            });
    process->start(QIODevice::ReadWrite);
    // Only the tool keeps the write end.
    writeEnd.reset();
    currentGroup_ = static_cast<pid_t>(process->processId());
    if (run->input) process->write(QByteArray::fromStdString(*run->input));
    process->closeWriteChannel();
}

// --- Server state ---

void EdgeDB::checkInstalled() {
    std::error_code ec;
    dbInstalled_ = fs::is_directory(dataDirectory(), ec);
    emit changed();
}

mnemix::Promise<Done> EdgeDB::checkServerRunning() {
    mnemix::Promise<Done> done;
    auto text = std::make_shared<std::string>();
    auto decoded = std::make_shared<bool>(false);
    QPointer<EdgeDB> self(this);
    // The pieces are joined, so a document split over writes decodes; the
    // first whole document counts.
    auto run = runCLI({"instance", "status", "-I", instanceName, "--json"},
                      [self, text, decoded](const std::string& piece) {
                          if (*decoded || !self) return;
                          *text += piece;
                          if (auto status = InstanceStatus::decode(*text)) {
                              *decoded = true;
                              self->setServerRunning(status->status == "running", status->port);
                          }
                      });
    whenSettled(run, [self, text, decoded, done](std::exception_ptr) {
        if (self && !*decoded && !text->empty()) {
            std::string error;
            InstanceStatus::decode(*text, &error);
            self->append(QString::fromStdString(error));
        }
        done.fulfill({});
    });
    return done;
}

mnemix::Promise<Done> EdgeDB::startServer() {
    append(QStringLiteral("Starting server...\n"));
    return andThen<Done>(runCLI({"instance", "start", "-I", instanceName}),
                         [this](const Done&) { return checkServerRunning(); });
}

void EdgeDB::shutdown() {
    qCInfo(edgeDBLog, "EdgeDB.shutdown()");
    append(QStringLiteral("Stopping server...\n"));
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(quitGraceMs);
    const auto left = [killAt] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(ms.count(), 0));
    };
    // Its group too: a hung tool's children outlive it otherwise.
    const auto end = [&left](QProcess& process, pid_t group) {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(left())) {
            process.kill();
            process.waitForFinished(1000);
        }
        signalGroup(group, SIGKILL);
    };
    // What has not started never will; the run under way is asked to end.
    runs_.clear();
    const pid_t runGroup = current_ ? std::exchange(currentGroup_, 0) : 0;
    if (current_) {
        current_->disconnect(this);
        signalGroup(runGroup, SIGTERM);
    }
    QProcess stop;
    endWithTheApp(stop);
    stop.setProgram(QString::fromStdString(cliURL().string()));
    stop.setArguments({"instance", "stop", "-I", instanceName});
    stop.setProcessChannelMode(QProcess::ForwardedChannels);
    stop.start();
    const pid_t stopGroup = static_cast<pid_t>(stop.processId());
    if (!stop.waitForStarted(left()))
        append(QStringLiteral("Could not launch %1\n").arg(QString::fromStdString(cliURL().string())));
    if (current_) end(*current_, runGroup);
    end(stop, stopGroup);
}

// --- The EdgeQL client ---

mnemix::Promise<std::string> EdgeDB::credentials() {
    if (password_) return mnemix::Promise<std::string>::fulfilled(*password_);
    mnemix::Promise<std::string> out;
    QPointer<EdgeDB> self(this);
    services_.secrets->read(secretKey, [self, out](std::optional<std::string> value, std::string error) {
        if (!value) {
            out.rejectWith(std::runtime_error("No EdgeDB credentials in the keyring: " + error));
            return;
        }
        if (self) self->password_ = *value;
        out.fulfill(*value);
    });
    return out;
}

mnemix::Promise<QByteArray> EdgeDB::request(const std::string& query, const json& variables) {
    json body = {{"query", query}, {"variables", variables.is_object() ? variables : json::object()}};
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    QPointer<EdgeDB> self(this);
    return andThen<QByteArray>(credentials(), [self, bytes](const std::string& password) {
        mnemix::Promise<QByteArray> out;
        if (!self) {
            out.rejectWith(DBError::unknown());
            return out;
        }
        platform::http::Request request;
        request.method = "POST";
        request.url = self->url();
        request.direct = true;
        request.body = bytes.toStdString();
        request.headers = {
            {"Content-Type", "application/json"},
            {"Authorization",
             "Basic " + QByteArray::fromStdString("edgedb:" + password).toBase64().toStdString()}};
        // An answer is taken in only up to the bound, as it comes, never held
        // whole, on a worker: a busy main thread lets no more in.
        request.bodyLimit = std::size_t(maxReplyBytes);
        request.cancelled = self->closing_.get();
        mnemix::startInPool(*self->requests_, [request, out] {
            std::function<void()> settle;
            try {
                auto response = platform::http::perform(request);
                if (response.bodyStopped) {
                    settle = [out] {
                        out.rejectWith(std::runtime_error("The EdgeDB answer is larger than " +
                                                          std::to_string(maxReplyBytes) + " bytes"));
                    };
                } else if (response.status != 200) {
                    settle = [out, status = response.status] { out.rejectWith(DBError::httpStatus(status)); };
                } else {
                    settle = [out, body = QByteArray::fromStdString(response.body)] { out.fulfill(body); };
                }
            } catch (const platform::http::TransportError& error) {
                settle = [out, text = std::string(error.what())] {
                    out.rejectWith(std::runtime_error(text));
                };
            }
            mnemix::runOnMain(std::move(settle));
        });
        return out;
    });
}

namespace {

// An answer nests at most as deep as any JSON from outside (its copy and its
// text for the bus recurse).
json parseReply(const QByteArray& body) {
    try {
        return mnemix::parseBoundedJSON(
            std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const json::parse_error& error) {
        throw std::runtime_error("The EdgeDB answer is not JSON of at most " +
                                 std::to_string(mnemix::maxJSONDepth) + " levels: " + error.what());
    }
}

}  // namespace

mnemix::Promise<json> EdgeDB::query(const std::string& text, const json& variables) {
    return mapped<json>(request(text, variables), [](const QByteArray& body) {
        json reply = parseReply(body);
        if (!reply.is_object()) reply = json::object();
        if (auto error = reply.find("error"); error != reply.end() && error->is_object()) {
            const auto member = [&](const char* key) { return error->find(key); };
            auto message = member("message");
            auto type = member("type");
            auto code = member("code");
            throw ResponseError(
                message != error->end() && message->is_string() ? message->get<std::string>() : "",
                type != error->end() && type->is_string() ? type->get<std::string>() : "",
                code != error->end() && code->is_number_integer() ? code->get<std::int64_t>() : 0);
        }
        if (auto data = reply.find("data"); data != reply.end() && data->is_array()) return *data;
        throw DBError::unknown();
    });
}

mnemix::Promise<std::vector<QUuid>> EdgeDB::fetchIDs(const std::string& text, const json& variables) {
    return mapped<std::vector<QUuid>>(request(text, variables), [](const QByteArray& body) {
        // Typed: every member must be there in its type, or decoding fails.
        const json reply = parseReply(body);
        if (!reply.is_object()) throw std::runtime_error("EdgeDB reply is not an object");
        if (auto error = reply.find("error"); error != reply.end() && !error->is_null()) {
            throw ResponseError(error->at("message").get<std::string>(), error->at("type").get<std::string>(),
                                error->at("code").get<std::int64_t>());
        }
        auto data = reply.find("data");
        if (data == reply.end() || data->is_null()) throw DBError::unknown();
        std::vector<QUuid> ids;
        for (const auto& row : data->get_ref<const json::array_t&>()) {
            const QUuid id = QUuid::fromString(QString::fromStdString(row.at("id").get<std::string>()));
            if (id.isNull()) throw std::runtime_error("EdgeDB reply holds an id that is no UUID");
            ids.push_back(id);
        }
        return ids;
    });
}

}  // namespace tavrinox::edgedb
