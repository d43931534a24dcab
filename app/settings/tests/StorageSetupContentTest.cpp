// test-labels: display keyring
// The provider switch's outcomes and published changes, the bucket fields'
// check and the limits tile, over the storage session of a local backend.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <ostream>

#include "EventLoop.h"
#include "Screenshots.h"
#include "account/backend/LocalBackend.h"
#include "common/OpTask.h"
#include "settings/SettingsStorageSetup.h"
#include "settings/views/SettingsStorageSetupViews.h"
#include "storage/StorageLocationManager.h"

namespace tavrinox {
namespace {

using mnemix::cloud::DozaDidIzaduva;
using testsupport::spinUntil;
using Choice = SettingsCloudStorageContent::StorageProviderChoice;
using Configuration = SettingsCloudStorageContent::CustomS3Configuration;

// The secret's record has no print form.
template <class T>
concept Printable = requires(std::ostream& out, const T& value) {
    out << value;
};
static_assert(!Printable<Configuration>);

TEST(StorageSetupContentTest, TheBucketFieldsAreCheckedTrimmedInTheirOrder) {
    const struct {
        QString endpoint, bucket, key, secret;
        std::optional<QString> message;
    } table[] = {
        {"   ", "", "", "", QString("S3 endpoint is required")},
        {"e", "\n\t ", "k", "s", QString("Bucket name is required")},
        {"e", "b", " ", "s", QString("Access key ID is required")},
        {"e", "b", "k", "", QString("Secret access key is required")},
        {" e ", " b", "k ", "\ts\n", std::nullopt},
    };
    for (const auto& row : table)
        EXPECT_EQ(validateCustomS3Fields(row.endpoint, row.bucket, row.key, row.secret), row.message)
            << row.endpoint.toStdString() << "/" << row.bucket.toStdString();
}

TEST(StorageSetupContentTest, TheSwitchRaisesTheBusyFlagOnceAndPassesRefusalsOn) {
    struct Published {
        std::vector<std::string> changes;
        void watch(SettingsCloudStorageContent& content) {
            // The status mirror's own changes are not the switch's.
            QObject::connect(&content, &SettingsCloudStorageContent::changed, [this, &content] {
                const std::string now = std::string("busy ") +
                                        (content.isSettingUpStorage() ? "up" : "down") +
                                        (content.setupSuccessMessage() ? " message" : "") +
                                        (content.showEnableCloudSyncPrompt() ? " prompt" : "");
                if (changes.empty() || changes.back() != now) changes.push_back(now);
            });
        }
    };
    auto outcome = [](const mnemix::Promise<Done>& done) {
        EXPECT_TRUE(spinUntil([&] { return !done.isPending(); }, testsupport::hangGuard));
        return done.isRejected() ? mnemix::errorText(done.error()) : std::string("(done)");
    };

    // No session: refused at once, nothing asked.
    {
        SettingsCloudStorageContent content;
        Published published;
        published.watch(content);
        const auto done = content.switchStorageProvider(Choice::pilvarManaged, "Abcdefg1!", std::nullopt);
        EXPECT_TRUE(content.isSettingUpStorage());
        EXPECT_EQ(outcome(done), "DozaDidIzaduva is unavailable");
        ASSERT_TRUE(spinUntil([&] { return !content.isSettingUpStorage(); }));
        EXPECT_EQ(published.changes, (std::vector<std::string>{"busy up", "busy down"}));
    }
    // Gone before the posted reset runs: nothing happens.
    {
        auto content = std::make_unique<SettingsCloudStorageContent>();
        const auto done = content->switchStorageProvider(Choice::customS3, "Abcdefg1!", std::nullopt);
        content.reset();
        testsupport::spin(50);
        EXPECT_EQ(outcome(done), "DozaDidIzaduva is unavailable");
    }

    QTemporaryDir dir;
    mnemix::backend::configureBackend(
        mnemix::backend::makeLocalBackend(dir.path().toStdString() + "/backend"));
    std::filesystem::create_directories(dir.path().toStdString() + "/recordings");
    mnemix::StorageLocationManager locations(
        mnemix::ConfigStore::create("pilvar-storage-setup-content-test"));
    DozaDidIzaduva session(dir.path().toStdString() + "/recordings", mnemix::cloud::CloudSession::live(),
                           &locations);
    DozaDidIzaduva::setActive(&session);
    struct Case {
        Choice choice;
        std::optional<Configuration> configuration;
        std::string error;
    } cases[] = {
        {Choice::customS3, std::nullopt, "Custom S3 configuration is incomplete"},
        // The managed storage ignores a configuration and needs an account.
        {Choice::pilvarManaged, Configuration{"e", "b", "k", "s"}, mnemix::backend::cloudAccountNeededText},
        // The session's own refusal, unchanged.
        {Choice::customS3, Configuration{" http://127.0.0.1:9 ", " b ", "k", "s"},
         "Password must be at least 8 characters"},
    };
    for (const Case& c : cases) {
        SettingsCloudStorageContent content;
        Published published;
        published.watch(content);
        const std::string password =
            c.error == "Password must be at least 8 characters" ? "short" : "Abcdefg1!";
        const auto done = content.switchStorageProvider(c.choice, password, c.configuration);
        EXPECT_EQ(outcome(done), c.error);
        ASSERT_TRUE(spinUntil([&] { return !content.isSettingUpStorage(); }));
        testsupport::spin(50);
        EXPECT_EQ(published.changes, (std::vector<std::string>{"busy up", "busy down"})) << c.error;
        EXPECT_FALSE(content.setupSuccessMessage());
        EXPECT_FALSE(content.showEnableCloudSyncPrompt());
    }
    EXPECT_FALSE(session.localConfiguredStorage());
    DozaDidIzaduva::setActive(nullptr);
}

TEST(StorageSetupContentTest, TheLimitsTileKeepsItsSizeAndWrapsItsInfoCentred) {
    SettingsLimitsHeaderContent empty{QString(), QString(), QString()};
    SettingsLimitsContentView emptyView(empty);
    emptyView.resize(800, 200);
    emptyView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&emptyView, testsupport::hangGuardMs));
    auto* tile = emptyView.findChild<QWidget*>("limitsTile");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->size(), QSize(251, 187));

    SettingsLimitsHeaderContent content(
        "Limits", "Disk space",
        "Recording stops below the free space you set here, and the application quits when even less is "
        "left on the disk that holds your recordings.");
    SettingsLimitsContentView view(content);
    view.resize(800, 220);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testsupport::hangGuardMs));
    tile = view.findChild<QWidget*>("limitsTile");
    EXPECT_EQ(tile->size(), QSize(251, 187));
    auto* info = view.findChild<QLabel*>("limitsInfo");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->wordWrap());
    EXPECT_TRUE(info->alignment() & Qt::AlignHCenter);
    EXPECT_LE(info->geometry().right(), tile->width());
    EXPECT_GT(info->height(), info->fontMetrics().height() * 2);
    testsupport::saveScreenshot(view, "StorageSettings-limits-tile");
}

}  // namespace
}  // namespace tavrinox
