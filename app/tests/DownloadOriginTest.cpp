// test-labels:
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/DownloadOrigin.h"
#include "LogCapture.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using tavrinox::DownloadOrigin;

// A downloaded file: its name and the address its browser noted, if any.
struct Download {
    std::string name;
    std::optional<std::string> origin;
};

std::string downloadLink(const std::string& build, const std::string& email = "ana@example.com",
                         const std::string& source = "newsletter") {
    return "https://pilvar.example/download?t52DownloadBuild=" + build + "&t52DownloadEmail=" + email +
           "&t52DownloadSource=" + source + "&t52DownloadToken=abc";
}

class DownloadOriginTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Skipped where the file system keeps no user attributes.
        const fs::path probe = root() / "probe";
        std::ofstream(probe) << "x";
        if (::setxattr(probe.c_str(), DownloadOrigin::originAttribute, "x", 1, 0) != 0 && errno == ENOTSUP)
            GTEST_SKIP() << "no user extended attributes on " << root();
    }

    fs::path root() const { return dir.path().toStdString(); }

    // Runs the search over a fresh Downloads folder; the defaults stay for
    // checks.
    void search(const std::vector<Download>& downloads, bool withFolder = true) {
        ++round;
        const fs::path folder = root() / ("Downloads" + std::to_string(round));
        if (withFolder) fs::create_directories(folder);
        for (const auto& d : downloads) {
            std::ofstream(folder / d.name) << "installer";
            if (d.origin) {
                ASSERT_EQ(::setxattr((folder / d.name).c_str(), DownloadOrigin::originAttribute,
                                     d.origin->data(), d.origin->size(), 0),
                          0);
            }
        }
        DownloadOrigin origin;
        origin.defaults = defaults.get();
        origin.downloadsFolder = folder;
        origin.info =
            tavrinox::InfoDictionary{{"CFBundleVersion", "1.4.2"}, {"CFBundleDisplayName", "Pilvar"}};
        testing::internal::CaptureStdout();
        origin.readDownloadParameters();
        printed = testing::internal::GetCapturedStdout();
    }

    void freshDefaults() {
        defaults =
            std::make_unique<platform::UserDefaults>("download.test" + std::to_string(round), root() / "cfg");
    }

    std::optional<std::string> stored(const char* key) { return defaults->stringValue(key); }
    std::optional<bool> launchSite() { return defaults->boolValue("t52LaunchSiteAfterOnboarding"); }

    QTemporaryDir dir;
    int round = 0;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::string printed;
};

}  // namespace

TEST_F(DownloadOriginTest, TheInstallerOfThisBuildGivesTheParameters) {
    struct Case {
        const char* name;
        std::vector<Download> downloads;
        std::optional<std::string> email, source;  // none: not found
    };
    const std::vector<Case> cases = {
        {"the first of two matching, in name order",
         {{"Pilvar 2.deb", downloadLink("1.4.2", "second@example.com")},
          {"Pilvar 1.deb", downloadLink("1.4.2", "first@example.com")}},
         "first@example.com",
         "newsletter"},
        {"another build is skipped",
         {{"Pilvar 1.deb", downloadLink("1.4.1", "old@example.com")},
          {"Pilvar 2.deb", downloadLink("1.4.2", "new@example.com")}},
         "new@example.com",
         "newsletter"},
        {"a blank of the e-mail is its plus",
         {{"Pilvar.deb", downloadLink("1.4.2", "ana%20tag@example.com")}},
         "ana+tag@example.com",
         "newsletter"},
        {"an encoded plus stays",
         {{"Pilvar.deb", downloadLink("1.4.2", "ana%2Btag@example.com")}},
         "ana+tag@example.com",
         "newsletter"},
        {"the display name alone, an AppImage",
         {{"Pilvar.AppImage", downloadLink("1.4.2")}},
         "ana@example.com",
         "newsletter"},
        {"a tarball", {{"Pilvar-1.4.2.tar.gz", downloadLink("1.4.2")}}, "ana@example.com", "newsletter"},
        {"other letter case, capital extension, hidden, other ending",
         {{"pilvar.deb", downloadLink("1.4.2")},
          {"Pilvar.DEB", downloadLink("1.4.2")},
          {".Pilvar.deb", downloadLink("1.4.2")},
          {"Pilvar.zip", downloadLink("1.4.2")}},
         std::nullopt,
         std::nullopt},
        {"an installer without its origin ends the search",
         {{"Pilvar 1.deb", std::nullopt}, {"Pilvar 2.deb", downloadLink("1.4.2")}},
         std::nullopt,
         std::nullopt},
        {"an origin that is no address",
         {{"Pilvar.deb", std::string("not an address")}},
         std::nullopt,
         std::nullopt},
        {"no installer at all", {{"holiday.jpg", std::nullopt}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshDefaults();
        search(c.downloads);
        EXPECT_EQ(stored("t52DownloadEmail"), c.email);
        EXPECT_EQ(stored("t52DownloadSource"), c.source);
        if (c.email) {
            EXPECT_FALSE(launchSite());
            EXPECT_EQ(printed.find("NOT found"), std::string::npos) << printed;
        } else {
            EXPECT_EQ(launchSite(), true);
            EXPECT_NE(printed.find("t52DownloadParams NOT found - continuing without tracking parameters.\n"),
                      std::string::npos)
                << printed;
        }
    }
}

TEST_F(DownloadOriginTest, StoredValuesAndTheLaunchSiteFlag) {
    // A missing source removes the stored one; a found installer leaves the
    // flag as it was.
    freshDefaults();
    defaults->set("t52DownloadSource", std::string("old"));
    defaults->set("t52LaunchSiteAfterOnboarding", false);
    search(
        {{"Pilvar.deb", "https://pilvar.example/d?t52DownloadBuild=1.4.2&t52DownloadEmail=ana@example.com"}});
    EXPECT_EQ(stored("t52DownloadEmail"), "ana@example.com");
    EXPECT_FALSE(defaults->object("t52DownloadSource"));
    EXPECT_EQ(launchSite(), false);

    // Not found: the flag is set only when it has no value.
    search({});
    EXPECT_EQ(launchSite(), false);
    freshDefaults();
    search({});
    EXPECT_EQ(launchSite(), true);

    // No Downloads folder: not found after a failure.
    freshDefaults();
    testsupport::LogCapture log;
    search({}, false);
    EXPECT_EQ(launchSite(), true);
    EXPECT_TRUE(log.contains("t52DownloadParams NOT found - continuing without tracking parameters."));
    EXPECT_TRUE(log.contains("[ANALYTICS] Download email cannot be determined"));
}

// The lines say what was found, never the address itself.
TEST_F(DownloadOriginTest, TheLogNamesTheBuildButNotTheEmail) {
    freshDefaults();
    testsupport::LogCapture log;
    search({{"Pilvar.deb", downloadLink("1.4.2", "ana@example.com", "web")}});
    EXPECT_TRUE(log.contains("t52DownloadParams: retreiving for 1.4.2"));
    EXPECT_TRUE(log.contains("t52DownloadParams: params found:  <private>  web"));
    EXPECT_TRUE(log.contains("[ANALYTICS] Download email found: <private>"));
    for (const auto& line : log.messages())
        EXPECT_EQ(line.find("ana@example.com"), std::string::npos) << line;
    EXPECT_EQ(printed, "1\n");
}

TEST(DownloadOriginQuery, QueryItemValues) {
    struct Case {
        const char* url;
        const char* name;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"https://x.example/d?a=1&b=2", "b", "2"},
        {"https://x.example/d?a=1&a=2", "a", "1"},
        {"https://x.example/d?a=1&b", "b", std::nullopt},
        {"https://x.example/d?a=1&b=", "b", ""},
        {"https://x.example/d?A=1", "a", std::nullopt},
        {"https://x.example/d", "a", std::nullopt},
        {"https://x.example/d?e=a%40b.c%20d", "e", "a@b.c d"},
        {"https://x.example/d?e=a+b", "e", "a+b"},
        {"http://[::1", "a", std::nullopt},
        {"", "a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadOrigin::queryItemValue(c.url, c.name), c.value) << c.url;
}
