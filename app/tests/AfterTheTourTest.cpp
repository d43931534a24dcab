// test-labels: display dbus slow
// The real app and its recorder after a newcomer's tour, which leaves its
// Ask window open in the middle of the screen: what other programs show
// above it is read, and the search window searches what the user types and
// what was read while it was hidden. The app runs on the rig's
// accessibility bus, so the test reads its search field as a screen reader
// would.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "monitor/AXUtils.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HangGuard.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"

using namespace std::chrono_literals;
using mnemix::monitor::AXUtils;
using testsupport::xdotool;
namespace ax = platform::ax;

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(testsupport::hangGuardMs);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The Ask window the tour leaves open: 900 x 700 in the middle of the screen.
QRect askWindowArea() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QRect(screen.center() - QPoint(450, 350), QSize(900, 700));
}

class AfterTheTour : public ::testing::Test {
protected:
    QTemporaryDir home;
    QTemporaryDir runtime{QDir::tempPath() + "/r-XXXXXX"};
    QProcess app;
    QByteArray err;
    std::vector<std::unique_ptr<QProcess>> editors;

    void SetUp() override {
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { err += app.readAllStandardError(); });
        QObject::connect(&app, &QProcess::readyReadStandardOutput, [this] { app.readAllStandardOutput(); });
    }
    void TearDown() override {
        for (auto& editor : editors) {
            editor->kill();
            editor->waitForFinished();
        }
        if (app.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        if (!app.waitForFinished(testsupport::hangGuardMs)) app.kill();
    }

    std::string path(const char* name) const { return home.filePath(name).toStdString(); }
    QString pid() const { return QString::number(app.processId()); }

    // The steps the tour reported, the closing card included.
    std::size_t stepsShown() const {
        std::ifstream in(path("state/Pilvar/events.jsonl"));
        std::size_t steps = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"Tutorial Step\"") != std::string::npos) ++steps;
        return steps;
    }
    bool shown(const QString& name) const {
        return !run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}).isEmpty();
    }
    QString activeWindowName() const { return run("xdotool", {"getactivewindow", "getwindowname"}); }

    // Makes the newest window named `name` the active one; a busy window
    // manager may need to be asked again.
    ::testing::AssertionResult activate(const QString& name) {
        if (testsupport::askUntil(
                [&] {
                    const QStringList ids =
                        run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}).split('\n');
                    xdotool({"windowactivate", ids.last()});
                },
                [&] { return activeWindowName() == name; }, testsupport::hangGuard))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name.toStdString() << " never became the active window";
    }

    // A first start of the real app, recording, whose tour the user follows
    // with Return to its closing card.
    void runTheTour() {
        {
            platform::UserDefaults store("ai.t52.meta", path("config/Pilvar"));
            store.set("isOnboardingAccessibilityDone", true);
            store.set("isOnboardingScreenRecordingDone", true);
            store.set("isTourGuideSeen", false);
            store.set("openInWindow", true);
            store.set("recordingPaused", false);
        }
        std::filesystem::permissions(runtime.path().toStdString(), std::filesystem::perms::owner_all);
        auto environment = testsupport::privateHomeEnvironment(home.path(), runtime.path());
        environment.insert("PILVAR_ALERT_ANSWER", "0");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        app.setProcessEnvironment(environment);
        app.start(PILVAR_TAVRINOX, {});
        ASSERT_TRUE(app.waitForStarted(testsupport::hangGuardMs));
        for (std::size_t step = 1; step <= 12; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const QString callout = step == 12 ? "Pilvar tour backdrop" : "Pilvar tour";
            ASSERT_TRUE(testsupport::spinUntil([&] { return stepsShown() >= step && shown(callout); },
                                               step == 1 ? 300s : testsupport::hangGuard))
                << err.right(3000).toStdString();
            // Past the step's own delays; the Ask answer step hands the
            // keyboard to the chat, so the Return goes to the callout.
            testsupport::spin(1200);
            if (step == 5) {
                ASSERT_TRUE(testsupport::spinUntil([&] { return activeWindowName() == "Ask"; }));
            }
            if (step == 5 || step == 11 || run("xdotool", {"getactivewindow", "getwindowpid"}) != pid()) {
                ASSERT_TRUE(activate(step == 12 ? "Pilvar tour" : callout));
            }
            ASSERT_TRUE(xdotool({"key", "Return"}));
        }
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return !shown("Pilvar tour") && !shown("Pilvar tour backdrop"); }, testsupport::hangGuard));
        ASSERT_TRUE(shown("Ask")) << "the tour left no Ask window open";
        // The closing card's one-second fade.
        testsupport::spin(1500);
    }

    // xedit (a real program) showing `text` at `geometry` ("WxH+X+Y"), on
    // top and focused; its window's name.
    QString showEditor(const QString& file, const QString& text, const QString& geometry) {
        QFile notes(home.filePath(file));
        if (!notes.open(QIODevice::WriteOnly)) return {};
        notes.write(text.toUtf8());
        notes.close();
        auto editor = std::make_unique<QProcess>();
        editor->start("xedit", {"-geometry", geometry, "-fn",
                                "-*-courier-bold-r-normal--34-*-*-*-*-*-iso8859-1", notes.fileName()});
        if (!editor->waitForStarted(testsupport::hangGuardMs)) return {};
        const QString editorPid = QString::number(editor->processId());
        editors.push_back(std::move(editor));
        QString id;
        if (!testsupport::spinUntil(
                [&] {
                    id = run("xdotool", {"search", "--onlyvisible", "--pid", editorPid, "--class", "Xedit"})
                             .split('\n')
                             .last();
                    return !id.isEmpty();
                },
                testsupport::hangGuard))
            return {};
        const QString name = run("xdotool", {"getwindowname", id});
        return activate(name) ? name : QString();
    }

    // The stored readings: each window's title and text.
    std::vector<std::pair<std::string, std::string>> readings() const {
        std::vector<std::pair<std::string, std::string>> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path("data"), error)) {
            if (entry.path().filename() != "app.db") continue;
            try {
                mnemix::sql::Configuration configuration;
                configuration.readonly = true;
                configuration.maximumReaderCount = 1;
                auto pool = mnemix::sql::DatabasePool::open(entry.path().string(), configuration);
                pool->read([&](mnemix::sql::Database& db) {
                    for (const auto& row : mnemix::sql::Row::fetchAll(db, "SELECT title, text FROM FrameOCR"))
                        found.emplace_back(row.get<std::string>(0).value_or(""),
                                           row.get<std::string>(1).value_or(""));
                });
            } catch (const std::exception&) {
            }
        }
        return found;
    }
    bool readingHolds(const QString& title, const std::string& word) const {
        for (const auto& [window, text] : readings())
            if (window == title.toStdString() && text.find(word) != std::string::npos) return true;
        return false;
    }
    ::testing::AssertionResult readingArrives(const QString& title, const std::string& word) {
        // Recognition under a loaded machine's sanitizer build is slow; this
        // only guards against a hang.
        if (testsupport::spinUntil(
                [&] {
                    if (readingHolds(title, word)) return true;
                    testsupport::spin(250);
                    return false;
                },
                4 * testsupport::hangGuard))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no reading of '" << title.toStdString() << "' holds '" << word << "'; stored:\n"
               << storedReadings() << err.right(3000).toStdString();
    }
    std::string storedReadings() const {
        std::string list;
        for (const auto& [window, text] : readings()) list += window + ": " + text.substr(0, 120) + "\n";
        return list;
    }

    // One part of the app's window titled `title` as the accessibility bus
    // shows it; a hidden widget has no bounds there. The search window, a
    // plain top-level widget, is a panel there, not a window: the app's
    // children are searched, whatever their role.
    struct Part {
        ax::AXUIElement element;
        QString role;
        QString title;
        QRectF bounds;
    };
    std::vector<Part> partsOf(const QString& title) const {
        std::vector<Part> parts;
        const auto walk = [&](auto& self, const ax::AXUIElement& element, int depth) -> void {
            Part part{element, AXUtils::role(element).value_or(""), AXUtils::title(element).value_or(""),
                      AXUtils::bounds(element).value_or(QRectF())};
            parts.push_back(part);
            if (depth < 12)
                for (const auto& child : AXUtils::children(element)) self(self, child, depth + 1);
        };
        const auto application =
            ax::Accessibility::shared().createApplication(static_cast<std::int32_t>(app.processId()));
        for (const auto& window : AXUtils::children(application))
            if (AXUtils::title(window) == title) walk(walk, window, 0);
        return parts;
    }
    static std::string printed(const std::vector<Part>& parts) {
        std::string text;
        for (const Part& p : parts)
            text += QStringLiteral("%1 '%2' %3,%4 %5x%6\n")
                        .arg(p.role, p.title)
                        .arg(p.bounds.x())
                        .arg(p.bounds.y())
                        .arg(p.bounds.width())
                        .arg(p.bounds.height())
                        .toStdString();
        return text;
    }

    void screenshot(const std::string& name) {
        testsupport::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                    "AfterTheTour/" + name);
    }
};

TEST_F(AfterTheTour, AWindowRaisedAboveTheAskWindowItLeftOpenIsRead) {
    runTheTour();
    if (HasFatalFailure()) return;
    // Over the middle of the Ask window, in front of it and focused.
    const QRect ask = askWindowArea();
    const QString editor = showEditor("ledger.txt", "velvet cormorant harbor\nsaffron tollgate meadow\n",
                                      QStringLiteral("760x300+%1+%2").arg(ask.x() + 70).arg(ask.y() + 200));
    ASSERT_FALSE(editor.isEmpty());
    ASSERT_TRUE(shown("Ask"));
    testsupport::spin(1000);
    screenshot("editor-over-ask");
    EXPECT_TRUE(readingArrives(editor, "cormorant"));
    EXPECT_TRUE(readingArrives(editor, "tollgate"));
}

// The search window first opened after the tour holds the tour's query,
// selected, so that what the user types replaces it. Hidden while the user
// works in another window, it searches again when it shows: a reading stored
// meanwhile is among its results, its thumbnail showing the frame.
TEST_F(AfterTheTour, TheSearchWindowSearchesWhatIsTypedAndWhatWasReadWhileItWasHidden) {
    runTheTour();
    if (HasFatalFailure()) return;
    screenshot("after-the-tour");
    // In front of the Ask window, which no longer keeps it unread.
    const QRect ask = askWindowArea();
    const QString editor = showEditor("notes.txt", "velvet cormorant harbor\nsaffron tollgate meadow\n",
                                      QStringLiteral("760x420+%1+%2").arg(ask.x() + 70).arg(ask.y() + 150));
    ASSERT_FALSE(editor.isEmpty());
    ASSERT_TRUE(readingArrives(editor, "cormorant"));

    const auto field = [&]() -> std::optional<Part> {
        for (const Part& part : partsOf("Search"))
            if (part.role == "AXTextField") return part;
        return std::nullopt;
    };
    const auto fieldText = [&] {
        const auto part = field();
        return part ? AXUtils::axValue<QString>(part->element, ax::attr::value).value_or("") : QString();
    };
    // The search key's default, Control-Space in the settings, is grabbed as
    // Super+Space: the app's Control is the X server's Super.
    const auto openSearch = [&] {
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "super+space"}));
        ASSERT_TRUE(testsupport::spinUntil([&] { return activeWindowName() == "Search" && field(); },
                                           testsupport::hangGuard))
            << "no search window with its field; active: " << activeWindowName().toStdString() << ", shown "
            << shown("Search") << "\n"
            << printed(partsOf("Search")) << err.right(1500).toStdString();
        testsupport::spin(500);
    };
    // What the window shows: tiles, each with a picture once its frame is
    // in (a part of its own, the tile's first, sized to the tile's zoom, so
    // often larger than the tile), or none ("No results found" is painted,
    // not a part).
    const auto isTile = [](const Part& part) {
        const QRectF tile = part.bounds;
        return part.title.isEmpty() && tile.width() >= 150 && tile.width() <= 300 && tile.height() >= 150 &&
               tile.height() <= 250;
    };
    const auto noResultsShown = [&] {
        const auto parts = partsOf("Search");
        return !parts.empty() && std::none_of(parts.begin(), parts.end(), isTile);
    };
    const auto picturesShown = [&] {
        const auto parts = partsOf("Search");
        int pictures = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i)
            if (isTile(parts[i]) && parts[i + 1].role == "AXGroup" && !parts[i + 1].bounds.isEmpty())
                ++pictures;
        return pictures;
    };

    openSearch();
    if (HasFatalFailure()) return;
    screenshot("search-after-the-tour");
    ASSERT_EQ(fieldText(), "pilvar");
    EXPECT_EQ(AXUtils::axValue<ax::AXTextRange>(field()->element, ax::attr::selectedTextRange),
              (ax::AXTextRange{0, 6}));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "cormorant"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return fieldText() == "cormorant"; }, testsupport::hangGuard))
        << "the field holds '" << fieldText().toStdString() << "'";
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return picturesShown() >= 1; }, testsupport::hangGuard))
        << printed(partsOf("Search"));

    // A word not yet read: none found. Then the user types it in the editor,
    // which hides the search window, and it is read.
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "ferret"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(testsupport::spinUntil(noResultsShown, testsupport::hangGuard)) << printed(partsOf("Search"));
    ASSERT_TRUE(activate(editor));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !shown("Search"); }, testsupport::hangGuard));
    // A screenful of new lines above the old ones (xedit's cursor is at the
    // start): a few short lines change too little of the window to be read
    // again. The word is on the last line, next to the cursor, so in view.
    for (const char* line :
         {"ember thistle juniper canyon\n", "glacier plume falcon meadow\n", "cobalt willow ferry sparrow\n",
          "amber lantern osprey quiver\n", "marble cactus heron violet\n", "ferret quartz meadow pangolin "})
        ASSERT_TRUE(xdotool({"type", "--delay", "10", line}));
    ASSERT_TRUE(readingArrives(editor, "ferret"));

    openSearch();
    if (HasFatalFailure()) return;
    EXPECT_EQ(fieldText(), "ferret");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !noResultsShown() && picturesShown() >= 1; },
                                       testsupport::hangGuard))
        << printed(partsOf("Search"));
    testsupport::spin(500);
    screenshot("search-reappeared");
}

}  // namespace
