#pragma once

#include <functional>
#include <string>

namespace mnemix {

// Where tasks report what they did: start and end as seconds since
// 2001-01-01T00:00:00Z, and a text.
using OpLogger = std::function<void(double start, double end, const std::string& text)>;

// "<start as yyyy.MM.dd-HH.mm.ss.SSSS in UTC> <duration %.03f>ms <text>"
std::string opLogLine(double start, double end, const std::string& text);

// Prints opLogLine() and a line feed to standard output.
OpLogger defaultOpLogger();

}  // namespace mnemix
