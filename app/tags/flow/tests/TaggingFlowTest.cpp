// test-labels:
// The tagging flow's state machine against windows that only note what is
// open: event sequences end in a state, leave windows open and make one
// call of the tag maker; Escape from every step ends the flow and brings
// the timeline's controls back only when they were shown; a tag counts as
// created only once the recorder stored it.

#include <gtest/gtest.h>

#include <set>

#include "tags/flow/TaggingFlow.h"

namespace {

using tavrinox::TaggingFlow;
using tavrinox::TaggingKind;
using State = TaggingFlow::State;

// Notes which windows are open and where the popups were anchored.
class NotedWindows : public tavrinox::TaggingFlowWindows {
public:
    struct Log {
        std::set<std::string> open;
        std::optional<QRectF> allowed;
        int arcIndex = -1;
        std::optional<TaggingKind> popoverKind;
        std::optional<tavrinox::TaggingAnchor> anchor;
        QImage preview;
        bool overlayFails = false;
        QImage below{QSize(200, 100), QImage::Format_RGB32};
        int arcShown = 0;
    };
    explicit NotedWindows(Log& log) : log_(log) {}

    void showSelectionOverlay(std::optional<QRectF> allowed) override {
        if (log_.overlayFails) return;
        log_.open.insert("overlay");
        log_.allowed = allowed;
    }
    bool selectionOverlayOpen() const override { return log_.open.count("overlay"); }
    std::optional<QImage> screenBelowOverlay() const override {
        if (!selectionOverlayOpen()) return std::nullopt;
        return log_.below;
    }
    void showScreenPreview(const QImage& picture) override {
        log_.open.insert("preview");
        log_.preview = picture;
    }
    bool screenPreviewOpen() const override { return log_.open.count("preview"); }
    void showArcPopup(int index, const tavrinox::TaggingAnchor& anchor) override {
        log_.open.insert("arc");
        log_.arcIndex = index;
        log_.anchor = anchor;
        ++log_.arcShown;
    }
    void showPopover(TaggingKind kind, const tavrinox::TaggingAnchor& anchor) override {
        EXPECT_FALSE(log_.open.count("arc")) << "the radial popup closes before the popover opens";
        log_.open.insert("popover");
        log_.popoverKind = kind;
        log_.anchor = anchor;
    }
    void closeArcPopup() override { log_.open.erase("arc"); }
    void closePopover() override { log_.open.erase("popover"); }
    void closeSelectionOverlay() override { log_.open.erase("overlay"); }
    void closeScreenPreview() override { log_.open.erase("preview"); }

private:
    Log& log_;
};

// One call of the tag maker.
struct TagCall {
    std::string op;  // "shown" or "present"
    std::string type;
    std::optional<QRectF> rect;
    std::int64_t screen = -1;
    std::string notes;
    std::function<void(bool)> done;
};

class TaggingFlowTest : public ::testing::Test {
protected:
    const QRectF mainScreen{0, 0, 1280, 800};
    const QRectF displayRect{40, 60, 600, 375};

    void SetUp() override { make(); }

    void make() {
        flow.reset();
        windows = {};
        tavrinox::TaggingFlowServices s;
        s.timelineOnMainScreen = [this] { return timelineOnMain; };
        s.timelineVisible = [this] { return timelineOnMain; };
        s.timelineCurrentScreen = [this] { return currentScreen; };
        s.timelineControlsShown = [this] { return controlsShown; };
        s.hideTimelineControls = [this] {
            controlsShown = false;
            closeButtonShown = false;
        };
        s.showTimelineControls = [this] { controlsShown = true; };
        s.showTimelineCloseButton = [this] { closeButtonShown = true; };
        s.timelineScreenDisplayRect = [this] { return displayRect; };
        s.timelineScreenImage = [this]() -> std::optional<QImage> { return shownPicture; };
        // The shown screen drawn at half size from (40, 60).
        s.recordedScreenRect = [](const QRectF& r) {
            return QRectF((r.x() - 40) * 2, (r.y() - 60) * 2, r.width() * 2, r.height() * 2);
        };
        s.setFloatingButtonShown = [this](bool shown) { buttonShown = shown; };
        s.taggingTypeStep = [this] { return typeStep; };
        s.screens = [this] { return screens; };
        s.mainScreenIndex = [this] { return mainIndex; };
        s.otherAppWindow = []() -> std::optional<std::uint32_t> { return 77; };
        s.activateWindow = [this](std::uint32_t w) { activated.push_back(w); };
        s.tagShownFrame = [this](mnemix::TagType type, std::optional<QUuid>, const std::string& notes,
                                 std::optional<QRectF> rect, std::function<void(bool)> done) {
            calls.push_back({"shown", mnemix::rawValue(type), rect, -1, notes, std::move(done)});
            return linked;
        };
        s.tagPresentMoment = [this](mnemix::TagType type, const QRectF& rect, std::int64_t index,
                                    const std::vector<QRectF>&, std::optional<QUuid>,
                                    const std::string& notes, std::function<void(bool)> done) {
            calls.push_back({"present", mnemix::rawValue(type), rect, index, notes, std::move(done)});
            return linked;
        };
        s.track = [this](const std::string& event, const std::map<std::string, std::string>& props) {
            std::string line = event;
            for (const auto& [k, v] : props) line += " " + k + "=" + v;
            events.push_back(line);
        };
        s.showStatus = [this](const QString& text) { statuses.push_back(text); };
        flow = std::make_unique<TaggingFlow>(
            s, [this](TaggingFlow&) { return std::make_unique<NotedWindows>(windows); });
    }

    // A step of the user: "start", "down", "drag", "return", "escape",
    // "choose N", "save", "cancel", "close".
    void run(const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            if (step == "start")
                flow->start();
            else if (step == "down")
                flow->selectionViewDidStartSelecting();
            else if (step == "drag")
                flow->selectionViewDidSelect(dragged);
            else if (step == "return")
                flow->selectionViewDidSelectFullScreen();
            else if (step == "escape")
                flow->selectionViewDidCancel();
            else if (step.rfind("choose ", 0) == 0)
                flow->didChooseItem(std::stoi(step.substr(7)));
            // The popover opens on the state's kind; "save want" after its
            // type list picked another.
            else if (step == "save")
                flow->tagCreationControllerDidSave({flow->state().kind, std::nullopt, "a note"});
            else if (step == "save want")
                flow->tagCreationControllerDidSave({TaggingKind::want, std::nullopt, "a note"});
            else if (step == "cancel")
                flow->tagCreationControllerDidCancel();
            else if (step == "close")
                EXPECT_FALSE(flow->popoverShouldClose());
            else
                ADD_FAILURE() << "unknown step " << step;
        }
    }

    NotedWindows::Log windows;
    std::unique_ptr<TaggingFlow> flow;
    bool timelineOnMain = false, controlsShown = true, closeButtonShown = true, buttonShown = true;
    bool typeStep = true, linked = true;
    int currentScreen = 0;
    std::optional<QImage> shownPicture = QImage(QSize(120, 80), QImage::Format_RGB32);
    std::vector<QRectF> screens{QRectF(-1024, 0, 1024, 768), mainScreen};
    std::optional<std::size_t> mainIndex = 1;
    const QRectF dragged{100, 120, 300, 200};
    std::vector<TagCall> calls;
    std::vector<std::string> events;
    std::vector<QString> statuses;
    std::vector<std::uint32_t> activated;
};

TEST_F(TaggingFlowTest, EventSequencesEndInAStateWithItsWindowsAndOneTagCall) {
    struct Case {
        const char* name;
        bool timeline;
        bool typeStep;
        std::vector<std::string> steps;
        State::Case final;
        std::set<std::string> open;
        // The tag maker's call: op, type, rect (none: the whole shown screen).
        std::optional<std::tuple<std::string, std::string, std::optional<QRectF>>> call;
    };
    const QRectF converted(120, 120, 600, 400);
    const std::vector<Case> cases{
        {"started", false, true, {"start"}, State::Case::initial, {"overlay"}, {}},
        {"pressed", false, true, {"start", "down"}, State::Case::selecting, {"overlay"}, {}},
        {"dragged", false, true, {"start", "down", "drag"}, State::Case::typeSelect, {"overlay", "arc"}, {}},
        {"kind chosen",
         false,
         true,
         {"start", "down", "drag", "choose 4"},
         State::Case::action,
         {"overlay", "popover"},
         {}},
        {"saved now",
         false,
         true,
         {"start", "down", "drag", "choose 4", "save"},
         State::Case::none,
         {},
         std::tuple{"present", "tag:todo", std::optional(dragged)}},
        {"whole screen now",
         false,
         true,
         {"start", "return", "choose 5", "save"},
         State::Case::none,
         {},
         std::tuple{"present", "tag:shopping", std::optional(QRectF(0, 0, 1280, 800))}},
        {"saved on the timeline",
         true,
         true,
         {"start", "drag", "choose 0", "save"},
         State::Case::none,
         {},
         std::tuple{"shown", "tag:tag", std::optional(converted)}},
        {"whole shown screen",
         true,
         true,
         {"start", "return", "choose 2", "save"},
         State::Case::none,
         {},
         std::tuple{"shown", "tag:interesting", std::optional<QRectF>()}},
        {"kind changed in the popover", false, true, {"start", "drag", "choose 4", "save want"},
         State::Case::none, {}, std::tuple{"present", "tag:want", std::optional(dragged)}},
        {"no type step", false, false, {"start", "drag"}, State::Case::action, {"overlay", "popover"}, {}},
        {"no type step saved",
         false,
         false,
         {"start", "drag", "save"},
         State::Case::none,
         {},
         std::tuple{"present", "tag:tag", std::optional(dragged)}},
        {"index 6", false, true, {"start", "drag", "choose 6"}, State::Case::none, {}, {}},
        {"index -1", false, true, {"start", "drag", "choose -1"}, State::Case::none, {}, {}},
        {"choice without a popup", false, true, {"start", "choose 2"}, State::Case::none, {}, {}},
        {"save after a cancel",
         false,
         true,
         {"start", "drag", "choose 1", "cancel", "save"},
         State::Case::none,
         {},
         {}},
        {"popover closing", false, true, {"start", "drag", "choose 1", "close"}, State::Case::none, {}, {}},
        {"second start", false, true, {"start", "down", "start"}, State::Case::selecting, {"overlay"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        events.clear();
        timelineOnMain = c.timeline;
        typeStep = c.typeStep;
        make();
        run(c.steps);
        EXPECT_EQ(flow->state().is, c.final);
        EXPECT_EQ(windows.open, c.open);
        ASSERT_EQ(calls.size(), c.call ? 1u : 0u);
        if (c.call) {
            EXPECT_EQ(calls[0].op, std::get<0>(*c.call));
            EXPECT_EQ(calls[0].type, std::get<1>(*c.call));
            EXPECT_EQ(calls[0].rect, std::get<2>(*c.call));
            EXPECT_EQ(calls[0].notes, "a note");
            if (calls[0].op == "present") {
                EXPECT_EQ(calls[0].screen, 1);
            }
        }
        // One start is recorded, however often it was asked for.
        EXPECT_EQ(std::count(events.begin(), events.end(), "Tagging Flow"), 1);
    }
}

TEST_F(TaggingFlowTest, WhereTheFlowRunsDecidesAreaPreviewAnchorsAndWhatComesBack) {
    // On the timeline: the shown screen's area, its picture as preview,
    // the controls and close button hidden and back at the end.
    timelineOnMain = true;
    make();
    run({"start"});
    EXPECT_EQ(windows.allowed, displayRect);
    EXPECT_FALSE(controlsShown);
    EXPECT_FALSE(closeButtonShown);
    run({"return"});
    EXPECT_EQ(windows.preview.size(), QSize(120, 80));
    ASSERT_TRUE(windows.anchor);
    EXPECT_TRUE(windows.anchor->onPreview);
    EXPECT_EQ(windows.arcIndex, 0);
    run({"escape"});
    EXPECT_TRUE(controlsShown);
    EXPECT_TRUE(closeButtonShown);
    EXPECT_TRUE(activated.empty()) << "the timeline keeps the focus";

    // Elsewhere: the whole screen, the button away while selecting and back
    // with the selection, the screen below the overlay as preview, and the
    // application the user came from gets the focus back.
    timelineOnMain = false;
    make();
    run({"start"});
    EXPECT_EQ(windows.allowed, std::nullopt);
    EXPECT_FALSE(buttonShown);
    run({"drag"});
    EXPECT_TRUE(buttonShown);
    ASSERT_TRUE(windows.anchor);
    EXPECT_FALSE(windows.anchor->onPreview);
    EXPECT_EQ(windows.anchor->rect, dragged);
    run({"escape", "start", "return"});
    EXPECT_EQ(windows.preview.size(), QSize(200, 100));
    run({"escape"});
    EXPECT_EQ(activated, (std::vector<std::uint32_t>{77, 77}));

    // No picture: no preview, the popup anchors to the overlay's zero
    // rectangle.
    timelineOnMain = true;
    shownPicture.reset();
    make();
    run({"start", "return"});
    EXPECT_FALSE(windows.open.count("preview"));
    ASSERT_TRUE(windows.anchor);
    EXPECT_FALSE(windows.anchor->onPreview);
    EXPECT_EQ(windows.anchor->rect, QRectF());

    // The timeline on the main screen showing all screens: no start.
    currentScreen = -1;
    events.clear();
    make();
    run({"start"});
    EXPECT_TRUE(flow->isIdle());
    EXPECT_TRUE(windows.open.empty());
    EXPECT_TRUE(events.empty());

    // No overlay to anchor to: the flow ends before any popup.
    timelineOnMain = false;
    make();
    windows.overlayFails = true;
    run({"start", "drag"});
    EXPECT_TRUE(flow->isIdle());
    EXPECT_EQ(windows.arcShown, 0);
}

TEST_F(TaggingFlowTest, EscapeFromEveryStepEndsTheFlowAndRestoresOnlyShownControls) {
    const std::vector<std::vector<std::string>> reach{{"start"},           {"start", "down"},
                                                      {"start", "drag"},   {"start", "drag", "choose 3"},
                                                      {"start", "return"}, {"start", "return", "choose 3"}};
    for (const bool shownBefore : {true, false})
        for (const auto& steps : reach) {
            SCOPED_TRACE(steps.size());
            SCOPED_TRACE(shownBefore);
            timelineOnMain = true;
            controlsShown = shownBefore;
            make();
            run(steps);
            EXPECT_FALSE(controlsShown);
            run({"escape"});
            EXPECT_TRUE(flow->isIdle());
            EXPECT_TRUE(windows.open.empty());
            EXPECT_EQ(controlsShown, shownBefore);
            EXPECT_TRUE(closeButtonShown);
            EXPECT_TRUE(calls.empty());
            // A second close changes nothing.
            controlsShown = false;
            run({"escape", "cancel"});
            EXPECT_FALSE(controlsShown);
        }
}

TEST_F(TaggingFlowTest, OnlyAStoredTagCountsAndAFailureIsShown) {
    const auto createTags = [this] {
        return std::count_if(events.begin(), events.end(),
                             [](const std::string& e) { return e.rfind("Create Tag", 0) == 0; });
    };
    // The recorder's answer decides, after the flow has ended.
    run({"start", "drag", "choose 5", "save"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(flow->isIdle());
    EXPECT_EQ(createTags(), 0) << "nothing counts before the recorder answers";
    calls[0].done(true);
    EXPECT_EQ(events.back(), "Create Tag tagType=purchase");
    EXPECT_EQ(statuses, (std::vector<QString>{TaggingFlow::storedText}));
    statuses.clear();
    run({"start", "drag", "choose 4", "save"});
    calls[1].done(false);
    EXPECT_EQ(createTags(), 1);
    EXPECT_EQ(statuses, (std::vector<QString>{TaggingFlow::notStoredText}));

    // No recorder link: nothing sent, the user told.
    statuses.clear();
    linked = false;
    run({"start", "drag", "choose 4", "save"});
    EXPECT_EQ(statuses, (std::vector<QString>{TaggingFlow::noRecorderText}));
    EXPECT_TRUE(flow->isIdle());

    // No main screen among the screens: nothing sent.
    statuses.clear();
    linked = true;
    calls.clear();
    mainIndex = 5;
    run({"start", "drag", "choose 4", "save"});
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(statuses, (std::vector<QString>{TaggingFlow::noScreenText}));
    EXPECT_EQ(createTags(), 1);
    EXPECT_TRUE(flow->isIdle());

    // An answer that comes after the flow is gone does nothing.
    mainIndex = 1;
    run({"start", "drag", "choose 4", "save"});
    auto late = calls.back().done;
    flow.reset();
    late(true);
    EXPECT_EQ(createTags(), 1);
}

}  // namespace
