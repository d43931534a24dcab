#pragma once

#include <QStringList>
#include <string>

namespace ostrivan {

// The private folder of this user's rendezvous sockets:
// $XDG_RUNTIME_DIR/ostrivan, or /tmp/pilvar-<uid>/ostrivan without one; mode
// 0700 and owned by us, else empty (no socket is placed where others reach).
std::string socketDirectory();
std::string agentSocketPath(const std::string& serviceName);

// The process's command line (Qt's view when an application object exists).
QStringList processArguments();

}  // namespace ostrivan
