// test-labels: display slow
// Likes through the real recorder: with the timeline hidden the recorder
// grabs a frame and stores the like at its date, with the timeline shown
// on the main screen the like is for the shown frame and nothing is
// grabbed, and without a recorder link nothing is stored and the user is
// told; an area capture opens the crop editor, which stores the crop.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <filesystem>

#include "../../../tests/RealRecorderRun.h"
#include "EventLoop.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "db/DBStorage.h"
#include "menubar/OverlayPopup.h"
#include "menubar/OverlayStatusManager.h"
#include "monitor/ActivityQueries.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/CropEditor.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TagMakerTest : public fakerecorder::RendezvousFixture {
protected:
    void SetUp() override {
        root = fs::path(path("data")) / "recordings";
        fs::create_directories(root);
        output = path("recorder.out");
        recorder.start(prefix(), root, 0.5, script("recorder", recorder.launchCommand(output)), output);
    }
    void TearDown() override { recorder.stop(); }

    std::vector<mnemix::ActivityQueries::TaggedMoment> moments(const char* type) const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return {};
        std::vector<mnemix::ActivityQueries::TaggedMoment> out;
        for (auto& m : mnemix::ActivityQueries(pool).getTaggedMoments())
            if (m.type == type) out.push_back(m);
        return out;
    }
    std::vector<mnemix::ActivityQueries::TaggedMoment> likes() const { return moments("tag:like"); }
    static QString popupText() {
        auto* popup = tavrinox::OverlayStatusManager::shared().statusPopup();
        return popup && popup->isVisible() ? popup->message() : QString();
    }

    fs::path root;
    std::string output;
    fakerecorder::RealRecorderRun recorder;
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
    ASSERT_TRUE(
        testsupport::spinUntil([] { return popupText() == tavrinox::TagMaker::likeCapturedText; }, 5s));
    ASSERT_TRUE(testsupport::spinUntil([&] { return likes().size() == 1; }, 30s))
        << fakerecorder::readAll(output);
    const double grabbed = likes()[0].date.timeIntervalSince1970();
    EXPECT_GE(grabbed, before - 1);
    EXPECT_LE(grabbed, mnemix::Date::now().timeIntervalSince1970());
    EXPECT_FALSE(likes()[0].data);
    EXPECT_FALSE(likes()[0].folderId);
    EXPECT_TRUE(testsupport::spinUntil([] { return popupText().isEmpty(); }, 5s));

    // The timeline shown on the main screen: the shown frame, no grab, no
    // animation, no popup.
    timelineShown = true;
    maker.like();
    ASSERT_TRUE(testsupport::spinUntil([&] { return likes().size() == 2; }, 30s));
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
    ASSERT_TRUE(testsupport::spinUntil([&] { return editor && editor->isVisible(); }, 30s));
    testsupport::saveScreenScreenshot("TagMakerTest/crop-editor-over-the-area");
    ASSERT_TRUE(testsupport::spinUntil([&] { return moments("tag:moment").size() == 1; }, 30s));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !editor; }, 5s));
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
    ASSERT_TRUE(testsupport::spinUntil([] { return popupText() == tavrinox::TagMaker::likeFailedText; }, 5s));
    testsupport::spin(1000);
    EXPECT_EQ(likes().size(), 2u);
    EXPECT_EQ(animations, 1);
    EXPECT_EQ(sounds, 3);
}

}  // namespace
