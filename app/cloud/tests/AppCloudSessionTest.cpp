// test-labels: display s3 keyring backend
// The storage figures and the settings' remote tile over the real storage
// session: an account of the loopback backend, a custom bucket on s3rver
// behind the signing proxy, the configurations in the Secret Service.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "EventLoop.h"
#include "LoopbackBackendControl.h"
#include "NamedChild.h"
#include "S3Rig.h"
#include "Screenshots.h"
#include "account/backend/HttpBackend.h"
#include "cloud/AppCloudSession.h"
#include "config/AppConfig.h"
#include "offline/MovieOfflineManager.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "settings/views/SettingsStorageTilesView.h"
#include "settings/views/SettingsView.h"
#include "storage/StorageLocationManager.h"

namespace tavrinox {
namespace {

using mnemix::cloud::DozaDidIzaduva;
using testsupport::s3RigEnv;
using testsupport::spinUntil;

TEST(AppCloudSessionTest, TheRemoteTileAndTheCloudFiguresFollowTheConnectedBucket) {
    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::loopbackBackendURL());
    testsupport::backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
    mnemix::backend::configureBackend(
        mnemix::backend::makeHttpBackend({*testsupport::loopbackBackendURL(), testsupport::hangGuard.count()},
                                         platform::makeSystemSecretStore("pilvar-app-cloud-session-test")));
    const std::filesystem::path recordings = dir.path().toStdString() + "/recordings";
    std::filesystem::create_directories(recordings);
    mnemix::StorageLocationManager locations(mnemix::ConfigStore::create("pilvar-app-cloud-session-test"));
    DozaDidIzaduva storageSession(recordings, mnemix::cloud::CloudSession::live(), &locations);
    AppCloudSession session(storageSession);
    storageSession.login("ada@example.org", "secret1");
    ASSERT_TRUE(spinUntil([&] { return storageSession.user().has_value(); }));
    EXPECT_FALSE(session.storageUsage());
    EXPECT_FALSE(session.localConfiguredStorage());

    platform::UserDefaults defaults("app.cloud.session.test", dir.path().toStdString() + "/prefs");
    AppConfigEnvironment configEnvironment;
    configEnvironment.defaults = &defaults;
    configEnvironment.processEnvironment =
        std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
    configEnvironment.sendStoragePrefs = [](auto, auto, auto) {};
    AppConfig config(configEnvironment);
    StorageStatsEnvironment environment;
    environment.defaults = &defaults;
    environment.baseFolder = [&] { return config.baseURL(); };
    environment.activeSession = [&]() -> CloudStatsSession* { return &session; };
    StorageStatsManager stats(environment);
    QObject::connect(&session, &AppCloudSession::changed, &stats, [&] { stats.followCloudSession(); });

    int changes = 0;
    QObject::connect(&session, &AppCloudSession::changed, [&] { ++changes; });
    const auto connected = storageSession.connectCustomS3(
        s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), s3RigEnv("PILVAR_TEST_S3_BUCKET"),
        s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"), s3RigEnv("PILVAR_TEST_S3_SECRET"), "Corr3ct-Horse!");
    ASSERT_TRUE(spinUntil([&] { return !connected.isPending(); }, testsupport::hangGuard));
    ASSERT_TRUE(connected.isFulfilled()) << mnemix::errorText(connected.error());
    EXPECT_TRUE(spinUntil([&] { return changes >= 1; }));
    ASSERT_TRUE(session.storageUsage());
    EXPECT_EQ(session.localConfiguredStorage(), storageSession.localConfiguredStorage());
    EXPECT_FALSE(session.usesManagedStorageQuota());
    EXPECT_TRUE(session.syncProgressText().startsWith("Status: ") ||
                session.syncProgressText().endsWith(" left"))
        << session.syncProgressText().toStdString();
    // The bucket holds the folder's two link files and its key's parameters.
    ASSERT_TRUE(spinUntil([&] { return stats.cloudObjectCount() == 3 && stats.cloudLastUpdated(); }));
    EXPECT_GT(stats.cloudUsed(), 0);

    SettingsServices services;
    services.storage.stats = [&] { return &stats; };
    auto& controller = SettingsController::shared();
    controller.setConfig(&config);
    controller.setServices(services);
    controller.show(SettingsGroup::ID::storage);
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
    auto* view = testsupport::namedChild<SettingsViewMainPanel>(controller.view(), "mainPanel")
                     ->content()
                     ->widget()
                     ->findChild<SettingsMnemixTilesContentView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QLabel>(testsupport::namedChild<TileView>(view, "remoteTile"),
                                               "subtitle")
                   ->text() == "Kept in Your Bucket";
    })) << testsupport::namedChild<QLabel>(testsupport::namedChild<TileView>(view, "remoteTile"), "subtitle")
               ->text()
               .toStdString();
    // The bucket's bytes, as the figures measured them.
    EXPECT_TRUE(testsupport::namedChild<TileView>(view, "remoteTile")
                    ->title()
                    ->text()
                    .contains(QString::number(stats.cloudUsed())))
        << testsupport::namedChild<TileView>(view, "remoteTile")->title()->text().toStdString();
    EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->info()->text(),
              session.syncProgressText());
    EXPECT_FALSE(testsupport::namedChild<TileView>(view, "remoteTile")->button()->isVisibleTo(view));
    testsupport::saveScreenshot(*window, "AppCloudSession-remote-tile-bucket");

    // Signed out, nothing is connected for the figures, while the paused
    // manager stays.
    storageSession.logout();
    ASSERT_TRUE(spinUntil([&] { return stats.cloudObjectCount() == 0 && stats.cloudUsed() == 0; }));
    EXPECT_EQ(session.syncProgressText(), "Status: Paused");
    window->close();
    testsupport::spin(50);
    controller.setConfig(nullptr);
    controller.setServices({});
}

}  // namespace
}  // namespace tavrinox
