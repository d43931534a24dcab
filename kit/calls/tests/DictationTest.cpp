// Dictation's start checks and its text insertion against scripted fields,
// a scripted recognizer and a silent microphone.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "EventLoop.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "calls/DictationController.h"
#include "calls/core/CallDatabase.h"
#include "monitor/tests/FakeAccessibility.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
namespace ax = platform::ax;
namespace attr = platform::ax::attr;
namespace fs = std::filesystem;

namespace {

// A text field as AT-SPI shows one: its text, its selection, span edits.
class FakeField : public axfake::FakeElement {
public:
    QString text;
    std::optional<ax::AXTextRange> selection = ax::AXTextRange{0, 0};
    bool editable = true;

    FakeField() { set(attr::role, QStringLiteral("AXTextField")); }
    ax::AXErrorCode copyAttributeValue(const QString& attribute, ax::AXValue& value) const override {
        if (attribute == attr::value && !answers.contains(attr::value)) {
            value = text;
            return ax::AXErrorCode::success;
        }
        if (attribute == attr::selectedTextRange) {
            if (!selection) return ax::AXErrorCode::attributeUnsupported;
            value = *selection;
            return ax::AXErrorCode::success;
        }
        return FakeElement::copyAttributeValue(attribute, value);
    }
    ax::AXErrorCode setAttributeValue(const QString& attribute, const ax::AXValue& value) override {
        if (attribute != attr::selectedTextRange) return ax::AXErrorCode::attributeUnsupported;
        selection = std::get<ax::AXTextRange>(value);
        return ax::AXErrorCode::success;
    }
    ax::AXErrorCode replaceText(const ax::AXTextRange& range, const QString& t) override {
        if (!editable) return ax::AXErrorCode::attributeUnsupported;
        text.replace(range.location, range.length, t);
        return ax::AXErrorCode::success;
    }
};

class SilentMicrophone : public MicrophoneInput {
public:
    AudioFormat format() const override { return {48000, 1}; }
};

class IdleRecognizer : public SpeechRecognizer {
public:
    void addAudio(std::shared_ptr<const PcmBuffer>, Date) override {}
    void setMicrophoneVoiceDetected(bool) override {}
    void setSystemAudioVoiceDetected(bool) override {}
    void setLanguage(Language) override {}
    void setDebugAudioEnabled(bool) override {}
    void setSilenceWarningDuration(std::optional<double>) override {}
    void updateHostInfo(std::optional<std::string>) override {}
};

SpeechRecognizer::CompletedSegment segment(const char* text, bool isFinal) {
    return {text, Date::now(), Date::now(), std::nullopt, isFinal};
}

class DictationTest : public ::testing::Test {
public:
    void SetUp() override {
        // Fresh for every case of a table.
        field = std::make_shared<FakeField>();
        app = std::make_shared<axfake::FakeElement>();
        microphone = recognizerLoads = true;
        frontmost = 42;
        notices.clear();
        sounds.clear();
        typed.clear();
        printed.clear();
        std::ofstream(resources.path().toStdString() + "/ggml-small.bin") << "weights";
        ::setenv("PILVAR_RESOURCES", resources.path().toUtf8().constData(), 1);
        sql::DatabaseMigrator migrator;
        CallMonitorDataModel::migrate(migrator);
        db = sql::DatabasePool::open(tmp.path().toStdString() + "/extras.db");
        migrator.migrate(*db);
        app->set(attr::focusedUIElement, std::make_shared<const ax::AXUIElement>(ax::AXUIElement(field)));
        SpeechRecognizer::setFactory([this](const std::string&, SpeechRecognizer::Mode mode,
                                            std::optional<double>, bool,
                                            std::weak_ptr<SpeechRecognizerDelegate>) {
            streamMs = mode.frequencyMs;
            if (!recognizerLoads)
                throw SpeechRecognizer::TranscriberError(
                    SpeechRecognizer::TranscriberError::Code::initializationFailed);
            return std::make_shared<IdleRecognizer>();
        });
        DictationServices services;
        services.microphonePermission = [this] { return microphone; };
        services.frontmostPid = [this] { return frontmost; };
        services.applicationElement = [this](std::int32_t) { return ax::AXUIElement(app); };
        services.extrasDb = [this] { return db; };
        services.recorderFolder = [this](std::int64_t id) {
            return std::optional<fs::path>(fs::path(tmp.path().toStdString()) /
                                           ("call-" + std::to_string(id)));
        };
        services.notifyApp = [this](std::int64_t code, std::int64_t id) { notices.push_back({code, id}); };
        services.playSound = [this](const std::string& name) { sounds.push_back(name); };
        services.openMicrophone = [](MicrophoneInput::Tap) { return std::make_unique<SilentMicrophone>(); };
        // Keys reach the field at its caret, as they would.
        services.typeText = [this](const QString& text, int backspaces) {
            typed.push_back({text, backspaces});
            auto& caret = field->selection->location;
            field->text.remove(caret - backspaces, backspaces);
            caret -= backspaces;
            field->text.insert(caret, text);
            caret += text.size();
            return true;
        };
        services.timers = timers.factory();
        services.print = [this](const std::string& line) { printed.push_back(line); };
        dictation = std::make_shared<DictationController>(services);
    }
    void TearDown() override { SpeechRecognizer::setFactory(nullptr); }

    bool start() {
        bool done = false;
        dictation->startDictation([&] { done = true; });
        for (int i = 0; i < 21 && !done; ++i) timers.advance(0.25);
        return done && dictation->isRunning();
    }
    std::vector<Call> calls() {
        return db->read([](sql::Database& d) { return Call::fetchAll(d, "SELECT * FROM Call"); });
    }

    QTemporaryDir tmp;
    QTemporaryDir resources;
    std::shared_ptr<sql::DatabasePool> db;
    std::shared_ptr<FakeField> field = std::make_shared<FakeField>();
    std::shared_ptr<axfake::FakeElement> app = std::make_shared<axfake::FakeElement>();
    testsupport::ManualTimers timers;
    bool microphone = true;
    bool recognizerLoads = true;
    std::optional<std::int32_t> frontmost = 42;
    int streamMs = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> notices;
    std::vector<std::string> sounds;
    std::vector<std::pair<QString, int>> typed;
    std::vector<std::string> printed;
    std::shared_ptr<DictationController> dictation;
};

}  // namespace

TEST_F(DictationTest, SegmentsReplaceTheOpenUtteranceAndLeaveTheCaretAfterTheText) {
    struct Step {
        const char* text;
        bool isFinal;
        const char* field;
        std::int64_t caret;
    };
    struct Case {
        const char* name;
        QString initial;
        ax::AXTextRange selection;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"empty field",
         "",
         {0, 0},
         {{"Hello", false, "Hello", 5},
          {"Hello world", true, "Hello world", 11},
          {"Next", false, "Hello world Next", 16}}},
        {"caret between two letters", "ab", {1, 0}, {{"x", true, "axb", 2}, {"y", false, "ax yb", 4}}},
        {"selection replaced", "one TWO three", {4, 3}, {{"two", true, "one two three", 7}}},
        {"emoji before the caret",
         QString::fromUtf8("\xF0\x9F\x98\x80"),
         {2, 0},
         {{"ok", true, "\xF0\x9F\x98\x80ok", 4}}},
    };
    for (const auto& c : cases) {
        field->text = c.initial;
        field->selection = c.selection;
        ASSERT_TRUE(start()) << c.name;
        for (const auto& step : c.steps) {
            dictation->applySegment(segment(step.text, step.isFinal));
            EXPECT_EQ(field->text, QString::fromUtf8(step.field)) << c.name;
            EXPECT_EQ(field->selection->location, step.caret) << c.name;
        }
        dictation->stopDictation();
    }
}

TEST_F(DictationTest, WhatTheUserTypesMeanwhileAndLateSegmentsLeaveTheFieldAlone) {
    // No selection range: the text goes to the end.
    field->text = "Dear Ann,";
    field->selection.reset();
    ASSERT_TRUE(start());
    dictation->applySegment(segment(" thanks", false));
    EXPECT_EQ(field->text, "Dear Ann, thanks");
    field->text.prepend("Hi! ");
    dictation->applySegment(segment(" thanks a lot", true));
    EXPECT_EQ(field->text, "Hi! Dear Ann, thanks a lot");
    dictation->stopDictation();
    dictation->applySegment(segment("late", true));
    EXPECT_EQ(field->text, "Hi! Dear Ann, thanks a lot");
}

TEST_F(DictationTest, AFieldWithoutEditableTextIsTypedInto) {
    field->editable = false;
    ASSERT_TRUE(start());
    dictation->applySegment(segment("Hello", false));
    dictation->applySegment(segment("Help", false));
    dictation->applySegment(segment("Help me", true));
    const std::vector<std::pair<QString, int>> expected = {{"Hello", 0}, {"p", 2}, {" me", 0}};
    EXPECT_EQ(typed, expected);
    EXPECT_EQ(field->text, "Help me");
}

TEST_F(DictationTest, ARunStoresItsEntryWithAnEndAndTellsTheApp) {
    ASSERT_TRUE(start());
    EXPECT_EQ(streamMs, 300);
    ASSERT_EQ(calls().size(), 1u);
    const Call entry = calls()[0];
    EXPECT_EQ(entry.appName, "Dictation");
    EXPECT_FALSE(entry.endDate);
    EXPECT_EQ(dictation->currentCallID(), entry.id);
    dictation->stopDictation();
    EXPECT_TRUE(calls()[0].endDate);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{2, entry.id}, {3, entry.id}};
    EXPECT_EQ(notices, expected);
    EXPECT_EQ(sounds, (std::vector<std::string>{"pause", "pause"}));
    // A second run within the same second keeps its own entry.
    ASSERT_TRUE(start());
    dictation->stopDictation();
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_NE(calls()[0].id, calls()[1].id);
}

TEST_F(DictationTest, StartsThatCannotWorkEndWithTinkAndNoEntry) {
    struct Case {
        const char* name;
        std::function<void(DictationTest&)> arrange;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"no microphone", [](DictationTest& t) { t.microphone = false; },
         "Microphone permission not granted"},
        {"no frontmost application", [](DictationTest& t) { t.frontmost.reset(); }, "Text box not found"},
        {"no focused element", [](DictationTest& t) { t.app->answers.remove(attr::focusedUIElement); },
         "Text box not found"},
        {"password field",
         [](DictationTest& t) { t.field->set(attr::subrole, QStringLiteral("AXSecureTextField")); },
         "AXElement is a secure text field"},
        {"static text not editable",
         [](DictationTest& t) {
             t.field->set(attr::role, QStringLiteral("AXStaticText"));
             t.field->set(attr::isEditable, false);
         },
         "Text box not found"},
        {"unreadable text",
         [](DictationTest& t) { t.field->fail(attr::value, ax::AXErrorCode::cannotComplete); },
         "Text box value cannot be read"},
        {"no call database", [](DictationTest& t) { t.db.reset(); }, "Database connection not available"},
        {"no model", [](DictationTest& t) { t.recognizerLoads = false; },
         "Error starting microphone recording: "},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange(*this);
        testsupport::LogCapture logs;
        EXPECT_FALSE(start()) << c.name;
        EXPECT_TRUE(logs.contains(c.log)) << c.name;
        EXPECT_EQ(sounds, std::vector<std::string>{"Tink"}) << c.name;
        EXPECT_TRUE(notices.empty()) << c.name;
        if (db) {
            EXPECT_TRUE(calls().empty()) << c.name;
        }
    }
    SetUp();
    frontmost.reset();
    start();
    EXPECT_EQ(printed, std::vector<std::string>{"Focused app unknown"});
}

TEST_F(DictationTest, TheFocusedElementIsWaitedForAndAToggleDuringTheWaitIsIgnored) {
    app->answers.remove(attr::focusedUIElement);
    bool done = false;
    dictation->startDictation([&] { done = true; });
    timers.advance(1.0);
    dictation->toggle();
    app->set(attr::focusedUIElement, std::make_shared<const ax::AXUIElement>(ax::AXUIElement(field)));
    timers.advance(0.25);
    EXPECT_TRUE(done);
    EXPECT_TRUE(dictation->isRunning());
    EXPECT_EQ(calls().size(), 1u);
}
