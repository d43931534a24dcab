// test-labels: display audio keyring
// The calls window on the rig's display over calls the real call monitor
// recorded from the rig's microphone: what it shows, its audio played while
// the timeline follows, its keys, title edits, search, copy, sharing,
// extensions, removal through the recorder's handler (and from the local
// EdgeDB, the stand-in tool and its endpoint), and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../../../kit/calls/monitor/tests/CallAudioRig.h"
#include "../../ui/tests/UiTestSupport.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "SpeakerMonitor.h"
#include "calls/CallDetailsModel.h"
#include "calls/CallDetailsPresentation.h"
#include "calls/CallTexts.h"
#include "calls/monitor/CallMonitor.h"
#include "calls/views/CallTranscriptList.h"
#include "calls/views/CallTranscriptionController.h"
#include "calls/views/CallTranscriptionView.h"
#include "edgedb/EdgeDB.h"
#include "ocr/ExtrasData.h"
#include "platform/UserDefaults.h"
#include "recorder/CommunicationHandler.h"
#include "sql/DatabasePool.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
using mnemix::TranscriptionSegment;
using Positioning = mnemix::FramePlayer::Positioning;
using testsupport::spinUntil;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> spokenPhrases{"Hello there, this is the first phrase.",
                                             "About the second point.", "A cab and a final line."};

// The monitor's reports of recordings that stopped.
struct Stops : mnemix::CallMonitorDelegate {
    std::vector<std::int64_t> stopped;
    void didStartRecordingCallId(std::int64_t) override {}
    void didStopRecordingCallId(std::int64_t id) override { stopped.push_back(id); }
    void invalidAudioFileDetected(std::int64_t) override {}
    void silenceDetectedWarning(std::int64_t) override {}
};

// Calls the real call monitor records once for the whole program: a spoken
// one with three phrases and a second one.
struct RecordedCalls {
    QTemporaryDir dir;
    fs::path extras;
    std::shared_ptr<mnemix::sql::DatabasePool> db;
    std::shared_ptr<mnemix::CallMonitor> monitor;
    std::shared_ptr<mnemix::CommunicationHandler> handler;
    std::shared_ptr<Stops> stops = std::make_shared<Stops>();
    std::int64_t spoken = 0;
    std::int64_t second = 0;

    std::vector<Call> calls() const {
        return db->read(
            [](mnemix::sql::Database& d) { return Call::fetchAll(d, "SELECT * FROM Call ORDER BY id"); });
    }
    std::size_t segments(std::int64_t id) const {
        return db->read([&](mnemix::sql::Database& d) {
            return TranscriptionSegment::fetchAll(d, "SELECT * FROM TranscriptionSegment WHERE callID = ?",
                                                  {id})
                .size();
        });
    }
    fs::path audio(std::int64_t id) const { return monitor->recordings().folder(id) / "audio.m4a"; }
    bool hasAudio(std::int64_t id, double seconds) const {
        return fs::exists(audio(id)) && testsupport::decodeAudio(audio(id)).seconds() >= seconds;
    }
};
RecordedCalls* recorded = nullptr;

// Records one manual capture of the microphone while the rig's microphone
// speaks; the recognizer's phrases go through the recorder into the
// database. Returns the call's id.
std::int64_t recordCall(RecordedCalls& r, std::shared_ptr<calltest::FakeRecognizer>& recognizer,
                        const std::vector<std::string>& phrases, double seconds) {
    recognizer.reset();
    const auto before = r.calls().size();
    EXPECT_TRUE(r.monitor->startAudioSession());
    EXPECT_TRUE(spinUntil([&] { return r.calls().size() == before + 1; }));
    const Call call = r.calls().back();
    const auto speech = fs::path(r.dir.path().toStdString()) / ("speech-" + std::to_string(call.id) + ".wav");
    testsupport::spokenClip(phrases.empty() ? "Short." : phrases[0] + " " + phrases.back(), speech);
    calltest::Player mic(speech, calltest::micSink());
    EXPECT_TRUE(spinUntil([&] { return recognizer != nullptr && r.hasAudio(call.id, 0.5); }));
    std::vector<mnemix::SpeechRecognizer::CompletedSegment> segments;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const Date start = call.startDate.addingTimeInterval(0.5 + 1.4 * static_cast<double>(i));
        segments.push_back({phrases[i], start, start.addingTimeInterval(1.2), std::nullopt, true});
    }
    if (auto delegate = recognizer ? recognizer->delegate.lock() : nullptr)
        delegate->speechRecognizerDidProcessSegments(segments);
    EXPECT_TRUE(spinUntil([&] { return r.hasAudio(call.id, seconds); }, testsupport::hangGuard));
    r.monitor->stopAudioSession();
    EXPECT_TRUE(spinUntil([&] {
        return std::find(r.stops->stopped.begin(), r.stops->stopped.end(), call.id) != r.stops->stopped.end();
    }));
    EXPECT_TRUE(r.calls().back().endDate.has_value());
    return call.id;
}

class CallsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        recorded = new RecordedCalls();
        RecordedCalls& r = *recorded;
        r.extras = fs::path(r.dir.path().toStdString()) / "Extras";
        fs::create_directories(r.extras);
        r.db = calltest::openExtrasDb(r.extras.string());
        // The call recorder transcribes when the model's weights exist.
        const auto resources = fs::path(r.dir.path().toStdString()) / "resources";
        fs::create_directories(resources);
        std::ofstream(resources / "ggml-small.bin") << "weights";
        ::setenv("PILVAR_RESOURCES", resources.c_str(), 1);
        std::shared_ptr<calltest::FakeRecognizer> recognizer;
        mnemix::SpeechRecognizer::setFactory(
            [&recognizer](const std::string&, mnemix::SpeechRecognizer::Mode, std::optional<double>, bool,
                          std::weak_ptr<mnemix::SpeechRecognizerDelegate> delegate) {
                recognizer = std::make_shared<calltest::FakeRecognizer>(delegate);
                return recognizer;
            });
        mnemix::CallMonitorServices services;
        services.microphoneAuthorized = [] { return true; };
        services.applications = [] { return std::vector<mnemix::MeetingApplication>{}; };
        r.monitor = std::make_shared<mnemix::CallMonitor>(r.db, r.extras / "CallMonitor", services);
        r.monitor->start();
        r.monitor->addDelegates(r.stops, {});
        r.spoken = recordCall(r, recognizer, spokenPhrases, 5.0);
        // Long enough to be a step target.
        r.second = recordCall(r, recognizer, {"The second call."}, 5.5);
        mnemix::SpeechRecognizer::setFactory(nullptr);
        ::unsetenv("PILVAR_RESOURCES");
        mnemix::CommunicationHandlerServices handlerServices;
        handlerServices.callDb = [db = r.db] { return db; };
        handlerServices.callMonitor =
            [monitor = r.monitor]() -> std::shared_ptr<mnemix::RecorderCallMonitor> { return monitor; };
        r.handler = std::make_shared<mnemix::CommunicationHandler>(std::move(handlerServices));
        mnemix::ExtrasData::shared().setDb(r.db);
    }
    static void TearDownTestSuite() {
        mnemix::ExtrasData::shared().setDb(nullptr);
        recorded->monitor->stop();
        delete recorded;
        recorded = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(recorded->spoken, 0);
        ASSERT_EQ(recorded->segments(recorded->spoken), spokenPhrases.size());
        CallDetailsServices d;
        d.timelineVisible = [] { return false; };
        d.seekTimeline = [this](Date date, Positioning position) { callSeeks.emplace_back(date, position); };
        d.edgeQuery = [](const std::string& query, const nlohmann::json& variables) {
            (void)edgedb::EdgeDB::shared().query(query, variables);
        };
        details = std::make_unique<CallDetailsModel>(std::move(d));

        CallsWindowServices s;
        s.callDetails = details.get();
        s.model.recordingsExtras = recorded->extras;
        s.model.seekTimeline = [this](Date date, Positioning position) {
            timeline.emplace_back(date, position);
        };
        s.model.pauseTimelinePlayer = [this] { ++timelinePauses; };
        s.model.track = [](const std::string&) {};
        const auto send = [](const std::string& action) {
            return [action](const Call& call, std::function<void(bool)> answer) {
                const std::string json = nlohmann::json(call).dump();
                recorded->handler->videoCallAction(action, mnemix::Data(json.begin(), json.end()),
                                                   std::move(answer));
                return true;
            };
        };
        s.updateCallTitle = send("updateTitle");
        s.deleteCall = send("delete");
        s.timelineVisible = [this] { return timelineShown; };
        s.watchTimeline = [this](QObject*, std::function<void()> changed) { timelineChanged = changed; };
        s.openTimeline = [this](std::optional<Date> at) { openedTimeline.push_back(at); };
        s.toggleVideoCall = [this] { ++videoCallToggles; };
        s.openFolder = [this](const fs::path& folder) { openedFolders.push_back(folder); };
        s.revealFile = [this](const fs::path& file) { revealed.push_back(file); };
        s.chooseExportFolder = [this](QWidget*) -> std::optional<fs::path> {
            return fs::path(exportDir.path().toStdString());
        };
        s.extensions.callFunctions = [this] { return functions; };
        s.extensions.hasFunctions = [this] { return !functions.empty(); };
        s.extensions.callDetailsExtensionAvailable = true;
        s.extensions.publish = [this](const std::string& event, const std::string& extension,
                                      const QByteArray& data) {
            published.push_back({event, extension, nlohmann::json::parse(data.toStdString())});
        };
        controller = std::make_unique<CallTranscriptionController>(std::move(s));
    }
    void TearDown() override {
        if (controller && controller->model().isPlaying()) controller->model().player().pause();
        controller.reset();
        uitest::pointerAway();
    }

    // The call details put in front: the panel, with the calls model's
    // current call at its moment.
    void present(std::int64_t id, double secondsIn = 1.0) {
        details->refresh();
        const auto calls = details->calls();
        const auto call = std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; });
        ASSERT_NE(call, calls.end());
        details->update(call->startDate.addingTimeInterval(secondsIn));
        presentCallDetails(*details, *controller, true);
        ASSERT_TRUE(uitest::showAndWait(*controller->window()));
        auto& model = controller->model();
        ASSERT_TRUE(spinUntil([&] {
            return model.call() && model.call()->id == id && model.readyToPlay() && model.duration() > 0 &&
                   testsupport::namedChild<CallTranscriptList>(view(), "transcriptList")->rows().size() ==
                       model.phrases().size();
        })) << "call "
            << (model.call() ? model.call()->id : -1) << " ready " << model.readyToPlay() << " duration "
            << model.duration() << " rows "
            << testsupport::namedChild<CallTranscriptList>(view(), "transcriptList")->rows().size() << " of "
            << model.phrases().size();
    }
    CallTranscriptionView& view() { return *controller->view(); }
    // Editing the title swaps its label for the editor.
    bool editingTitle() {
        return testsupport::namedChild<CallTitleEditor>(view(), "callTitleEditor")->isVisible() &&
               !view().titleLabel()->isVisible();
    }
    // The alert the window has open, if any.
    QMessageBox* openAlert() {
        for (auto* alert : controller->window()->findChildren<QMessageBox*>())
            if (alert->isVisible()) return alert;
        return nullptr;
    }
    CallTranscriptionViewModel& model() { return controller->model(); }
    std::string shot(const std::string& name) {
        return uitest::paintedShot(*controller->window(), "CallsWindowTest/" + name);
    }
    // A menu's entry chosen with a click, once the menu is up.
    void choose(QToolButton& button, const QString& title) {
        uitest::click(button);
        QMenu* menu = button.menu();
        ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
        choose(*menu, title);
    }
    static void choose(QMenu& menu, const QString& title) {
        QPointer<QMenu> open = &menu;
        for (QAction* action : menu.actions()) {
            if (action->text() != title) continue;
            uitest::click(menu, menu.actionGeometry(action).center());
            // A context menu goes once it closed.
            ASSERT_TRUE(spinUntil([&] { return !open || !open->isVisible(); }));
            return;
        }
        FAIL() << "no entry " << title.toStdString();
    }
    // Answers the open alert with one of its buttons.
    void answer(const QString& button) {
        ASSERT_TRUE(spinUntil([&] { return openAlert() && openAlert()->isVisible(); }));
        QPointer<QMessageBox> alert = openAlert();
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() != button) continue;
            ASSERT_TRUE(spinUntil([&] { return b->isVisible() && alert->windowHandle()->isExposed(); }));
            uitest::click(*b);
            ASSERT_TRUE(spinUntil([&] { return !alert || !alert->isVisible(); }));
            return;
        }
        FAIL() << "no button " << button.toStdString();
    }

    std::unique_ptr<CallDetailsModel> details;
    std::unique_ptr<CallTranscriptionController> controller;
    std::vector<std::pair<Date, Positioning>> callSeeks;
    std::vector<std::pair<Date, Positioning>> timeline;
    int timelinePauses = 0;
    std::vector<std::optional<Date>> openedTimeline;
    bool timelineShown = false;
    std::function<void()> timelineChanged;
    int videoCallToggles = 0;
    std::vector<fs::path> openedFolders;
    std::vector<fs::path> revealed;
    QTemporaryDir exportDir;
    std::vector<ExtensionFunction> functions;
    struct Published {
        std::string event, extension;
        nlohmann::json data;
    };
    std::vector<Published> published;
};

TEST_F(CallsWindowTest, ShowsARecordedCallAndPlaysItsAudioWhileTheTimelineFollows) {
    // Nothing to show first.
    ASSERT_TRUE(uitest::showAndWait(*controller->window()));
    EXPECT_TRUE(testsupport::namedChild<QLabel>(view(), "noCallLabel")->isVisible());
    shot("no-call");

    ASSERT_NO_FATAL_FAILURE(present(recorded->spoken, 1.0));
    const QString thin(QChar(0x2009));
    EXPECT_EQ(controller->window()->windowTitle(), thin + "Audio Capture Details");
    EXPECT_EQ(view().titleLabel()->text(), "Manual Capture");
    EXPECT_FALSE(testsupport::namedChild<QLabel>(view(), "callDate")->text().isEmpty());
    EXPECT_EQ(testsupport::namedChild<QLabel>(view(), "positionLabel")->text(), "00:01");
    EXPECT_EQ(view().durationLabel()->text(), callTimeText(model().duration()));
    EXPECT_GE(model().duration(), 5.0);
    ASSERT_EQ(testsupport::namedChild<CallTranscriptList>(view(), "transcriptList")->rows().size(), 3u);
    EXPECT_TRUE(testsupport::namedChild<CallTranscriptList>(view(), "transcriptList")
                    ->rows()[1]
                    ->text()
                    .contains("About the second point."));
    // The first of the two calls: no step back, one forward.
    EXPECT_TRUE(view().previousButton()->isHidden());
    EXPECT_FALSE(view().nextButton()->isHidden());
    EXPECT_TRUE(testsupport::namedChild<QToolButton>(view(), "shareButton")->isVisible());
    EXPECT_FALSE(testsupport::namedChild<QToolButton>(view(), "extensionsButton")->isVisible());
    // Against the right edge of its screen.
    const QRect screen = controller->window()->screen()->geometry();
    EXPECT_NEAR(controller->window()->geometry().right() + 1, screen.right() + 1 - 32, 12);
    shot("recorded-call");

    testsupport::SpeakerMonitor speakers;
    uitest::click(*view().playButton());
    ASSERT_TRUE(spinUntil([&] { return model().isPlaying(); }));
    EXPECT_EQ(timelinePauses, 1);
    // The audio is the clock now: the timeline follows it, forward only.
    ASSERT_TRUE(spinUntil([&] { return timeline.size() >= 6 && model().position() > 2.5; }));
    for (std::size_t i = 1; i < timeline.size(); ++i) EXPECT_GE(timeline[i].first, timeline[i - 1].first);
    EXPECT_EQ(testsupport::namedChild<QLabel>(view(), "positionLabel")->text(),
              callTimeText(model().position()));
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<CallTranscriptList>(view(), "transcriptList")->highlightId() > 0;
    }));
    shot("playing");
    // Played to the end, it stops by itself.
    ASSERT_TRUE(spinUntil([&] { return !model().isPlaying(); }));
    EXPECT_EQ(model().phraseId(), model().phrases().back().id.value());
    const auto heard = speakers.heard();
    double energy = 0;
    for (float s : heard) energy += double(s) * s;
    EXPECT_GT(energy / static_cast<double>(std::max<std::size_t>(heard.size(), 1)), 1e-5);

    // "Open Viewer" opens the timeline at the calls model's moment.
    uitest::click(*testsupport::namedChild<QToolButton>(view(), "openViewerButton"));
    ASSERT_TRUE(spinUntil([&] { return openedTimeline.size() == 1; }));
    EXPECT_EQ(openedTimeline[0], details->date());
    // It hides while the timeline shows and comes back when it closes, the
    // same call shown all along.
    ASSERT_TRUE(timelineChanged);
    timelineShown = true;
    timelineChanged();
    EXPECT_TRUE(testsupport::namedChild<QToolButton>(view(), "openViewerButton")->isHidden());
    shot("timeline-open");
    timelineShown = false;
    timelineChanged();
    EXPECT_TRUE(testsupport::namedChild<QToolButton>(view(), "openViewerButton")->isVisible());
}

// A meeting still being recorded, with its people: the pulsing record
// mark in place of play, and nothing that would share or remove it yet.
TEST_F(CallsWindowTest, ACallStillRecordedShowsItsRecordMarkAndPeople) {
    // The newest call, begun after the recorded ones ended.
    Call running(42, "Zoom", recorded->calls().back().endDate->addingTimeInterval(1), std::nullopt,
                 "Weekly sync");
    running.participants = std::vector<std::string>{"Ann Example", "Bo Sample"};
    recorded->db->write([&](mnemix::sql::Database& d) { running.insertOrUpdate(d); });
    const auto folder = recorded->monitor->recordings().folder(42);
    // Gone again however the test ends.
    const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
        recorded->db->write([&](mnemix::sql::Database& d) { running.remove(d); });
        fs::remove_all(folder);
    });
    fs::create_directories(folder);
    fs::copy_file(recorded->audio(recorded->spoken), folder / "audio.m4a");
    ASSERT_NO_FATAL_FAILURE(present(42, 5));
    const QString thin(QChar(0x2009));
    EXPECT_EQ(controller->window()->windowTitle(), thin + "Zoom Call Details");
    EXPECT_EQ(view().titleLabel()->text(), "Weekly sync");
    std::vector<std::string> people;
    for (QLabel* label : view().participantLabels()) people.push_back(label->text().toStdString());
    EXPECT_EQ(people, *running.participants);
    EXPECT_TRUE(testsupport::namedChild<QLabel>(view(), "recordIndicator")->isVisible());
    EXPECT_FALSE(view().playButton()->isVisible());
    EXPECT_TRUE(testsupport::namedChild<QToolButton>(view(), "shareButton")->isVisible());
    EXPECT_FALSE(testsupport::namedChild<QToolButton>(view(), "shareButton")->isEnabled());
    EXPECT_FALSE(testsupport::namedChild<QToolButton>(view(), "trashButton")->isEnabled());
    // The last call of the list: no step forward.
    EXPECT_TRUE(view().nextButton()->isHidden());
    shot("recording-call");
}

TEST_F(CallsWindowTest, KeysFollowTheirTable) {
    ASSERT_NO_FATAL_FAILURE(present(recorded->spoken, 2.3));
    ASSERT_TRUE(uitest::activate(*controller->window()));
    // The second phrase is being spoken.
    const auto& phrases = model().phrases();
    ASSERT_TRUE(spinUntil([&] { return model().phraseId() == phrases[1].id.value(); }));
    MnemixSearchField* field = controller->searchField();
    int released = 0;
    struct Releases : QObject {
        explicit Releases(int& count) : count(count) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::KeyRelease && watched->isWidgetType()) ++count;
            return false;
        }
        int& count;
    } releases(released);
    qApp->installEventFilter(&releases);
    // Each key, then until its release came: the press was handled by then.
    const auto press = [&](const QString& keys) {
        const int before = released;
        uitest::key(keys);
        ASSERT_TRUE(spinUntil([&] { return released > before; }));
        QApplication::processEvents();
    };

    // Arrows step phrases by id and move the timeline, which the window's
    // position follows.
    timeline.clear();
    ASSERT_NO_FATAL_FAILURE(press("Right"));
    ASSERT_EQ(timeline.size(), 1u);
    // A call this short is near its start everywhere: the trailing frame.
    EXPECT_EQ(timeline[0], (std::pair{phrases[2].startTimestamp, Positioning::trailing}));
    ASSERT_NO_FATAL_FAILURE(press("Up"));
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_EQ(timeline[1].first, std::max(phrases[0].startTimestamp, model().call()->startDate));
    // On the first phrase there is none before.
    model().updatePosition(phrases[0].startTimestamp.addingTimeInterval(0.3));
    ASSERT_TRUE(spinUntil([&] { return model().phraseId() == phrases[0].id.value(); }));
    ASSERT_NO_FATAL_FAILURE(press("Left"));
    EXPECT_EQ(timeline.size(), 2u);
    // Ctrl-arrows step calls: on the first call only forward.
    ASSERT_NO_FATAL_FAILURE(press("ctrl+Left"));
    EXPECT_TRUE(callSeeks.empty());
    ASSERT_NO_FATAL_FAILURE(press("ctrl+Right"));
    ASSERT_EQ(callSeeks.size(), 1u);
    EXPECT_EQ(details->currentCall()->id, recorded->second);

    // Space plays and pauses; Shift-Space does nothing.
    ASSERT_NO_FATAL_FAILURE(press("shift+space"));
    EXPECT_FALSE(model().isPlaying());
    ASSERT_NO_FATAL_FAILURE(press("space"));
    EXPECT_TRUE(model().isPlaying());
    ASSERT_NO_FATAL_FAILURE(press("space"));
    EXPECT_FALSE(model().isPlaying());

    // Ctrl-F puts the keyboard into the search field, where Space types.
    ASSERT_NO_FATAL_FAILURE(press("ctrl+f"));
    ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
    uitest::type("  ab ");
    ASSERT_TRUE(spinUntil([&] { return field->text() == "  ab "; }));
    EXPECT_FALSE(model().isPlaying());
    EXPECT_EQ(controller->searchState().text(), "ab");
    // Ctrl-F works while editing too: the field's text is selected.
    ASSERT_NO_FATAL_FAILURE(press("ctrl+f"));
    EXPECT_EQ(field->selectedText(), "  ab ");
    // Escape clears the search, lets the keyboard go and flips the signal.
    const bool cancel = controller->searchState().searchCancel();
    ASSERT_NO_FATAL_FAILURE(press("Escape"));
    EXPECT_EQ(controller->searchState().text(), "");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(field->hasFocus());
    EXPECT_NE(controller->searchState().searchCancel(), cancel);
    qApp->removeEventFilter(&releases);
}

TEST_F(CallsWindowTest, TitleEditsReachTheRecorder) {
    ASSERT_NO_FATAL_FAILURE(present(recorded->spoken));
    ASSERT_TRUE(uitest::activate(*controller->window()));
    const auto title = [&] { return recorded->calls().front().title; };
    const auto edit = [&] {
        ASSERT_TRUE(spinUntil([&] { return view().titleLabel()->isVisible(); }));
        uitest::click(*view().titleLabel());
        const bool editing = spinUntil([&] {
            return testsupport::namedChild<CallTitleEditor>(view(), "callTitleEditor")->isVisible() &&
                   testsupport::namedChild<CallTitleEditor>(view(), "callTitleEditor")->hasFocus();
        });
        if (!editing) shot("title-not-editing");
        ASSERT_TRUE(editing) << view().titleLabel()->geometry().x() << ","
                             << view().titleLabel()->geometry().y() << " " << view().titleLabel()->width()
                             << "x" << view().titleLabel()->height() << " editing " << editingTitle()
                             << " focus "
                             << (QApplication::focusWidget()
                                     ? QApplication::focusWidget()->objectName().toStdString()
                                     : std::string("none"));
    };
    ASSERT_NO_FATAL_FAILURE(edit());
    EXPECT_EQ(testsupport::namedChild<CallTitleEditor>(view(), "callTitleEditor")->toPlainText(),
              "Manual Capture");
    shot("editing-title");
    // Escape discards the edit.
    uitest::key("Escape");
    ASSERT_TRUE(spinUntil([&] { return !editingTitle(); }));
    EXPECT_EQ(title(), std::nullopt);

    // Blanks at both ends and a line break between the words.
    ASSERT_NO_FATAL_FAILURE(edit());
    QGuiApplication::clipboard()->setText("  Foo\nBar  ");
    uitest::key("ctrl+a");
    uitest::key("ctrl+v");
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<CallTitleEditor>(view(), "callTitleEditor")->toPlainText() ==
               "  Foo\nBar  ";
    }));
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return title() == std::optional<std::string>("Foo Bar"); }));
    // The recorder's yes reloads the calls.
    ASSERT_TRUE(
        spinUntil([&] { return details->calls().front().title == std::optional<std::string>("Foo Bar"); }));
    EXPECT_EQ(view().titleLabel()->text(), "Foo Bar");

    // Only blanks, or a click elsewhere: nothing is stored.
    ASSERT_NO_FATAL_FAILURE(edit());
    uitest::key("ctrl+a");
    uitest::type("   ");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return !editingTitle(); }));
    ASSERT_NO_FATAL_FAILURE(edit());
    uitest::type("Lost");
    uitest::click(*testsupport::namedChild<CallTranscriptList>(view(), "transcriptList")->rows()[0]);
    ASSERT_TRUE(spinUntil([&] { return !editingTitle(); }));
    testsupport::spin(200);
    EXPECT_EQ(title(), std::optional<std::string>("Foo Bar"));
}

TEST_F(CallsWindowTest, SearchCopyShareExportAndExtensions) {
    functions = {{"ext.one", "Summarise", "summarise"}, {"ext.two", "Send to notes", "toNotes"}};
    ASSERT_NO_FATAL_FAILURE(present(recorded->spoken, 3.0));
    ASSERT_TRUE(uitest::activate(*controller->window()));
    EXPECT_TRUE(testsupport::namedChild<QToolButton>(view(), "extensionsButton")->isVisible());

    // The search narrows the rows and marks every match.
    uitest::click(*controller->searchField());
    uitest::type("ab");
    auto& list = *testsupport::namedChild<CallTranscriptList>(view(), "transcriptList");
    ASSERT_TRUE(spinUntil([&] { return list.rows().size() == 2; }));
    const auto plain = [&](int row) {
        return QTextDocumentFragment::fromHtml(list.rows()[row]->text()).toPlainText();
    };
    EXPECT_TRUE(plain(0).endsWith(" About the second point.")) << plain(0).toStdString();
    EXPECT_TRUE(plain(1).endsWith(" A cab and a final line.")) << plain(1).toStdString();
    EXPECT_EQ(list.rows()[0]->text().count("background-color"), 1);
    shot("filtered");

    // Copy All takes every phrase, also while the search narrows them.
    uitest::click(*list.rows()[0], {-1, -1}, 3);
    const auto openMenu = [&]() -> QMenu* {
        for (auto* menu : list.findChildren<QMenu*>("phraseMenu"))
            if (menu->isVisible()) return menu;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return openMenu() != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(choose(*openMenu(), "Copy All w/ Timestamps"));
    ASSERT_TRUE(spinUntil(
        [&] { return QGuiApplication::clipboard()->text() == transcriptText(model().phrases(), true); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text().count('\n'), 2);
    // A click on a row plays from its phrase.
    uitest::click(*list.rows()[1]);
    const double phraseAt = model().phrases()[2].startTimestamp.timeIntervalSince(model().call()->startDate);
    ASSERT_TRUE(spinUntil([&] { return std::abs(model().position() - phraseAt) < 1e-6; }));
    EXPECT_FALSE(model().isScrubbing());

    // Save As: the audio and the transcript in call-<id>, then the folder
    // opens; a second time replaces what the first wrote.
    ASSERT_NO_FATAL_FAILURE(choose(*testsupport::namedChild<QToolButton>(view(), "shareButton"), "Save As…"));
    const fs::path folder =
        fs::path(exportDir.path().toStdString()) / ("call-" + std::to_string(recorded->spoken));
    ASSERT_TRUE(spinUntil([&] { return openedFolders.size() == 1; }));
    EXPECT_EQ(openedFolders[0], folder);
    EXPECT_EQ(fs::file_size(folder / "audio.m4a"), fs::file_size(recorded->audio(recorded->spoken)));
    const auto transcript = [&] {
        std::ifstream in(folder / "transcription.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(transcript(), transcriptText(model().phrases(), true).toStdString());
    std::ofstream(folder / "transcription.txt") << "stale";
    ASSERT_NO_FATAL_FAILURE(choose(*testsupport::namedChild<QToolButton>(view(), "shareButton"), "Save As…"));
    ASSERT_TRUE(spinUntil([&] { return openedFolders.size() == 2; }));
    EXPECT_EQ(transcript(), transcriptText(model().phrases(), true).toStdString());
    shot("exported");

    ASSERT_NO_FATAL_FAILURE(
        choose(*testsupport::namedChild<QToolButton>(view(), "shareButton"), "Show Audio in File Manager"));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], recorded->audio(recorded->spoken));

    // An extension's function hears the call, its audio's address and the
    // position.
    const double position = model().position();
    ASSERT_NO_FATAL_FAILURE(
        choose(*testsupport::namedChild<QToolButton>(view(), "extensionsButton"), "Send to notes"));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].event, "toNotes");
    EXPECT_EQ(published[0].extension, "ext.two");
    EXPECT_EQ(published[0].data["source"], "ext://call.audio?id=" + std::to_string(recorded->spoken));
    EXPECT_DOUBLE_EQ(published[0].data["offset"].get<double>(), position);
    EXPECT_EQ(published[0].data["call"]["id"], recorded->spoken);

    // The toolbar's puzzle piece hands the call details to the extension.
    details->setUi(CallDetailsModel::Native{});
    ASSERT_TRUE(testsupport::namedChild<QToolButton>(controller->window(), "Extension")->isVisible());
    uitest::click(*testsupport::namedChild<QToolButton>(controller->window(), "Extension"));
    ASSERT_TRUE(spinUntil([&] { return !controller->window()->isVisible(); }));
    EXPECT_EQ(details->ui(), CallDetailsModel::UIModule(
                                 CallDetailsModel::Extension{CallDetailsModel::callDetailsExtensionId}));
}

TEST_F(CallsWindowTest, TrashAsksThenRemovesEverythingOfTheCall) {
    // The local EdgeDB holds both calls, as the app mirrored them.
    QTemporaryDir edgeState;
    qputenv("EDGEDB_STANDIN_STATE", edgeState.path().toUtf8());
    const fs::path edgeCalls = fs::path(edgeState.path().toStdString()) / "calls.json";
    std::ofstream(edgeCalls) << nlohmann::json::array({{{"id", "c-1"}, {"callID", recorded->spoken}},
                                                       {{"id", "c-2"}, {"callID", recorded->second}}})
                                    .dump();
    const fs::path standIn = fs::path(PILVAR_TEST_FIXTURES).parent_path().parent_path().parent_path() /
                             "edgedb/tests/fixtures/edgedb-standin";
    platform::UserDefaults::standard().set("edgedbCLIPath", standIn.c_str());
    auto started = edgedb::EdgeDB::shared().start();
    ASSERT_TRUE(spinUntil([&] { return !started.isPending(); }));
    ASSERT_TRUE(edgedb::EdgeDB::shared().serverRunning())
        << edgedb::EdgeDB::shared().cliOutput().toStdString();
    const auto edgeCallIDs = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& row : nlohmann::json::parse(std::ifstream(edgeCalls))) ids.push_back(row["callID"]);
        return ids;
    };

    ASSERT_NO_FATAL_FAILURE(present(recorded->second));
    ASSERT_TRUE(uitest::activate(*controller->window()));
    const auto folder = recorded->monitor->recordings().folder(recorded->second);
    ASSERT_TRUE(fs::exists(folder));
    EXPECT_TRUE(view().nextButton()->isHidden());
    EXPECT_FALSE(view().previousButton()->isHidden());

    // With Alt held the trash opens the call's folder and asks nothing.
    // (Alt is pressed after the button: the window manager takes Alt with a
    // press for moving windows.)
    uitest::mouseDown(*testsupport::namedChild<QToolButton>(view(), "trashButton"));
    uitest::xdotool({"keydown", "alt"});
    uitest::mouseUp();
    // Held until the click was handled: the button asks the server then.
    const bool opened = spinUntil([&] { return openedFolders.size() == 1; });
    uitest::xdotool({"keyup", "alt"});
    ASSERT_TRUE(opened);
    EXPECT_EQ(openedFolders[0], folder);
    EXPECT_FALSE(model().removeAlertPresented());

    uitest::click(*testsupport::namedChild<QToolButton>(view(), "trashButton"));
    ASSERT_NO_FATAL_FAILURE(answer("Cancel"));
    EXPECT_FALSE(model().removeAlertPresented());
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(edgeCallIDs().size(), 2u);

    uitest::click(*testsupport::namedChild<QToolButton>(view(), "trashButton"));
    ASSERT_TRUE(spinUntil([&] { return openAlert() && openAlert()->isVisible(); }));
    EXPECT_EQ(openAlert()->text(), "Remove call");
    shot("remove-alert");
    ASSERT_NO_FATAL_FAILURE(answer("Remove"));
    // No file, no row, no phrase left; the calls model is on the call
    // before and has read the list again.
    ASSERT_TRUE(spinUntil([&] { return details->calls().size() == 1; }));
    EXPECT_FALSE(fs::exists(folder));
    for (const auto& call : recorded->calls()) EXPECT_NE(call.id, recorded->second);
    EXPECT_EQ(recorded->segments(recorded->second), 0u);
    ASSERT_FALSE(callSeeks.empty());
    EXPECT_EQ(callSeeks.back().first, details->calls()[0].startDate);
    // EdgeDB, which extensions read, no longer holds it either.
    EXPECT_TRUE(spinUntil([&] { return edgeCallIDs() == std::vector<std::int64_t>{recorded->spoken}; }))
        << nlohmann::json(edgeCallIDs()).dump();

    std::ifstream pid(fs::path(edgeState.path().toStdString()) / "server.pid");
    int server = 0;
    if (pid >> server) ::kill(server, SIGTERM);
}

TEST_F(CallsWindowTest, ClosingAsksOnlyWhilePlaying) {
    ASSERT_NO_FATAL_FAILURE(present(recorded->spoken));
    ASSERT_TRUE(uitest::activate(*controller->window()));
    // Paused: the call details go off at once; the panel itself stays.
    uitest::key("alt+F4");
    ASSERT_TRUE(spinUntil([&] { return videoCallToggles == 1; }));
    EXPECT_TRUE(controller->window()->isVisible());

    uitest::key("space");
    ASSERT_TRUE(spinUntil([&] { return model().isPlaying(); }));
    uitest::key("alt+F4");
    ASSERT_NO_FATAL_FAILURE(answer("Cancel"));
    EXPECT_TRUE(model().isPlaying());
    EXPECT_EQ(videoCallToggles, 1);
    ASSERT_TRUE(uitest::activate(*controller->window()));
    uitest::key("alt+F4");
    ASSERT_TRUE(spinUntil([&] { return openAlert() && openAlert()->isVisible(); }));
    EXPECT_EQ(openAlert()->informativeText(), "If you close this window, playback will be stopped. Proceed?");
    ASSERT_NO_FATAL_FAILURE(answer("Close"));
    EXPECT_EQ(videoCallToggles, 2);
}

// With call details off, or no call at the moment, the panel goes away,
// unless it plays a call: that one stays on screen with its call.
TEST_F(CallsWindowTest, CallDetailsOffPutTheWindowAwayUnlessItPlays) {
    ASSERT_NO_FATAL_FAILURE(present(recorded->spoken));
    presentCallDetails(*details, *controller, false);
    ASSERT_TRUE(spinUntil([&] { return !controller->window()->isVisible(); }));
    EXPECT_EQ(model().call(), std::nullopt);

    ASSERT_NO_FATAL_FAILURE(present(recorded->spoken));
    ASSERT_TRUE(uitest::activate(*controller->window()));
    uitest::key("space");
    ASSERT_TRUE(spinUntil([&] { return model().isPlaying(); }));
    details->update(std::nullopt);
    presentCallDetails(*details, *controller, true);
    // Hiding would have been at once.
    EXPECT_TRUE(controller->window()->isVisible());
    ASSERT_TRUE(model().call().has_value());
    EXPECT_EQ(model().call()->id, recorded->spoken);
}

}  // namespace
