// test-labels: display backend s3 keyring
// test-suites-apart: CloudPage LocalBackendCloudPage DestinationForms
// Setting up where the recordings go, typed and clicked into the settings
// window: the cloud page's managed storage and bucket check, the bucket and
// folder forms, over the real storage session, the loopback backend and
// s3rver behind the signing proxy.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <algorithm>

#include "HangGuard.h"
#include "LogCapture.h"
#include "LoopbackHttp.h"
#include "ManagedStorageFunctions.h"
#include "ManualTimers.h"
#include "RecordingsFixture.h"
#include "StdoutCapture.h"
#include "StorageSettingsSupport.h"
#include "account/backend/LocalBackend.h"
#include "cloud/AppCloudSession.h"
#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "framekit/FrameReader.h"
#include "framekit/SingleMovie.h"
#include "offline/MovieOfflineManager.h"
#include "settings/SettingsStorageSetup.h"
#include "storage/LocalStorage.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"
#include "ui/Buttons.h"

namespace tavrinox {
namespace {

using namespace storagesettingstest;
using testsupport::backendControl;
using testsupport::s3RigEnv;
using ID = SettingsGroup::ID;
using nlohmann::json;

const QString endpoint = QString::fromStdString(s3RigEnv("PILVAR_TEST_S3_ENDPOINT"));
const QString bucket = QString::fromStdString(s3RigEnv("PILVAR_TEST_S3_BUCKET"));
const QString accessKey = QString::fromStdString(s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"));
const QString secret = QString::fromStdString(s3RigEnv("PILVAR_TEST_S3_SECRET"));

std::size_t backendCalls(const std::string& name) {
    std::size_t count = 0;
    const json calls = backendControl("calls");
    for (const json& call : calls["calls"])
        if (call["name"] == name) ++count;
    return count;
}

bool shown(const char* name) {
    return find<QWidget>(name) != nullptr;
}

// The movie segments the proxy has seen sent since its log was emptied.
std::size_t segmentsSent() {
    std::size_t sent = 0;
    for (const auto& [object, count] : offlinefixture::objectSends(offlinefixture::proxyRequests()))
        sent += object.find("/hlsNoEnc/fileData/") != std::string::npos;
    return sent;
}

class HttpBackendRig : public ::testing::Test {
protected:
    void SetUp() override {
        configureHttpBackend();
        backendControl("reset");
        backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
        backendControl("functions/listStorage", {{"result", json::array()}});
        testsupport::s3RigControl(R"({"reset": true})");
        rig = std::make_unique<StorageSettingsRig>();
    }
    void TearDown() override {
        if (rig && rig->session && rig->session->user()) rig->session->logout();
        testsupport::spin(50);
        rig.reset();
    }
    std::unique_ptr<StorageSettingsRig> rig;
};

using CloudPage = HttpBackendRig;
using DestinationForms = HttpBackendRig;

TEST_F(CloudPage, PilvarStorageTakesOnlyAPasswordOfTheRulesThenConnectsAndOffersSync) {
    rig->startSession();
    // The app's side of the session: the managers it makes take the pause.
    AppCloudSession app(*rig->session, [this] { return rig->config->cloudSyncPaused(); });
    rig->config->setCloudSyncPaused(true);
    rig->signIn();
    // The account's bucket is the rig's, with the rig's keys.
    backendControl("functions/createStorage",
                   {{"result", {{"endpoint", endpoint.toStdString()}, {"bucket", bucket.toStdString()}}}});
    backendControl("functions/generateKey", {{"result",
                                              {{"AccessKeyId", accessKey.toStdString()},
                                               {"UserName", "pilvar"},
                                               {"Status", "Active"},
                                               {"SecretAccessKey", secret.toStdString()}}}});
    rig->openWindow(ID::pro);
    EXPECT_EQ(textOf("cloudSetupConnect"), "Complete Setup");
    EXPECT_FALSE(find<QWidget>("cloudSetupConnect")->isEnabled());
    EXPECT_FALSE(shown("cloudSetupEndpoint"));
    rig->shot("cloud-page-managed");

    // The rules in their order, typed; a password that meets them all
    // shows every rule met.
    const QString length = "Password must be at least 8 characters";
    const QString letters = "Password must contain both uppercase and lowercase letters";
    const QString number = "Password must contain at least one number";
    const QString symbol = "Password must contain at least one symbol";
    const struct {
        QString password;
        QString confirmation;
        std::optional<QString> problem;
    } table[] = {
        {"Ab1!", "Ab1!", length},
        {"abcdefg1!", "abcdefg1!", letters},
        {"Abcdefgh!", "Abcdefgh!", number},
        {"Abcdefg1", "Abcdefg1", symbol},
        {"Abcdefg1 ~/", "Abcdefg1 ~/", symbol},
        {"Abcdefg1!", "Abcdefg1! ", QString("Passwords do not match")},
        {QString::fromUtf8("Abcdefg\u0661!"), QString::fromUtf8("Abcdefg\u0661!"), std::nullopt},
        {QString::fromUtf8("\u00c9bcdefg1!"), QString::fromUtf8("\u00c9bcdefg1!"), std::nullopt},
    };
    for (const auto& row : table) {
        type("cloudSetupPassword", row.password);
        type("cloudSetupConfirmPassword", row.confirmation);
        bool allMet = true;
        for (const char* rule :
             {"passwordRuleLength", "passwordRuleLetters", "passwordRuleNumber", "passwordRuleSymbol"})
            allMet &= find<QLabel>(rule)->property("met").toBool();
        if (!row.problem) {
            EXPECT_TRUE(allMet) << row.password.toStdString();
            continue;
        }
        click("cloudSetupConnect");
        EXPECT_EQ(textOf("cloudSetupError"), *row.problem) << row.password.toStdString();
        if (*row.problem == symbol) rig->shot("cloud-page-rule-broken");
    }
    EXPECT_EQ(backendCalls("generateKey"), 0u);

    // A double click makes one connection.
    type("cloudSetupPassword", "Abcdefg1!");
    type("cloudSetupConfirmPassword", "Abcdefg1!");
    auto* connect = find<QAbstractButton>("cloudSetupConnect");
    click(connect);
    EXPECT_EQ(connect->text(), "Setting up...");
    EXPECT_FALSE(connect->isEnabled());
    click(connect);
    rig->shot("cloud-page-setting-up");
    ASSERT_TRUE(spinUntil([] { return textOf("cloudSetupSuccess") == "Cloud storage setup complete!"; },
                          testsupport::hangGuard))
        << textOf("cloudSetupError").toStdString();
    EXPECT_TRUE(shown("cloudSyncPrompt"));
    EXPECT_EQ(backendCalls("generateKey"), 1u);
    ASSERT_TRUE(rig->session->movieOfflineManager());
    EXPECT_TRUE(rig->session->localConfiguredStorage());
    // Paused as the user left cloud sync, with the switches of a stored folder.
    EXPECT_TRUE(rig->session->movieOfflineManager()->paused());
    EXPECT_EQ(rig->session->movieOfflineManager()->config(),
              mnemix::offline::MovieOfflineConfig::defaultConfig());
    ASSERT_TRUE(spinUntil([] { return shown("cloudStorageConnected"); }));
    rig->shot("cloud-page-connected");
    // The message goes 3 s later; the offer stays until answered.
    ASSERT_TRUE(spinUntil([] { return !shown("cloudSetupSuccess"); }, testsupport::hangGuard));
    EXPECT_TRUE(shown("cloudSyncPrompt"));
    click("cloudSyncPromptEnable");
    EXPECT_FALSE(rig->config->cloudSyncPaused());
    EXPECT_FALSE(rig->session->movieOfflineManager()->paused());
    EXPECT_FALSE(shown("cloudSyncPrompt"));
}

TEST_F(CloudPage, PilvarStorageWithCloudSyncRunningUploadsACheckedRecordingToTheManagedBucket) {
    rig->startSession();
    AppCloudSession app(*rig->session, [this] { return rig->config->cloudSyncPaused(); });
    rig->config->setCloudSyncPaused(false);
    offlinefixture::makeRecordings(rig->recordings, {{"2024.03.11-10.00.00.0000-a"}});
    offlinefixture::clearProxyLog();
    rig->signIn();
    testsupport::seedManagedFunctions();
    rig->openWindow(ID::pro);
    type("cloudSetupPassword", "Abcdefg1!");
    type("cloudSetupConfirmPassword", "Abcdefg1!");
    click("cloudSetupConnect");
    ASSERT_TRUE(spinUntil([] { return textOf("cloudSetupSuccess") == "Cloud storage setup complete!"; },
                          testsupport::hangGuard))
        << textOf("cloudSetupError").toStdString();
    ASSERT_TRUE(rig->session->localConfiguredStorage());
    const auto manager = rig->session->movieOfflineManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->paused());
    EXPECT_EQ(manager->config(), mnemix::offline::MovieOfflineConfig::defaultConfig());
    EXPECT_TRUE(spinUntil([] { return segmentsSent() > 0; }, std::chrono::seconds(120))) << manager->status();
    // Each segment sent is an object of the account's bucket, read from s3rver itself.
    const std::string inBucket = "/" + bucket.toStdString() + "/";
    std::vector<std::string> keys;
    for (const auto& [object, count] : offlinefixture::objectSends(offlinefixture::proxyRequests()))
        if (object.find("/hlsNoEnc/fileData/") != std::string::npos) {
            EXPECT_EQ(object.rfind(inBucket, 0), 0u) << object;
            const QByteArray key = QByteArray::fromStdString(object.substr(inBucket.size()));
            keys.push_back(QUrl::fromPercentEncoding(key).toStdString());
        }
    const auto stored = testsupport::s3RigBucket();
    EXPECT_TRUE(spinUntil([&] {
        return std::all_of(keys.begin(), keys.end(),
                           [&](const std::string& key) { return stored->exists(key); });
    }));
}

TEST_F(CloudPage, CustomS3ChecksTheBucketThenConnectsWithWhatWasChecked) {
    rig->startSession();
    AppCloudSession app(*rig->session, [this] { return rig->config->cloudSyncPaused(); });
    rig->config->setCloudSyncPaused(false);
    // A checked recording waits for the connection.
    offlinefixture::makeRecordings(rig->recordings, {{"2024.03.11-10.00.00.0000-a"}});
    offlinefixture::clearProxyLog();
    rig->openWindow(ID::pro);
    click("providerCustomS3");
    EXPECT_FALSE(shown("cloudSetupConnect"));
    // Blanks count as empty: no check.
    type("cloudSetupEndpoint", "   ");
    type("cloudSetupBucket", bucket);
    type("cloudSetupAccessKeyID", accessKey);
    type("cloudSetupSecretAccessKey", "wrong-secret");
    EXPECT_FALSE(find<QWidget>("cloudSetupValidate")->isEnabled());
    type("cloudSetupEndpoint", endpoint);
    click("cloudSetupValidate");
    ASSERT_TRUE(
        spinUntil([] { return textOf("cloudSetupValidationMessage").startsWith("Validation failed: "); },
                  testsupport::hangGuard));
    EXPECT_GT(textOf("cloudSetupValidationMessage").size(), QString("Validation failed: ").size());
    rig->shot("cloud-page-wrong-secret");

    type("cloudSetupSecretAccessKey", secret);
    type("cloudSetupBucket", "no-such-bucket-here");
    click("cloudSetupValidate");
    ASSERT_TRUE(
        spinUntil([] { return textOf("cloudSetupValidationMessage").startsWith("Validation failed: "); },
                  testsupport::hangGuard));
    EXPECT_FALSE(shown("cloudSetupConnect"));

    type("cloudSetupBucket", " " + bucket + " ");
    click("cloudSetupValidate");
    const QString verified = "Connection verified. Continue with your encryption password.";
    ASSERT_TRUE(
        spinUntil([&] { return textOf("cloudSetupValidationMessage") == verified; }, testsupport::hangGuard))
        << textOf("cloudSetupValidationMessage").toStdString();
    EXPECT_EQ(textOf("cloudSetupValidate"), "Validated");
    EXPECT_TRUE(shown("cloudSetupConnect"));
    EXPECT_EQ(textOf("cloudSetupConnect"), "Connect Custom Bucket");
    rig->shot("cloud-page-bucket-verified");

    // One more character: checked no longer.
    auto* bucketField = find<QLineEdit>("cloudSetupBucket");
    click(bucketField);
    QTest::keyClick(bucketField, Qt::Key_End);
    QTest::keyClick(bucketField, Qt::Key_X);
    EXPECT_FALSE(shown("cloudSetupValidationMessage"));
    EXPECT_FALSE(shown("cloudSetupConnect"));
    EXPECT_EQ(textOf("cloudSetupValidate"), "Validate Bucket Access");
    QTest::keyClick(bucketField, Qt::Key_Backspace);
    click("cloudSetupValidate");
    ASSERT_TRUE(
        spinUntil([&] { return textOf("cloudSetupValidationMessage") == verified; }, testsupport::hangGuard));
    // The other provider and back keeps the check.
    click("providerPilvarManaged");
    click("providerCustomS3");
    EXPECT_TRUE(shown("cloudSetupConnect"));

    // A connection the bucket refuses: the page says why and keeps all.
    type("cloudSetupPassword", "Abcdefg1!");
    type("cloudSetupConfirmPassword", "Abcdefg1!");
    testsupport::s3RigControl(R"({"failNext": {"count": 40, "status": 403}})");
    click("cloudSetupConnect");
    ASSERT_TRUE(spinUntil([] { return textOf("cloudSetupError").startsWith("Setup failed: "); },
                          std::chrono::seconds(90)));
    EXPECT_EQ(find<QLineEdit>("cloudSetupPassword")->text(), "Abcdefg1!");
    EXPECT_EQ(find<QLineEdit>("cloudSetupBucket")->text(), " " + bucket + " ");
    EXPECT_FALSE(rig->session->localConfiguredStorage());
    rig->shot("cloud-page-setup-failed");
    testsupport::s3RigControl(R"({"reset": true})");

    click("cloudSetupConnect");
    ASSERT_TRUE(spinUntil([] { return textOf("cloudSetupSuccess") == "Custom S3 storage setup complete!"; },
                          testsupport::hangGuard))
        << textOf("cloudSetupError").toStdString();
    ASSERT_TRUE(rig->session->localConfiguredStorage());
    ASSERT_TRUE(rig->session->movieOfflineManager());
    // Cloud sync runs: the new manager converts the recording and uploads
    // its segments to the bucket at once.
    EXPECT_FALSE(rig->session->movieOfflineManager()->paused());
    EXPECT_EQ(rig->session->movieOfflineManager()->config(),
              mnemix::offline::MovieOfflineConfig::defaultConfig());
    EXPECT_TRUE(spinUntil([&] { return segmentsSent() > 0; }, std::chrono::seconds(120)))
        << rig->session->movieOfflineManager()->status();
    EXPECT_EQ(rig->session->bucket(), std::nullopt);
    // Nothing of the secrets stays on the page, shown or not.
    for (const char* name :
         {"cloudSetupPassword", "cloudSetupConfirmPassword", "cloudSetupSecretAccessKey"}) {
        auto* field = SettingsController::shared().window()->findChild<QLineEdit*>(name);
        ASSERT_TRUE(field) << name;
        EXPECT_TRUE(spinUntil([&] { return field->text().isEmpty(); })) << name;
    }
    // The bucket connected is the trimmed name.
    std::string text;
    for (const auto& [id, config] : rig->locations->configs())
        for (const auto& [key, value] : config.params) text += key + "=" + value + "\n";
    EXPECT_NE(text.find(bucket.toStdString()), std::string::npos);
    EXPECT_EQ(text.find(" " + bucket.toStdString()), std::string::npos);
}

TEST_F(CloudPage, ASecondSuccessWithinThreeSecondsGoesWithTheFirstsClear) {
    // Two folders, each with its session: each connects once.
    rig->startSession();
    StorageSettingsRig other;
    other.locations = std::make_unique<mnemix::StorageLocationManager>(
        mnemix::ConfigStore::create(keychainService() + "-other"));
    other.session = std::make_unique<DozaDidIzaduva>(other.recordings, mnemix::cloud::CloudSession::live(),
                                                     other.locations.get());
    // The message's time is the timers' own: the connections take what
    // they take on a busy machine and no time passes meanwhile.
    testsupport::ManualTimers timers;
    SettingsCloudStorageContent content({}, timers.factory());
    std::vector<std::pair<double, bool>> shownAt{{0.0, false}};
    QObject::connect(&content, &SettingsCloudStorageContent::changed, [&] {
        const bool shownNow = content.setupSuccessMessage().has_value();
        if (shownAt.back().second != shownNow) shownAt.emplace_back(timers.now, shownNow);
    });
    const SettingsCloudStorageContent::CustomS3Configuration configuration{
        endpoint.toStdString(), bucket.toStdString(), accessKey.toStdString(), secret.toStdString()};
    const auto connect = [&] {
        auto done = content.switchStorageProvider(
            SettingsCloudStorageContent::StorageProviderChoice::customS3, "Abcdefg1!", configuration);
        EXPECT_TRUE(spinUntil([&] { return !done.isPending(); }, testsupport::hangGuard));
        EXPECT_TRUE(done.isFulfilled()) << mnemix::errorText(done.error());
        EXPECT_TRUE(spinUntil([&] { return content.setupSuccessMessage().has_value(); }));
    };
    connect();
    timers.advance(1.0);
    // The process's session is replaced: the first one goes.
    rig->session.reset();
    DozaDidIzaduva::setActive(other.session.get());
    ASSERT_EQ(DozaDidIzaduva::active(), other.session.get());
    connect();
    ASSERT_TRUE(other.session->localConfiguredStorage());
    EXPECT_EQ(*content.setupSuccessMessage(), "Custom S3 storage setup complete!");
    // Cleared by the first success's clock, not three seconds after the
    // second; and it stays cleared.
    timers.advance(1.9);
    EXPECT_TRUE(content.setupSuccessMessage());
    timers.advance(0.2);
    EXPECT_FALSE(content.setupSuccessMessage());
    // Shown once, cleared once: never gone and back between the successes.
    ASSERT_EQ(shownAt.size(), 3u);
    EXPECT_DOUBLE_EQ(shownAt[2].first, 3.0);
    timers.advance(2.0);
    EXPECT_FALSE(content.setupSuccessMessage());
    EXPECT_EQ(shownAt.size(), 3u);
    EXPECT_TRUE(content.showEnableCloudSyncPrompt());
}

TEST_F(CloudPage, WithoutASessionTheCheckAndTheSetupSaySo) {
    rig->openWindow(ID::pro);
    type("cloudSetupPassword", "Abcdefg1!");
    type("cloudSetupConfirmPassword", "Abcdefg1!");
    click("cloudSetupConnect");
    ASSERT_TRUE(
        spinUntil([] { return textOf("cloudSetupError") == "Setup failed: DozaDidIzaduva is unavailable"; }));
    click("providerCustomS3");
    type("cloudSetupEndpoint", endpoint);
    type("cloudSetupBucket", bucket);
    type("cloudSetupAccessKeyID", accessKey);
    type("cloudSetupSecretAccessKey", secret);
    click("cloudSetupValidate");
    ASSERT_TRUE(spinUntil([] {
        return textOf("cloudSetupValidationMessage") == "Validation failed: DozaDidIzaduva is unavailable";
    }));
    EXPECT_FALSE(shown("cloudSetupConnect"));
}

TEST_F(DestinationForms, WithoutASessionTheManagedPageSaysSo) {
    rig->openWindow(ID::storage);
    click("backendManaged");
    ASSERT_TRUE(spinUntil([] { return shown("managedStorageUnavailable"); }));
    EXPECT_EQ(textOf("managedStorageUnavailable"), "DozaDidIzaduva is unavailable");
    EXPECT_FALSE(shown("duvoRovView"));
}

TEST(LocalBackendCloudPage, StartsOnCustomS3AndPilvarStorageNeedsACloudAccount) {
    QTemporaryDir backendFolder;
    mnemix::backend::configureBackend(mnemix::backend::makeLocalBackend(backendFolder.path().toStdString()));
    StorageSettingsRig rig;
    rig.startSession();
    ASSERT_TRUE(spinUntil([&] { return rig.session->user().has_value(); }));
    rig.openWindow(ID::pro);
    // Without a cloud account the page starts on what can be used.
    EXPECT_TRUE(find<QAbstractButton>("providerCustomS3")->isChecked());
    EXPECT_FALSE(find<QAbstractButton>("providerPilvarManaged")->isChecked());
    EXPECT_TRUE(shown("cloudSetupEndpoint"));
    rig.shot("cloud-page-local-backend-first");
    click("providerPilvarManaged");
    type("cloudSetupPassword", "Abcdefg1!");
    type("cloudSetupConfirmPassword", "Abcdefg1!");
    click("cloudSetupConnect");
    ASSERT_TRUE(spinUntil([] { return textOf("cloudSetupError").startsWith("Setup failed: "); }));
    EXPECT_EQ(textOf("cloudSetupError"),
              QString("Setup failed: ") + QString::fromUtf8(mnemix::backend::cloudAccountNeededText));
    EXPECT_EQ(find<QLineEdit>("cloudSetupPassword")->text(), "Abcdefg1!");
    rig.shot("cloud-page-local-backend");
}

TEST_F(DestinationForms, TheBucketFormSavesOnceWithTheConfirmedValuesAndLeavesNoSecretBehind) {
    rig->startSession();
    rig->openWindow(ID::storage);
    rig->shot("destination-tiles");
    // The managed storage's page is the account's storage view, following
    // the session: signed out it knows nothing, signed in it asks for the
    // cloud password; back again.
    click("backendManaged");
    ASSERT_TRUE(spinUntil([] { return shown("duvoRovView"); }));
    EXPECT_EQ(textOf("statusLine"), "Status: unknown");
    EXPECT_FALSE(shown("cloudSetupConnect"));
    rig->signIn();
    ASSERT_TRUE(spinUntil([] { return shown("connectView"); }));
    EXPECT_TRUE(shown("password"));
    EXPECT_TRUE(shown("confirm"));
    EXPECT_FALSE(shown("statusLine"));
    rig->shot("managed-page-from-tiles");
    click("settings_back_arrow");
    ASSERT_TRUE(spinUntil([] { return shown("backendCustomS3"); }));
    click("backendCustomS3");
    ASSERT_TRUE(spinUntil([] { return shown("storageSetupEndpoint"); }));
    auto* save = find<QAbstractButton>("storageSetupSave");
    EXPECT_FALSE(save->isEnabled());
    // Filled as typed: blanks count; the passwords must match exactly.
    for (const char* field : {"storageSetupEndpoint", "storageSetupBucket", "storageSetupAccessKeyID",
                              "storageSetupSecretAccessKey"})
        type(field, "   ");
    type("storageSetupPassword", "Abcdefg1!");
    type("storageSetupConfirmPassword", "Abcdefg1! ");
    EXPECT_FALSE(save->isEnabled());
    type("storageSetupConfirmPassword", "Abcdefg1!");
    EXPECT_TRUE(save->isEnabled());
    rig->shot("bucket-form-blanks");
    click(save);
    ASSERT_TRUE(spinUntil([] { return storageErrorShown().has_value(); }));
    EXPECT_EQ(*storageErrorShown(), "S3 endpoint is required");
    expectStorageErrorClearOfFields();
    testsupport::saveScreenScreenshot("StorageSettings-bucket-form-error");
    dismissStorageError();
    EXPECT_EQ(find<QLineEdit>("storageSetupEndpoint")->text(), "   ");

    // The same rules as the cloud page.
    type("storageSetupEndpoint", endpoint);
    type("storageSetupBucket", bucket);
    type("storageSetupAccessKeyID", accessKey);
    type("storageSetupSecretAccessKey", "Wr0ng-S3cret-Key");
    type("storageSetupPassword", "x");
    type("storageSetupConfirmPassword", "x");
    click("storageSetupSave");
    ASSERT_TRUE(spinUntil([] { return storageErrorShown().has_value(); }));
    EXPECT_EQ(*storageErrorShown(), "Password must be at least 8 characters");
    expectStorageErrorClearOfFields();
    dismissStorageError();

    // A refused bucket: its error, and neither secret in the output or
    // the log.
    {
        testsupport::StdoutCapture out;
        testsupport::LogCapture log;
        type("storageSetupPassword", "Sec0nd-Pass!");
        type("storageSetupConfirmPassword", "Sec0nd-Pass!");
        click("storageSetupSave");
        ASSERT_TRUE(spinUntil([] { return storageErrorShown().has_value(); }, testsupport::hangGuard));
        EXPECT_FALSE(storageErrorShown()->isEmpty());
        dismissStorageError();
        for (const std::string& secretText : {std::string("Wr0ng-S3cret-Key"), std::string("Sec0nd-Pass!")}) {
            EXPECT_FALSE(out.contains(secretText)) << secretText;
            EXPECT_FALSE(log.contains(secretText)) << secretText;
        }
    }
    EXPECT_EQ(find<QLineEdit>("storageSetupSecretAccessKey")->text(), "Wr0ng-S3cret-Key");

    // Saved twice in a row: one connection, under the password typed when
    // Save was pressed.
    type("storageSetupSecretAccessKey", secret);
    type("storageSetupPassword", "Abcdefg1!");
    type("storageSetupConfirmPassword", "Abcdefg1!");
    save = find<QAbstractButton>("storageSetupSave");
    click(save);
    EXPECT_FALSE(save->isEnabled());
    click(save);
    // Typed while the save runs: not what the recordings are sealed with
    // (the session would refuse this one).
    if (shown("storageSetupPassword")) type("storageSetupPassword", "x");
    auto* group = SettingsController::shared().model()->group(ID::storage);
    ASSERT_TRUE(spinUntil([&] { return group->viewStack().size() == 1; }, testsupport::hangGuard));
    EXPECT_FALSE(storageErrorShown());
    ASSERT_TRUE(rig->session->localConfiguredStorage());
    std::size_t buckets = 0;
    for (const auto& id : rig->locations->listDestinations()) buckets += id.rfind("PilvarCustomS3-", 0) == 0;
    EXPECT_EQ(buckets, 1u);
    // The toolbar shows no back arrow once the form has gone back to the group's first page.
    auto* panel =
        testsupport::namedChild<SettingsViewMainPanel>(SettingsController::shared().view(), "mainPanel");
    EXPECT_TRUE(testsupport::namedChildren<PaintedButton>(
                    *testsupport::namedChild<SettingsViewToolbar>(panel, "toolbar"), "settings_back_arrow")
                    .isEmpty());
    rig->shot("bucket-form-saved");
}

// Picks `name` below `parent` in the folder form's chooser, which runs modal:
// it is answered from inside its own loop.
void chooseFolder(const QString& parent, const QString& name, bool screenshot) {
    bool answered = false;
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || answered) return;
        answered = true;
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!field || !buttons) return dialog->reject();
        dialog->setDirectory(parent);
        QTest::keyClicks(field, name);
        if (screenshot) testsupport::saveScreenScreenshot("StorageSettings-folder-chooser");
        for (QAbstractButton* button : buttons->buttons())
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    });
    driver.start();
    click("storageSetupFolder");
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    driver.stop();
}

TEST_F(DestinationForms, TheFolderFormConnectsUnderANewIdEachTime) {
    std::vector<std::string> ids;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) rig = std::make_unique<StorageSettingsRig>();
        const std::string destination = rig->dir.path().toStdString() + "/destination";
        std::filesystem::create_directories(destination);
        rig->startSession();
        rig->openWindow(ID::storage);
        click("backendCustomFolder");
        ASSERT_TRUE(spinUntil([] { return shown("storageSetupFolder"); }));
        EXPECT_EQ(textOf("storageSetupFolder"), "Select a folder...");
        type("storageSetupPassword", "Abcdefg1!");
        type("storageSetupConfirmPassword", "Abcdefg1!");
        EXPECT_FALSE(find<QWidget>("storageSetupSave")->isEnabled());
        chooseFolder(rig->dir.path(), "destination", round == 0);
        ASSERT_TRUE(spinUntil([] { return textOf("storageSetupFolder") != "Select a folder..."; }));
        EXPECT_EQ(textOf("storageSetupFolder").toStdString(), destination);
        EXPECT_TRUE(find<QWidget>("storageSetupSave")->isEnabled());
        if (round == 0) rig->shot("folder-form");
        click("storageSetupSave");
        auto* group = SettingsController::shared().model()->group(ID::storage);
        ASSERT_TRUE(spinUntil([&] { return group->viewStack().size() == 1; }, testsupport::hangGuard))
            << storageErrorShown().value_or("").toStdString();
        ASSERT_TRUE(rig->session->localConfiguredStorage());
        // The folder's id, under the sealing layer's.
        const std::string id = rig->session->localConfiguredStorage()->id();
        ids.push_back(id.substr(0, id.find("-enc-")));
        EXPECT_TRUE(QUuid::fromString(QString::fromStdString(ids.back())).isNull() == false) << id;
    }
    EXPECT_NE(ids[0], ids[1]);
}

// The folder form filled in with the rig's folder "destination" and saved.
void saveFolderForm(StorageSettingsRig& rig) {
    rig.openWindow(ID::storage);
    click("backendCustomFolder");
    ASSERT_TRUE(spinUntil([] { return shown("storageSetupFolder"); }));
    type("storageSetupPassword", "Abcdefg1!");
    type("storageSetupConfirmPassword", "Abcdefg1!");
    chooseFolder(rig.dir.path(), "destination", false);
    ASSERT_TRUE(spinUntil([] { return textOf("storageSetupFolder") != "Select a folder..."; }));
    click("storageSetupSave");
}

// A folder that holds this computer's recordings sealed with another
// password: the form says that the password does not open them, and
// nothing is connected.
TEST_F(DestinationForms, AFolderSealedWithAnotherPasswordSaysThePasswordDoesNotOpenIt) {
    rig->startSession();
    rig->connectFolder();
    rig->session->removeLocalStorageInfo();
    ASSERT_TRUE(spinUntil([&] { return !rig->session->localConfiguredStorage(); }));
    saveFolderForm(*rig);
    ASSERT_TRUE(spinUntil([] { return storageErrorShown().has_value(); }, testsupport::hangGuard));
    EXPECT_NE(storageErrorShown()->toStdString().find("This password does not open the stored data"),
              std::string::npos)
        << storageErrorShown()->toStdString();
    EXPECT_FALSE(rig->session->localConfiguredStorage());
}

// A folder destination set up through the form gives its files back: a
// segment the manager uploaded and then removed plays again through a frame
// reader over the folder, fetched from the destination.
TEST_F(DestinationForms, AFolderDestinationGivesARemovedSegmentBack) {
    rig->startSession();
    AppCloudSession app(*rig->session, [this] { return rig->config->cloudSyncPaused(); });
    rig->config->setCloudSyncPaused(false);
    offlinefixture::makeRecordings(rig->recordings, {{"2024.03.11-10.00.00.0000-a"}});
    std::filesystem::create_directories(rig->dir.path().toStdString() + "/destination");
    saveFolderForm(*rig);
    ASSERT_TRUE(
        spinUntil([&] { return rig->session->localConfiguredStorage() != nullptr; }, testsupport::hangGuard))
        << storageErrorShown().value_or("").toStdString();
    const std::filesystem::path folder = rig->recordings / "2024.03.11-10.00.00.0000-a";
    const auto stored = [&] {
        std::vector<std::filesystem::path> segments;
        if (!std::filesystem::exists(folder / "_segs_")) return segments;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "_segs_"))
            if (entry.path().extension() == ".m4s" &&
                std::filesystem::is_regular_file(
                    mnemix::offlinePath(mnemix::Path(entry.path().string()), "hlsNoEnc").string()))
                segments.push_back(entry.path());
        return segments;
    };
    ASSERT_TRUE(spinUntil([&] { return !stored().empty(); }, std::chrono::seconds(120)))
        << rig->session->movieOfflineManager()->status();
    const std::filesystem::path segment = stored().front();
    const mnemix::Data whole = mnemix::contentOf(segment);
    std::filesystem::remove(segment);
    mnemix::FrameReader reader(rig->recordings.string(), nullptr, false);
    ASSERT_TRUE(spinUntil([&] { return reader.movieOfflineManager() != nullptr; }));
    const std::string mapped = mnemix::SingleMovie::hlsPathMapper(segment.string());
    const std::size_t portEnd = mapped.find('/', 17);
    const auto port = std::uint16_t(std::stoi(mapped.substr(17, portEnd - 17)));
    const auto answer = testsupport::httpRequest(port, "GET", mapped.substr(portEnd));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(mnemix::Data(answer.body.begin(), answer.body.end()), whole);
}

// "Disconnect the current storage", as the refusal of a second connection
// asks: the storage page does it after a question, which names the
// recordings kept in full only there, and the folder may then be connected
// anew.
TEST_F(DestinationForms, TheStoragePageDisconnectsAConnectedFolderAfterAsking) {
    rig->startSession();
    rig->signIn();
    rig->connectFolder();
    // Two segments stored there (their offline headers name it), one of
    // them since removed from the disk.
    mnemix::StorageManager hls(rig->session->localConfiguredStorage()->subdir("hlsNoEnc"),
                               mnemix::Path(rig->recordings.string()));
    for (const char* recording : {"2024.03.11-10.00.00.0000-a", "2024.03.11-11.00.00.0000-b"}) {
        mnemix::SingleFileHeader header;
        header.key = recording;
        header.path = std::string(recording) + "/_segs_/movie-half-160x120/seg00000.m4s";
        header.size = 100;
        const auto segment = rig->recordings / header.path;
        std::filesystem::create_directories(segment.parent_path());
        if (std::string(recording).ends_with("-b"))
            mnemix::writeFileAtomically(segment, mnemix::Data(100, 7));
        hls.writeOfflineFile(header);
    }
    std::filesystem::create_directories(rig->dir.path().toStdString() + "/other");
    const auto again = rig->session->connectRecordings(
        std::make_shared<mnemix::LocalStorage>("Other", rig->dir.path().toStdString() + "/other"),
        std::string("Corr3ct-Horse!"));
    ASSERT_TRUE(spinUntil([&] { return !again.isPending(); }));
    EXPECT_NE(mnemix::errorText(again.error()).find("Disconnect the current storage"), std::string::npos);

    rig->openWindow(ID::storage);
    ASSERT_TRUE(spinUntil([] { return shown("disconnectStorage"); }));
    // Shown with break points inside the name (zero-width spaces).
    EXPECT_EQ(textOf("connectedStorage").remove(QChar(0x200B)).toStdString(),
              "Recordings are connected to " + rig->session->localConfiguredStorage()->description());
    // The row sits below the page's first screen.
    const auto scrollTo = [](const char* name) {
        QWidget* widget = find<QWidget>(name);
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(widget);
    };
    scrollTo("disconnectStorage");
    rig->shot("connected");
    const auto answer = [](const char* button) {
        click("disconnectStorage");
        ASSERT_TRUE(spinUntil([] { return find<QMessageBox>("messageAlert"); }));
        auto* box = find<QMessageBox>("messageAlert");
        EXPECT_EQ(box->text(), "Disconnect the current storage?");
        EXPECT_TRUE(box->informativeText().endsWith(
            "These recordings would no longer play in full: 2024.03.11-10.00.00.0000-a."))
            << box->informativeText().toStdString();
        if (std::string(button) == "Cancel") {
            testsupport::spin(100);
            testsupport::saveScreenshot(*box->window(), "StorageSettings-disconnect-question");
        }
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) chosen = b;
        click(chosen);
        ASSERT_TRUE(spinUntil([] { return !find<QMessageBox>("messageAlert"); }));
    };
    answer("Cancel");
    EXPECT_TRUE(rig->session->localConfiguredStorage());
    EXPECT_TRUE(std::filesystem::exists(rig->recordings / mnemix::StorageInfo::FILE_NAME));

    answer("Disconnect");
    ASSERT_TRUE(spinUntil([&] { return !rig->session->localConfiguredStorage(); }));
    EXPECT_TRUE(spinUntil([] { return !shown("disconnectStorage"); }));
    EXPECT_FALSE(rig->session->movieOfflineManager());
    EXPECT_FALSE(std::filesystem::exists(rig->recordings / mnemix::StorageInfo::FILE_NAME));
    EXPECT_TRUE(std::filesystem::exists(rig->recordings / mnemix::RecordingsInfo::FILE_NAME));
    scrollTo("backendCustomFolder");
    rig->shot("disconnected");
    const auto other = rig->session->connectRecordings(
        std::make_shared<mnemix::LocalStorage>("Other", rig->dir.path().toStdString() + "/other"),
        std::string("Corr3ct-Horse!"));
    ASSERT_TRUE(spinUntil([&] { return !other.isPending(); }, testsupport::hangGuard));
    EXPECT_TRUE(other.isFulfilled()) << mnemix::errorText(other.error());
    EXPECT_TRUE(spinUntil([] { return shown("disconnectStorage"); }));
}

}  // namespace
}  // namespace tavrinox
