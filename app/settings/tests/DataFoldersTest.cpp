// test-labels:
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LogCapture.h"
#include "SettingsTestSupport.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using tavrinox::AppConfig;
using tavrinox::AppConfigError;

constexpr char noUserEvent[] = "No user ID found for base URL, falling back to old path";
constexpr char unusableUserEvent[] =
    "User ID not usable as a folder name for base URL, falling back to old path";

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class DataFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        events = settingstest::CapturedCrashEvents::install();
    }
    void TearDown() override { events->uninstall(); }

    fs::path root() const { return dir.path().toStdString(); }
    fs::path data() const { return root() / "data"; }
    fs::path oldFolder() const { return data() / "Tirnel" / "Tavrinox"; }

    // A configuration of a new process with this environment and user.
    std::unique_ptr<AppConfig> make(std::map<std::string, std::string> environment,
                                    std::optional<std::string> user) {
        stores.push_back(
            std::make_unique<platform::UserDefaults>("folders.test", (root() / "config").string()));
        tavrinox::AppConfigEnvironment e;
        e.defaults = stores.back().get();
        environment.emplace("XDG_DATA_HOME", data().string());
        environment.emplace("XDG_CONFIG_HOME", (root() / "xdg-config").string());
        e.processEnvironment = std::move(environment);
        e.signedInUserId = [user] { return user; };
        e.executablePath = "/opt/pilvar/Tavrinox";
        e.sendStoragePrefs = [](auto, auto, auto) {};
        return std::make_unique<AppConfig>(std::move(e));
    }

    QTemporaryDir dir;
    std::shared_ptr<settingstest::CapturedCrashEvents> events;
    std::vector<std::unique_ptr<platform::UserDefaults>> stores;
};

// The base folder's rules, first match wins; the account id is checked
// before it becomes part of a path.
TEST_F(DataFolders, BaseFolderRulesTable) {
    struct Case {
        const char* name;
        bool t52;                           // T52_BASE names <root>/t52
        std::optional<std::string> stored;  // "baseURL"; "@" stands for <root>
        std::optional<std::string> user;
        bool oldExists;
        bool userExists;     // the folder of user u1
        std::string chosen;  // relative to <root>
        bool created;        // the chosen folder exists after the first read
        bool moved;          // the old folder's content went to the chosen one
        std::optional<std::string> event;
    };
    const std::vector<Case> cases = {
        {"environment first", true, "file://@/chosen", "u1", true, true, "t52", false, false, std::nullopt},
        {"environment beats a bad id", true, std::nullopt, "../x", true, false, "t52", false, false,
         std::nullopt},
        {"stored URL", false, "file://@/chosen", "u1", true, false, "chosen", false, false, std::nullopt},
        {"stored path", false, "@/plain", std::nullopt, false, false, "plain", false, false, std::nullopt},
        {"not a URL: no user", false, "not a url", std::nullopt, false, false, "data/Tirnel/Tavrinox", true,
         false, noUserEvent},
        {"web URL ignored", false, "https://example.com/r", "u1", false, false, "data/Tirnel/Pilvar-u1", true,
         false, std::nullopt},
        {"no user: old folder made", false, std::nullopt, std::nullopt, false, false, "data/Tirnel/Tavrinox",
         true, false, noUserEvent},
        {"no user: old folder even beside a user's", false, std::nullopt, std::nullopt, true, true,
         "data/Tirnel/Tavrinox", true, false, noUserEvent},
        {"user folder exists, old one left", false, std::nullopt, "u1", true, true, "data/Tirnel/Pilvar-u1",
         true, false, std::nullopt},
        {"old folder moved to the user's", false, std::nullopt, "u1", true, false, "data/Tirnel/Pilvar-u1",
         true, true, std::nullopt},
        {"neither: user folder made", false, std::nullopt, "u1", false, false, "data/Tirnel/Pilvar-u1", true,
         false, std::nullopt},
        {"id climbing out refused", false, std::nullopt, "../x", true, false, "data/Tirnel/Tavrinox", true,
         false, unusableUserEvent},
        {"id with a slash refused", false, std::nullopt, "a/b", true, false, "data/Tirnel/Tavrinox", true,
         false, unusableUserEvent},
        {"empty id refused", false, std::nullopt, "", false, false, "data/Tirnel/Tavrinox", true, false,
         unusableUserEvent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root() / "data");
        fs::remove_all(root() / "t52");
        fs::remove_all(root() / "chosen");
        fs::remove_all(root() / "plain");
        events->clear();
        if (c.oldExists) writeFile(oldFolder() / "Recordings" / "app.db", "old data");
        const fs::path userFolder = data() / "Tirnel" / "Pilvar-u1";
        if (c.userExists) writeFile(userFolder / "Recordings" / "app.db", "user data");
        std::map<std::string, std::string> environment;
        if (c.t52) environment["T52_BASE"] = (root() / "t52").string();
        auto config = make(environment, c.user);
        auto& store = *stores.back();
        if (c.stored) {
            std::string text = *c.stored;
            if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, root().string());
            store.set("baseURL", text);
        } else {
            store.remove("baseURL");
        }

        const fs::path base = config->baseURL();
        EXPECT_EQ(base, root() / c.chosen);
        EXPECT_EQ(fs::is_directory(base), c.created);
        if (c.moved) {
            EXPECT_EQ(readFile(base / "Recordings" / "app.db"), "old data");
            EXPECT_FALSE(fs::exists(oldFolder()));
        } else if (c.oldExists) {
            EXPECT_EQ(readFile(oldFolder() / "Recordings" / "app.db"), "old data");
        }
        if (c.userExists) {
            EXPECT_EQ(readFile(userFolder / "Recordings" / "app.db"), "user data");
        }
        EXPECT_EQ(events->errors(),
                  c.event ? std::vector<std::string>{*c.event} : std::vector<std::string>{});
        // Nothing was made outside the data folder's own places.
        EXPECT_FALSE(fs::exists(data() / "x"));
        EXPECT_FALSE(fs::exists(data() / "Tirnel" / "Pilvar-a"));
        EXPECT_FALSE(fs::exists(data() / "Tirnel" / "Pilvar-"));
    }
}

// The sub-folders are made, private, at their first read; T52_BASE's
// folder itself appears only then. Every value is fixed for the process.
TEST_F(DataFolders, SubFoldersAreMadeAtFirstReadAndFixedAfterwards) {
    auto config = make({{"T52_BASE", (root() / "t52").string()}}, "u1");
    EXPECT_EQ(config->baseURL(), root() / "t52");
    EXPECT_FALSE(fs::exists(root() / "t52"));
    EXPECT_EQ(config->recordingsExtrasURL(), root() / "t52" / "Recordings" / "Extras");
    EXPECT_EQ(config->screenshotsURL(), root() / "t52" / "MobileScreenshots");
    for (const auto& folder :
         {root() / "t52", root() / "t52" / "Recordings", root() / "t52" / "Recordings" / "Extras",
          root() / "t52" / "MobileScreenshots"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    // A later change of the stored folder does not move this process.
    stores.back()->set("baseURL", "file://" + (root() / "elsewhere").string());
    EXPECT_EQ(config->recordingsURL(), root() / "t52" / "Recordings");
    EXPECT_EQ(config->baseURL(), root() / "t52");
}

// Folders left open by hand or by an older version are closed to other
// users at the first read, each with a line in the log; private ones stay.
TEST_F(DataFolders, FoldersOthersCouldEnterAreClosedWithALogLine) {
    struct Case {
        const char* name;
        mode_t base, recordings;  // 0: not made beforehand
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"both open", 0755, 0755, {"t52 was open", "Recordings was open"}},
        {"recordings readable only", 0700, 0744, {"Recordings was open"}},
        {"base enterable only", 0711, 0700, {"t52 was open"}},
        {"new folders", 0, 0, {}},
        {"already private", 0700, 0700, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = root() / c.name / "t52";
        fs::create_directories(base.parent_path());
        for (const auto& [folder, mode] :
             {std::pair{base, c.base}, std::pair{base / "Recordings", c.recordings}})
            if (mode) {
                fs::create_directory(folder);
                ::chmod(folder.c_str(), mode);
            }
        testsupport::LogCapture log;
        auto config = make({{"T52_BASE", base.string()}}, "u1");
        EXPECT_EQ(config->recordingsURL(), base / "Recordings");
        for (const auto& folder : {base, base / "Recordings"})
            EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
        std::vector<std::string> logged;
        for (const auto& message : log.messages())
            if (message.find("open to other users") != std::string::npos) logged.push_back(message);
        ASSERT_EQ(logged.size(), c.logged.size());
        for (std::size_t i = 0; i < logged.size(); ++i)
            EXPECT_NE(logged[i].find(c.logged[i]), std::string::npos) << logged[i];
    }
}

// The launch reads its folders through the configuration, and the chooser's
// stored forms of a folder are all understood.
TEST_F(DataFolders, StoredFolderFormsTable) {
    const std::string r = root().string();
    struct Case {
        std::string stored;
        std::string base;
        bool ignored;
    };
    const std::vector<Case> cases = {
        {"file://" + r + "/my%20data/", r + "/my data", false},
        {"file://localhost" + r + "/lh", r + "/lh", false},
        {r + "/plain/../plain2", r + "/plain2", false},
        {"relative/base", r + "/data/Tirnel/Pilvar-u1", true},
        {"file:relative", r + "/data/Tirnel/Pilvar-u1", true},
        {"file://server/share", r + "/data/Tirnel/Pilvar-u1", true},
        {"", r + "/data/Tirnel/Pilvar-u1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto config = make({}, "u1");
        stores.back()->set("baseURL", c.stored);
        testsupport::LogCapture log;
        EXPECT_EQ(config->baseURL().string(), c.base);
        EXPECT_EQ(log.contains("is not a file URL or an absolute path; using the default folder"), c.ignored);
    }
}

// A failed move keeps the old folder in use and says why; the next start
// tries again.
TEST_F(DataFolders, AFailedMoveKeepsTheOldFolder) {
    writeFile(oldFolder() / "Recordings" / "app.db", "old data");
    // A dangling link where the user's folder would go: rename(2) refuses
    // to put a folder over it.
    fs::create_symlink(root() / "nowhere", data() / "Tirnel" / "Pilvar-u1");
    auto config = make({}, "u1");
    testing::internal::CaptureStdout();
    const fs::path base = config->baseURL();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(base, oldFolder());
    EXPECT_EQ(printed, "Error migrating old base URL: Not a directory\n");
    EXPECT_EQ(readFile(oldFolder() / "Recordings" / "app.db"), "old data");

    fs::remove(data() / "Tirnel" / "Pilvar-u1");
    EXPECT_EQ(make({}, "u1")->baseURL(), data() / "Tirnel" / "Pilvar-u1");
    EXPECT_FALSE(fs::exists(oldFolder()));
}

// The folder earlier builds used becomes the old folder, and from there
// moves on to the user's like any old folder; one without recordings (the
// chat store's folder of the same name) stays.
TEST_F(DataFolders, TheEarlierDefaultFolderIsTakenAlong) {
    writeFile(data() / "Pilvar" / "CoreData" / "Pilvar.sqlite", "chat");
    EXPECT_EQ(make({}, std::nullopt)->baseURL(), oldFolder());
    EXPECT_EQ(readFile(data() / "Pilvar" / "CoreData" / "Pilvar.sqlite"), "chat");
    fs::remove_all(data());

    writeFile(data() / "Pilvar" / "Recordings" / "app.db", "earlier data");
    EXPECT_EQ(make({}, std::nullopt)->baseURL(), oldFolder());
    EXPECT_EQ(readFile(oldFolder() / "Recordings" / "app.db"), "earlier data");
    EXPECT_FALSE(fs::exists(data() / "Pilvar"));

    writeFile(data() / "Pilvar" / "stray", "a later folder of that name stays");
    EXPECT_EQ(make({}, "u1")->baseURL(), data() / "Tirnel" / "Pilvar-u1");
    EXPECT_EQ(readFile(data() / "Tirnel" / "Pilvar-u1" / "Recordings" / "app.db"), "earlier data");
    EXPECT_TRUE(fs::exists(data() / "Pilvar" / "stray"));
}

// A folder that cannot be made is an error the launch stops on, never a
// folder that silently is not there.
TEST_F(DataFolders, AFolderThatCannotBeMadeIsAnError) {
    writeFile(data() / "Tirnel", "a file in the way");
    auto config = make({}, std::nullopt);
    EXPECT_THROW(config->baseURL(), AppConfigError);
    writeFile(root() / "t52" / "Recordings", "a file in the way");
    auto pinned = make({{"T52_BASE", (root() / "t52").string()}}, std::nullopt);
    try {
        pinned->recordingsURL();
        ADD_FAILURE() << "no error";
    } catch (const AppConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("t52/Recordings"), std::string::npos) << error.what();
    }
    auto homeless = make({{"XDG_DATA_HOME", "relative"}}, "u1");
    EXPECT_THROW(homeless->baseURL(), AppConfigError);
}

TEST(BuildIdentity, InformationEntriesAndTheirDefaults) {
    EXPECT_EQ(AppConfig::bundleIdentifier({}), "ai.t52.tavrinox.debug");
    EXPECT_EQ(AppConfig::gitBranch({}), std::nullopt);
    const tavrinox::InfoDictionary info{{"CFBundleIdentifier", "ai.t52.meta"}, {"T52GitBranch", "release"}};
    EXPECT_EQ(AppConfig::bundleIdentifier(info), "ai.t52.meta");
    EXPECT_EQ(AppConfig::gitBranch(info), "release");
    // This build names itself as the app's defaults domain does.
    EXPECT_EQ(AppConfig::bundleIdentifier(), "ai.t52.meta");
}

// --- Login entry ---

// What a desktop's autostart does with an Exec value: undo the string
// escapes, then split it into arguments by the quoting rules.
std::vector<std::string> execArguments(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's'   ? ' '
                         : next == 'n' ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                                       : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            current += '%';
            ++i;
            any = true;
        } else if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) arguments.push_back(current);
    return arguments;
}

std::string execValue(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return {};
}

TEST(LoginItemText, ExecNamesTheExecutableWhateverItsPathHolds) {
    for (const std::string path :
         {"/usr/bin/Tavrinox", "/opt/My Apps/Tavrinox", "/opt/100%/Tavrinox", "/home/a\"b/$HOME/`x`/Tavrinox",
          "/opt/back\\slash/Tavrinox", "/opt/semi;colon & amp/Tavrinox"}) {
        const std::string text = AppConfig::loginItemText(path);
        EXPECT_EQ(execArguments(execValue(text)), std::vector<std::string>{path}) << execValue(text);
        EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
        EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    }
}

TEST_F(DataFolders, TheLoginEntryFollowsAutoStartAndTheLauncherEntryGoes) {
    const fs::path autostart = root() / "xdg-config" / "autostart";
    const fs::path entry = autostart / "ai.t52.meta.desktop";
    const fs::path launcher = autostart / "ai.t52.meta.launcher.desktop";
    writeFile(launcher, "[Desktop Entry]\n");
    auto config = make({}, std::nullopt);
    EXPECT_EQ(config->loginItemFile(), entry);
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_EQ(execArguments(execValue(readFile(entry))), std::vector<std::string>{"/opt/pilvar/Tavrinox"});
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0644));

    writeFile(launcher, "[Desktop Entry]\n");
    config->setAutoStart(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(launcher));
    // Switched off, a new start leaves no entry.
    writeFile(launcher, "[Desktop Entry]\n");
    auto restarted = make({}, std::nullopt);
    EXPECT_FALSE(restarted->autoStart());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(launcher));

    restarted->setAutoStart(true);
    EXPECT_TRUE(fs::exists(entry));
    // A stale entry (an older place of the program) is brought up to date.
    writeFile(entry, "[Desktop Entry]\nExec=/old/Tavrinox\n");
    make({}, std::nullopt);
    EXPECT_EQ(readFile(entry), AppConfig::loginItemText("/opt/pilvar/Tavrinox"));
    EXPECT_TRUE(events->errors().empty());
    for (const auto& file : fs::directory_iterator(autostart))
        EXPECT_TRUE(file.path() == entry) << "left behind: " << file.path();
}

TEST_F(DataFolders, AnEntryThatCannotBeWrittenIsReported) {
    writeFile(root() / "xdg-config" / "autostart", "a file where the folder goes");
    make({}, std::nullopt);
    const auto errors = events->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("SMAppService.mainApp.register() error: ", 0), 0u) << errors[0];
}

// In another user's process: an autostart folder it may not write.
TEST(LoginItemChild, DISABLED_WriteIntoReadOnlyFolder) {
    const std::string root = settingstest::env("LOGIN_TEST_FOLDER");
    auto events = settingstest::CapturedCrashEvents::install();
    platform::UserDefaults defaults("login.test", root + "/nobody-config");
    tavrinox::AppConfigEnvironment e;
    e.defaults = &defaults;
    e.processEnvironment = std::map<std::string, std::string>{{"XDG_CONFIG_HOME", root + "/locked"},
                                                              {"XDG_DATA_HOME", root + "/nobody-data"}};
    e.executablePath = "/opt/pilvar/Tavrinox";
    e.sendStoragePrefs = [](auto, auto, auto) {};
    AppConfig config(std::move(e));
    std::string text;
    for (const auto& error : events->errors()) text += error + "\n";
    std::printf("<<<errors\n%s\nerrors>>>\n", text.c_str());
    events->uninstall();
}

TEST(LoginItemOfAnotherUser, AReadOnlyAutostartFolderIsReported) {
    if (!settingstest::otherUserCanRunThisProgram())
        GTEST_SKIP() << "needs root, runuser and a program nobody may run";
    char name[] = "/tmp/pilvar-login.XXXXXX";
    ASSERT_TRUE(::mkdtemp(name));
    const fs::path folder(name);
    ::chmod(folder.c_str(), 0777);
    fs::create_directories(folder / "locked" / "autostart");  // root's, 0755
    const auto child = settingstest::runChild("LoginItemChild.DISABLED_WriteIntoReadOnlyFolder",
                                              {{"LOGIN_TEST_FOLDER", folder.string()},
                                               {"HOME", folder.string()},
                                               {"XDG_STATE_HOME", folder.string() + "/state"},
                                               {"XDG_RUNTIME_DIR", folder.string() + "/run"}},
                                              true);
    EXPECT_TRUE(child.passed) << child.output;
    EXPECT_EQ(settingstest::section(child.output, "errors"),
              "SMAppService.mainApp.register() error: Permission denied\n")
        << child.output;
    EXPECT_TRUE(fs::is_empty(folder / "locked" / "autostart"));
    fs::remove_all(folder);
}

}  // namespace
