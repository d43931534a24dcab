#pragma once

#include <QProcess>
#include <filesystem>
#include <string>

#include "extensions/ExtensionBus.h"

namespace tavrinox::extensions {

// The port number extensions read from REDIS_PORT. The bus itself is a
// private socket (handed on descriptor 3); the variable keeps its value for
// programs that print or check it.
inline constexpr int redisPort = 6381;

// Starts the interpreter on <folder>/main.py with exactly EXTENSION_ID and
// REDIS_PORT in its environment, standard output and error merged, and the
// bus address on descriptor 3 (written and closed on this side before the
// program runs). Returns false with process.errorString() on failure.
bool startInterpreter(QProcess& process, const std::filesystem::path& interpreter,
                      const std::filesystem::path& mainScript, const std::string& extensionID,
                      const BusAddress& address);

}  // namespace tavrinox::extensions
