#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class CrashEventLevel { debug, info, warning, error, fatal };

// "debug", "info", "warning", "error", "fatal".
const char* crashEventLevelName(CrashEventLevel level);

// Named extras of an event ("info": a diagnostic), kept apart from its text
// so that reports group by message.
using CrashEventExtras = std::map<std::string, std::string>;

// Where the process sends events worth a look after the fact (a lock that
// would not clear, a database that would not open). Callers pass texts that
// hold no secret: no password, key, token or e-mail address.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void event(CrashEventLevel level, const std::string& message) = 0;
    // An event with extras. A reporter with no place for them gets them
    // appended to the message as "\n<key>: <value>" lines, so none is lost.
    virtual void event(CrashEventLevel level, const std::string& message, const CrashEventExtras& extras);

    // The process's reporter: an EventLogCrashReporter on its default file
    // unless one was set. Safe from any thread.
    static std::shared_ptr<CrashReporter> shared();
    // Replaces the process's reporter (tests put a capturing one here) and
    // returns the previous one; nullptr restores the default.
    static std::shared_ptr<CrashReporter> setShared(std::shared_ptr<CrashReporter> reporter);
};

// Appends one JSON object per event to a local file:
//   {"level":"warning","message":"...","pid":123,"time":"2024-05-01T10:11:12.345Z"}
// with "extra":{"info":"..."} when the event has extras.
// The folder is made 0700 and the file 0600 when missing. Nothing leaves the
// machine. A failed write is dropped: reporting must never take the caller
// down.
class EventLogCrashReporter : public CrashReporter {
public:
    explicit EventLogCrashReporter(std::filesystem::path file = defaultPath());
    void event(CrashEventLevel level, const std::string& message) override;
    void event(CrashEventLevel level, const std::string& message, const CrashEventExtras& extras) override;
    const std::filesystem::path& file() const { return file_; }

    // $XDG_STATE_HOME/Pilvar/events.jsonl, else ~/.local/state/Pilvar/events.jsonl.
    static std::filesystem::path defaultPath();

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace platform
