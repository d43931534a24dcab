// test-labels: display dbus slow
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/backend/LocalBackend.h"
#include "platform/UserDefaults.h"
#include "shell/BaseFolderChooser.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Screenshots.h"

using namespace std::chrono_literals;
using tavrinox::BaseFolderChooser;

namespace {

// Runs a tool to its end while this process keeps handling its events.
QString runChooserTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForStarted(testsupport::hangGuardMs)) return {};
    if (!testsupport::spinUntil([&] { return tool.state() == QProcess::NotRunning; },
                                testsupport::hangGuard)) {
        tool.kill();
        tool.waitForFinished();
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString windowId(QWidget& window) {
    return QString::number(window.window()->winId());
}

// A left click in the middle of `widget`, through the X server.
void click(QWidget& widget) {
    const QPoint at = widget.mapToGlobal(widget.rect().center());
    runChooserTool("xdotool",
                   {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// The chooser in this process, driven with real key and mouse events.
TEST(BaseFolderChooser, ConfirmStoresTheFolderURLAndCancelKeepsTheOldOne) {
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    platform::UserDefaults defaults("chooser.test", root + "/config");
    const std::string previous = "file:///previous/base";

    // How the user closes the chooser after typing the folder.
    enum class Close { enterKey, chooseButton, escapeKey, cancelButton };
    struct Case {
        const char* name;
        Close close;
        bool stores;
    };
    const std::vector<Case> cases = {
        {"typed folder, Enter", Close::enterKey, true},
        {"typed folder, Choose clicked", Close::chooseButton, true},
        {"Escape", Close::escapeKey, false},
        {"Cancel clicked", Close::cancelButton, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/Base folder " + std::to_string(++index);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(defaults.set("baseURL", previous));
        int completions = 0;
        QPointer<QFileDialog> dialog = BaseFolderChooser::show(defaults, [&] { ++completions; });
        ASSERT_TRUE(dialog);
        // A failed case must not leave its chooser in front of the next test.
        const std::unique_ptr<void, std::function<void(void*)>> closeLeftover(dialog.data(), [&](void*) {
            if (dialog) delete dialog.data();
        });
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed(); },
            testsupport::hangGuard));
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Select folder for your Pilvar");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_TRUE(dialog->isSizeGripEnabled());
        // Not modal: the rest of the app stays usable while it is open.
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        auto* newFolder = dialog->findChild<QToolButton*>("newFolderButton");
        ASSERT_NE(newFolder, nullptr);
        EXPECT_TRUE(newFolder->isEnabled());

        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        runChooserTool("xdotool", {"windowactivate", "--sync", windowId(*dialog)});
        ASSERT_TRUE(testsupport::spinUntil([&] { return dialog->isActiveWindow(); }, testsupport::hangGuard));
        click(*edit);
        ASSERT_TRUE(testsupport::spinUntil([&] { return edit->hasFocus(); }, testsupport::hangGuard));
        // The user is in the folder above and types the new one's name: a
        // whole typed path makes the dialog walk the folders on the way, and
        // on a slow machine the list's selection of those lands in the field
        // as a quoted list.
        dialog->setDirectory(QString::fromStdString(root));
        const std::string name = std::filesystem::path(folder).filename().string();
        runChooserTool("xdotool", {"type", "--delay", "10", QString::fromStdString(name)});
        ASSERT_TRUE(testsupport::spinUntil([&] { return edit->text().toStdString() == name; },
                                           testsupport::hangGuard))
            << edit->text().toStdString();
        testsupport::spin(200);
        testsupport::saveScreenshot(*dialog, "BaseFolderChooser_" + std::to_string(index));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        // The completion list under the typed path takes the first Escape or
        // click, as it does for a user; Enter goes through it.
        if (c.close != Close::enterKey && edit->completer() && edit->completer()->popup()->isVisible()) {
            runChooserTool("xdotool", {"key", "Escape"});
            ASSERT_TRUE(testsupport::spinUntil([&] { return !edit->completer()->popup()->isVisible(); },
                                               testsupport::hangGuard));
            ASSERT_TRUE(dialog);
        }
        switch (c.close) {
            case Close::enterKey:
                runChooserTool("xdotool", {"key", "Return"});
                break;
            case Close::chooseButton:
                click(*buttons->button(QDialogButtonBox::Open));
                break;
            case Close::escapeKey:
                runChooserTool("xdotool", {"key", "Escape"});
                break;
            case Close::cancelButton:
                click(*buttons->button(QDialogButtonBox::Cancel));
                break;
        }
        // The dialog deletes itself once closed.
        ASSERT_TRUE(testsupport::spinUntil([&] { return dialog.isNull(); }, testsupport::hangGuard));
        EXPECT_EQ(completions, 1);
        const std::string expected =
            c.stores ? "file://" + root + "/Base%20folder%20" + std::to_string(index) : previous;
        EXPECT_EQ(defaults.stringValue("baseURL"), expected);
        // What another process reads from the file.
        platform::UserDefaults reread("chooser.test", root + "/config");
        EXPECT_EQ(reread.stringValue("baseURL"), expected);
    }
}

// The real app started with Alt held shows the chooser before anything
// else; the folder chosen there holds the data of this run, and a cancelled
// chooser leaves the base folder where it was.
class ChooserAtLaunch : public ::testing::Test {
protected:
    QTemporaryDir home;
    // Short: the communicator's socket paths inside must fit a Unix socket
    // address.
    QTemporaryDir runtime{QDir::tempPath() + "/pvrun-XXXXXX"};
    QProcess app;
    QByteArray err;
    QByteArray out;
    bool altDown = false;

    std::string path(const std::string& name) const {
        return home.filePath(QString::fromStdString(name)).toStdString();
    }

    void SetUp() override {
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
        // Both pipes are drained: a full one would stall the app.
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { err += app.readAllStandardError(); });
        QObject::connect(&app, &QProcess::readyReadStandardOutput,
                         [this] { out += app.readAllStandardOutput(); });
    }

    void TearDown() override {
        if (altDown) runChooserTool("xdotool", {"keyup", "alt"});
        if (app.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        if (!testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                    testsupport::hangGuard))
            app.kill();
        app.waitForFinished();
    }

    void startWithAltHeld() {
        std::filesystem::permissions(runtime.path().toStdString(), std::filesystem::perms::owner_all);
        // Past the onboarding, which would hold the launch after the chooser.
        platform::UserDefaults("ai.t52.meta", home.filePath("config/Pilvar").toStdString())
            .set("isOnboardingAccessibilityDone", true);
        auto environment = testsupport::privateHomeEnvironment(home.path(), runtime.path());
        environment.insert("PILVAR_ALERT_ANSWER", "0");
        app.setProcessEnvironment(environment);
        runChooserTool("xdotool", {"keydown", "alt"});
        altDown = true;
        app.start(PILVAR_TAVRINOX, {});
        ASSERT_TRUE(app.waitForStarted(testsupport::hangGuardMs));
    }

    // The chooser's X window, once it is on screen.
    QString waitForChooser() {
        QString window;
        testsupport::spinUntil(
            [&] {
                window = runChooserTool("xdotool", {"search", "--onlyvisible", "--name",
                                                    "^Select folder for your Pilvar$"})
                             .section('\n', 0, 0);
                return !window.isEmpty() || app.state() == QProcess::NotRunning;
            },
            testsupport::hangGuard);
        return window;
    }

    bool logged(const std::string& text) const { return err.toStdString().find(text) != std::string::npos; }
};

TEST_F(ChooserAtLaunch, ChosenFolderHoldsTheDataAndCancelKeepsTheDefault) {
    struct Case {
        const char* name;
        bool choose;
    };
    for (const Case& c : {Case{"chosen", true}, Case{"cancelled", false}}) {
        SCOPED_TRACE(c.name);
        const std::string chosen = path(std::string("picked ") + c.name);
        std::filesystem::create_directories(chosen);
        startWithAltHeld();
        const QString window = waitForChooser();
        ASSERT_FALSE(window.isEmpty()) << err.toStdString();
        // Held until the chooser is up; it must not reach the typing.
        runChooserTool("xdotool", {"keyup", "alt"});
        altDown = false;
        // Nothing of the start-up runs while the chooser is open.
        EXPECT_FALSE(logged("Will start MnemixSession"));
        // Keys reaching a window the toolkit does not hold active (the X focus
        // left at the pointer, which rests on the dialog) let the dialog's
        // list selection rewrite the typed path: the dialog must hold the
        // input focus itself.
        QString focused;
        ASSERT_TRUE(testsupport::askUntil(
            [&] {
                runChooserTool("xdotool", {"windowactivate", "--sync", window});
            },
            [&] { return (focused = runChooserTool("xdotool", {"getwindowfocus"}).trimmed()) == window; }))
            << "the input focus is on " << focused.toStdString() << ", not on the chooser "
            << window.toStdString();
        testsupport::spin(300);
        if (c.choose) {
            // The chooser opens on the home folder; a whole typed path would
            // make it walk the folders on the way, whose selection a slow
            // machine lets into the field.
            runChooserTool("xdotool", {"type", "--delay", "15",
                                       QString::fromStdString(std::string("picked ") + c.name)});
            testsupport::spin(300);
            testsupport::saveScreenScreenshot("BaseFolderChooser_atLaunch");
            runChooserTool("xdotool", {"key", "Return"});
        } else {
            runChooserTool("xdotool", {"key", "Escape"});
        }
        // The launch goes on either way and opens its databases.
        // The default is the data folder of the desktop account.
        const std::string defaultBase = path("data/Tirnel/Pilvar-") + mnemix::backend::desktopAccount()->uid;
        const std::string base = c.choose ? chosen : defaultBase;
        EXPECT_TRUE(testsupport::spinUntil(
            [&] {
                return std::filesystem::exists(base + "/Recordings/app.db") ||
                       app.state() == QProcess::NotRunning;
            },
            120s))
            << err.toStdString();
        EXPECT_TRUE(std::filesystem::exists(base + "/Recordings/app.db"));
        // The recorder was launched on the same folder and holds its lock.
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return std::filesystem::exists(base + "/Recordings/recorder.lock"); },
            testsupport::hangGuard))
            << err.toStdString() << out.toStdString();
        if (c.choose) {
            EXPECT_FALSE(std::filesystem::exists(defaultBase + "/Recordings/app.db"));
        }
        EXPECT_TRUE(logged("Will start MnemixSession"));

        platform::UserDefaults defaults("ai.t52.meta", path("config/Pilvar"));
        if (c.choose) {
            EXPECT_EQ(defaults.stringValue("baseURL"), "file://" + path("picked%20chosen"));
        } else {
            EXPECT_EQ(defaults.stringValue("baseURL"), std::nullopt);
        }
        TearDown();
        err.clear();
        out.clear();
        std::filesystem::remove_all(path("data"));
        std::filesystem::remove_all(path("config"));
    }
}

}  // namespace
