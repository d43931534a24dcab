// The local backend, the one a user gets without a backend configuration:
// the desktop user as the account, records that outlive the process in a
// private file, and the configuration file's rules.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

#include "EventLoop.h"
#include "FifoRelease.h"
#include "MemoryBackend.h"
#include "PromiseWait.h"
#include "account/backend/BackendConfiguration.h"
#include "account/backend/LocalBackend.h"
#include "account/backend/TreeDatabase.h"
#include "common/ProcessHelpers.h"

using namespace mnemix::backend;
namespace fs = std::filesystem;

namespace {

using testsupport::await;

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(LocalBackend, TheDesktopUserIsTheAccountWithAStableMachineAndUserBoundUid) {
    const auto account = desktopAccount();
    ASSERT_TRUE(account) << "no machine id";
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(account->email, std::string(::getpwuid(::getuid())->pw_name) + "@" + host);
    EXPECT_EQ(desktopAccount(), account);
    // A UUID, usable as a folder name, and not the machine's own identifier.
    const QUuid uid(QString::fromStdString(account->uid));
    EXPECT_FALSE(uid.isNull());
    EXPECT_EQ(account->uid.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_NE(uid, mnemix::MachineUUID());
    EXPECT_EQ(LocalAccountService().currentUser(), account);
}

TEST(LocalBackend, RecordsOutliveTheProcessInAPrivateFile) {
    QTemporaryDir dir;
    const fs::path folder = dir.filePath("Tirnel/Backend").toStdString();
    {
        auto backend = makeLocalBackend(folder);
        // Nothing is made before the first write.
        EXPECT_FALSE(fs::exists(folder));
        ASSERT_TRUE(await(backend.database->setValue("users/u1/onboardingFlags/lastMnemix", "never")));
        ASSERT_TRUE(await(backend.storage->put("imagesSharedByUser/u1/a.png", "png", {"image/png", 0, {}})));
    }
    EXPECT_EQ(modeOf(folder / "records.json"), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "objects" / "imagesSharedByUser" / "u1" / "a.png"), 0600u);
    auto again = makeLocalBackend(folder);
    EXPECT_EQ(await(again.database->value("users/u1")),
              (nlohmann::json{{"onboardingFlags", {{"lastMnemix", "never"}}}}));
    EXPECT_EQ(await(again.storage->get("imagesSharedByUser/u1/a.png")), QByteArray("png"));
    // Local addresses cannot be shared with anyone.
    EXPECT_FALSE(again.storage->sharesPublicly());

    // A records file that is not ours is refused, not replaced.
    std::ofstream(folder / "records.json") << "not json";
    EXPECT_THROW(makeLocalBackend(folder), BackendError);
    std::string kept;
    std::getline(std::ifstream(folder / "records.json"), kept);
    EXPECT_EQ(kept, "not json");

    // Nor is something else than a file in its place, and it is not waited on.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        fs::remove_all(folder / "records.json");
        ASSERT_EQ(fifo ? ::mkfifo((folder / "records.json").c_str(), 0600)
                       : ::mkdir((folder / "records.json").c_str(), 0700),
                  0);
        const testsupport::FifoRelease release(folder / "records.json");
        try {
            makeLocalBackend(folder);
            ADD_FAILURE() << "taken";
        } catch (const BackendError& error) {
            EXPECT_NE(std::string(error.what()).find("records.json is not a regular file"), std::string::npos)
                << error.what();
        }
    }
}

TEST(LocalBackend, AWriteThatCannotBeStoredIsUndoneAndRejected) {
    QTemporaryDir dir;
    const fs::path folder = dir.filePath("Backend").toStdString();
    TreeDatabase db(folder / "records.json");
    ASSERT_TRUE(await(db.setValue("a", 1)));
    // A folder where the temporary file would go makes every write fail.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "root writes anyway";
    const auto failed = db.setValue("a", 2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !failed.isPending(); }));
    EXPECT_EQ(errorCode(failed.error()), BackendError::Code::refused);
    EXPECT_EQ(await(db.value("a")), 1);
}

TEST(BackendConfiguration, NoFileMeansTheLocalBackendAndAnUnusableFileIsNamed) {
    QTemporaryDir dir;
    const fs::path file = dir.filePath("backend-development.json").toStdString();
    EXPECT_EQ(readBackendConfiguration(file), std::nullopt);

    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: a folder in its place
        bool usable;
        const char* says = "";
    };
    // Valid, but far larger than a configuration: never read whole.
    const std::string large =
        R"({"url": "https://backend.example.org", "pad": ")" + std::string(5 << 20, ' ') + "\"}";
    for (const auto& c : std::vector<Case>{
             {"unreadable", std::nullopt, false},
             {"not JSON", "{url:", false},
             {"no url", R"({"timeoutSeconds": 3})", false},
             {"plain http elsewhere", R"({"url": "http://backend.example.org"})", false},
             {"another scheme", R"({"url": "ftp://backend.example.org"})", false},
             {"too large", large, false, "is too large (over 4194304 bytes)"},
             {"https", R"({"url": "https://backend.example.org", "timeoutSeconds": 3})", true},
             {"http to loopback", R"({"url": "http://127.0.0.1:8080"})", true},
             {"http to IPv6 loopback", R"({"url": "http://[::1]:8080"})", true},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        if (c.text)
            std::ofstream(file) << *c.text;
        else
            fs::create_directory(file);
        if (c.usable) {
            EXPECT_TRUE(readBackendConfiguration(file));
            continue;
        }
        try {
            readBackendConfiguration(file);
            ADD_FAILURE() << "accepted";
        } catch (const BackendConfigurationError& error) {
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(readBackendConfiguration(file)->timeoutSeconds, 30);

    // The process's configuration lives in the user's configuration folder.
    ::setenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit().constData(), 1);
    EXPECT_EQ(backendConfigurationFile("staging"),
              fs::path(dir.filePath("Pilvar/backend-staging.json").toStdString()));
    EXPECT_EQ(makeConfiguredBackend().kind, "local");
    fs::create_directories(backendConfigurationFile().parent_path());
    std::ofstream(backendConfigurationFile()) << "[]";
    EXPECT_THROW(makeConfiguredBackend(), BackendConfigurationError);
}

TEST(BackendConfiguration, TheWebSignInLinkOpensOnlyWhenItIsHttps) {
    testsupport::MemoryFunctions functions;
    struct Case {
        const char* name;
        nlohmann::json answer;
        std::optional<BackendError::Code> refused;
    };
    for (const auto& c : std::vector<Case>{
             {"https", {{"result", {{"url", "https://pilvar.example/login?t=1"}}}}, std::nullopt},
             {"http to this machine", {{"result", {{"url", "http://127.0.0.1:5001/login"}}}}, std::nullopt},
             {"plain http elsewhere",
              {{"result", {{"url", "http://pilvar.example/login"}}}},
              BackendError::Code::refused},
             {"a script", {{"result", {{"url", "javascript:alert(1)"}}}}, BackendError::Code::refused},
             {"no link", {{"result", nlohmann::json::object()}}, BackendError::Code::malformedAnswer},
             {"the function's error", {{"error", {{"message", "no"}}}}, BackendError::Code::functionError},
         }) {
        SCOPED_TRACE(c.name);
        functions.answers["logInTokenUrl"] = c.answer;
        std::vector<std::string> opened;
        const auto link = openSignInLink(functions, [&](const std::string& url) { opened.push_back(url); });
        ASSERT_TRUE(testsupport::spinUntil([&] { return !link.isPending(); }));
        EXPECT_EQ(errorCode(link.error()), c.refused);
        EXPECT_EQ(opened.size(), c.refused ? 0u : 1u);
    }
    // The local backend has no web sign-in.
    LocalFunctions local;
    const auto link = openSignInLink(local, [](const std::string&) { ADD_FAILURE() << "opened"; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return !link.isPending(); }));
    EXPECT_EQ(errorCode(link.error()), BackendError::Code::cloudAccountNeeded);
}

}  // namespace
