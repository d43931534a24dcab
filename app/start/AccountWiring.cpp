// The account session and the launch's account steps: sign-ins, the
// storage session that follows them, analytics.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/MnemixSession.h"
#include "account/backend/BackendConfiguration.h"
#include "alerts/ModalAlert.h"
#include "analytics/Analytics.h"
#include "analytics/AnalyticsManager.h"
#include "browser/link/SupportedBrowsers.h"
#include "cloud/AppCloudSession.h"
#include "cloud/PhoneScreenshots.h"
#include "common/Log.h"
#include "dock/DockModeManager.h"
#include "menubar/SoftwareUpdate.h"
#include "monitor/Permissions.h"
#include "ocr/SharedMoment.h"
#include "platform/UserDefaults.h"
#include "shell/AppStart.h"
#include "shell/BaseFolderChooser.h"
#include "shell/DownloadOrigin.h"
#include "start/MenuBarParts.h"

namespace tavrinox::wiring {
namespace {

// The published browser-extension versions: the backend's
// "releases/development", read once per call.
class BackendExtensionReleases : public mnemix::PublishedExtensionReleases {
public:
    explicit BackendExtensionReleases(std::shared_ptr<mnemix::backend::RealtimeDatabase> database)
        : database_(std::move(database)) {}
    mnemix::Promise<nlohmann::json> development() override {
        mnemix::Promise<nlohmann::json> result;
        // A read that finds no dictionary fails as one without a backend.
        database_->value("releases/development")
            .then(
                mnemix::executors::main,
                [result](const nlohmann::json& value) {
                    if (value.is_object())
                        result.fulfill(value);
                    else
                        result.rejectWith(std::runtime_error("observeSingleEvent failed"));
                },
                [result](std::exception_ptr) {
                    result.rejectWith(std::runtime_error("observeSingleEvent failed"));
                });
        return result;
    }

private:
    std::shared_ptr<mnemix::backend::RealtimeDatabase> database_;
};

// Saved moments in the account's records.
class BackendMomentsDatabase : public mnemix::MomentsDatabase {
public:
    explicit BackendMomentsDatabase(mnemix::backend::Backend backend) : backend_(std::move(backend)) {}
    std::optional<mnemix::MomentsUser> currentUser() override {
        const auto account = backend_.account->currentUser();
        if (!account) return std::nullopt;
        return mnemix::MomentsUser{account->uid, account->email.value_or("")};
    }
    std::string childByAutoId(const std::string& path) override {
        return path + "/" + mnemix::backend::newPushKey();
    }
    void setValue(const std::string& path, nlohmann::json value,
                  std::function<void(std::exception_ptr)> completion) override {
        backend_.database->setValue(path, value)
            .then(
                mnemix::executors::main, [completion](const mnemix::backend::Done&) { completion(nullptr); },
                [completion](std::exception_ptr error) { completion(error); });
    }
    void queryOrderedByChild(
        const std::string& path, const std::string& child, const std::string& value,
        std::function<void(std::vector<nlohmann::json>, std::exception_ptr)> completion) override {
        // Every match holds the same entry, so the order is the keys'.
        backend_.database->value(path).then(
            mnemix::executors::main,
            [completion, child, value](const nlohmann::json& entries) {
                std::vector<nlohmann::json> found;
                if (entries.is_object())
                    for (const auto& [key, entry] : entries.items())
                        if (entry.is_object() && entry.value(child, nlohmann::json()) == value)
                            found.push_back(entry);
                completion(std::move(found), nullptr);
            },
            [completion](std::exception_ptr error) { completion({}, error); });
    }

private:
    mnemix::backend::Backend backend_;
};

}  // namespace

mnemix::MnemixSession* wireAccount(AppConfig& config) {
    // The account session, before the launch: its first sign-in state is
    // in by the time the launch starts it, and the base folder is named by
    // its account. A configuration file that cannot be used ends the start.
    mnemix::MnemixSession* session = nullptr;
    try {
        session = &mnemix::MnemixSession::shared();
    } catch (const mnemix::backend::BackendConfigurationError& error) {
        qCCritical(mnemix::OSLog::lifecycle(), "%s", error.what());
        tavrinox::runModalAlert(error.what(), {"Application will terminate!"});
        return nullptr;
    }
    mnemix::SharedMoment::setDatabase(std::make_shared<BackendMomentsDatabase>(session->backend()));
    mnemix::PublishedExtensionReleases::setShared(
        std::make_shared<BackendExtensionReleases>(session->backend().database));
    config.setSignedInUserId([session]() -> std::optional<std::string> {
        const auto account = session->backend().account->currentUser();
        if (!account) return std::nullopt;
        return account->uid;
    });
    tavrinox::trackAnalyticsEvent(mnemix::LogEvent::didLaunchApp);
    return session;
}

void wireStorageSession(AppConfig& config, mnemix::MnemixSession* const session, LaunchServices& services) {
    services.startSession = [session, &config](std::function<void(bool)> didStart,
                                               std::function<void(const std::string&)> didLogIn,
                                               std::function<void()> didLogOut) {
        // The storage session of the recordings folder, which the launch
        // has fixed by now; it follows the account's sign-ins and sign-outs
        // from here on.
        tavrinox::AppCloudSession::start(config.recordingsURL());
        // Phone screenshots come to the first account signed in.
        const auto phoneSync = [&config] { tavrinox::startPhoneScreenshotSync(config.screenshotsURL()); };
        // Another version than the one an update was asked from: it is done.
        if (const auto before = config.appVersionBeforeUpdate();
            !before.empty() && before != PILVAR_VERSION) {
            config.setAppVersionBeforeUpdate("");
            session->setUpdateCompletedAfterLogin = true;
        }
        session->start(
            [didStart, didLogIn, phoneSync](mnemix::MnemixSession& started) {
                // The state the session found before the launch asked.
                if (started.user) didLogIn(started.user->email);
                if (started.user) phoneSync();
                started.reportUpdateCompleted();
                didStart(started.started());
            },
            [didLogIn, phoneSync](mnemix::MnemixSession& s) {
                if (s.user) didLogIn(s.user->email);
                if (s.user) phoneSync();
                s.reportUpdateCompleted();
            },
            [didLogOut](mnemix::MnemixSession&) { didLogOut(); });
    };
}

void wireAccountSteps(AppConfig& config, mnemix::MnemixSession* const session, LaunchServices& services) {
    services.currentModifierFlags = tavrinox::currentModifierFlags;
    services.userEmail = [session]() -> std::optional<std::string> {
        if (!session->user) return std::nullopt;
        return session->user->email;
    };
    services.signOut = [session] {
        if (session->user) session->user->signOut();
    };
    services.markLastActive = [session] {
        if (session->user) session->user->markLastActive();
    };
    services.updateDockMode = [] { tavrinox::DockModeManager::shared().update(); };
    services.chooseBaseFolder = [](std::function<void()> chosen) {
        tavrinox::BaseFolderChooser::show(platform::UserDefaults::standard(), std::move(chosen));
    };
    // The folders are chosen at their first read, after the base-folder
    // chooser and before the recorder starts.
    services.reloadLaunchPaths = [&config] { return tavrinox::launchPathsFromConfig(config); };
    services.requestAccessibility = [] { mnemix::Permissions::backend()->requestAccessibility(); };
    services.readDownloadParameters = [] { tavrinox::DownloadOrigin().readDownloadParameters(); };
    services.startAnalytics = [session] {
        auto& analytics = tavrinox::AnalyticsManager::shared();
        analytics.reportAppVersion();
        analytics.mergeWithDownloadEmail(session->user ? std::optional(session->user->email) : std::nullopt);
        analytics.startReporting();
    };
    // Updates come through the package manager: the check reports the
    // installed version.
    services.checkForUpdates = [](std::function<void()> ended) {
        tavrinox::checkForUpdates(std::move(ended));
    };
}

}  // namespace tavrinox::wiring
