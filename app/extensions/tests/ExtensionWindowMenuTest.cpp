// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <fstream>
#include <nlohmann/json.hpp>

#include "BusEvents.h"
#include "EventLoop.h"
#include "ExtensionTestFiles.h"
#include "Screenshots.h"
#include "WebEngineTestSetup.h"
#include "account/backend/Backend.h"
#include "extensions/ExtensionManager.h"
#include "extensions/windows/ExtensionWindow.h"
#include "ui/WindowHelpers.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tavrinox::extensions;
using testsupport::spinUntil;

namespace {

mnemix::Date at(double seconds) {
    return mnemix::Date::fromTimeIntervalSince1970(seconds);
}

// A real bus and host; one extension "EXT" that registered a function of
// every kind, the calls model's state in the fixture.
class ExtensionWindowMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        extensiontest::makeResources(root / "resources", PILVAR_TEST_FIXTURES);
        fs::create_directories(root / "Extensions" / "ext");
        std::ofstream(root / "Extensions" / "ext" / "manifest.json")
            << R"({"id":"EXT","name":"Menu Maker","description":"","version":"1"})";
        ExtensionManager::Configuration c;
        c.resources = root / "resources";
        manager = std::make_unique<ExtensionManager>(c);
        ExtensionWindowServices s;
        s.timelineWindow = [this] { return timeline.get(); };
        s.callUIExtension = [this] { return callUI; };
        s.toggleCallDetails = [this] { ++callDetailsToggled; };
        s.alwaysOnTopWindows = [this] { return stored; };
        s.setAlwaysOnTopWindows = [this](std::map<std::string, bool> w) { stored = std::move(w); };
        s.recordingsFolder = [this] { return root / "Extras"; };
        s.openExternally = [](const QUrl&) {};
        s.gitBranch = [this] { return branch; };
        s.currentCall = [this] { return call; };
        s.callDetailsDate = [this] { return callDate; };
        s.currentFrameTime = [this] { return frame; };
        s.transcript = [this](std::int64_t) { return transcript; };
        s.showNativeCallUI = [this] {
            ++nativeShown;
            callUI.reset();
        };
        s.openAsk = [this] { ++askOpened; };
        s.showStatus = [this](const QString& text, double) { statuses.push_back(text.toStdString()); };
        s.chooseExportFolder = [this](QWidget*) { return chosen; };
        s.openFolder = [this](const fs::path& folder) { opened.push_back(folder); };
        s.deleteCall = [this](const mnemix::Call& c) {
            deleted.push_back(c.id);
            return true;
        };
        manager->setWindowServices(s);
        manager->configure([this] { return root / "Extensions"; }, [] { return true; }, {});
        manager->start();
        manager->loadExtensions();
        using C = Extension::Capability;
        manager->privateExtensions()[0]->setCapabilities(
            {{C::frame, {{"F1", "frame1"}}},
             {C::call, {{"C1", "call1"}}},
             {C::standalone, {{"A1", "alone1"}, {"A2", "alone2"}}},
             {C::settings, {{"S1", "settings1"}}}});
        listener.open(*manager->busAddress());
    }
    void TearDown() override {
        listener.close();
        manager.reset();
    }
    ExtensionWindow* open(const std::string& extension, std::optional<std::string> tag) {
        json message = json::object();
        if (tag) message["windowTag"] = *tag;
        const auto id = webWindows(*manager).render(HTMLMessage::decode(message), extension);
        return webWindows(*manager).info(id)->window;
    }
    static std::vector<std::string> titles(QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    }
    std::vector<json> published(int count) {
        spinUntil([&] { return static_cast<int>(listener.all().size()) >= count; }, testsupport::hangGuard);
        testsupport::spin(100);
        return listener.all();
    }
    // Opens the window's menu with a real click and picks the item by its
    // title with another; Alt held while the menu is open when asked.
    void pick(ExtensionWindow& window, const QString& title, bool alt = false) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(spinUntil([&] { return window.isActiveWindow(); }));
        QMenu* menu = window.menuButton()->menu();
        bool picked = false;
        // Polled: the menu runs its own event loop once open.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!menu->isVisible()) return;
            poll.stop();
            if (alt) QTest::keyPress(menu, Qt::Key_Alt, Qt::AltModifier);
            for (QAction* a : menu->actions()) {
                if (a->text() != title) continue;
                screenshot =
                    testsupport::saveScreenScreenshot("ExtensionWindowMenuTest/menu-" + title.toStdString());
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                picked = true;
            }
            if (!picked) menu->close();
        });
        poll.start();
        QTest::mouseClick(window.menuButton(), Qt::LeftButton);
        ASSERT_TRUE(picked) << title.toStdString();
    }

    QTemporaryDir dir;
    fs::path root;
    std::unique_ptr<QWidget> timeline;
    std::optional<std::string> callUI;
    std::optional<std::string> branch = std::string("main");
    std::optional<mnemix::Call> call;
    std::optional<mnemix::Date> callDate;
    std::optional<std::int64_t> frame;
    std::optional<std::vector<mnemix::TranscriptionSegment>> transcript;
    std::optional<fs::path> chosen;
    std::map<std::string, bool> stored;
    std::vector<std::string> statuses;
    std::vector<fs::path> opened;
    std::vector<std::int64_t> deleted;
    std::string screenshot;
    int nativeShown = 0;
    int askOpened = 0;
    int callDetailsToggled = 0;
    std::unique_ptr<ExtensionManager> manager;
    extensiontest::BusEvents listener;
};

TEST_F(ExtensionWindowMenuTest, TheMenuBuildsInOrderForEachKindOfWindow) {
    call = mnemix::Call(5, "Zoom", at(1000), at(1600));
    using Titles = std::vector<std::string>;
    const Titles functions{"S1", "A1", "A2", "C1", "F1"};
    const Titles callGroup{"Open Ask...", "-", "Share Call", "Remove Call"};
    const auto join = [](std::initializer_list<Titles> parts) {
        Titles out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* name;
        std::string extension;
        std::optional<std::string> tag;
        std::optional<std::string> callUI;
        std::optional<std::string> branch;
        bool hasTranscript;
        Titles expected;
    } rows[] = {
        {"untagged", "EXT", std::nullopt, std::nullopt, "main", true, functions},
        {"tagged", "EXT", "t", std::nullopt, "main", true, join({{"Always on Top"}, functions})},
        {"call window", "EXT", "main", "EXT", "main", true,
         join({{"Always on Top"}, functions, {"-", "Show native UI", "-"}, callGroup})},
        {"call window of a release", "EXT", "main", "EXT", "release", true,
         join({{"Always on Top"}, functions, {"-"}, callGroup})},
        {"call window without a branch or transcript", "EXT", "main", "EXT", std::nullopt, false,
         join({{"Always on Top"}, functions, {"-", "Show native UI"}})},
        {"call window of an unknown extension", "GHOST", "main", "GHOST", "main", true, callGroup},
        {"unknown extension", "GHOST", "t", std::nullopt, "main", true, {}},
        {"call view elsewhere", "EXT", "main", "OTHER", "main", true, join({{"Always on Top"}, functions})},
    };
    for (const auto& row : rows) {
        callUI = row.callUI;
        branch = row.branch;
        transcript =
            row.hasTranscript ? std::optional(std::vector<mnemix::TranscriptionSegment>{}) : std::nullopt;
        ExtensionWindow* window = open(row.extension, row.tag);
        QMenu* menu = window->menuButton()->menu();
        EXPECT_EQ(titles(*menu), row.expected) << row.name;
        EXPECT_EQ(window->menuButton()->isEnabled(), !row.expected.empty()) << row.name;
        if (std::string(row.name) == "call window") {
            window->show();
            QTimer poll;
            poll.setInterval(10);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!menu->isVisible()) return;
                poll.stop();
                testsupport::spin(200);
                testsupport::saveScreenScreenshot("ExtensionWindowMenuTest/call-window-menu");
                menu->close();
            });
            poll.start();
            QTest::mouseClick(window->menuButton(), Qt::LeftButton);
        }
        window->closeNow();
    }
}

TEST_F(ExtensionWindowMenuTest, FunctionsSendTheirContext) {
    call = mnemix::Call(5, "Zoom", at(1000), at(1600));
    ExtensionWindow* window = open("EXT", "t");
    const std::string tag = "t";

    // Settings and standalone: the event alone.
    pick(*window, "S1");
    pick(*window, "A2");
    // A call function: the call, its audio link and the offset within it.
    const struct {
        std::optional<double> date;
        double offset;
    } offsets[] = {{std::nullopt, 0}, {900, 0}, {1250.5, 250.5}, {2000, 600}};
    for (const auto& row : offsets) {
        callDate = row.date ? std::optional(at(*row.date)) : std::nullopt;
        pick(*window, "C1");
    }
    // A frame function: nothing without a shown frame, then the frame.
    pick(*window, "F1");
    frame = 1'700'000'000LL * 600 + 300;
    pick(*window, "F1");
    // Nothing without a current call.
    call.reset();
    pick(*window, "C1");

    // The window's end comes right after the last function that sent.
    window->closeNow();
    const auto sent = published(8);
    ASSERT_EQ(sent.size(), 8u);
    for (const auto& m : sent) {
        EXPECT_EQ(m["origin"], "app");
        EXPECT_EQ(m["extensionID"], "EXT");
        EXPECT_FALSE(m.contains("responseID"));
    }
    EXPECT_EQ(sent[0]["event"], "settings1");
    EXPECT_FALSE(sent[0].contains("data"));
    EXPECT_EQ(sent[1]["event"], "alone2");
    for (int i = 0; i < 4; ++i) {
        const json& m = sent[2 + i];
        EXPECT_EQ(m["event"], "call1");
        EXPECT_EQ(m["data"]["source"], "ext://call.audio?id=5");
        EXPECT_EQ(m["data"]["call"]["id"], 5);
        EXPECT_DOUBLE_EQ(m["data"]["offset"].get<double>(), offsets[i].offset) << i;
    }
    EXPECT_EQ(sent[6]["event"], "frame1");
    EXPECT_EQ(sent[6]["data"]["position"], 1'700'000'000LL * 600 + 300);
    EXPECT_DOUBLE_EQ(sent[6]["data"]["timestamp"].get<double>(), 1'700'000'000.5);
    EXPECT_EQ(sent[7]["event"], "windowWillClose");
}

TEST_F(ExtensionWindowMenuTest, AlwaysOnTopSwitchesAndIsRemembered) {
    timeline = std::make_unique<QWidget>();
    timeline->resize(300, 200);
    timeline->show();
    ExtensionWindow* window = open("EXT", "t");
    const std::int64_t number = window->number();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(tavrinox::windowLevel(window), 0);
    EXPECT_EQ(window->windowHandle()->transientParent(), timeline->windowHandle());
    pick(*window, "Always on Top");
    EXPECT_EQ(tavrinox::windowLevel(window), 1);
    EXPECT_EQ(window->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(stored, (std::map<std::string, bool>{{"EXT:t", true}}));
    pick(*window, "Always on Top");
    EXPECT_EQ(tavrinox::windowLevel(window), 0);
    EXPECT_EQ(window->windowHandle()->transientParent(), timeline->windowHandle());
    EXPECT_EQ(stored, (std::map<std::string, bool>{{"EXT:t", false}}));
    // The window keeps its number, which the extension holds.
    EXPECT_EQ(window->number(), number);
    EXPECT_EQ(tavrinox::savedLevel(window), 0);
    window->closeNow();

    // The stored choice wins over the message for the next window.
    stored["EXT:t"] = true;
    ExtensionWindow* again = open("EXT", "t");
    EXPECT_EQ(tavrinox::windowLevel(again), 1);
    again->closeNow();
}

TEST_F(ExtensionWindowMenuTest, TheCallGroupExportsRemovesAndReveals) {
    callUI = "EXT";
    call = mnemix::Call(5, "Zoom", at(1000), at(1600));
    transcript = std::vector<mnemix::TranscriptionSegment>{{5, at(1001), at(1003), "Hello there"}};
    const fs::path recorded = root / "Extras" / "CallMonitor" / "call-5";
    fs::create_directories(recorded);
    std::ofstream(recorded / "audio.m4a") << "first audio";
    const fs::path target = root / "Exports";
    fs::create_directories(target);
    chosen = target;
    ExtensionWindow* window = open("EXT", "main");

    // Saving twice: the second replaces the audio and the transcript.
    QMenu* share = nullptr;
    for (QAction* a : window->menuButton()->menu()->actions())
        if (a->menu()) share = a->menu();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(titles(*share), (std::vector<std::string>{"Copy Link", "-", "Save As…"}));
    for (const char* audio : {"first audio", "second audio"}) {
        std::ofstream(recorded / "audio.m4a") << audio;
        for (QAction* a : share->actions())
            if (a->text() == "Save As…") a->trigger();
    }
    EXPECT_EQ(extensiontest::readFile(target / "call-5" / "audio.m4a"), "second audio");
    const std::string text = extensiontest::readFile(target / "call-5" / "transcription.txt");
    EXPECT_NE(text.find("Hello there"), std::string::npos) << text;
    EXPECT_EQ(opened, (std::vector<fs::path>{target / "call-5", target / "call-5"}));

    // "Copy Link" without a cloud account says that it needs one.
    for (QAction* a : share->actions())
        if (a->text() == "Copy Link") a->trigger();
    EXPECT_EQ(statuses, (std::vector<std::string>{mnemix::backend::cloudAccountNeededText}));

    // "Remove Call" asks first; "Cancel" changes nothing, "Remove" deletes.
    for (const char* answer : {"Cancel", "Remove"}) {
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            poll.stop();
            EXPECT_EQ(box->text(), "Are you sure you want to remove this call? You can't undo this action.");
            testsupport::spin(300);
            testsupport::saveScreenshot(*box, "ExtensionWindowMenuTest/remove-call-question");
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer) QTest::mouseClick(b, Qt::LeftButton);
        });
        poll.start();
        pick(*window, "Remove Call");
        EXPECT_FALSE(poll.isActive()) << "no question was asked";
    }
    EXPECT_EQ(deleted, (std::vector<std::int64_t>{5}));

    // With Alt held the item reveals the call's folder instead.
    opened.clear();
    pick(*window, "Reveal in File Manager", true);
    EXPECT_EQ(opened, (std::vector<fs::path>{recorded}));
    EXPECT_EQ(deleted.size(), 1u);

    // "Open Ask..." opens the chat for the current call.
    pick(*window, "Open Ask...");
    EXPECT_EQ(askOpened, 1);
    // The user closing the call window also closes the timeline's call
    // panel; "Show native UI" hands the calls back to the app's window.
    window->close();
    EXPECT_EQ(callDetailsToggled, 1);
    ExtensionWindow* again = open("EXT", "main");
    pick(*again, "Show native UI");
    EXPECT_EQ(nativeShown, 1);
    EXPECT_EQ(webWindows(*manager).info(again->number()), nullptr);
    EXPECT_EQ(callDetailsToggled, 1);
}

}  // namespace
