#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Log.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "recorder/process/RecorderAppDelegate.h"

namespace {
// The bundle identifier the system's names derive from ("ai.t52.meta.46382",
// "ai.t52.meta.storage"); it names the log subsystem and the defaults domain.
constexpr const char* bundleIdentifier = "ai.t52.meta";

void setUpIdentity() {
    QCoreApplication::setApplicationName("Pilvar");
    platform::installLogHandler();
    mnemix::OSLog::setTNsubsystem(bundleIdentifier);
    platform::UserDefaults::setStandardDomainName(bundleIdentifier);
}
}  // namespace

// The menu-bar application is not built yet; started plainly the executable
// sets up its identity, reports that and exits cleanly. "-mode=recorder"
// makes it the background recorder, which runs its own event loop.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const auto mode = std::find(args.begin(), args.end(), "-mode=recorder");
    if (mode != args.end()) {
        args.erase(mode);
        setUpIdentity();
        return mnemix::startRecorderApp(args);
    }

    QCoreApplication app(argc, argv);
    setUpIdentity();
    std::printf("Pilvar %s: the app shell is not built yet; start the recorder with -mode=recorder.\n",
                PILVAR_VERSION);
    return 0;
}
