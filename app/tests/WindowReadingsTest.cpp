// test-labels: display slow
// What the real recorder reads of the windows of other programs (this test
// program started again in an editor role): a window that opens is read
// once the recorder has seen it, and a window typed into is read again
// once its text changed clearly.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>

#include "EditorWindowRole.h"
#include "EventLoop.h"
#include "HangGuard.h"
#include "HeadlessChromium.h"
#include "RealRecorderRun.h"
#include "RoleWindow.h"
#include "Screenshots.h"
#include "db/DBStorage.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "platform/x11/CGWindow.h"
#include "search/SearchModel.h"
#include "search/SearchWindow.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace {

// A window of another program: a text editor showing `text`.
struct OtherEditor : testsupport::RoleWindow {
    OtherEditor(QString title, QRect geometry, QString text)
        : title(std::move(title)), geometry(geometry), text(std::move(text)) {}

    QString title;
    QRect geometry;
    QString text;

    bool start() {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PILVAR_READING_EDITOR", title);
        environment.insert("PILVAR_READING_TEXT", text);
        environment.insert("PILVAR_READING_GEOMETRY", geometryText(geometry));
        return startRole("ReadingEditorRole.DISABLED_Show", environment);
    }
};

bool xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start("xdotool", arguments);
    return tool.waitForFinished(testsupport::hangGuardMs) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

class WindowReadingsTest : public fakerecorder::RendezvousFixture {
protected:
    void SetUp() override {
        root = std::filesystem::path(path("data")) / "recordings";
        std::filesystem::create_directories(root);
        output = path("recorder.out");
        // The recorder's own pace: a frame every 2 s.
        recorder.start(prefix(), root, 2.0, script("recorder", recorder.launchCommand(output)), output,
                       false);
    }
    void TearDown() override { recorder.stop(); }

    // The text of the newest stored reading `sql` selects (its first
    // column), empty when none.
    std::string newestReading(std::string_view sql, const mnemix::sql::StatementArguments& arguments) const {
        try {
            auto pool = mnemix::DBStorage::open(root / "app.db", true);
            if (!pool) return {};
            return pool->read([&](mnemix::sql::Database& db) {
                auto row = mnemix::sql::Row::fetchOne(db, sql, arguments);
                return row ? row->get<std::string>(0).value_or("") : std::string();
            });
        } catch (const std::exception&) {
            return {};
        }
    }

    // Whether a stored reading of the window titled `title` holds `word`.
    bool hasReading(const QString& title, const std::string& word) const {
        return !newestReading("SELECT text FROM FrameOCR WHERE title = ? AND text LIKE ? ORDER BY id DESC",
                              {title.toStdString(), "%" + word + "%"})
                    .empty();
    }

    // The newest stored reading that the screen-text search finds by `word`
    // (its full-text index).
    std::string readingFoundBy(const std::string& word) const {
        return newestReading(
            "SELECT o.text FROM FrameOCR_FTS f JOIN FrameOCR o ON o.id = f.rowid "
            "WHERE FrameOCR_FTS MATCH ? ORDER BY o.id DESC",
            {"text : \"" + word + "\""});
    }

    // Waits for a reading of the window that holds `word`.
    ::testing::AssertionResult readingArrives(const QString& title, const std::string& word) const {
        if (testsupport::spinUntil(
                [&] {
                    if (hasReading(title, word)) return true;
                    testsupport::spin(250);
                    return false;
                },
                testsupport::hangGuard))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no reading of '" << title.toStdString() << "' holds '" << word << "'\n"
               << fakerecorder::readAll(output);
    }

    std::filesystem::path root;
    std::string output;
    fakerecorder::RealRecorderRun recorder;
};

TEST_F(WindowReadingsTest, NewWindowsAndTypedTextAreRead) {
    OtherEditor first{"Cedar ledger", QRect(60, 80, 820, 360), "harbor lantern orchard"};
    ASSERT_TRUE(first.start()) << first.output.toStdString();
    EXPECT_TRUE(readingArrives(first.title, "lantern"));

    // A program that starts while the recorder runs: its window is new and
    // has the focus, so its first reading goes through every check.
    OtherEditor second{"Maple notebook", QRect(960, 80, 820, 360), "violet saddle copper"};
    ASSERT_TRUE(second.start()) << second.output.toStdString();
    EXPECT_TRUE(readingArrives(second.title, "saddle"));

    // Back to the first window, typed into. A few typed words change less
    // than 5 % of its pixels, which the recorder leaves alone; four full
    // lines change more (and more than 40 % of its text), so a visit after
    // them stores the reading.
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(first.windowId)}));
    testsupport::spin(500);
    for (const char* line : {"quartz meadow pangolin walnut", "ember thistle juniper canyon",
                             "glacier plume falcon meadow", "cobalt willow ferry sparrow"})
        ASSERT_TRUE(xdotool({"type", "--delay", "10", QString::fromLatin1(line) + "\n"}));
    EXPECT_TRUE(readingArrives(first.title, "pangolin"));
}

// xedit, an Athena program, does not name its process in _NET_WM_PID: its
// window is recorded with its application as any other, and read.
TEST_F(WindowReadingsTest, AWindowOfAClientThatDoesNotNameItsProcessIsRecordedAndRead) {
    QTemporaryDir folder;
    QFile file(folder.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("heron quill marigold\n");
    file.close();
    QProcess xedit;
    xedit.start("xedit", {"-geometry", "820x360+60+80", "-fn",
                          "-*-courier-bold-r-normal--34-*-*-*-*-*-iso8859-1", file.fileName()});
    ASSERT_TRUE(xedit.waitForStarted(testsupport::hangGuardMs));
    std::optional<platform::CGWindow> window;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            for (const platform::CGWindow& w : platform::CGWindow::onScreen())
                if (w.dict().value(platform::WindowKey::x11WindowClass) == QStringLiteral("Xedit"))
                    window = w;
            return window.has_value();
        },
        testsupport::hangGuard));
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(window->number())}));

    std::optional<std::string> application;
    const bool recorded = testsupport::spinUntil(
        [&] {
            try {
                auto pool = mnemix::DBStorage::open(root / "app.db", true);
                if (!pool) return false;
                application = pool->read([&](mnemix::sql::Database& db) -> std::optional<std::string> {
                    auto row = mnemix::sql::Row::fetchOne(
                        db,
                        "SELECT a.localizedName FROM ApplicationWindow w JOIN ApplicationRun r ON r.id = "
                        "w.applicationRunId JOIN Application a ON a.id = r.applicationId WHERE w.number = ? "
                        "AND "
                        "r.processIdentifier = ?",
                        {static_cast<std::int64_t>(window->number()),
                         static_cast<std::int64_t>(xedit.processId())});
                    if (!row) return std::nullopt;
                    return row->get<std::string>(0).value_or("");
                });
            } catch (const std::exception&) {
            }
            if (application) return true;
            testsupport::spin(250);
            return false;
        },
        testsupport::hangGuard);
    EXPECT_TRUE(recorded) << "no window row of xedit's run\n" << fakerecorder::readAll(output);
    if (application) {
        EXPECT_FALSE(application->empty());
    }
    EXPECT_TRUE(readingArrives(window->title().value_or(QString()), "marigold"));
    testsupport::saveScreenScreenshot("xedit-recorded");
    xedit.terminate();
    xedit.waitForFinished(testsupport::hangGuardMs);
}

// The search window, open while the recorder stores a reading, shows it
// within a moment without a new Return and without a restart of the app; it
// runs its search again as each reading is reported.
TEST_F(WindowReadingsTest, TheOpenSearchWindowShowsAReadingStoredMeanwhile) {
    mnemix::SystemMonitor::shared().openRO(root / "app.db");
    QTemporaryDir settings;
    platform::UserDefaults defaults("window-readings-test", settings.path().toStdString());
    tavrinox::SearchModel::Services services;
    services.defaults = &defaults;
    tavrinox::SearchModel model(services);
    model.setSearchTranscripts(false);
    tavrinox::SearchView view(model, {}, [](auto, auto, auto, auto onComplete) { onComplete(); });
    recorder.frames->onReading = [&view] { view.readingsStored(); };
    // Beside the editor: a window of this program over it would keep the
    // recorder from reading it.
    view.setGeometry(60, 520, 900, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testsupport::hangGuardMs));
    view.activateWindow();
    view.appeared();

    auto* query = view.findChild<QLineEdit*>("queryField");
    auto* overlay = view.findChild<QLabel*>("overlay");
    ASSERT_TRUE(query && overlay);
    query->setFocus();
    QTest::keyClicks(query, "nightjar");
    QTest::keyClick(query, Qt::Key_Return);
    ASSERT_TRUE(testsupport::spinUntil([&] { return overlay->text() == "No results found"; },
                                       testsupport::hangGuard));

    OtherEditor editor{"Walnut journal", QRect(60, 80, 820, 360), "nightjar bramble"};
    ASSERT_TRUE(editor.start()) << editor.output.toStdString();
    ASSERT_TRUE(readingArrives(editor.title, "nightjar"));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return model.searchResults().size() == 1; }, testsupport::hangGuard))
        << overlay->text().toStdString();
    EXPECT_EQ(model.searchResults().front().frame()->frame.title, editor.title.toStdString());
    EXPECT_TRUE(overlay->isHidden());
    testsupport::spin(300);
    testsupport::saveScreenScreenshot("search-window-fresh-reading");
}

// A browser's window as a user sees it: Chromium's own window (tabs,
// address bar) showing a page in its default sans at its default size, a
// word typed by xdotool into the focused text area (its focus ring, the
// caret blinking after the word). The recorder starts again once the word
// is typed, so that its first look at the window reads it; the search
// finds the word in the stored reading.
TEST_F(WindowReadingsTest, AWordTypedIntoABrowsersTextAreaIsFoundBySearch) {
    if (!testsupport::hasChromium()) GTEST_SKIP() << "chromium is not installed";
    recorder.stop();
    QTemporaryDir folder;
    QFile page(folder.filePath("notes.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Harbour notes</title>"
        "<style>textarea{font:inherit}</style></head><body><h2>Quarry notes</h2>"
        "<p>Send the ledger to Maren before Thursday.</p>"
        "<p><textarea rows=\"6\" cols=\"50\" autofocus></textarea></p></body></html>");
    page.close();
    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::MergedChannels);
    // Root needs --no-sandbox; --test-type keeps the bar that warns of it
    // off the page.
    chromium.start(
        QStandardPaths::findExecutable("chromium"),
        {"--no-sandbox", "--test-type", "--no-first-run", "--no-default-browser-check",
         "--password-store=basic", "--user-data-dir=" + folder.filePath("profile"), "--window-position=40,40",
         "--window-size=1280,860", QUrl::fromLocalFile(page.fileName()).toString()});
    ASSERT_TRUE(chromium.waitForStarted(testsupport::hangGuardMs));
    struct Stop {
        QProcess& process;
        ~Stop() {
            process.terminate();
            if (!process.waitForFinished(testsupport::hangGuardMs)) process.kill();
        }
    } stop{chromium};
    std::optional<platform::CGWindow> window;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            for (const platform::CGWindow& w : platform::CGWindow::onScreen())
                if (w.title().value_or(QString()).startsWith("Harbour notes")) window = w;
            return window.has_value();
        },
        testsupport::hangGuard))
        << chromium.readAll().toStdString();
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(window->number())}));
    testsupport::spin(1000);
    ASSERT_TRUE(xdotool({"type", "--delay", "120", "zephyrnuggle"}));
    testsupport::spin(600);
    testsupport::saveScreenScreenshot("browser-textarea-typed-word");

    recorder.start(prefix(), root, 2.0, script("recorder-again", recorder.launchCommand(output)), output,
                   false);
    ASSERT_TRUE(readingArrives(window->title().value_or(QString()), "ledger"));
    EXPECT_FALSE(readingFoundBy("zephyrnuggle").empty())
        << "the stored reading:\n"
        << newestReading("SELECT text FROM FrameOCR WHERE text LIKE ? ORDER BY id DESC", {"%ledger%"});
}

// The editor role: a text window of a process of its own.
TEST(ReadingEditorRole, DISABLED_Show) {
    const QString title = qEnvironmentVariable("PILVAR_READING_EDITOR");
    if (title.isEmpty()) GTEST_SKIP() << "only as a child of the readings test";
    testsupport::runEditorWindow(title, qEnvironmentVariable("PILVAR_READING_GEOMETRY"), 36, false,
                                 qEnvironmentVariable("PILVAR_READING_TEXT") + "\n");
}

}  // namespace
