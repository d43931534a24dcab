#pragma once

#include <QLoggingCategory>
#include <string>

namespace ostrivan {

// The communicator's own log: subsystem "OstrivanProcessCommunicator",
// category "OstrivanXPC", info level.
const QLoggingCategory& xpcLog();

// Developer diagnostics that go to standard output, one line each.
void printLine(const std::string& line);

}  // namespace ostrivan
