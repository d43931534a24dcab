// test-labels: display dbus audio
// Dictation into another program's focused field over the accessibility
// bus: this program started with PILVAR_FIELD_CHILD=<kind> shows one field
// ("line" a line edit, "password" a password field, "keys" a field that
// takes only key presses) and prints its text and caret on every change.
// The recognizer is scripted; the microphone is the rig's virtual one.

#include <gtest/gtest.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <fstream>

#include "../monitor/tests/CallAudioRig.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "Screenshots.h"
#include "calls/DictationController.h"
#include "calls/core/CallDatabase.h"
#include "platform/x11/WindowList.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

void report(const QString& text, int caret) {
    std::printf("state:%s|%d\n", text.toUtf8().constData(), caret);
    std::fflush(stdout);
}

// A field that only takes keys: its text is readable, not editable.
class KeyField : public QWidget {
public:
    QString text;
    KeyField() {
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(300, 40);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Backspace)
            text.chop(1);
        else
            text += event->text();
        update();
        report(text, static_cast<int>(text.size()));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.drawText(rect().adjusted(6, 0, 0, 0), Qt::AlignVCenter, text);
    }
};

class KeyFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit KeyFieldAccessible(KeyField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}
    KeyField* field() const { return static_cast<KeyField*>(widget()); }
    using QAccessibleWidget::text;
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        return s;
    }
    void selection(int, int* start, int* end) const override { *start = *end = cursorPosition(); }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return static_cast<int>(field()->text.size()); }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return field()->text.mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(field()->text.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
};

QAccessibleInterface* fieldAccessibles(const QString&, QObject* object) {
    if (auto* field = dynamic_cast<KeyField*>(object)) return new KeyFieldAccessible(field);
    return nullptr;
}

int runField(const QString& kind) {
    static int argc = 1;
    static char name[] = "fieldapp";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QAccessible::installFactory(fieldAccessibles);
    // A dialog: a plain widget window is no window on the bus.
    QDialog window;
    window.setWindowTitle(QStringLiteral("Notes"));
    auto* layout = new QVBoxLayout(&window);
    QWidget* focus = nullptr;
    if (kind == QLatin1String("keys")) {
        focus = new KeyField;
    } else {
        auto* edit = new QLineEdit;
        if (kind == QLatin1String("password")) edit->setEchoMode(QLineEdit::Password);
        QObject::connect(edit, &QLineEdit::textChanged, edit,
                         [edit] { report(edit->text(), edit->cursorPosition()); });
        QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit,
                         [edit](int, int now) { report(edit->text(), now); });
        focus = edit;
    }
    layout->addWidget(focus);
    window.resize(360, 80);
    window.move(60, 60);
    window.show();
    window.activateWindow();
    focus->setFocus();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

const bool childMode = [] {
    const QString kind = qEnvironmentVariable("PILVAR_FIELD_CHILD");
    if (!kind.isEmpty()) std::exit(runField(kind));
    return false;
}();

class ScriptedRecognizer : public SpeechRecognizer {
public:
    std::atomic<std::size_t> samples{0};
    void addAudio(std::shared_ptr<const PcmBuffer> buffer, Date) override {
        samples += buffer->frameLength();
    }
    void setMicrophoneVoiceDetected(bool) override {}
    void setSystemAudioVoiceDetected(bool) override {}
    void setLanguage(Language) override {}
    void setDebugAudioEnabled(bool) override {}
    void setSilenceWarningDuration(std::optional<double>) override {}
    void updateHostInfo(std::optional<std::string>) override {}
};

class DictationFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(resources.path().toStdString() + "/ggml-small.bin") << "weights";
        ::setenv("PILVAR_RESOURCES", resources.path().toUtf8().constData(), 1);
        db = calltest::openExtrasDb(folder);
        SpeechRecognizer::setFactory([this](const std::string&, SpeechRecognizer::Mode, std::optional<double>,
                                            bool, std::weak_ptr<SpeechRecognizerDelegate> d) {
            delegate = d;
            recognizer = std::make_shared<ScriptedRecognizer>();
            return recognizer;
        });
        DictationServices services;
        services.extrasDb = [this] { return db; };
        services.recorderFolder = [this](std::int64_t id) {
            return std::optional<fs::path>(fs::path(folder) / ("call-" + std::to_string(id)));
        };
        services.notifyApp = [this](std::int64_t code, std::int64_t id) { notices.push_back({code, id}); };
        services.playSound = [this](const std::string& name) { sounds.push_back(name); };
        dictation = std::make_shared<DictationController>(services);
    }
    void TearDown() override {
        SpeechRecognizer::setFactory(nullptr);
        field.kill();
        field.waitForFinished(testsupport::hangGuardMs);
    }

    void openField(const char* kind) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PILVAR_FIELD_CHILD"), QString::fromLatin1(kind));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        field.setProcessEnvironment(env);
        field.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        field.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(field.waitForStarted(testsupport::hangGuardMs));
        ASSERT_TRUE(testsupport::spinUntil([&] {
            output += field.readAllStandardOutput();
            return output.contains("ready");
        }));
        // The field's window in front, with the keyboard.
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return platform::activeWindowPid() == std::optional<std::int32_t>(field.processId()); }));
    }
    // The field's last report is `text` with the caret at `caret`.
    ::testing::AssertionResult fieldShows(const QString& text, int caret) {
        const QByteArray wanted = "state:" + text.toUtf8() + "|" + QByteArray::number(caret) + "\n";
        if (testsupport::spinUntil([&] {
                output += field.readAllStandardOutput();
                return output.endsWith(wanted);
            }))
            return ::testing::AssertionSuccess();
        const auto lines = output.trimmed().split('\n');
        return ::testing::AssertionFailure() << "the field's last report: " << lines.back().toStdString();
    }
    bool start() {
        bool done = false;
        dictation->startDictation([&] { done = true; });
        return testsupport::spinUntil([&] { return done; }) && dictation->isRunning();
    }
    void say(const char* text, bool isFinal) {
        auto d = delegate.lock();
        ASSERT_TRUE(d);
        d->speechRecognizerDidProcessSegments({{text, Date::now(), Date::now(), std::nullopt, isFinal}});
    }
    std::vector<Call> calls() {
        return db->read([](sql::Database& d) { return Call::fetchAll(d, "SELECT * FROM Call"); });
    }
    void screenshot(const std::string& name) {
        QDir().mkpath(testsupport::screenshotFolder() + "/DictationFieldTest");
        EXPECT_FALSE(testsupport::saveScreenScreenshot("DictationFieldTest/" + name).empty());
    }

    QTemporaryDir tmp;
    QTemporaryDir resources;
    std::string folder = tmp.path().toStdString();
    std::shared_ptr<sql::DatabasePool> db;
    std::weak_ptr<SpeechRecognizerDelegate> delegate;
    std::shared_ptr<ScriptedRecognizer> recognizer;
    std::vector<std::pair<std::int64_t, std::int64_t>> notices;
    std::vector<std::string> sounds;
    std::shared_ptr<DictationController> dictation;
    QProcess field;
    QByteArray output;
};

}  // namespace

TEST_F(DictationFieldTest, SpokenSegmentsAreWrittenIntoTheFocusedLineEdit) {
    openField("line");
    ASSERT_TRUE(start());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, 2);
    const std::int64_t id = notices[0].second;

    const auto speech = fs::path(folder) / "speech.wav";
    ASSERT_FALSE(testsupport::spokenClip("Hello world, this is a dictation.", speech).empty());
    calltest::Player mic(speech, calltest::micSink());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recognizer->samples >= 2 * 16000; }, testsupport::hangGuard));

    say("Hello", false);
    ASSERT_TRUE(fieldShows("Hello", 5));
    say("Hello world", true);
    ASSERT_TRUE(fieldShows("Hello world", 11));
    say("Next", false);
    ASSERT_TRUE(fieldShows("Hello world Next", 16));
    screenshot("line");

    dictation->stopDictation();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], (std::pair<std::int64_t, std::int64_t>{3, id}));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].appName, "Dictation");
    EXPECT_TRUE(calls()[0].endDate);
    const auto audio = fs::path(folder) / ("call-" + std::to_string(id)) / "audio.m4a";
    ASSERT_TRUE(testsupport::spinUntil([&] { return testsupport::decodeAudio(audio).ok; }));
    const auto decoded = testsupport::decodeAudio(audio);
    EXPECT_EQ(decoded.codec, "aac");
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_GE(decoded.seconds(), 2.0);
}

TEST_F(DictationFieldTest, AFieldThatOnlyTakesKeysIsTypedInto) {
    openField("keys");
    ASSERT_TRUE(start());
    say("Hello", false);
    ASSERT_TRUE(fieldShows("Hello", 5));
    say("Help me", true);
    ASSERT_TRUE(fieldShows("Help me", 7));
    // Letters the layout has no key for go on key codes lent for them.
    say("Déjà vu", false);
    ASSERT_TRUE(fieldShows("Help me Déjà vu", 15));
    screenshot("keys");
}

TEST_F(DictationFieldTest, APasswordFieldIsRefused) {
    openField("password");
    testsupport::LogCapture logs;
    bool done = false;
    dictation->startDictation([&] { done = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    EXPECT_FALSE(dictation->isRunning());
    EXPECT_TRUE(logs.contains("AXElement is a secure text field"));
    EXPECT_EQ(sounds, std::vector<std::string>{"Tink"});
    EXPECT_TRUE(calls().empty());
}
