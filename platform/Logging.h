#pragma once

#include <QtGlobal>
#include <functional>
#include <string>

namespace platform {

struct LogRecord {
    QtMsgType type = QtDebugMsg;
    std::string category;  // "subsystem.category"
    std::string message;
};

using LogSink = std::function<void(const LogRecord&)>;

// Installs the one message handler of the process: every Qt log line goes to
// stderr (or the journal when one is present) and to the registered sinks.
void installLogHandler();

// Sinks see every record on the thread that logged it; a sink must not add
// or remove sinks.
int addLogSink(LogSink sink);
// Returns once no call of the sink is running, so its owner may go at once.
void removeLogSink(int id);

// A line a library is known to write where this process chose what it
// warns of: it goes nowhere. Call before any thread logs.
void ignoreLogMessage(std::string message);

}  // namespace platform
