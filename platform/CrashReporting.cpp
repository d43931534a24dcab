#include "platform/CrashReporting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

namespace platform {

namespace {

struct Shared {
    std::mutex mutex;
    std::shared_ptr<CrashReporter> reporter;
};

Shared& sharedState() {
    static Shared s;
    return s;
}

}  // namespace

const char* crashEventLevelName(CrashEventLevel level) {
    switch (level) {
        case CrashEventLevel::debug:
            return "debug";
        case CrashEventLevel::info:
            return "info";
        case CrashEventLevel::warning:
            return "warning";
        case CrashEventLevel::error:
            return "error";
        case CrashEventLevel::fatal:
            return "fatal";
    }
    return "error";
}

void CrashReporter::event(CrashEventLevel level, const std::string& message, const CrashEventExtras& extras) {
    std::string text = message;
    for (const auto& [key, value] : extras) text += "\n" + key + ": " + value;
    event(level, text);
}

std::shared_ptr<CrashReporter> CrashReporter::shared() {
    auto& s = sharedState();
    std::lock_guard lock(s.mutex);
    if (!s.reporter) s.reporter = std::make_shared<EventLogCrashReporter>();
    return s.reporter;
}

std::shared_ptr<CrashReporter> CrashReporter::setShared(std::shared_ptr<CrashReporter> reporter) {
    auto& s = sharedState();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.reporter, std::move(reporter));
}

EventLogCrashReporter::EventLogCrashReporter(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path EventLogCrashReporter::defaultPath() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "Pilvar" / "events.jsonl";
}

void EventLogCrashReporter::event(CrashEventLevel level, const std::string& message) {
    event(level, message, {});
}

void EventLogCrashReporter::event(CrashEventLevel level, const std::string& message,
                                  const CrashEventExtras& extras) {
    nlohmann::json line = {
        {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
        {"level", crashEventLevelName(level)},
        {"pid", static_cast<long long>(::getpid())},
        {"message", message},
    };
    if (!extras.empty()) line["extra"] = extras;
    // Invalid UTF-8 in a message must not lose the event.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    std::lock_guard lock(mutex_);
    std::error_code ec;
    const auto folder = file_.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (!ec) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line: with O_APPEND, lines of several processes never
    // interleave.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace platform
