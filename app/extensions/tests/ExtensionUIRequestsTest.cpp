// test-labels: display
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "../../timeline/controller/tests/ControllerFixture.h"
#include "FakeChatServer.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "ask/AIChatModel.h"
#include "ask/ChatWindow.h"
#include "ask/CoreDataController.h"
#include "ask/LLMRegistry.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionProcess.h"
#include "menubar/OverlayStatusManager.h"
#include "monitor/SystemMonitor.h"
#include "search/SearchModel.h"
#include "search/SearchWindow.h"
#include "timeline/launcher/MnemixModeLauncher.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tavrinox;
using namespace tavrinox::extensions;
using testsupport::FakeChatServer;
using testsupport::spinUntil;

namespace {

struct Outcome {
    std::optional<json> answer;
    std::string error;  // the textual form an extension reads
};

// The requests against the real windows: the search panel, a timeline in a
// window on ten minutes of frames, the Ask window over a conversation whose
// model is the fake chat server, and the status popups. The manager runs on
// a bus of its own.
class ExtensionUIRequestsTest : public controllertest::MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        customize = [](MnemixModeServices& services) {
            services.player.makeDisplay = controllertest::acceptingDisplays();
            services.player.clock = [] { return 0.0; };
        };
        config->setOpenInWindow(true);
        recordFrames(600);
        makeController();
        launcher = std::make_unique<MnemixModeLauncher>(
            MnemixModeLauncher::Services{controller.get(), [this] { return config->openInWindow(); }, {}});

        auto box = std::make_shared<CustomLLMBackend>("box");
        box->setPort(server.port());
        const auto boxModel =
            std::make_shared<LLMModelNew>("Box model", "box/m", "box", ReasoningEffort::low);
        box->setSupportedModels({boxModel});
        box->setName("Test server");
        registry.setCustomBackends({box});
        store.loadPersistentStore(fs::path(path("CoreData")) / "Pilvar.sqlite");
        AIChatModelNew::Services chatServices;
        chatServices.registry = &registry;
        chatServices.store = &store;
        chatServices.llm.defaults = defaults.get();
        chatServices.tools.approve = askToRunTool;
        chat = std::make_unique<AIChatModelNew>(std::move(chatServices));
        chat->setSelectedModel(boxModel);
        setChatWindowOpener([this] {
            if (!chatWindow) chatWindow = std::make_unique<ChatWindow>(*chat, registry);
            chatWindow->show();
        });

        const fs::path resources = path("resources");
        fs::create_directories(resources);
        fs::create_symlink("/usr/bin/redis-server", resources / "redis-server-universal");
        ExtensionManager::Configuration c;
        c.resources = resources;
        c.chat = chat.get();
        c.timeline = controller.get();
        c.launcher = launcher.get();
        manager = std::make_unique<ExtensionManager>(c);
        OverlayStatusManager::shared().setServices({{}, {}, {}, popupTimers.factory()});
    }
    void TearDown() override {
        manager.reset();
        setChatWindowOpener({});
        chatWindow.reset();
        if (auto* panel = SearchPanel::existing()) panel->hide();
        launcher.reset();
        MnemixModeControllerTest::TearDown();
    }

    // The request on a worker thread, as the bus runs it, with the main
    // thread's loop turning meanwhile.
    Outcome requestRaw(const std::string& method, const std::optional<std::string>& data) {
        auto result = std::async(std::launch::async, [&]() -> Outcome {
            try {
                return {manager->handleBridgeMessage("EXT-UI", method, data), {}};
            } catch (const ExtensionError& error) {
                return {std::nullopt, error.textualForm()};
            } catch (const std::exception& error) {
                return {std::nullopt, std::string("other: ") + error.what()};
            }
        });
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    }
    Outcome request(const std::string& method, const json& data) { return requestRaw(method, data.dump()); }

    static OverlayStatusPopup* popup() { return OverlayStatusManager::shared().statusPopup(); }
    static QMessageBox* shownBox() {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
        return nullptr;
    }
    bool timelineVisible() const { return window->isVisible(); }
    // Closes the timeline and waits until it is gone.
    void closeTimeline() {
        if (timelineVisible()) controller->quit();
        ASSERT_TRUE(spinUntil([&] { return !timelineVisible(); }));
    }
    mnemix::Date frameShown() const {
        return controller->currentFrameDate().value_or(mnemix::Date::fromTimeIntervalSince1970(0));
    }

    testsupport::ManualTimers popupTimers;
    std::unique_ptr<MnemixModeLauncher> launcher;
    FakeChatServer server;
    LLMRegistry registry{nullptr};
    PersistentContainer store{"Pilvar"};
    std::unique_ptr<AIChatModelNew> chat;
    std::unique_ptr<ChatWindow> chatWindow;
    std::unique_ptr<ExtensionManager> manager;
};

TEST_F(ExtensionUIRequestsTest, EveryRequestNeedsDataAndOnlyItsOwnNames) {
    // Without data every one fails before anything happens, also a position
    // while the timeline is closed.
    for (const char* method :
         {"ui.showNotification", "ui.openAsk", "ui.openSearch", "ui.openView", "ui.viewPosition"}) {
        EXPECT_EQ(requestRaw(method, std::nullopt).error, "malformedMessage") << method;
    }
    EXPECT_EQ(request("ui.nothing", json::object()).error, "unsupported");
    EXPECT_EQ(request("ui.openask", json::object()).error, "unsupported");
    EXPECT_FALSE(timelineVisible());
    EXPECT_FALSE(popup());
    EXPECT_FALSE(chatWindow);

    // Payloads of the wrong shape fail with the decoder's error and change
    // nothing.
    const std::pair<const char*, std::string> bad[] = {
        {"ui.showNotification", R"({"action":{}})"},
        {"ui.showNotification", R"({"text":5})"},
        {"ui.showNotification", R"({"text":"x","action":"click"})"},
        {"ui.openAsk", R"({"text":["x"]})"},
        {"ui.openAsk", "[]"},
        {"ui.openSearch", R"({"apps":"Editor"})"},
        {"ui.openSearch", R"({"startDate":"yesterday"})"},
        {"ui.openView", R"({"filter":{"description":"no ranges"}})"},
        {"ui.openView", R"({"filter":{"ranges":[{"startDate":1}]}})"},
        {"ui.openView", "not json"},
    };
    for (const auto& [method, data] : bad) {
        const Outcome outcome = requestRaw(method, data);
        EXPECT_FALSE(outcome.answer) << method << " " << data;
        EXPECT_EQ(outcome.error.rfind("other(\"", 0), 0u) << method << " " << data << ": " << outcome.error;
    }
    testsupport::spin(200);
    EXPECT_FALSE(popup());
    EXPECT_FALSE(chatWindow);
    EXPECT_FALSE(timelineVisible());
    EXPECT_FALSE(SearchPanel::existing() && SearchPanel::existing()->isVisible());
    EXPECT_TRUE(server.requests.empty());
}

// What the app publishes on "messages", read by a connection of our own.
class BusListener {
public:
    explicit BusListener(const BusAddress& address) {
        client_.open(address, messagesChannel, [this](const std::string& payload) {
            std::lock_guard lock(mutex_);
            received_.push_back(json::parse(payload));
        });
    }
    // The app's events (not its answers) so far.
    std::vector<json> events() {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& message : received_)
            if (message.contains("event")) out.push_back(message);
        return out;
    }

private:
    BusClient client_;
    std::mutex mutex_;
    std::vector<json> received_;
};

TEST_F(ExtensionUIRequestsTest, NotificationsShowTenSecondsAndOnlyOnesWithAnActionCallBack) {
    manager->start();
    BusListener bus(*manager->busAddress());
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");

    // Without an action a click only closes it.
    const Outcome plain = request("ui.showNotification", {{"text", "Saved the summary"}});
    ASSERT_TRUE(plain.answer) << plain.error;
    const std::string plainID = (*plain.answer)["notificationID"];
    EXPECT_TRUE(uuid.match(QString::fromStdString(plainID)).hasMatch()) << plainID;
    ASSERT_TRUE(spinUntil([&] { return popup() && popup()->isVisible(); }));
    EXPECT_EQ(popup()->message(), "Saved the summary");
    testsupport::spin(300);
    uitest::screenShot("ExtensionUIRequestsTest/notification");
    QPointer<OverlayStatusPopup> first = popup();
    uitest::click(*first);
    ASSERT_TRUE(spinUntil([&] { return !first; }));

    // Shown for 10 s, then gone by itself.
    ASSERT_TRUE(request("ui.showNotification", {{"text", "Ten seconds"}}).answer);
    ASSERT_TRUE(spinUntil([&] { return popup() && popup()->message() == "Ten seconds"; }));
    QPointer<OverlayStatusPopup> timed = popup();
    popupTimers.advance(9.9);
    testsupport::spin(50);
    EXPECT_TRUE(timed && timed->isVisible());
    popupTimers.advance(0.2);
    EXPECT_TRUE(spinUntil([&] { return !timed; }));

    // With an action, empty or with data, a click sends the id and the data.
    const std::pair<json, json> actions[] = {
        {json::object(), nullptr}, {{{"data", nullptr}}, nullptr}, {{{"data", "open:42"}}, "open:42"}};
    std::vector<std::string> ids;
    for (const auto& [action, sent] : actions) {
        const Outcome shown = request("ui.showNotification", {{"text", "Summary ready"}, {"action", action}});
        ASSERT_TRUE(shown.answer) << shown.error;
        ids.push_back((*shown.answer)["notificationID"]);
        EXPECT_NE(ids.back(), plainID);
        ASSERT_TRUE(spinUntil([&] { return popup() && popup()->isVisible(); }));
        QPointer<OverlayStatusPopup> clicked = popup();
        testsupport::spin(100);
        uitest::click(*clicked);
        ASSERT_TRUE(spinUntil([&] { return bus.events().size() == ids.size(); })) << action.dump();
        const json event = bus.events().back();
        EXPECT_EQ(event["event"], "notificationCallback");
        EXPECT_EQ(event["origin"], "app");
        EXPECT_EQ(event["extensionID"], "EXT-UI");
        EXPECT_FALSE(event.contains("responseID"));
        EXPECT_EQ(event["data"], json({{"notificationID", ids.back()}, {"action", {{"data", sent}}}}));
        // It says so and closes.
        EXPECT_TRUE(spinUntil([&] { return !clicked || clicked->message() == "Ok!"; }));
        ASSERT_TRUE(spinUntil([&] { return !clicked; }));
    }
    // The notifications without an action sent nothing, before or since.
    testsupport::spin(300);
    EXPECT_EQ(bus.events().size(), ids.size());
}

TEST_F(ExtensionUIRequestsTest, AskOpensTheChatAndItsQuestionRunsToolsOnlyAfterTheUsersYes) {
    // Blank or absent text only opens the chat.
    for (const char* data : {R"({})", R"({"text":" \n\t "})", R"({"text":null})"}) {
        const Outcome opened = requestRaw("ui.openAsk", std::string(data));
        EXPECT_EQ(opened.answer, std::nullopt) << data << opened.error;
        EXPECT_TRUE(opened.error.empty()) << opened.error;
        ASSERT_TRUE(chatWindow && spinUntil([&] { return chatWindow->isVisible(); })) << data;
        chatWindow->hide();
    }
    testsupport::spin(200);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_EQ(chat->history().size(), 1u);  // the greeting

    // A question asked this way may not run a script behind the user's back.
    FakeChatServer::Answer script;
    script.events = {
        FakeChatServer::toolCall("r1", 0, "c1", "shell", R"({"script":"touch asked-by-extension"})"),
        FakeChatServer::finish("r1", "tool_calls")};
    server.answers.push_back(script);
    server.answers.push_back(FakeChatServer::textAnswer("r2", {"I was not allowed to."}));
    const Outcome asked = request("ui.openAsk", {{"text", "\n  Make a file for me  \t"}});
    EXPECT_TRUE(asked.error.empty()) << asked.error;
    ASSERT_TRUE(spinUntil([&] { return chatWindow->isVisible(); }));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (box = shownBox()) != nullptr; }));
    const json first = server.requests.at(0).json()["messages"];
    EXPECT_EQ(first.back(), json({{"role", "user"}, {"content", "Make a file for me"}})) << first.dump();
    EXPECT_EQ(chat->history().at(1).text, "Make a file for me");
    EXPECT_TRUE(box->informativeText().contains("touch asked-by-extension"));
    testsupport::spin(200);
    uitest::screenShot("ExtensionUIRequestsTest/ask_script_confirmation");
    QAbstractButton* dontRun = nullptr;
    for (auto* b : box->buttons())
        if (b->text() == "Don't Run") dontRun = b;
    ASSERT_TRUE(dontRun);
    uitest::click(*dontRun);
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 2 && !chat->isLoading(); }));
    EXPECT_FALSE(fs::exists("asked-by-extension"));
    EXPECT_EQ(server.requests[1].json()["messages"].back()["content"],
              "Error: The user did not allow this script to run.");
    ASSERT_TRUE(spinUntil(
        [&] { return !testsupport::namedChild<QLabel>(chatWindow->view(), "streamBubble")->isVisible(); }));
    testsupport::spin(200);
    uitest::shot(*chatWindow, "ExtensionUIRequestsTest/ask_answered");
}

TEST_F(ExtensionUIRequestsTest, SearchFillsTheSearchWindowAndSearches) {
    // The recorded text the shared search reads: one frame of the range.
    const fs::path appDB = fs::path(path("app.db"));
    {
        auto writer = mnemix::DBStorage::open(appDB, false);
        ASSERT_TRUE(writer);
        writer->write([](mnemix::sql::Database& db) {
            mnemix::FrameOCR(1, mnemix::Date::fromTimeIntervalSince1970(1714993200), "Q2 plan", "Editor",
                             std::nullopt, std::nullopt, std::nullopt, "the budget review is on friday")
                .insert(db);
        });
    }
    mnemix::SystemMonitor::shared().openRO(appDB);
    SearchModel& model = SearchModel::shared();
    int finished = 0;
    QObject::connect(&model, &SearchModel::searchFinished, &model, [&] { ++finished; });
    const double start = 1714989600, end = 1715076000;
    struct Case {
        const char* payload;
        std::string text;
        std::set<std::string> apps;
        bool transcripts;
        SearchModel::Sort sort;
        bool startOn, endOn;
        bool searches;
    };
    const Case cases[] = {
        {R"({"text":"  budget review \n","apps":["Editor","Mail"],"startDate":1714989600,"endDate":1715076000,
             "transcripts":false,"sort":"time","unknown":1})",
         "budget review",
         {"Editor", "Mail"},
         false,
         SearchModel::Sort::time,
         true,
         true,
         true},
        // The order is "time" exactly; a date left out switches its bound off.
        {R"({"text":"budget","sort":"Time","endDate":null})",
         "budget",
         {},
         true,
         SearchModel::Sort::relevance,
         false,
         false,
         true},
        {R"({"apps":["Mail"],"sort":"time"})",
         "",
         {"Mail"},
         true,
         SearchModel::Sort::time,
         false,
         false,
         true},
        // Nothing to look for: the window shows the empty query, no search.
        {"{}", "", {}, true, SearchModel::Sort::relevance, false, false, false},
    };
    for (const auto& c : cases) {
        testsupport::spin(400);  // the last case's searches are over
        const int before = finished;
        const Outcome outcome = requestRaw("ui.openSearch", std::string(c.payload));
        EXPECT_TRUE(outcome.error.empty()) << c.payload << outcome.error;
        SearchPanel* panel = SearchPanel::existing();
        ASSERT_TRUE(panel && spinUntil([&] { return panel->isVisible(); })) << c.payload;
        EXPECT_FALSE(model.disabled());
        EXPECT_EQ(model.searchStr(), c.text) << c.payload;
        EXPECT_EQ(model.appFilter(), c.apps) << c.payload;
        EXPECT_EQ(model.searchTranscripts(), c.transcripts) << c.payload;
        EXPECT_EQ(model.sort(), c.sort) << c.payload;
        EXPECT_EQ(model.startDateEnabled(), c.startOn) << c.payload;
        EXPECT_EQ(model.endDateEnabled(), c.endOn) << c.payload;
        // A bound switched off keeps the date it had.
        EXPECT_EQ(model.startDate(), mnemix::Date::fromTimeIntervalSince1970(start)) << c.payload;
        EXPECT_EQ(model.endDate(), mnemix::Date::fromTimeIntervalSince1970(end)) << c.payload;
        // The window shows what was asked.
        SearchView& view = *panel->view();
        EXPECT_EQ(testsupport::namedChild<QLineEdit>(view, "queryField")->text().toStdString(), c.text);
        EXPECT_EQ(testsupport::namedChild<QComboBox>(view, "sortMenu")->currentIndex(),
                  c.sort == SearchModel::Sort::time ? 1 : 0);
        EXPECT_EQ(testsupport::namedChild<QCheckBox>(view, "startSwitch")->isChecked(), c.startOn);
        EXPECT_EQ(testsupport::namedChild<QDateTimeEdit>(view, "startPicker")->dateTime().toSecsSinceEpoch(),
                  static_cast<qint64>(start));
        EXPECT_EQ(testsupport::namedChild<QDateTimeEdit>(view, "endPicker")->dateTime().toSecsSinceEpoch(),
                  static_cast<qint64>(end));
        if (c.searches) {
            EXPECT_TRUE(spinUntil([&] { return finished > before; })) << c.payload;
        } else {
            testsupport::spin(300);
            EXPECT_EQ(finished, before) << c.payload;
        }
        if (&c == &cases[0]) {
            ASSERT_TRUE(spinUntil([&] { return view.findChildren<SearchResultTile*>().size() == 1; }))
                << model.searchError().toStdString();
            EXPECT_EQ(model.searchResults()[0].frame()->frame.text, "the budget review is on friday");
            testsupport::spin(200);
            uitest::screenShot("ExtensionUIRequestsTest/search_window");
        }
    }
}

// The recorded frame at an index, as seconds since 1970.
double frameSeconds(const mnemix::FrameReader& reader, std::size_t index) {
    return static_cast<double>(reader.currentResult().frames.at(index)) / 600.0;
}

TEST_F(ExtensionUIRequestsTest, ViewOpensTheTimelineOnTheValidRangesOnce) {
    const auto at = [&](std::size_t index) { return frameSeconds(*reader, index); };
    const auto range = [](double start, double end) { return json{{"startDate", start}, {"endDate", end}}; };
    const auto halfOpen = [](double start, double end) {
        return mnemix::HalfOpenDateRange{mnemix::Date::fromTimeIntervalSince1970(start),
                                         mnemix::Date::fromTimeIntervalSince1970(end)};
    };
    struct Case {
        json payload;
        MnemixMode mode;
        std::optional<ZoomLevel> zoom;  // none: as it was
    };
    // A date moves the fresh timeline there once it is up, then the zoom is
    // set; a later launch is neither moved nor zoomed again.
    ASSERT_TRUE(request("ui.openView", {{"date", at(150) + 0.2}, {"zoomLevel", "year"}}).error.empty());
    ASSERT_TRUE(spinUntil([&] { return timelineVisible() && controller->loadingTasks() == 0; }));
    EXPECT_TRUE(spinUntil([&] { return frameShown() == mnemix::Date::fromTimeIntervalSince1970(at(150)); }))
        << frameShown().timeIntervalSince1970() - at(150);
    EXPECT_EQ(controller->zoomLevel(), ZoomLevel::year);
    EXPECT_EQ(controller->mode(), MnemixMode::regular());
    closeTimeline();
    controller->setZoomLevel(ZoomLevel::month);
    bool relaunched = false;
    launcher->open(MnemixMode::regular(), [&] { relaunched = true; });
    ASSERT_TRUE(
        spinUntil([&] { return relaunched && timelineVisible() && controller->loadingTasks() == 0; }));
    testsupport::spin(200);
    EXPECT_EQ(controller->zoomLevel(), ZoomLevel::month);
    closeTimeline();

    const Case cases[] = {
        // Ranges with start before end are kept in their order; the others
        // drop out without an error.
        {{{"filter",
           {{"ranges",
             {range(at(100), at(200)), range(at(250), at(250)), range(at(400), at(300)),
              range(at(450), at(500))}}}}},
         MnemixMode::filtered({halfOpen(at(100), at(200)), halfOpen(at(450), at(500))},
                              "Filtered from extension"),
         std::nullopt},
        {{{"filter", {{"ranges", {range(at(50), at(60))}}, {"description", "Budget meetings"}}},
          {"zoomLevel", "week"}},
         MnemixMode::filtered({halfOpen(at(50), at(60))}, "Budget meetings"),
         ZoomLevel::week},
        // No valid range: the ordinary timeline; the description plays no part.
        {{{"filter", {{"ranges", {range(at(300), at(200))}}, {"description", "Nothing"}}}},
         MnemixMode::regular(),
         std::nullopt},
        {{{"filter", {{"ranges", json::array()}}}, {"zoomLevel", "month"}},
         MnemixMode::regular(),
         ZoomLevel::month},
        {{{"zoomLevel", "hour"}}, MnemixMode::regular(), std::nullopt},
        {{{"zoomLevel", "day"}, {"unknown", true}}, MnemixMode::regular(), ZoomLevel::day},
    };
    for (const auto& c : cases) {
        const ZoomLevel before = controller->zoomLevel();
        const Outcome outcome = request("ui.openView", c.payload);
        EXPECT_EQ(outcome.answer, std::nullopt);
        EXPECT_TRUE(outcome.error.empty()) << c.payload.dump() << outcome.error;
        ASSERT_TRUE(spinUntil([&] { return timelineVisible() && controller->loadingTasks() == 0; }))
            << c.payload.dump();
        EXPECT_EQ(controller->mode(), c.mode) << c.payload.dump();
        // A filtered view without a zoom is fitted to its ranges from the
        // strip's calendar start, which depends on today's month (a month of
        // six week rows fits only the year); the others keep the zoom.
        if (c.zoom || c.mode == MnemixMode::regular())
            EXPECT_EQ(controller->zoomLevel(), c.zoom.value_or(before)) << c.payload.dump();
        if (&c == &cases[1]) {
            testsupport::spin(300);
            uitest::shot(window->grab().toImage(), "ExtensionUIRequestsTest/view_filtered");
        }
        closeTimeline();
    }
}

TEST_F(ExtensionUIRequestsTest, PositionMovesTheOpenTimelineOnly) {
    const auto at = [&](std::size_t index) { return frameSeconds(*reader, index); };
    // Closed: refused before the payload is looked at.
    for (const char* data : {R"({"position":1})", "not json", R"({"frame":"middle"})"})
        EXPECT_EQ(requestRaw("ui.viewPosition", std::string(data)).error, "other(\"Viewer is not active\")")
            << data;

    bool launched = false;
    launcher->open(MnemixMode::regular(), [&] { launched = true; });
    ASSERT_TRUE(spinUntil([&] { return launched && timelineVisible() && controller->loadingTasks() == 0; }));
    const auto seconds = [](mnemix::Date date) { return date.timeIntervalSince1970(); };
    struct Case {
        json payload;
        double shown;  // seconds since 1970 of the frame shown after it
    };
    const Case cases[] = {
        // The frame time wins over the date.
        {{{"position", static_cast<std::int64_t>(std::llround(at(200) * 600))}, {"timestamp", at(500)}},
         at(200)},
        {{{"timestamp", at(400) + 0.1}}, at(400)},
        {{{"timestamp", at(300) + 0.9}, {"frame", "leading"}}, at(300)},
        {{{"timestamp", at(300) + 0.1}, {"frame", "trailing"}}, at(301)},
        {{{"timestamp", at(100) + 0.9}, {"frame", "closest"}}, at(101)},
        // Neither: nothing moves, and the request still succeeds.
        {json::object(), at(101)},
        {{{"frame", "trailing"}}, at(101)},
    };
    for (const auto& c : cases) {
        const Outcome outcome = request("ui.viewPosition", c.payload);
        EXPECT_EQ(outcome.answer, std::nullopt);
        EXPECT_TRUE(outcome.error.empty()) << c.payload.dump() << outcome.error;
        EXPECT_TRUE(spinUntil([&] { return std::abs(seconds(frameShown()) - c.shown) < 1e-3; }))
            << c.payload.dump() << ": " << seconds(frameShown()) - c.shown;
    }
    testsupport::spin(200);
    uitest::shot(window->grab().toImage(), "ExtensionUIRequestsTest/position_moved");
    for (const char* data : {R"({"frame":"middle"})", R"({"position":"late"})", R"({"position":1.5})"}) {
        EXPECT_EQ(requestRaw("ui.viewPosition", std::string(data)).error.rfind("other(\"dataCorrupted", 0),
                  0u)
            << data;
    }
    testsupport::spin(200);
    EXPECT_NEAR(seconds(frameShown()), at(101), 1e-3);
}

// The whole road: an extension's program asks through pilvar.py, the user
// clicks the popup, the program hears of it.
TEST_F(ExtensionUIRequestsTest, APythonExtensionHearsTheClickOnItsNotification) {
    const fs::path resources = path("resources");
    fs::create_directories(resources / "python3.11");
    fs::create_symlink("/usr/bin/python3.11", resources / "python3.11" / "python3.11");
    const fs::path fixtures(PILVAR_TEST_FIXTURES);
    const fs::path folder = path("ext-ui");
    fs::create_directories(folder);
    fs::copy_file(fixtures / "ui_notification.py", folder / "main.py");
    fs::copy_file(fixtures / ".." / ".." / "resources" / "pilvar.py", folder / "pilvar.py");
    manager->start();

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
    ASSERT_TRUE(startInterpreter(program, manager->interpreterPath(), folder / "main.py", "EXT-PY",
                                 *manager->busAddress()));
    const auto line = [&](const char* key) -> std::optional<json> {
        for (const QByteArray& text : output.split('\n')) {
            const json value = json::parse(text.toStdString(), nullptr, false);
            if (value.is_object() && value.contains(key)) return value[key];
        }
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return line("answer").has_value(); }, testsupport::hangGuard))
        << output.toStdString();
    const std::string id = (*line("answer"))["notificationID"];
    ASSERT_TRUE(spinUntil([&] { return line("position").has_value(); })) << output.toStdString();
    EXPECT_EQ(*line("position"), "other(\"Viewer is not active\")");
    ASSERT_TRUE(spinUntil([&] { return popup() && popup()->message() == "Sent from Python"; }));
    testsupport::spin(100);
    uitest::click(*popup());
    ASSERT_TRUE(spinUntil([&] { return line("click").has_value(); }, testsupport::hangGuard))
        << output.toStdString();
    EXPECT_EQ(*line("click"), json({{"notificationID", id}, {"action", {{"data", "py-1"}}}}));
    // It may have ended already, while the click was awaited.
    EXPECT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(testsupport::hangGuardMs));
}

}  // namespace
