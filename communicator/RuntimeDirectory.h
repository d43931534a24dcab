#pragma once

#include <QStringList>
#include <cstddef>
#include <string>

namespace ostrivan {

// The private folder of this user's rendezvous sockets:
// $XDG_RUNTIME_DIR/ostrivan, or /tmp/pilvar-<uid>/ostrivan without one; mode
// 0700 and owned by us, else empty (no socket is placed where others reach).
std::string socketDirectory();
// "<folder>/<service>.sock"; empty without a private folder or when the
// path would not fit a Unix socket address (an error says so, once).
std::string agentSocketPath(const std::string& serviceName);

// The longest path a Unix socket address holds (its terminating zero aside).
inline constexpr std::size_t maximumSocketPathLength = 107;

// The process's command line (Qt's view when an application object exists).
QStringList processArguments();

}  // namespace ostrivan
