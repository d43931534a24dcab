// test-labels: display
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <map>

#include "EventLoop.h"
#include "Screenshots.h"
#include "ask/CoreDataController.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using tavrinox::AIChatMessage;
using tavrinox::CoreDataController;
using Fetch = tavrinox::PersistentContainer::FetchRequest;

std::vector<std::int64_t> ids(const std::vector<AIChatMessage>& messages) {
    std::vector<std::int64_t> out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
}

class CoreDataControllerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    fs::path root() const { return dir.path().toStdString(); }

    // The base folder as the app chooses it, here through T52_BASE.
    fs::path baseFolder() {
        platform::UserDefaults defaults("coredata.test", root() / "config");
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        environment.processEnvironment = std::map<std::string, std::string>{
            {"T52_BASE", (root() / "base").string()}, {"HOME", (root() / "home").string()}};
        environment.executablePath = "/opt/pilvar/Tavrinox";
        environment.sendStoragePrefs = [](auto, auto, auto) {};
        return tavrinox::AppConfig(std::move(environment)).baseURL();
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(CoreDataControllerTest, TheStoreLiesInTheBaseFolderAndKeepsItsMessagesAcrossRestarts) {
    const fs::path base = baseFolder();
    ASSERT_EQ(base, root() / "base");
    const std::vector<AIChatMessage> messages = {
        {1700000000001, "What did I read about tides?", std::nullopt, "user", "text", std::nullopt},
        {1700000000002, "{\"query\":\"tides\"}", std::string("resp_1"), "assistant", "toolCall",
         std::string("search")},
        {1700000000003, "You read about the Café de la Marée.", std::string("resp_2"), "assistant", "text",
         std::nullopt},
    };
    {
        CoreDataController controller(base);
        ASSERT_TRUE(controller.container().isLoaded());
        EXPECT_EQ(controller.container().name(), "Pilvar");
        EXPECT_EQ(controller.container().storeURL(), base / "CoreData" / "Pilvar.sqlite");
        EXPECT_TRUE(fs::is_regular_file(base / "CoreData" / "Pilvar.sqlite"));
        ASSERT_TRUE(controller.container().save(messages));
    }
    CoreDataController restarted(base);
    const auto all = restarted.container().fetch({});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all, (std::vector<AIChatMessage>{messages[2], messages[1], messages[0]}));

    struct Case {
        const char* name;
        Fetch request;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"case and accents do not matter", {"cafe DE LA maree", std::nullopt, 10}, {1700000000003}},
        {"a word in two messages", {"tides", std::nullopt, 10}, {1700000000002, 1700000000001}},
        {"older than an id", {std::nullopt, 1700000000003, 10}, {1700000000002, 1700000000001}},
        {"at most the limit, newest first", {std::nullopt, std::nullopt, 2}, {1700000000003, 1700000000002}},
        {"nothing matches", {"storm", std::nullopt, 10}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(restarted.container().fetch(c.request)), c.expected) << c.name;

    // Saving a message again replaces it.
    AIChatMessage changed = messages[0];
    changed.text = "What did I read about waves?";
    ASSERT_TRUE(restarted.container().save({changed}));
    EXPECT_EQ(restarted.container().fetch({"waves", std::nullopt, 0}), std::vector<AIChatMessage>{changed});
}

TEST_F(CoreDataControllerTest, AStoreThatCannotLoadIsPrintedAndTheAppGoesOn) {
    const fs::path base = root() / "base";
    fs::create_directories(base / "CoreData");
    std::ofstream(base / "CoreData" / "Pilvar.sqlite") << "this is not a database, just some text of a file";
    testing::internal::CaptureStdout();
    CoreDataController controller(base);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Core Data failed to load: ", 0), 0u) << printed;
    EXPECT_FALSE(controller.container().isLoaded());
    EXPECT_FALSE(controller.container().save({{1, "x", std::nullopt, "user", "text", std::nullopt}}));
    EXPECT_TRUE(controller.container().fetch({}).empty());

    testing::internal::CaptureStdout();
    CoreDataController withoutBase(std::nullopt, "No folder for Pilvar's data");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Core Data failed to load: No folder for Pilvar's data\n");
}

TEST_F(CoreDataControllerTest, AnEmptyDefaultFolderGoesAndAFullOneStays) {
    const fs::path empty = root() / "empty-default", full = root() / "full-default";
    fs::create_directories(empty);
    fs::create_directories(full);
    std::ofstream(full / "Pilvar.sqlite") << "old";
    testing::internal::CaptureStdout();
    CoreDataController first(root() / "base", {}, empty);
    CoreDataController second(root() / "base2", {}, full);
    testing::internal::GetCapturedStdout();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(full / "Pilvar.sqlite"));
    CoreDataController::removeEmptyDefaultStoreFolder(full);
    EXPECT_TRUE(fs::exists(full / "Pilvar.sqlite"));
    CoreDataController::removeEmptyDefaultStoreFolder(root() / "missing");
}

TEST_F(CoreDataControllerTest, TheTaskSwitcherPanelFadesOutInHalfASecond) {
    QLabel panel("Task switcher");
    panel.setAlignment(Qt::AlignCenter);
    panel.setAutoFillBackground(true);
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, QColor("#3a6ea5"));
    palette.setColor(QPalette::WindowText, Qt::white);
    panel.setPalette(palette);
    panel.resize(400, 160);
    panel.show();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return panel.windowHandle() && panel.windowHandle()->isExposed() && panel.isActiveWindow(); }));
    testsupport::spin(100);
    testsupport::saveScreenshot(panel, "TaskSwitcherPanel-before-fade");
    bool done = false;
    CoreDataController::fadeOutTaskSwitcherPanel(&panel, [&] { done = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    EXPECT_DOUBLE_EQ(panel.windowOpacity(), 0.0);
}
