// test-labels: display slow
// Likes through the real recorder: with the timeline hidden the recorder
// grabs a frame and stores the like at its date, with the timeline shown
// on the main screen the like is for the shown frame and nothing is
// grabbed, and without a recorder link nothing is stored and the user is
// told; an area capture opens the crop editor, which stores the crop.
// Tags of a kind go the same way: for the shown frame at its time, for the
// present moment with a grabbed frame, each with its area, screens and note.
// A browser's window focused at the shown frame gives its focused tab's
// title and address.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <filesystem>

#include "../../../tests/RecordedBrowserWindow.h"
#include "EventLoop.h"
#include "RealInput.h"
#include "RecorderTagsFixture.h"
#include "Screenshots.h"
#include "browser/link/SupportedBrowsers.h"
#include "history/HistorizedActiveWindowState.h"
#include "menubar/OverlayPopup.h"
#include "menubar/OverlayStatusManager.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/CropEditor.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TagMakerTest : public testsupport::RecorderTagsFixture {
protected:
    // The recorder takes browser add-ons and knows the other program as a
    // browser from its desktop file, which it reads at its start (one suite:
    // the recorder's rendezvous is made once per suite).
    TagMakerTest() {
        addOnPort = testsupport::BrowserAddOn::freePort();
        testsupport::BrowserStandIn::install(browserDesktopId);
    }
    static constexpr char browserDesktopId[] = "google-chrome";
    std::vector<mnemix::ActivityQueries::TaggedMoment> likes() const { return moments("tag:like"); }
    static QString popupText() {
        auto* popup = tavrinox::OverlayStatusManager::shared().statusPopup();
        return popup && popup->isVisible() ? popup->message() : QString();
    }
};

TEST_F(TagMakerTest, LikesGoToTheRecorderOrTellTheUserTheyFailed) {
    if (HasFatalFailure()) return;
    bool timelineShown = false;
    const std::int64_t shownFrame = 600 * std::int64_t(1700000000) + 300;  // 2023-11-14, half a second in
    int sounds = 0, animations = 0;
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    tavrinox::TagMakerServices services;
    services.recorder = [&link] { return link; };
    services.timelineOnMainScreen = [&] { return timelineShown; };
    services.shownFrame = [&]() -> std::optional<std::int64_t> { return shownFrame; };
    services.playSound = [&](const std::string& name) { sounds += name == "like"; };
    services.playLikeAnimation = [&] { ++animations; };
    tavrinox::TagMaker maker(services);

    // The timeline hidden: a frame is grabbed now and liked at its date.
    const double before = mnemix::Date::now().timeIntervalSince1970();
    maker.like();
    EXPECT_EQ(animations, 1);
    // "Like captured!" comes a moment later and goes after 2.5 s.
    EXPECT_EQ(popupText(), QString());
    ASSERT_TRUE(testsupport::spinUntil([] { return popupText() == tavrinox::TagMaker::likeCapturedText; },
                                       testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil([&] { return likes().size() == 1; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    const double grabbed = likes()[0].date.timeIntervalSince1970();
    EXPECT_GE(grabbed, before - 1);
    EXPECT_LE(grabbed, mnemix::Date::now().timeIntervalSince1970());
    EXPECT_FALSE(likes()[0].data);
    EXPECT_FALSE(likes()[0].folderId);
    EXPECT_TRUE(testsupport::spinUntil([] { return popupText().isEmpty(); }, testsupport::hangGuard));

    // The timeline shown on the main screen: the shown frame, no grab, no
    // animation, no popup.
    timelineShown = true;
    maker.like();
    ASSERT_TRUE(testsupport::spinUntil([&] { return likes().size() == 2; }, testsupport::hangGuard));
    const auto stored = likes();
    const auto shown = std::find_if(stored.begin(), stored.end(), [&](const auto& m) {
        return std::abs(m.date.timeIntervalSince1970() - 1700000000.5) < 1e-3;
    });
    EXPECT_NE(shown, stored.end());
    EXPECT_EQ(animations, 1);
    testsupport::spin(600);
    EXPECT_EQ(popupText(), QString());

    // An area capture: the crop editor opens on the grabbed frame and, left
    // alone beside the floating button, stores the crop once.
    QWidget button;
    button.setWindowFlag(Qt::FramelessWindowHint);
    button.setGeometry(600, 400, 64, 64);
    button.show();
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "5", "5"}));
    QPointer<tavrinox::CropEditorWindow> editor;
    tavrinox::TagMakerServices capturing = services;
    capturing.openCropEditor = [&](std::shared_ptr<tavrinox::CropData> crop) {
        tavrinox::CropEditorServices editing;
        editing.floatingButtonWindow = [&] { return &button; };
        editing.floatingButtonFrame = [&]() -> std::optional<QRect> { return button.geometry(); };
        editing.sendTag = [&maker](const tavrinox::CropData& c) {
            return maker.sendTag(c, mnemix::TagType::capture, std::nullopt);
        };
        editor = new tavrinox::CropEditorWindow(std::move(crop), editing);
        editor->show();
    };
    timelineShown = false;
    maker.setServices(capturing);
    maker.capture(QRectF(100, 100, 320, 200));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return editor && editor->isVisible(); }, testsupport::hangGuard));
    testsupport::saveScreenScreenshot("TagMakerTest/crop-editor-over-the-area");
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return moments("tag:moment").size() == 1; }, testsupport::hangGuard));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !editor; }, testsupport::hangGuard));
    testsupport::spin(3500);
    const auto captured = moments("tag:moment");
    ASSERT_EQ(captured.size(), 1u);
    ASSERT_TRUE(captured[0].data);
    EXPECT_EQ(captured[0].data->at("cropRectX"), "100.0");
    EXPECT_EQ(captured[0].data->at("cropRectWidth"), "320.0");
    EXPECT_EQ(captured[0].data->at("screen"), "0");
    EXPECT_TRUE(captured[0].data->count("screens"));
    EXPECT_TRUE(captured[0].data->count("pathData"));
    EXPECT_FALSE(captured[0].data->count("downloadURL"));
    maker.setServices(services);

    // No recorder link: nothing is stored and the user hears why.
    timelineShown = false;
    link.reset();
    maker.like();
    ASSERT_TRUE(testsupport::spinUntil([] { return popupText() == tavrinox::TagMaker::likeFailedText; },
                                       testsupport::hangGuard));
    testsupport::spin(1000);
    EXPECT_EQ(likes().size(), 2u);
    EXPECT_EQ(animations, 1);
    EXPECT_EQ(sounds, 3);
}

TEST_F(TagMakerTest, TagsOfTheShownFrameAndOfThePresentMomentReachTheRecorder) {
    if (HasFatalFailure()) return;
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    std::pair<std::vector<QRectF>, int> shownScreens{{QRectF(0, 0, 1280, 800), QRectF(1280, 0, 800, 600)}, 1};
    const double shownAt = 1700000000.25;
    tavrinox::TagMakerServices services;
    services.recorder = [&link] { return link; };
    services.shownScreens = [&] { return shownScreens; };
    services.shownFrameImage = [&]() -> std::optional<std::pair<QImage, mnemix::Date>> {
        QImage frame(QSize(2080, 800), QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        return std::pair(frame, mnemix::Date::fromTimeIntervalSince1970(shownAt));
    };
    tavrinox::TagMaker maker(services);
    std::vector<bool> outcomes;
    const auto noted = [&](bool stored) { outcomes.push_back(stored); };

    // The whole shown screen, with a note: the second recorded screen's
    // size, at the shown frame's time.
    ASSERT_TRUE(maker.tagShownFrame(mnemix::TagType::want, std::nullopt, "shown note", std::nullopt, noted));
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcomes.size() == 1; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_TRUE(outcomes[0]);
    auto wants = moments("tag:want");
    ASSERT_EQ(wants.size(), 1u);
    EXPECT_NEAR(wants[0].date.timeIntervalSince1970(), shownAt, 1e-3);
    ASSERT_TRUE(wants[0].data);
    const auto& shown = *wants[0].data;
    const auto area = [](const std::map<std::string, std::string>& data) {
        return data.at("cropRectX") + " " + data.at("cropRectY") + " " + data.at("cropRectWidth") + " " +
               data.at("cropRectHeight");
    };
    EXPECT_EQ(area(shown), "0.0 0.0 800.0 600.0");
    EXPECT_EQ(shown.at("screen"), "1");
    EXPECT_EQ(shown.at("screens"), "[[[0,0],[1280,800]],[[1280,0],[800,600]]]");
    EXPECT_EQ(shown.at("notes"), "shown note");

    // All screens shown: nothing is stored, the completion says so.
    shownScreens.second = -1;
    ASSERT_TRUE(maker.tagShownFrame(mnemix::TagType::want, std::nullopt, "", QRectF(1, 2, 3, 4), noted));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[1]);

    // The present moment: a frame grabbed now, the given area and screens,
    // an empty note leaves no "notes".
    const double before = mnemix::Date::now().timeIntervalSince1970();
    ASSERT_TRUE(maker.tagPresentMoment(mnemix::TagType::todo, QRectF(10, 20, 300, 200), 0,
                                       {QRectF(0, 0, 1280, 800)}, std::nullopt, "", noted));
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcomes.size() == 3; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_TRUE(outcomes[2]);
    const auto todos = moments("tag:todo");
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_GE(todos[0].date.timeIntervalSince1970(), before - 2);
    ASSERT_TRUE(todos[0].data);
    const auto& now = *todos[0].data;
    EXPECT_EQ(area(now), "10.0 20.0 300.0 200.0");
    EXPECT_EQ(now.at("screen"), "0");
    EXPECT_EQ(now.at("screens"), "[[[0,0],[1280,800]]]");
    EXPECT_FALSE(now.count("notes"));
    EXPECT_FALSE(todos[0].folderId);

    // No recorder link: nothing is sent and nothing is called.
    link.reset();
    shownScreens.second = 0;
    EXPECT_FALSE(maker.tagPresentMoment(mnemix::TagType::todo, QRectF(), 0, {}, std::nullopt, "", noted));
    EXPECT_FALSE(maker.tagShownFrame(mnemix::TagType::todo, std::nullopt, "", std::nullopt, noted));
    testsupport::spin(300);
    EXPECT_EQ(outcomes.size(), 3u);
}

TEST_F(TagMakerTest, TheShownFrameOfAFocusedBrowserCarriesItsFocusedTab) {
    if (HasFatalFailure()) return;
    recorder.waitForFrames(2);
    // A frame before any other program's window was in front.
    const auto before = recorder.frames->firstSince(0);
    ASSERT_TRUE(before);

    // Another program's window, known by its desktop id as a supported
    // browser's; its focused tab is not the first one.
    const std::string docs = "https://docs.example/", news = "https://news.example/";
    fakerecorder::RecordedBrowserWindow browser(addOnPort, browserDesktopId);
    ASSERT_NO_FATAL_FAILURE(browser.open());
    ASSERT_NO_FATAL_FAILURE(browser.present({{21, false, docs, "Docs"}, {22, true, news, "Pilvar news page"}},
                                            "tag-shown-frame", root, output));
    // A frame recorded while that window had the focus.
    const double presented = mnemix::Date::now().timeIntervalSince1970();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder.frames->countSince(presented) > 0; },
                                       testsupport::hangGuard))
        << fakerecorder::readAll(output);
    double shownAt = *recorder.frames->firstSince(presented);
    // The recorder writes the window history a while later.
    mnemix::installSupportedBrowserIds();
    mnemix::HistorizedActiveWindowState history(mnemix::SystemMonitor::shared().db());
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            for (const auto& w :
                 history.windowStateWithoutMeasurement(mnemix::Date::fromTimeIntervalSince1970(shownAt)))
                if (w.focus && w.isSupportedBrowser()) return true;
            testsupport::spin(300);
            return false;
        },
        testsupport::hangGuard))
        << fakerecorder::readAll(output);

    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    tavrinox::TagMakerServices services;
    services.recorder = [&link] { return link; };
    services.shownScreens = [] { return std::pair(std::vector<QRectF>{QRectF(0, 0, 1280, 800)}, 0); };
    services.shownFrameImage = [&]() -> std::optional<std::pair<QImage, mnemix::Date>> {
        QImage frame(QSize(1280, 800), QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        return std::pair(frame, mnemix::Date::fromTimeIntervalSince1970(shownAt));
    };
    // The app's own window history: app.db, opened as at launch.
    tavrinox::TagMaker maker(services);
    const auto tagged = [&](mnemix::TagType type, const char* stored) {
        std::optional<bool> outcome;
        EXPECT_TRUE(
            maker.tagShownFrame(type, std::nullopt, "", std::nullopt, [&](bool ok) { outcome = ok; }));
        EXPECT_TRUE(testsupport::spinUntil([&] { return outcome.has_value(); }, testsupport::hangGuard));
        EXPECT_TRUE(outcome.value_or(false));
        const auto all = moments(stored);
        return all.size() == 1 ? std::optional(all[0]) : std::nullopt;
    };

    const auto tag = tagged(mnemix::TagType::want, "tag:want");
    ASSERT_TRUE(tag && tag->data) << fakerecorder::readAll(output);
    EXPECT_NEAR(tag->date.timeIntervalSince1970(), shownAt, 1e-3);
    EXPECT_EQ(tag->data->count("title") ? tag->data->at("title") : "(none)", "Pilvar news page");
    EXPECT_EQ(tag->data->count("url") ? tag->data->at("url") : "(none)", news);

    // Before the browser was there: neither its tab's title nor address.
    shownAt = *before;
    const auto earlier = tagged(mnemix::TagType::todo, "tag:todo");
    ASSERT_TRUE(earlier && earlier->data);
    EXPECT_NEAR(earlier->date.timeIntervalSince1970(), *before, 1e-3);
    EXPECT_FALSE(earlier->data->count("url")) << earlier->data->at("url");
    EXPECT_NE(earlier->data->count("title") ? earlier->data->at("title") : "", "Pilvar news page");
}

TEST(WindowOrder, AscendingWithAMissingOrderFirstAndTiesKept) {
    const auto window = [](std::int64_t id, std::optional<std::int64_t> order) {
        mnemix::ActiveWindow w;
        w.id = id;
        w.order = order;
        return w;
    };
    const auto ids = [](const std::vector<mnemix::ActiveWindow>& windows) {
        std::vector<std::int64_t> out;
        for (const auto& w : windows) out.push_back(w.id);
        return out;
    };
    EXPECT_EQ(ids(tavrinox::sortedByWindowOrder(
                  {window(1, 2), window(2, 0), window(3, std::nullopt), window(4, 0), window(5, -1)})),
              (std::vector<std::int64_t>{3, 5, 2, 4, 1}));
    EXPECT_TRUE(tavrinox::sortedByWindowOrder({}).empty());
}

}  // namespace
