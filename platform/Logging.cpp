#include "platform/Logging.h"

#include <QLoggingCategory>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/LogFile.h"

namespace platform {
namespace {

// Sinks run under the shared lock, so removing one (exclusive) waits for
// calls in flight on other threads: its owner may be gone right after.
struct Sinks {
    std::shared_mutex mutex;
    std::map<int, LogSink> sinks;
    int nextId = 1;
};

Sinks& sinks() {
    static Sinks s;
    return s;
}

std::vector<std::string>& ignoredMessages() {
    static std::vector<std::string> messages;
    return messages;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    LogRecord record{type, context.category ? context.category : "default", msg.toStdString()};
    for (const std::string& ignored : ignoredMessages())
        if (record.message == ignored) return;
    // A child whose standard error is the log file writes each line once.
    if (logFileIsOpen()) writeToLogFile(type, record.category, record.message);
    if (!logFileCapturesStandardStreams())
        std::fprintf(stderr, "[%s] %s: %s\n", record.category.c_str(), logLevelName(type),
                     record.message.c_str());
    std::shared_lock lock(sinks().mutex);
    for (auto& [id, sink] : sinks().sinks) sink(record);
}

}  // namespace

void installLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] { qInstallMessageHandler(handler); });
}

int addLogSink(LogSink sink) {
    installLogHandler();
    std::lock_guard lock(sinks().mutex);
    int id = sinks().nextId++;
    sinks().sinks.emplace(id, std::move(sink));
    return id;
}

void ignoreLogMessage(std::string message) {
    installLogHandler();
    ignoredMessages().push_back(std::move(message));
}

void removeLogSink(int id) {
    std::lock_guard lock(sinks().mutex);
    sinks().sinks.erase(id);
}

}  // namespace platform
