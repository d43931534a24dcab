#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/Log.h"
#include "communicator/MatchmakingAgent.h"
#include "nmh/BrowserBridge.h"
#include "nmh/NMHProxy.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "recorder/process/RecorderAppDelegate.h"
#include "shell/Roles.h"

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

QStringList toStringList(const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    return list;
}

// Failures are only logged: the next start installs again.
void installNativeMessagingHost() {
    using namespace mnemix::NMH2WebSock;
    const auto locations = NativeHostLocations::forCurrentUser();
    if (!locations) return;
    try {
        BrowserBridge::install("ai.t52.meta.46382", "ws://127.0.0.1:46382", *locations,
                               ExtensionIds::fromUserDefaults());
    } catch (const std::exception& error) {
        qWarning("native-messaging host not installed: %s", error.what());
    }
}
}  // namespace

// Every role enters here and is chosen before any application object
// exists. The frame player and the menu-bar application are not built yet:
// they say so and exit cleanly.
int main(int argc, char** argv) {
    const auto choice = mnemix::chooseRole(std::vector<std::string>(argv, argv + argc));
    switch (choice.role) {
        case mnemix::Role::preview:
            return 0;
        case mnemix::Role::rendezvousAgent: {
            QCoreApplication app(argc, argv);
            setUpIdentity();
            return ostrivan::runMatchmakingAgentIfRequested(toStringList(choice.arguments)).value_or(0);
        }
        case mnemix::Role::nativeMessagingProxy: {
            QCoreApplication app(argc, argv);
            setUpIdentity();
            mnemix::NMH2WebSock::NMHProxy::runIfLaunchedAsProxy(choice.arguments);
            return 0;
        }
        case mnemix::Role::framePlayer:
            std::printf("Pilvar %s: the frame player is not built yet.\n", PILVAR_VERSION);
            return 0;
        case mnemix::Role::recorder:
            setUpIdentity();
            return mnemix::startRecorderApp(choice.arguments);
        case mnemix::Role::menuBar:
            break;
    }

    QCoreApplication app(argc, argv);
    setUpIdentity();
    installNativeMessagingHost();
    std::printf("Pilvar %s: the app shell is not built yet; start the recorder with -mode=recorder.\n",
                PILVAR_VERSION);
    return 0;
}
