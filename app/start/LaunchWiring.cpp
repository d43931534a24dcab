// The app's first settings, then the delegate's launch chain and the
// event loop.
#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <csignal>
#include <utility>

#include "alerts/AppNames.h"
#include "common/Log.h"
#include "recorder/process/SignalNotifier.h"
#include "shell/AppQuit.h"
#include "shell/AppStart.h"
#include "start/MenuBarParts.h"
#include "ui/AppControlStyle.h"

namespace tavrinox::wiring {

AppConfig& setUpApplication(QApplication& app) {
    QApplication::setQuitOnLastWindowClosed(
        tavrinox::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // No button or text field of the app draws a focus ring.
    tavrinox::installAppControlRules(app);
    const auto environment = tavrinox::processEnvironment();
    tavrinox::answerAlertsFromEnvironment(environment);
    // Loads the settings once and brings the login entry in line with them.
    auto& config = tavrinox::AppConfig::shared();
    qCInfo(mnemix::OSLog::lifecycle(), "Pilvar %s, %s, branch %s", PILVAR_VERSION,
           tavrinox::AppConfig::bundleIdentifier().c_str(),
           tavrinox::AppConfig::gitBranch().value_or("<none>").c_str());
    return config;
}

int runLaunch(QApplication& app, mnemix::MnemixSession& session, LaunchServices& services,
              const std::vector<std::string>& args) {
    tavrinox::LaunchPaths paths;
    paths.bundleIdentifier = tavrinox::AppConfig::bundleIdentifier();
    tavrinox::AppDelegate delegate(std::move(paths), std::move(services), args);
    // Ctrl-C and a session's TERM take the normal quit, which ends the
    // recorder and removes the crash marker.
    mnemix::SignalNotifier quitSignals({SIGINT, SIGTERM}, [](int) { tavrinox::AppQuit().terminateApp(); });
    // The session manager asks before the user's session ends: quit then.
    QObject::connect(&app, &QGuiApplication::commitDataRequest,
                     [&](QSessionManager&) { delegate.userWillLogOut("commitDataRequest"); });
    // The launch starts once the session knows its first sign-in state, so
    // the base folder is the account's: at once for the local backend; the
    // cloud one reads its sign-in from the Secret Service first, which may
    // wait for the user to unlock it, so after 10 s the launch goes on.
    auto& account = *session.backend().account;
    mnemix::backend::ObserverHandle firstState = 0;
    bool launched = false;
    const auto launch = [&] {
        if (std::exchange(launched, true)) return;
        account.removeStateListener(firstState);
        delegate.applicationDidFinishLaunching();
    };
    firstState = account.addStateListener([&](const auto&) { QTimer::singleShot(0, &app, launch); });
    QTimer::singleShot(10000, &app, launch);
    return QApplication::exec();
}

}  // namespace tavrinox::wiring
