#include "common/Log.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
// The bundle identifier the system's names derive from ("ai.t52.meta.46382",
// "ai.t52.meta.storage"); it names the log subsystem and the defaults domain.
constexpr const char* bundleIdentifier = "ai.t52.meta";
}  // namespace

// The menu-bar application and the recorder roles are not built yet; until
// they are, the executable sets up its identity, reports that plainly and
// exits cleanly.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Pilvar");
    platform::installLogHandler();
    mnemix::OSLog::setTNsubsystem(bundleIdentifier);
    platform::UserDefaults::setStandardDomainName(bundleIdentifier);
    std::printf("Pilvar %s: the recorder and the app shell are not built yet; nothing to run.\n",
                PILVAR_VERSION);
    return 0;
}
