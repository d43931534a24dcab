// test-labels: display
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "BrowserWindowStateFixture.h"
#include "LogCapture.h"
#include "browser/BrowserChannels.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/TabScreenshotTaker.h"
#include "common/Debouncer.h"
#include "common/Stats.h"

using namespace mnemix;
using namespace statetest;
using json = nlohmann::json;

namespace {

const QRgb red = qRgb(220, 20, 30);

bool reddish(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 60 && qBlue(c) < 70;
}

std::uint64_t counted(Stats::Event event) {
    auto counters = Stats::global()->counter();
    auto it = counters.find(Stats::counterName(event));
    return it == counters.end() ? 0 : it->second;
}

// A browser window stands in as a solid red X window; the extension is a
// fake whose "activeTabForWindow" answers for a window follow its list in
// `activeTabs` (the last one repeats), or `answers` when set.
class TabScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        Stats::setGlobal(std::make_shared<Stats>());
        // Before the window shows, so it repaints into its own copy.
        TabScreenshotTaker::startWindowImages();
        QPalette palette = screen.palette();
        palette.setColor(QPalette::Window, QColor(red));
        screen.setPalette(palette);
        screen.setAutoFillBackground(true);
        screen.setWindowTitle("Pilvar tab screenshot page");
        screen.setGeometry(100, 100, 640, 480);
        screen.show();
        number = static_cast<std::uint32_t>(screen.winId());
        ASSERT_TRUE(spinUntil([&] {
            auto image = TabScreenshotTaker::captureWindow(number);
            return image && reddish(image->pixel(image->width() / 2, image->height() / 2));
        })) << "window never painted";

        browser = std::make_shared<FakeBrowser>();
        browser->rules["activeTabForWindow"] =
            [this](const json& args) -> std::optional<FakeBrowser::Answer> {
            askedFor.push_back(args);
            if (!answers.empty()) return answers[std::min(askedFor.size() - 1, answers.size() - 1)];
            const std::int64_t windowId = args.at(0).get<std::int64_t>();
            auto& sequence = activeTabs[windowId];
            const std::int64_t tab = sequence.size() > 1 ? sequence.front() : sequence.at(0);
            if (sequence.size() > 1) sequence.erase(sequence.begin());
            return FakeBrowser::Answer{json::array({{{"tab", {{"id", tab}}}}}), std::nullopt};
        };
        session = std::make_shared<WebSession>("guid", "agent", "port", "ext", "1.0", Date::now(), "org.test",
                                               "/usr/bin/test");
        session->id = 42;
        state = BrowserWindowState::make(session, Date::now(), browser);
        subscription = browser::tabScreenshotUpdate().subscribe([this](const std::string& action,
                                                                       const browser::TabScreenshot& shot,
                                                                       const std::optional<Data>& data) {
            posts.push_back({action, shot, data.value_or(Data{})});
        });
    }

    void TearDown() override { BrowserWindowState::ignoreIncognitoWindows = true; }

    std::shared_ptr<BrowserWindowState::Window> addWindow(std::int64_t id, bool incognito) {
        json object = windowJSON(id, QRectF(100, 100, 640, 480), "Page");
        object["incognito"] = incognito;
        auto window = std::make_shared<BrowserWindowState::Window>(object, state);
        window->cgWindowID = number;
        state->windows.push_back(window);
        return window;
    }

    std::shared_ptr<BrowserWindowState::Tab> addTab(std::int64_t id, std::int64_t windowId, bool active) {
        return state->addTab(tabJSON(id, windowId, 0, active));
    }

    std::size_t postsFor(std::int64_t tabID) const {
        std::size_t n = 0;
        for (auto& p : posts) n += p.shot.tabID == tabID;
        return n;
    }

    struct Post {
        std::string action;
        browser::TabScreenshot shot;
        Data tiff;
    };

    QWidget screen;
    std::uint32_t number = 0;
    std::shared_ptr<FakeBrowser> browser;
    std::map<std::int64_t, std::vector<std::int64_t>> activeTabs{{1, {11}}};
    std::vector<FakeBrowser::Answer> answers;
    std::vector<json> askedFor;
    std::shared_ptr<WebSession> session;
    std::shared_ptr<BrowserWindowState> state;
    std::vector<Post> posts;
    UpdateSubscription subscription;
};

TEST_F(TabScreenshotTest, StoresTheWindowAsTiffAndCountsAnUnchangedRepeatAsIdentical) {
    auto window = addWindow(1, false);
    auto tab = addTab(11, 1, true);

    // A burst of requests gives one capture.
    for (int i = 0; i < 10; ++i) window->debouncedScreenShot->call();
    ASSERT_TRUE(spinUntil([&] { return posts.size() == 1; }));
    drainMainQueue();
    EXPECT_EQ(counted(Stats::Event::browserWindowShot), 1u);
    ASSERT_EQ(askedFor.size(), 2u);
    EXPECT_EQ(askedFor[0], json::array({1}));
    for (auto& call : browser->calls) EXPECT_TRUE(call->async);

    const Post& post = posts[0];
    EXPECT_EQ(post.action, "newScreenshot");
    EXPECT_EQ(post.shot.tabID, 11);
    EXPECT_EQ(post.shot.webSessionId, 42);
    QImage picture = QImage::fromData(post.tiff.data(), static_cast<int>(post.tiff.size()), "TIFF");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(std::max(picture.width(), picture.height()), 400);
    EXPECT_TRUE(reddish(picture.pixel(picture.width() / 2, picture.height() / 2)));
    EXPECT_EQ(tab->screenshot, post.tiff);
    const Date firstTakenAt = tab->screenshotTakenAt;
    EXPECT_GT(firstTakenAt, Date::distantPast());

    window->debouncedScreenShot->call();
    ASSERT_TRUE(spinUntil([&] { return counted(Stats::Event::browserWindowShotIdentical) == 1; }));
    drainMainQueue();
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(counted(Stats::Event::browserWindowShot), 2u);
    EXPECT_GT(tab->screenshotTakenAt, firstTakenAt);
    EXPECT_EQ(tab->screenshot, post.tiff);
}

TEST_F(TabScreenshotTest, PrivateWindowsAreLeftAloneWhileTheSettingSaysSo) {
    struct Case {
        bool incognito;
        bool ignoreIncognito;
        bool shot;
    };
    const Case cases[] = {{true, true, false}, {true, false, true}, {false, true, true}};
    std::int64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "incognito " << c.incognito << " ignore " << c.ignoreIncognito);
        BrowserWindowState::ignoreIncognitoWindows = c.ignoreIncognito;
        // A fresh window and tab per case; a plain window's shot marks the
        // moment the case's own request has long been handled.
        const std::int64_t caseWindow = id++, sentinelWindow = id++;
        const std::int64_t caseTab = caseWindow * 10, sentinelTab = sentinelWindow * 10;
        auto window = addWindow(caseWindow, c.incognito);
        addTab(caseTab, caseWindow, true);
        auto sentinel = addWindow(sentinelWindow, false);
        addTab(sentinelTab, sentinelWindow, true);
        askedFor.clear();
        activeTabs = {{caseWindow, {caseTab}}, {sentinelWindow, {sentinelTab}}};

        // Armed first with the same delay, the case's request fires first.
        window->debouncedScreenShot->call();
        sentinel->debouncedScreenShot->call();
        ASSERT_TRUE(
            spinUntil([&] { return postsFor(sentinelTab) == 1 && (!c.shot || postsFor(caseTab) == 1); }));
        drainMainQueue();
        EXPECT_EQ(postsFor(caseTab), c.shot ? 1u : 0u);
        std::size_t askedForCase = 0;
        for (auto& args : askedFor) askedForCase += args == json::array({caseWindow});
        EXPECT_EQ(askedForCase, c.shot ? 2u : 0u);
    }
}

TEST_F(TabScreenshotTest, ATabSwitchDuringTheCaptureDropsItAndShootsTheNewTab) {
    auto window = addWindow(1, false);
    addTab(11, 1, false);
    addTab(12, 1, true);
    activeTabs = {{1, {11, 12}}};

    window->debouncedScreenShot->call();
    ASSERT_TRUE(spinUntil([&] { return posts.size() == 1; }));
    drainMainQueue();
    EXPECT_EQ(postsFor(11), 0u);
    EXPECT_EQ(postsFor(12), 1u);
    EXPECT_EQ(askedFor.size(), 4u);
    EXPECT_EQ(counted(Stats::Event::browserWindowShot), 2u);
}

TEST_F(TabScreenshotTest, AnAnswerWithoutTabIdIsLoggedAndTakesNoScreenshot) {
    struct Case {
        const char* name;
        FakeBrowser::Answer answer;
        std::string logged;
    };
    const Case cases[] = {
        {"no tab",
         {json::array({json::object({{"window", 1}})}), std::nullopt},
         "BrowserWindowState invalid json activeTabForWindowJS(1) -> [\n  {\n    \"window\": 1\n  }\n]"},
        {"tab id not a number",
         {json::array({{{"tab", {{"id", "11"}}}}}), std::nullopt},
         "BrowserWindowState invalid json activeTabForWindowJS(1) -> "},
        {"failed call",
         {std::nullopt, json("gone")},
         "BrowserWindowState failed activeTabForWindowJS(1) -> \"gone\""},
    };
    auto window = addWindow(1, false);
    addTab(11, 1, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        askedFor.clear();
        answers = {c.answer};
        window->debouncedScreenShot->call();
        ASSERT_TRUE(spinUntil([&] { return log.contains(c.logged); }));
        drainMainQueue();
        EXPECT_EQ(askedFor.size(), 1u);
        EXPECT_TRUE(posts.empty());
    }
}

TEST(BrowserWindowRecordTest, RequiresIdPrivacyAndBoundsAndDescribesItself) {
    auto state = BrowserWindowState::make(nullptr, Date::now(), nullptr);
    const json good = windowJSON(3, QRectF(0, 25, 1440, 875), "Start");
    for (const char* key : {"id", "incognito", "left", "top", "width", "height"}) {
        SCOPED_TRACE(key);
        json missing = good;
        missing.erase(key);
        EXPECT_THROW(BrowserWindowState::Window(missing, state), BrowserWindowStateError);
        json mistyped = good;
        mistyped[key] = "1";
        EXPECT_THROW(BrowserWindowState::Window(mistyped, state), BrowserWindowStateError);
    }

    BrowserWindowState::Window window(good, state);
    EXPECT_EQ(window.createTitle, "Start");
    EXPECT_EQ(window.createUrl, "https://example.org/");
    EXPECT_EQ(window.description(),
              "[window:3 sessionId:- cgWindowId:0 bounds:(0.0, 25.0, 1440.0, 875.0) incognito:false "
              "activeTab:'nil' createTitle:'Start' createUrl:'https://example.org/']");

    // Two active tabs, or none: no title or address.
    const std::vector<std::vector<json>> unclear = {
        {tabJSON(1, 3, 0, true), tabJSON(2, 3, 1, true)},
        {tabJSON(1, 3, 0, false)},
    };
    for (const auto& tabs : unclear) {
        BrowserWindowState::Window w(windowJSON(3, QRectF(0, 0, 10, 10), std::nullopt, tabs), state);
        EXPECT_FALSE(w.createTitle);
        EXPECT_FALSE(w.createUrl);
    }
}

}  // namespace
