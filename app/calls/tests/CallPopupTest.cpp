// test-labels: display
//
// The call-detected and silence-warning popup at the floating button on the
// test display: its forms, the exact requests each answer sends to a fake
// recorder, and the language choice, driven by real clicks and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <memory>

#include "NamedChild.h"
#include "calls/views/CallDetailsPopup.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/FloatingButtonRules.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "platform/UserDefaults.h"
#include "tests/support/MainQueue.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
using testsupport::spinUntil;

namespace {

class CallPopup : public ::testing::Test {
protected:
    struct Request {
        bool saveAudio;
        bool transcribe;
    };

    void SetUp() override {
        AppConfigEnvironment environment;
        environment.defaults = &defaults;
        config = std::make_unique<AppConfig>(std::move(environment));
        config->setTaskSwitcherButton(false);
        config->setCallTranscriptionLanguage("german");
        OverlayServices o;
        o.config = config.get();
        o.defaults = &defaults;
        o.isAudioRecording = [] { return false; };
        overlay = OverlayViewController::create(std::move(o));
        ASSERT_TRUE(spinUntil([&] { return overlay->overlayWindow()->windowHandle()->isExposed(); }));
        // Away from where the popup puts it.
        overlay->overlayWindow()->move(200, 200);

        CallRecordingPromptServices s;
        s.config = config.get();
        s.updateCallRecording = [this](bool saveAudio, bool transcribe, std::function<void(bool)> reply) {
            requests.push_back({saveAudio, transcribe});
            replies.push_back(std::move(reply));
            return true;
        };
        s.deleteCallData = [this](const Call& call, std::function<void(bool)> reply) {
            deleted.push_back(call.id);
            reply(true);
            return true;
        };
        s.track = [this](const std::string& event) { tracked.push_back(event); };
        s.showFloatingButton = [this]() -> std::optional<QRect> {
            overlay->showAtReshowPlace();
            return overlay->popoverAnchor();
        };
        s.popupClosed = [this] {
            ++closes;
            if (config->TNButtonHidden()) overlay->setContentHidden(true);
        };
        prompt = std::make_unique<CallRecordingPrompt>(std::move(s));
    }
    void TearDown() override {
        prompt.reset();
        overlay.reset();
        testsupport::drainMainQueue();
        uitest::pointerAway();
    }

    CallDetailsPopup& showDetected(const Call& call) {
        prompt->showCallDetectedPrompt(call);
        EXPECT_TRUE(prompt->popup());
        EXPECT_TRUE(uitest::showAndWait(*prompt->popup()));
        return *prompt->popup();
    }
    bool closed() {
        return spinUntil([&] { return prompt->popup() == nullptr; });
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"callpopup.test", dir.path().toStdString()};
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<OverlayViewController> overlay;
    std::unique_ptr<CallRecordingPrompt> prompt;
    std::vector<Request> requests;
    std::vector<std::function<void(bool)>> replies;
    std::vector<std::int64_t> deleted;
    std::vector<std::string> tracked;
    int closes = 0;
};

}  // namespace

TEST_F(CallPopup, TheCallFormAtTheMovedButtonListsTheLanguagesAndKeepsWithAudioWithoutARequest) {
    Call call(7, "zoom.us", Date::now());
    CallDetailsPopup& popup = showDetected(call);
    EXPECT_EQ(popup.titleLabel()->text().toStdString(), "zoom.us call detected!");
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint expected = reshownOverlayOrigin(QRectF(screen), overlay->overlayWindow()->size()).toPoint();
    EXPECT_TRUE(spinUntil([&] { return overlay->overlayWindow()->pos() == expected; }))
        << "the floating button comes to the lower right of the main screen";
    EXPECT_LT(popup.geometry().bottom(), overlay->overlayWindow()->geometry().top() + 10);
    ASSERT_EQ(testsupport::namedChild<QComboBox>(popup, "CallLanguage")->count(), 99);
    EXPECT_EQ(testsupport::namedChild<QComboBox>(popup, "CallLanguage")->itemText(0).toStdString(),
              "English");
    EXPECT_NE(testsupport::namedChild<QComboBox>(popup, "CallLanguage")->findText("Haitian"), -1);
    EXPECT_EQ(testsupport::namedChild<QComboBox>(popup, "CallLanguage")->currentText().toStdString(),
              "German")
        << "the stored language is chosen";
    uitest::shot(popup, "CallPopupTest/call-detected");

    // One popup at a time.
    prompt->showSilencePrompt(call);
    EXPECT_EQ(prompt->popup(), &popup);

    const int french = testsupport::namedChild<QComboBox>(popup, "CallLanguage")->findText("French");
    // Typed into the open list: the first entry that starts so.
    uitest::click(*testsupport::namedChild<QComboBox>(popup, "CallLanguage"));
    ASSERT_TRUE(spinUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    uitest::type("Fr");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] {
        return QApplication::activePopupWidget() == nullptr &&
               testsupport::namedChild<QComboBox>(popup, "CallLanguage")->currentIndex() == french;
    })) << testsupport::namedChild<QComboBox>(popup, "CallLanguage")->currentText().toStdString();
    ASSERT_TRUE(testsupport::namedChild<QCheckBox>(popup, "audioToggle")->isChecked());
    uitest::click(*testsupport::namedChild<QPushButton>(popup, "ContinueCapture"));
    ASSERT_TRUE(closed());
    EXPECT_TRUE(requests.empty()) << "keeping with audio asks the recorder nothing";
    EXPECT_EQ(config->callTranscriptionLanguage(), "french");
    EXPECT_EQ(config->recorderPreferences()["callTranscriptionLanguage"].toString(),
              std::optional<std::string>("french"));
    EXPECT_EQ(closes, 1);
}

TEST_F(CallPopup, KeepingWithoutAudioAsksForTheTranscriptOnly) {
    CallDetailsPopup& popup = showDetected(Call(8, "Slack", Date::now()));
    uitest::click(*testsupport::namedChild<QCheckBox>(popup, "audioToggle"),
                  QPoint(8, testsupport::namedChild<QCheckBox>(popup, "audioToggle")->height() / 2));
    ASSERT_TRUE(
        spinUntil([&] { return !testsupport::namedChild<QCheckBox>(popup, "audioToggle")->isChecked(); }));
    uitest::click(*testsupport::namedChild<QPushButton>(popup, "ContinueCapture"));
    ASSERT_TRUE(closed());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].saveAudio);
    EXPECT_TRUE(requests[0].transcribe);
    EXPECT_EQ(config->callTranscriptionLanguage(), "german");
}

TEST_F(CallPopup, IgnoringRemovesThePopupsCallEvenWhenAnotherStartedBeforeTheReply) {
    showDetected(Call(11, "zoom.us", Date::now()));
    uitest::click(*testsupport::namedChild<QPushButton>(prompt->popup(), "NoCapture"));
    ASSERT_TRUE(closed());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].saveAudio);
    EXPECT_FALSE(requests[0].transcribe);
    EXPECT_EQ(tracked, std::vector<std::string>{"Call Ignored"});
    EXPECT_TRUE(deleted.empty()) << "nothing is removed before the recorder answers";
    // A new call (id 12) is being recorded by now; the reply comes late.
    replies[0](false);
    EXPECT_EQ(deleted, std::vector<std::int64_t>{11});
}

TEST_F(CallPopup, TheSilenceFormContinuesWithNothingOrEndsTheRecording) {
    const Call call(21, "Audio", Date::now());
    prompt->showSilencePrompt(call);
    ASSERT_TRUE(prompt->popup() && uitest::showAndWait(*prompt->popup()));
    CallDetailsPopup& popup = *prompt->popup();
    EXPECT_EQ(popup.titleLabel()->text().toStdString(), "It's been quiet for a while!");
    EXPECT_EQ(testsupport::namedChild<QLabel>(popup, "subtitleLabel")->text().toStdString(),
              "Do you want to end this recording?");
    EXPECT_EQ(testsupport::namedChild<QPushButton>(popup, "NoCapture")->text().toStdString(),
              "Continue Recording");
    EXPECT_EQ(testsupport::namedChild<QPushButton>(popup, "ContinueCapture")->text().toStdString(),
              "End Recording");
    EXPECT_FALSE(testsupport::namedChild<QWidget>(popup, "optionsView")->isVisible());
    EXPECT_EQ(popup.size(), QSize(300, 80));
    uitest::shot(popup, "CallPopupTest/silence-warning");
    uitest::click(*testsupport::namedChild<QPushButton>(popup, "NoCapture"));
    ASSERT_TRUE(closed());
    EXPECT_TRUE(requests.empty()) << "Continue Recording only closes the popup";

    // The user keeps the button hidden: it hides again after the popup.
    config->setTNButtonHidden(true);
    prompt->showSilencePrompt(call);
    ASSERT_TRUE(prompt->popup() && uitest::showAndWait(*prompt->popup()));
    EXPECT_TRUE(overlay->view()->isVisible()) << "the popup shows the button";
    uitest::click(*testsupport::namedChild<QPushButton>(prompt->popup(), "ContinueCapture"));
    ASSERT_TRUE(closed());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].saveAudio);
    EXPECT_FALSE(requests[0].transcribe);
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(overlay->view()->isHidden());
}
