// test-labels: display
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <nlohmann/json.hpp>

#include "analytics/AnalyticsManager.h"
#include "config/AppConfig.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "tests/support/EventLoop.h"
#include "tests/support/NamedChild.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "tour/TourGuide.h"
#include "tour/TourSteps.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::TourGuide;

const char* const defaultNames[] = {"HomeBaseStep",    "TaskSwitchingStep",  "TogglePauseStep",
                                    "AskStep",         "AskResponseStep",    "SearchTaskStep",
                                    "ViewerStep",      "ViewerTimelineStep", "ViewerScrollingStep",
                                    "ViewerCloseStep", "StartMagicStep"};

// What the guide did to its steps, in order: "show HomeBaseStep 1 of 11",
// "finish AskStep skipped".
struct Journal {
    std::vector<std::string> lines;
    std::vector<const void*> made;
};

// A step that notes what the guide asks of it and shows nothing.
class RecordingStep : public tavrinox::TourStep {
public:
    RecordingStep(Journal& journal, const char* name) : journal_(journal), name_(name) {
        journal.made.push_back(this);
    }
    const char* name() const override { return name_; }
    void show(int step, int count) override {
        TourStep::show(step, count);
        journal_.lines.push_back(std::string("show ") + name_ + " " +
                                 stepController()->stepLabel->text().toStdString());
    }
    void finish(bool skipped) override {
        journal_.lines.push_back(std::string("finish ") + name_ + (skipped ? " skipped" : ""));
    }

private:
    Journal& journal_;
    const char* name_;
};

class TourGuideTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        reporter = std::make_shared<platform::EventLogCrashReporter>(path("events.jsonl"));
        previous = platform::CrashReporter::setShared(reporter);
        focus.setObjectName("focusTarget");
        focus.show();
        focus.activateWindow();
        focus.setFocus();
        ASSERT_TRUE(testsupport::spinUntil([&] { return QApplication::focusWidget() == &focus; },
                                           testsupport::hangGuard));
    }
    void TearDown() override { platform::CrashReporter::setShared(previous); }

    std::string path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    std::vector<nlohmann::json> named(const std::string& message) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(path("events.jsonl"));
        for (std::string line; std::getline(in, line);) {
            auto e = nlohmann::json::parse(line);
            if (e["message"] == message) out.push_back(e.value("extra", nlohmann::json::object()));
        }
        return out;
    }
    std::vector<std::string> stepEvents() const {
        std::vector<std::string> steps;
        for (auto& e : named("Tutorial Step")) steps.push_back(e.value("step", ""));
        return steps;
    }

    std::unique_ptr<tavrinox::AnalyticsManager> analytics(std::optional<std::string> email) {
        tavrinox::AnalyticsLinks links;
        links.signedInEmail = [email] { return email; };
        links.defaults = &defaults;
        return std::make_unique<tavrinox::AnalyticsManager>(
            std::make_shared<tavrinox::EventLogAnalyticsClient>(tavrinox::AnalyticsEndpoint{},
                                                                mnemix::makeQtMainTimer, path("queue.jsonl")),
            std::move(links));
    }

    tavrinox::TourGuideServices services(tavrinox::AnalyticsManager& manager) {
        tavrinox::TourGuideServices s;
        s.makeSteps = [this] {
            std::vector<std::unique_ptr<tavrinox::TourStep>> steps;
            for (const char* name : defaultNames)
                steps.push_back(std::make_unique<RecordingStep>(journal, name));
            return steps;
        };
        s.config = config.get();
        s.analytics = &manager;
        s.markTourCompleted = [this] { calls.push_back("markTourCompleted"); };
        s.tagUser = [this](const std::string& tag) { calls.push_back("tag " + tag); };
        s.targets.timelineWindow = [this] { return &timeline; };
        s.targets.quitTimeline = [this] {
            calls.push_back("quitTimeline");
            timeline.hide();
        };
        // Open or not, the timeline must be closed by then, or its visit
        // would stay for the next open.
        s.targets.endTourModes = [this] {
            calls.push_back(timeline.isVisible() ? "endTourModes over the open timeline" : "endTourModes");
        };
        s.targets.openInWindow = [this] { return config->openInWindow(); };
        s.targets.setOpenInWindow = [this](bool on) { config->setOpenInWindow(on); };
        return s;
    }

    // Presses a key as the user does, into the focused field.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&focus, key, modifiers);
        testsupport::spin(50);
    }

    QTemporaryDir dir;
    std::shared_ptr<platform::EventLogCrashReporter> reporter;
    std::shared_ptr<platform::CrashReporter> previous;
    platform::UserDefaults defaults{"tour.test", dir.path().toStdString()};
    std::unique_ptr<tavrinox::AppConfig> config = [this] {
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        return std::make_unique<tavrinox::AppConfig>(std::move(environment));
    }();
    Journal journal;
    std::vector<std::string> calls;
    QLineEdit focus;
    QWidget timeline;
};

TEST_F(TourGuideTest, StartsNumbersAndTracksEveryStepAndEndsAfterTheLast) {
    auto manager = analytics("ana@example.com");
    TourGuide guide(services(*manager));
    guide.showCurrentStep();
    ASSERT_TRUE(guide.isRunning());
    EXPECT_TRUE(config->isTourGuideSeen());
    EXPECT_EQ(journal.lines, std::vector<std::string>{"show HomeBaseStep 1 of 11"});
    EXPECT_EQ(stepEvents(), std::vector<std::string>{"HomeBaseStep"});
    bool started = false;
    for (auto& t : named("identify")) started |= t.contains("tutorial_started");
    EXPECT_TRUE(started);

    // Return moves on; the last step marks the tour done when it shows.
    for (int i = 1; i < 11; ++i) press(Qt::Key_Return);
    EXPECT_EQ(journal.lines.back(), "show StartMagicStep 11 of 11");
    EXPECT_EQ(calls, std::vector<std::string>{"markTourCompleted"});
    bool completed = false;
    for (auto& t : named("identify")) completed |= t.contains("tutorial_completed");
    EXPECT_TRUE(completed);
    EXPECT_EQ(stepEvents(), std::vector<std::string>(std::begin(defaultNames), std::end(defaultNames)));

    press(Qt::Key_Return);
    EXPECT_FALSE(guide.isRunning());
    EXPECT_EQ(journal.lines.back(), "finish StartMagicStep");
    EXPECT_EQ(calls, (std::vector<std::string>{"markTourCompleted", "endTourModes"}));
    EXPECT_EQ(stepEvents().size(), 11u);
    // The monitor is gone: Return and Escape reach the field again.
    focus.setText("kept");
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    EXPECT_EQ(journal.lines.size(), 22u);
    EXPECT_EQ(focus.text(), "kept");
}

TEST_F(TourGuideTest, EscapeSkipsClosesTheTimelineAndTagsTheUser) {
    auto manager = analytics("ana@example.com");
    TourGuide guide(services(*manager));
    guide.showCurrentStep();
    for (int i = 0; i < 3; ++i) press(Qt::Key_Return);
    ASSERT_EQ(journal.lines.back(), "show AskStep 4 of 11");
    timeline.show();
    press(Qt::Key_Escape);
    EXPECT_EQ(journal.lines.back(), "finish AskStep skipped");
    EXPECT_FALSE(guide.isRunning());
    EXPECT_EQ(calls, (std::vector<std::string>{"quitTimeline", "endTourModes", "tag App: Tour Cancelled"}));
    EXPECT_EQ(stepEvents().size(), 4u);
    // Late requests of a finished tour change nothing.
    guide.next();
    guide.skip();
    guide.restart();
    EXPECT_EQ(journal.lines.back(), "finish AskStep skipped");
    // A new start begins at step 1 again.
    guide.showCurrentStep();
    EXPECT_EQ(journal.lines.back(), "show HomeBaseStep 1 of 11");
}

TEST_F(TourGuideTest, RestartBuildsNewStepsAndModifiedKeysPassThrough) {
    auto manager = analytics(std::nullopt);
    TourGuide guide(services(*manager));
    guide.showCurrentStep();
    press(Qt::Key_Return);
    const std::vector<const void*> first(journal.made.begin(), journal.made.end());
    guide.restart();
    EXPECT_EQ(journal.lines[journal.lines.size() - 2], "finish TaskSwitchingStep skipped");
    EXPECT_EQ(journal.lines.back(), "show HomeBaseStep 1 of 11");
    ASSERT_EQ(journal.made.size(), 22u);
    for (std::size_t i = 11; i < 22; ++i)
        EXPECT_EQ(std::count(first.begin(), first.end(), journal.made[i]), 0) << "step " << i << " reused";
    // Signed out: events still go, the completion mark and the traits do not.
    EXPECT_TRUE(named("identify").empty());

    // Return with a modifier, keypad Enter and other keys reach the field.
    const std::size_t before = journal.lines.size();
    for (auto [key, modifiers] :
         {std::pair{Qt::Key_Return, Qt::ControlModifier}, std::pair{Qt::Key_Return, Qt::ShiftModifier},
          std::pair{Qt::Key_Escape, Qt::AltModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier},
          std::pair{Qt::Key_A, Qt::NoModifier}})
        press(key, modifiers);
    EXPECT_EQ(journal.lines.size(), before);
    EXPECT_EQ(focus.text(), "a");
    EXPECT_TRUE(guide.isRunning());
}

TEST_F(TourGuideTest, TheWatchdogClosesPopupsOfNoCurrentStep) {
    auto manager = analytics(std::nullopt);
    TourGuide guide(services(*manager));
    // A popup a finished step left behind, and one of the current step.
    RecordingStep stray(journal, "StrayStep");
    auto* orphan = new tavrinox::StepPopup(&stray, tavrinox::StepPopup::Kind::backdrop, 25);
    orphan->setGeometry(40, 40, 200, 120);
    orphan->show();
    guide.showCurrentStep();
    auto* own = new tavrinox::StepPopup(guide.currentStep(), tavrinox::StepPopup::Kind::backdrop, 25);
    own->setGeometry(300, 40, 200, 120);
    own->show();
    const QPointer<QWidget> orphanAlive(orphan), ownAlive(own);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !orphanAlive || !orphanAlive->isVisible(); },
                                       testsupport::hangGuard));
    EXPECT_TRUE(ownAlive && ownAlive->isVisible());
    // Once the tour is over, none is left.
    guide.skip();
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return !ownAlive || !ownAlive->isVisible(); }, testsupport::hangGuard));
}

TEST(TourKeys, ReturnAndEscapeWithoutModifiersOnly) {
    using K = TourGuide::Key;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        K expected;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, K::next},      {Qt::Key_Escape, Qt::NoModifier, K::skip},
        {Qt::Key_Return, Qt::ControlModifier, K::none}, {Qt::Key_Return, Qt::MetaModifier, K::none},
        {Qt::Key_Escape, Qt::ShiftModifier, K::none},   {Qt::Key_Enter, Qt::KeypadModifier, K::none},
        {Qt::Key_Space, Qt::NoModifier, K::none},
    };
    for (const auto& c : cases) EXPECT_EQ(TourGuide::tourKey(c.key, c.modifiers), c.expected) << c.key;
}

TEST_F(TourGuideTest, DefaultStepsAreTheElevenInOrderAndTheTourPutsBackTheTimelineChoice) {
    const auto steps = tavrinox::defaultTourSteps({});
    ASSERT_EQ(steps.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_STREQ(steps[i]->name(), defaultNames[i]);

    auto manager = analytics(std::nullopt);
    TourGuide guide(services(*manager));
    config->setOpenInWindow(true);
    guide.showCurrentStep();
    config->setOpenInWindow(false);
    guide.skip();
    EXPECT_TRUE(config->openInWindow());
}

// The closing card after the last counted step: "Replay Tour" starts a new
// tour at its first step, "Close" and the red dot end it with a fade.
TEST_F(TourGuideTest, TheClosingCardReplaysOrEndsTheTourByItsButtons) {
    auto manager = analytics(std::nullopt);
    auto s = services(*manager);
    s.makeSteps = [this] {
        std::vector<std::unique_ptr<tavrinox::TourStep>> steps;
        steps.push_back(std::make_unique<RecordingStep>(journal, "HomeBaseStep"));
        steps.push_back(std::make_unique<tavrinox::CheersStep>());
        return steps;
    };
    TourGuide guide(s);
    // The card on screen, of the current closing step.
    const auto card = [&]() -> tavrinox::AllSetStepView* {
        if (!dynamic_cast<tavrinox::CheersStep*>(guide.currentStep())) return nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found =
                    dynamic_cast<tavrinox::AllSetStepView*>(top->findChild<QWidget*>("AllSetStepView"));
                found && found->isVisible())
                return found;
        return nullptr;
    };
    const auto toTheCard = [&] {
        guide.showCurrentStep();
        // The card is no step of the count.
        EXPECT_EQ(journal.lines.back(), "show HomeBaseStep 1 of 1");
        guide.next();
        EXPECT_TRUE(
            testsupport::spinUntil([&] { return card() && card()->isVisible(); }, testsupport::hangGuard));
        testsupport::spin(300);
    };
    toTheCard();
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->titleLbl->text(), QString::fromUtf8("You\u2019re all set!"));
    EXPECT_EQ(card()->descriptionLbl->text(),
              "We hope you have a lot of fun \nexploring the world of Pilvar!");
    EXPECT_EQ(card()->size(), tavrinox::AllSetStepView::cardSize);
    EXPECT_EQ(card()->mapToGlobal(card()->rect().center()),
              QGuiApplication::primaryScreen()->geometry().center());
    testsupport::saveScreenshot(*card()->window(), "TourGuideTest/closingCard");

    const std::size_t made = journal.made.size();
    testsupport::clickAt(*card()->replyBtn, card()->replyBtn->rect().center());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return journal.made.size() == made + 1; }, testsupport::hangGuard));
    EXPECT_EQ(journal.lines.back(), "show HomeBaseStep 1 of 1");
    EXPECT_TRUE(guide.isRunning());

    for (const char* button : {"closeButton", "exitButton"}) {
        SCOPED_TRACE(button);
        if (!card()) {
            guide.next();
            ASSERT_TRUE(testsupport::spinUntil([&] { return card() && card()->isVisible(); },
                                               testsupport::hangGuard));
            testsupport::spin(300);
        }
        auto* pressed = card()->findChild<QAbstractButton*>(button);
        ASSERT_NE(pressed, nullptr);
        testsupport::clickAt(*pressed, pressed->rect().center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !guide.isRunning(); }, testsupport::hangGuard));
        // A picture of the card fades out, then goes.
        EXPECT_NE(testsupport::shownWindow("tourCheersFarewell"), nullptr);
        EXPECT_TRUE(
            testsupport::spinUntil([] { return testsupport::shownWindow("tourCheersFarewell") == nullptr; },
                                   testsupport::hangGuard));
        if (std::string(button) == "closeButton") guide.showCurrentStep();
    }
}

// In the Ask step the tour types its question into the chat and never
// sends it; Return in the chat's field is the chat's (it sends there, the
// tour stays), Return anywhere else moves the tour on.
TEST_F(TourGuideTest, TheAskStepTypesItsQuestionAndLeavesReturnInTheChatToTheChat) {
    QWidget chat;
    chat.setObjectName("chatStandIn");
    chat.resize(400, 300);
    auto* field = new QLineEdit(&chat);
    field->setObjectName("inputField");
    field->setGeometry(10, 250, 380, 30);
    std::vector<QString> sent;
    QObject::connect(field, &QLineEdit::returnPressed, [&] {
        sent.push_back(field->text());
        field->clear();
    });
    auto manager = analytics(std::nullopt);
    auto s = services(*manager);
    s.targets.openAIChat = [&](bool activate) {
        chat.show();
        if (activate) {
            chat.activateWindow();
            field->setFocus();
        }
    };
    s.targets.chatWindow = [&]() -> QWidget* { return &chat; };
    s.targets.typeIntoChat = [&](const QString& text) { field->setText(text + field->text()); };
    s.targets.takeBackFromChat = [&](const QString& text) {
        if (field->text() == text) field->clear();
    };
    s.makeSteps = [this, &s] {
        std::vector<std::unique_ptr<tavrinox::TourStep>> steps;
        steps.push_back(std::make_unique<tavrinox::AskResponseStep>(s.targets));
        steps.push_back(std::make_unique<RecordingStep>(journal, "SearchTaskStep"));
        return steps;
    };
    TourGuide guide(s);
    guide.showCurrentStep();
    const QString question = tavrinox::AskResponseStep::exampleQuestion;
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->text() == question; }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->hasFocus() && chat.isActiveWindow(); },
                                       testsupport::hangGuard));
    // Given time, the tour sends nothing by itself.
    testsupport::spin(1500);
    EXPECT_TRUE(sent.empty());
    testsupport::saveScreenshot(chat, "TourGuideTest/askTyped");

    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(sent[0], question);
    testsupport::spin(300);
    EXPECT_TRUE(dynamic_cast<tavrinox::AskResponseStep*>(guide.currentStep()));
    EXPECT_TRUE(journal.lines.empty());

    // Return outside the chat is the tour's.
    focus.activateWindow();
    focus.setFocus();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QApplication::focusWidget() == &focus; },
                                       testsupport::hangGuard));
    press(Qt::Key_Return);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !journal.lines.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(journal.lines.back(), "show SearchTaskStep 2 of 2");
    guide.skip();
}

}  // namespace
