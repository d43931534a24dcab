// test-labels: display backend keyring
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <fstream>

#include "../../tests/BusEvents.h"
#include "../../tests/ExtensionTestFiles.h"
#include "../../tests/LibraryBackend.h"
#include "EventLoop.h"
#include "Screenshots.h"
#include "account/backend/LocalBackend.h"
#include "ask/LLMRegistry.h"
#include "extensions/ExtensionManager.h"
#include "extensions/views/ExtensionView.h"
#include "extensions/views/ExtensionsWindow.h"
#include "platform/UserDefaults.h"
#include "shell/WindowGroups.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"
#include "workflows/WorkflowFile.h"
#include "workflows/editor/ChatPlaygroundStepsView.h"

namespace fs = std::filesystem;
using namespace tavrinox;
using namespace tavrinox::extensions;
using testsupport::spinUntil;

namespace {

const fs::path fixtures = fs::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures";

void writeExtension(const fs::path& folder, const std::string& id, const std::string& name, bool python) {
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json") << R"({"id":")" << id << R"(","name":")" << name
                                            << R"(","description":"Keeps notes","version":"1.2"})";
    if (python)
        std::ofstream(folder / "main.py") << "import time\nprint('hello from " << name
                                          << "', flush=True)\nwhile True:\n    time.sleep(1)\n";
}

template <class T>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(name);
}

// What the next modal dialog said; it is answered with the button of that text.
struct Answered {
    QString text, informative;
};
std::shared_ptr<Answered> answerNextDialog(const QString& button) {
    auto answered = std::make_shared<Answered>();
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answered, button] {
        // The modal stack's top, or any shown message box: on a loaded
        // display the box may be up before it heads the stack.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            for (auto* top : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMessageBox*>(top); shown && shown->isVisible()) box = shown;
        if (!box || !box->isVisible()) return;
        answered->text = box->text();
        answered->informative = box->informativeText();
        for (auto* b : box->buttons())
            if (b->text().remove('&') == button) QTest::mouseClick(b, Qt::LeftButton);
        // A click that came before the box took input leaves it up: again.
        if (box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
    });
    poll->start();
    return answered;
}

// Runs `sample` before every event the application delivers while it lives.
class EventSampler : public QObject {
public:
    explicit EventSampler(std::function<void()> sample) : sample_(std::move(sample)) {
        qApp->installEventFilter(this);
    }
    ~EventSampler() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
        sample_();
        return false;
    }

private:
    std::function<void()> sample_;
};

// Opens the context menu of a widget with a menu key press and picks the entry.
void pickFromContextMenu(QWidget* widget, QPoint at, const QString& entry) {
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        poll.stop();
        for (auto* action : menu->actions())
            if (action->text() == entry)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    poll.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
}

class ExtensionsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        extensiontest::makeResources(root / "resources", fixtures);
        writeExtension(extensions() / "notes", "NOTES", "Notes", true);
        writeExtension(extensions() / ".pilvar" / "builtin", "BUILTIN", "Built In", false);
        // The default account: the local backend, which holds no library.
        local = mnemix::backend::makeLocalBackend(root / "account");
        startApp();
    }
    // The host as a start of the app makes it, reading the folders afresh.
    void startApp() {
        closeWindow();
        localLibrary.reset();
        ExtensionManager::Configuration c;
        c.resources = root / "resources";
        manager = std::make_unique<ExtensionManager>(c);
        manager->configure([this] { return extensions(); }, [] { return true; }, {});
        ExtensionLibrary::Services onLocal;
        onLocal.backend = [this]() -> const mnemix::backend::Backend& { return local; };
        localLibrary = std::make_unique<ExtensionLibrary>(*manager, onLocal);
    }
    void TearDown() override {
        listener.close();
        closeWindow();
        localLibrary.reset();
        manager.reset();
    }
    // With the pages it let go of, which ask the library until they go.
    void closeWindow() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    fs::path extensions() const { return root / "Extensions"; }
    ExtensionsWindowServices services() {
        ExtensionsWindowServices s;
        s.manager = manager.get();
        s.extensionsFolder = [this] { return extensions(); };
        s.chatDebugAllowed = [this] { return debugAllowed; };
        s.openExternally = [this](const QUrl& url) { opened.push_back(url); };
        s.chooseFolder = [this](QWidget*, const QString& message) {
            asked.push_back(message);
            return chosen;
        };
        s.library = localLibrary.get();
        s.registry = &registry;
        return s;
    }
    ExtensionsWindow& open() {
        window = std::make_unique<ExtensionsWindow>(services());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::hangGuardMs));
        return *window;
    }
    QListWidget* sidebar() { return child<QListWidget>(window.get(), "sidebar"); }
    QStringList rowNames() {
        QStringList names;
        for (int i = 0; i < sidebar()->count(); ++i) {
            auto* item = sidebar()->item(i);
            auto* widget = sidebar()->itemWidget(item);
            auto* label = widget ? widget->findChild<QLabel*>() : nullptr;
            names << (label ? label->text() : item->text());
        }
        return names;
    }
    QRect rowRect(const QString& name) {
        const auto names = rowNames();
        return sidebar()->visualItemRect(sidebar()->item(int(names.indexOf(name))));
    }
    void clickRow(const QString& name) {
        QTest::mouseClick(sidebar()->viewport(), Qt::LeftButton, {}, rowRect(name).center() + QPoint(30, 0));
    }
    ExtensionView* page() { return window->findChild<ExtensionView*>(); }

    QTemporaryDir dir;
    fs::path root;
    LLMRegistry registry{nullptr};
    std::unique_ptr<ExtensionManager> manager;
    mnemix::backend::Backend local;
    std::unique_ptr<ExtensionLibrary> localLibrary;
    std::unique_ptr<ExtensionsWindow> window;
    extensiontest::BusEvents listener;
    bool debugAllowed = false;
    std::optional<fs::path> chosen;
    std::vector<QUrl> opened;
    std::vector<QString> asked;
};

TEST_F(ExtensionsWindowTest, OpensOnTheLibraryAndCreateSelectsTheNewExtension) {
    auto& w = open();
    EXPECT_EQ(w.windowTitle(), "Extensions");
    EXPECT_EQ(w.size(), QSize(900, 600));
    EXPECT_NE(child<QWidget>(&w, "library"), nullptr);
    EXPECT_EQ(rowNames(), (QStringList{"Extension Library", "My Extensions", "Notes"}));
    EXPECT_EQ(appearanceOf(&w), Appearance::dark);
    // No cloud account, so no library: the page says what it needs.
    auto* note = child<QLabel>(&w, "libraryNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), noCloudLibraryText);
    testsupport::saveScreenshot(w, "ExtensionsWindowTest/library");
    QTest::mouseClick(child<QPushButton>(&w, "create"), Qt::LeftButton);
    auto created = w.selectedExtension();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name(), "My Extension");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->extension(), created);
    const auto scripts = extensiontest::readFile(created->url() / "scripts.json");
    EXPECT_NE(scripts.find("\"Default Workflow\""), std::string::npos);
    // It needs this app (the version the app names itself by at start),
    // and it is the user's to edit though no library is there to publish to.
    QCoreApplication::setApplicationVersion(PILVAR_VERSION);
    QTest::mouseClick(child<QPushButton>(&w, "create"), Qt::LeftButton);
    created = w.selectedExtension();
    EXPECT_EQ(created->minPilvarVersion(), PILVAR_VERSION);
    EXPECT_EQ(
        nlohmann::json::parse(extensiontest::readFile(created->url() / "manifest.json"))["minPilvarVersion"],
        PILVAR_VERSION);
    ASSERT_TRUE(
        spinUntil([&] { return qobject_cast<QLineEdit*>(child<QWidget>(page(), "name")) != nullptr; }));
    EXPECT_EQ(window->findChild<QToolButton*>("publish"), nullptr);
    EXPECT_TRUE(rowNames().contains("My Extension"));
    QTest::qWait(200);
    testsupport::saveScreenshot(w, "ExtensionsWindowTest/created");
}

TEST_F(ExtensionsWindowTest, LibraryEntriesInstallUpdateKeepingTheSwitchAndRefuseToRunTwice) {
    // The public library on the loopback backend, its packages signed by
    // the test's key pair; ada owns "Notes", bob the rest.
    extensiontest::LibraryBackend remote;
    const std::string bob = remote.signIn("bob@example.org");
    const std::string ada = remote.signIn("ada@example.org");
    const std::vector<PublicExtension> entries = {
        {"CLIP",
         "Clipper",
         "Keeps what you copied",
         bob,
         1,
         2,
         {{"1.0", "0.0"}, {"1.10", "99.0"}, {"1.9", "0.0"}}},
        {"NOTES", "Notes", "Keeps notes", ada, 1, 3, {{"1.2", "0.0"}, {"1.3", "0.0"}}},
        {"FUTURE", "Future", "Needs a newer app", bob, 1, 4, {{"1.0", "99.0"}}},
        {"FOUR", "Four", "d", bob, 1, 5, {{"1", "0"}}},
        {"FIVE", "Five", "d", bob, 1, 6, {{"1", "0"}}},
    };
    // Each owner writes their own (the service refuses others').
    remote.signIn("bob@example.org");
    for (const auto& entry : entries)
        if (entry.ownerID == bob) remote.put("public", entry);
    const fs::path packages = root / "packages";
    writeExtension(packages / "CLIP", "CLIP", "Clipper", false);
    std::ofstream(packages / "CLIP" / "manifest.json")
        << R"({"id":"CLIP","name":"Clipper","description":"d","version":"1.9"})";
    remote.putSignedFolder("public", "CLIP", "1.9", packages / "CLIP");
    remote.signIn("ada@example.org");
    remote.put("public", entries[1]);
    writeExtension(packages / "NOTES", "NOTES", "Notes", true);
    std::ofstream(packages / "NOTES" / "manifest.json")
        << R"({"id":"NOTES","name":"Notes","description":"Keeps notes","version":"1.3"})";
    remote.putSignedFolder("public", "NOTES", "1.3", packages / "NOTES");
    ExtensionLibrary library(*manager, remote.services("2.0"));
    ExtensionsWindowServices s = services();
    s.library = &library;
    window = std::make_unique<ExtensionsWindow>(s);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::hangGuardMs));
    ASSERT_TRUE(spinUntil([&] { return window->findChildren<QFrame*>("card").size() == 5; }));
    EXPECT_EQ(window->findChild<QLabel*>("libraryNote"), nullptr) << "signed in to a cloud account";
    auto cards = window->findChildren<QFrame*>("card");
    // Four to a row, oldest update first, once the grid has laid the new
    // cards out (a loaded machine does that a moment later).
    EXPECT_TRUE(spinUntil([&] { return cards[4]->y() > cards[0]->y(); }));
    EXPECT_EQ(cards[0]->y(), cards[3]->y());
    QTest::qWait(200);
    testsupport::saveScreenshot(*window, "ExtensionsWindowTest/library-grid");

    const auto openCard = [&](const char* title) {
        for (auto* card : window->findChildren<QFrame*>("card"))
            if (card->isVisible() && card->findChild<QLabel*>()->text() == title)
                QTest::mouseClick(card, Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    const auto shown = [&](const char* name) {
        QWidget* found = nullptr;
        for (auto* w : window->findChildren<QWidget*>(name))
            if (w->isVisible()) found = w;
        return found;
    };
    const auto detailText = [&] {
        auto* detail = qobject_cast<QLabel*>(shown("detail"));
        return detail ? detail->text() : QString();
    };
    openCard("Future");
    EXPECT_EQ(qobject_cast<QLabel*>(shown("version"))->text(), "Not compatible with this version of Pilvar");
    EXPECT_EQ(qobject_cast<QPushButton*>(shown("install"))->text(), "Install Extension");
    EXPECT_EQ(shown("unpublish"), nullptr) << "bob's";

    // Not installed: the question first; "Cancel" fetches nothing.
    QTest::mouseClick(qobject_cast<QPushButton*>(shown("back")), Qt::LeftButton);
    openCard("Clipper");
    EXPECT_EQ(qobject_cast<QLabel*>(shown("version"))->text(), "Version 1.9");
    auto* install = qobject_cast<QPushButton*>(shown("install"));
    auto asked = answerNextDialog("Cancel");
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(asked->text, QString::fromUtf8("Install \u201cClipper\u201d?"));
    EXPECT_TRUE(asked->informative.contains("runs as you")) << asked->informative.toStdString();
    EXPECT_TRUE(asked->informative.contains("recorded history")) << asked->informative.toStdString();
    EXPECT_TRUE(install->isEnabled());
    EXPECT_FALSE(fs::exists(extensions() / "CLIP"));
    // "Install": off while the download runs, so a second press does nothing.
    QPointer<QLabel> detail = qobject_cast<QLabel*>(shown("detail"));
    QPointer<QPushButton> pressed = install;
    answerNextDialog("Install");
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_FALSE(install->isEnabled());
    QTest::mouseClick(install, Qt::LeftButton);
    // The page tells, then the sidebar shows the new extension in its place.
    QString said, label;
    bool labelOff = false;
    // Read between any two events: the page may go in the same turn of the
    // loop that showed them.
    const auto sample = [&] {
        if (detail && !detail->text().isEmpty()) said = detail->text();
        if (pressed && pressed->text() == "Installed")
            label = pressed->text(), labelOff = !pressed->isEnabled();
    };
    EventSampler sampler(sample);
    ASSERT_TRUE(spinUntil([&] {
        sample();
        return window->selectedExtension() && window->selectedExtension()->id() == "CLIP";
    }));
    EXPECT_EQ(said, "Extension Added");
    EXPECT_EQ(label, "Installed");
    EXPECT_TRUE(labelOff);
    EXPECT_EQ(window->selectedExtension()->version(), "1.9");

    // An older copy, enabled: a failed update keeps it running; a good one
    // keeps it on.
    std::shared_ptr<Extension> notes;
    for (const auto& ex : manager->privateExtensions())
        if (ex->id() == "NOTES") notes = ex;
    ASSERT_NE(notes, nullptr);
    notes->setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return notes->running(); }));
    clickRow("Extension Library");
    ASSERT_TRUE(spinUntil([&] { return window->findChildren<QFrame*>("card").size() == 5; }));
    openCard("Notes");
    install = qobject_cast<QPushButton*>(shown("install"));
    EXPECT_EQ(install->text(), "Update Extension");
    EXPECT_EQ(detailText(), "You have version 1.2");
    testsupport::backendControl("fault",
                                {{"prefix", "/v1/objects/extensions/public/NOTES"}, {"kind", "unreachable"}});
    answerNextDialog("Install");
    QTest::mouseClick(install, Qt::LeftButton);
    auto alert = answerNextDialog("OK");
    ASSERT_TRUE(spinUntil([&] { return !alert->text.isEmpty(); }));
    EXPECT_TRUE(alert->text.startsWith(
        "An error occurred while importing the extension.\n\nPlease report this error: "))
        << alert->text.toStdString();
    EXPECT_TRUE(notes->enabled());
    EXPECT_TRUE(spinUntil([&] { return notes->running(); }));
    EXPECT_EQ(install->text(), "Update Extension");
    answerNextDialog("Install");
    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return detailText() == "Extension Updated"; }));
    EXPECT_EQ(install->text(), "Installed");
    std::shared_ptr<Extension> updated;
    for (const auto& ex : manager->privateExtensions())
        if (ex->id() == "NOTES") updated = ex;
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->version(), "1.3");
    EXPECT_TRUE(updated->enabled());
    // The sidebar's switch follows the new copy.
    ASSERT_TRUE(spinUntil([&] {
        for (auto* toggle : sidebar()->findChildren<QCheckBox*>("enabled"))
            if (toggle->isVisible() && toggle->isChecked()) return true;
        return false;
    }));
    QTest::qWait(200);
    testsupport::saveScreenshot(*window, "ExtensionsWindowTest/library-updated");
    updated->setEnabled(false);

    // The owner's page offers "Unpublish", which asks, then goes back to
    // a grid without the card.
    auto* unpublish = shown("unpublish");
    ASSERT_NE(unpublish, nullptr);
    auto confirm = answerNextDialog("Unpublish");
    QTest::mouseClick(unpublish, Qt::LeftButton);
    EXPECT_EQ(confirm->text, "Unpublish This Extension?");
    EXPECT_EQ(
        confirm->informative,
        "This will permanently remove the extension from the public library. It may still be available in "
        "your private library.");
    ASSERT_TRUE(spinUntil([&] {
        int visible = 0;
        for (auto* card : window->findChildren<QFrame*>("card")) visible += card->isVisible();
        return visible == 4;
    }));
    EXPECT_TRUE(remote.document("public", "NOTES").is_null());
    QTest::qWait(200);
    testsupport::saveScreenshot(*window, "ExtensionsWindowTest/library-unpublished");
}

TEST_F(ExtensionsWindowTest, PublishSheetGatesTheVersionAndConfirmsOnlyOnceTheBackendTookIt) {
    extensiontest::LibraryBackend remote;
    const std::string ada = remote.signIn("ada@example.org");
    ExtensionLibrary library(*manager, remote.services("2.0"));
    ExtensionsWindowServices s = services();
    s.library = &library;
    window = std::make_unique<ExtensionsWindow>(s);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::hangGuardMs));
    clickRow("Notes");
    QToolButton* publish = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (publish = window->findChild<QToolButton*>("publish")) != nullptr; }));
    const auto notes = page()->extension();

    // The sheet is modal: it is driven from inside its own loop.
    const auto withSheet = [&](const std::function<void(QDialog&)>& drive) {
        bool driven = false;
        QTimer::singleShot(0, [&] {
            QDialog* sheet = nullptr;
            EXPECT_TRUE(spinUntil([&] {
                sheet = window->findChild<QDialog*>("publishSheet");
                return sheet && sheet->isVisible() &&
                       child<QWidget>(sheet, "name")->parentWidget()->isEnabled();
            }));
            if (sheet) drive(*sheet);
            driven = true;
        });
        QTest::mouseClick(publish, Qt::LeftButton);
        EXPECT_TRUE(driven);
    };
    const auto text = [](QDialog& sheet, const char* name) { return child<QLabel>(&sheet, name)->text(); };

    // A first publication: confirmed only after the write and a second more.
    withSheet([&](QDialog& sheet) {
        EXPECT_EQ(text(sheet, "heading"), "Publish Extension");
        EXPECT_EQ(text(sheet, "versionMessage"),
                  "Your extension will be listed in the public extension library.");
        EXPECT_FALSE(child<QLineEdit>(&sheet, "name")->isEnabled());
        EXPECT_TRUE(child<QPlainTextEdit>(&sheet, "description")->isReadOnly());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet, testsupport::hangGuardMs));
        QTest::qWait(300);
        testsupport::saveScreenshot(sheet, "ExtensionsWindowTest/publish-sheet");
        auto* go = child<QPushButton>(&sheet, "publish");
        ASSERT_TRUE(go->isEnabled());
        QElapsedTimer clock;
        clock.start();
        auto confirmed = answerNextDialog("OK");
        QTest::mouseClick(go, Qt::LeftButton);
        EXPECT_FALSE(go->isEnabled());
        EXPECT_FALSE(child<QPushButton>(&sheet, "cancel")->isEnabled());
        EXPECT_TRUE(spinUntil([&] { return !confirmed->text.isEmpty(); }));
        EXPECT_GE(clock.elapsed(), 1000);
        EXPECT_EQ(confirmed->text, "Extension Published!");
        EXPECT_EQ(confirmed->informative, "Visit the Extension Library to find your extension.");
        const auto entry = PublicExtension::fromJSON(remote.document("public", "NOTES"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->ownerID, ada);
        EXPECT_EQ(entry->versions, (std::map<std::string, std::string>{{"1.2", notes->minPilvarVersion()}}));
    });

    // The same version again: the exact message, and no Publish for the
    // sheet's life.
    auto gate = answerNextDialog("OK");
    withSheet([&](QDialog& sheet) {
        EXPECT_EQ(
            gate->text,
            "The new extension version (1.2) must be greater than the current version (1.2). Update version "
            "number before publishing.");
        EXPECT_EQ(text(sheet, "heading"), "Update Extension");
        EXPECT_EQ(text(sheet, "versionMessage"), "Your public extension will be updated from v1.2 to v1.2.");
        EXPECT_FALSE(child<QPushButton>(&sheet, "publish")->isEnabled());
        QTest::mouseClick(child<QPushButton>(&sheet, "cancel"), Qt::LeftButton);
    });

    // A higher version without a description: still no Publish.
    notes->setVersion("1.10");
    notes->setDescription("");
    withSheet([&](QDialog& sheet) {
        EXPECT_EQ(text(sheet, "versionMessage"), "Your public extension will be updated from v1.2 to v1.10.");
        EXPECT_FALSE(child<QPushButton>(&sheet, "publish")->isEnabled());
        QTest::mouseClick(child<QPushButton>(&sheet, "cancel"), Qt::LeftButton);
    });
}

TEST_F(ExtensionsWindowTest, TheAppsAddressOpensOneWindow) {
    platform::UserDefaults defaults("test.extensions", (root / "defaults").string());
    mnemix::WindowGroups groups(nullptr, defaults);
    ExtensionsWindow::registerWith(groups, services());
    ASSERT_TRUE(groups.openURL("pilvar://extensions"));
    QWidget* first = groups.window("extensions");
    ASSERT_NE(qobject_cast<ExtensionsWindow*>(first), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first, testsupport::hangGuardMs));
    ASSERT_TRUE(groups.openURL("pilvar://extensions"));
    EXPECT_EQ(groups.window("extensions"), first);
    int shown = 0;
    for (auto* top : QApplication::topLevelWidgets())
        if (qobject_cast<ExtensionsWindow*>(top) && top->isVisible()) ++shown;
    EXPECT_EQ(shown, 1);
    // Centred on the screen.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((first->geometry().center() - centre).manhattanLength(), 40);
}

TEST_F(ExtensionsWindowTest, ImportAsksThenCopiesAndAnExistingNameIsAnImportError) {
    auto& w = open();
    const fs::path source = root / "elsewhere" / "clipper";
    writeExtension(source, "CLIP", "Clipper", false);
    chosen = source;
    // Cancel: nothing is copied.
    auto cancelled = answerNextDialog("Cancel");
    QTest::mouseClick(child<QToolButton>(&w, "import"), Qt::LeftButton);
    EXPECT_EQ(asked.back(), "Choose a folder containing an extension:");
    EXPECT_EQ(cancelled->text, "Import Extension");
    EXPECT_EQ(cancelled->informative,
              QString::fromStdString("This folder will be copied to " + extensions().string()));
    EXPECT_FALSE(fs::exists(extensions() / "clipper"));

    answerNextDialog("OK");
    QTest::mouseClick(child<QToolButton>(&w, "import"), Qt::LeftButton);
    EXPECT_TRUE(fs::exists(extensions() / "clipper" / "manifest.json"));
    EXPECT_TRUE(rowNames().contains("Clipper"));

    answerNextDialog("OK");
    auto failed = std::make_shared<Answered>();
    QTimer::singleShot(300, [&] { failed = answerNextDialog("OK"); });
    QTest::mouseClick(child<QToolButton>(&w, "import"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !failed->text.isEmpty(); }, testsupport::hangGuard));
    EXPECT_EQ(failed->text, "Import Error");
    EXPECT_TRUE(failed->informative.startsWith("There was a problem importing the extension: "));
}

TEST_F(ExtensionsWindowTest, RefreshClearsTheSelectionOfAFolderThatWent) {
    auto& w = open();
    clickRow("Notes");
    ASSERT_NE(w.selectedExtension(), nullptr);
    EXPECT_EQ(w.selectedExtension()->name(), "Notes");
    fs::remove_all(extensions() / "notes");
    QTest::mouseClick(child<QToolButton>(&w, "refresh"), Qt::LeftButton);
    EXPECT_EQ(w.selectedExtension(), nullptr);
    EXPECT_FALSE(rowNames().contains("Notes"));
    EXPECT_TRUE(rowNames().contains("Open Extensions Folder") ||
                sidebar()->findChild<QPushButton*>("openFolder"));
    QTest::mouseClick(child<QPushButton>(&w, "openFolder"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(extensions().string())));
}

TEST_F(ExtensionsWindowTest, DeleteAsksFirstAlsoForBuiltInRowsAndLeavesNoStaleEntry) {
    debugAllowed = true;
    auto& w = open();
    EXPECT_EQ(rowNames(),
              (QStringList{"Extension Library", "Pilvar Extensions", "Built In", "My Extensions", "Notes"}));
    auto cancelled = answerNextDialog("Cancel");
    pickFromContextMenu(sidebar()->viewport(), rowRect("Built In").center(), "Delete");
    ASSERT_TRUE(spinUntil([&] { return !cancelled->text.isEmpty(); }, testsupport::hangGuard));
    EXPECT_EQ(manager->pilvarExtensions().size(), 1u);
    EXPECT_TRUE(fs::exists(extensions() / ".pilvar" / "builtin"));

    auto confirmed = answerNextDialog("OK");
    pickFromContextMenu(sidebar()->viewport(), rowRect("Built In").center(), "Delete");
    ASSERT_TRUE(spinUntil([&] { return !confirmed->text.isEmpty(); }, testsupport::hangGuard));
    QCoreApplication::processEvents();
    EXPECT_EQ(confirmed->text, "Delete \"Built In\"?");
    EXPECT_TRUE(manager->pilvarExtensions().empty());
    EXPECT_FALSE(fs::exists(extensions() / ".pilvar" / "builtin"));
    EXPECT_FALSE(rowNames().contains("Built In"));

    clickRow("Notes");
    ASSERT_NE(w.selectedExtension(), nullptr);
    answerNextDialog("OK");
    pickFromContextMenu(sidebar()->viewport(), rowRect("Notes").center(), "Delete");
    ASSERT_TRUE(spinUntil([&] { return manager->privateExtensions().empty(); }, testsupport::hangGuard));
    EXPECT_EQ(w.selectedExtension(), nullptr);
    EXPECT_FALSE(fs::exists(extensions() / "notes"));
}

TEST_F(ExtensionsWindowTest, ExtensionPageRendersOwnershipAndRunsTheProgram) {
    manager->start();
    listener.open(*manager->busAddress());
    // Another user's in the library of the cloud account: read-only, no
    // Publish, and so while the answer is still coming.
    extensiontest::LibraryBackend remote;
    const std::string bob = remote.signIn("bob@example.org");
    remote.put("public", {"NOTES", "Notes", "Keeps notes", bob, 1, 2, {{"1.2", "0.0"}}});
    remote.signIn("ada@example.org");
    ExtensionLibrary cloud(*manager, remote.services("2.0"));
    ExtensionsWindowServices s = services();
    s.library = &cloud;
    window = std::make_unique<ExtensionsWindow>(s);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::hangGuardMs));
    auto& w = *window;
    clickRow("Notes");
    ASSERT_NE(page(), nullptr);
    EXPECT_NE(qobject_cast<QLabel*>(child<QWidget>(page(), "name")), nullptr);
    EXPECT_EQ(child<QLabel>(page(), "version")->text(), "v1.2");
    QTest::qWait(500);
    EXPECT_NE(qobject_cast<QLabel*>(child<QWidget>(page(), "name")), nullptr) << "bob's";
    EXPECT_EQ(page()->findChild<QToolButton*>("publish"), nullptr);
    auto extension = w.selectedExtension();
    QTest::mouseClick(child<QPushButton>(page(), "enable"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return extension->running(); }));
    ASSERT_TRUE(spinUntil([&] {
        return child<ResizeableTextView>(page(), "logs") &&
               child<ResizeableTextView>(page(), "logs")->text().contains("hello from Notes");
    }));
    EXPECT_EQ(child<QPushButton>(page(), "enable")->text(), "Disable");
    EXPECT_EQ(child<QPushButton>(page(), "launch"), nullptr);
    using C = Extension::Capability;
    extension->setCapabilities(
        {{C::standalone, {{"Open", "open1"}, {"Two", "open2"}}}, {C::settings, {{"S", "prefs"}}}});
    // The page shows what the program registered once it is drawn again.
    QTest::mouseClick(child<QPushButton>(page(), "enable"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !extension->running(); }));
    QTest::mouseClick(child<QPushButton>(page(), "enable"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return extension->running() && child<QPushButton>(page(), "launch"); }));
    QTest::mouseClick(child<QPushButton>(page(), "launch"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(page(), "settings"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return listener.named("prefs").size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(listener.named("open1").size(), 1u);
    EXPECT_EQ(listener.named("open2").size(), 0u);
    EXPECT_EQ(listener.named("prefs")[0]["extensionID"], "NOTES");
    QTest::qWait(200);
    testsupport::saveScreenshot(w, "ExtensionsWindowTest/extension-running");
    QTest::mouseClick(child<QPushButton>(page(), "clearLogs"), Qt::LeftButton);
    EXPECT_TRUE(extension->logs().isEmpty());
    EXPECT_TRUE(child<ResizeableTextView>(page(), "logs")->text().isEmpty());
    QTest::mouseClick(child<QPushButton>(page(), "enable"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !extension->running(); }));

    // On the local backend the extension is the user's: the fields edit
    // it and reach its manifest; there is nowhere to publish.
    window.reset();
    auto& again = open();
    clickRow("Notes");
    QLineEdit* name = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (name = qobject_cast<QLineEdit*>(child<QWidget>(page(), "name"))); }));
    EXPECT_EQ(name->placeholderText(), "Name");
    EXPECT_EQ(page()->findChild<QToolButton*>("publish"), nullptr);
    QTest::mouseClick(name, Qt::LeftButton);
    name->selectAll();
    QTest::keyClicks(name, "Field Notes");
    EXPECT_EQ(again.selectedExtension()->name(), "Field Notes");
    // The side list names it so at once, not after a restart.
    EXPECT_TRUE(rowNames().contains("Field Notes")) << rowNames().join(", ").toStdString();
    EXPECT_FALSE(rowNames().contains("Notes"));
    auto* version = qobject_cast<QLineEdit*>(child<QWidget>(page(), "version"));
    ASSERT_NE(version, nullptr);
    version->selectAll();
    QTest::keyClicks(version, "1.3");
    auto* description = child<QPlainTextEdit>(page(), "description");
    ASSERT_NE(description, nullptr);
    description->selectAll();
    QTest::keyClicks(description, "Notes from the field");
    const auto manifest = again.selectedExtension()->url() / "manifest.json";
    ASSERT_TRUE(spinUntil([&] {
        const auto written = nlohmann::json::parse(extensiontest::readFile(manifest), nullptr, false);
        return written.is_object() && written.value("name", "") == "Field Notes" &&
               written.value("version", "") == "1.3" &&
               written.value("description", "") == "Notes from the field";
    })) << extensiontest::readFile(manifest);
    QTest::qWait(300);
    testsupport::saveScreenshot(again, "ExtensionsWindowTest/extension-owned");
}

TEST_F(ExtensionsWindowTest, DeletingAWorkflowDropsEveryCopyAndExportNeverReplaces) {
    auto first = std::make_shared<PlaygroundModel>();
    first->setTitle("Twice");
    auto other = std::make_shared<PlaygroundModel>();
    other->setTitle("  \n ");
    ASSERT_TRUE(WorkflowFile::save(extensions() / "notes" / "scripts.json", {first, other, first}));
    auto& w = open();
    clickRow("Notes");
    ASSERT_NE(page(), nullptr);
    auto rows = page()->findChildren<QPushButton*>("workflow");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_NE(rows[1]->findChild<QLabel*>()->text(), "");
    EXPECT_EQ(displayTitle(*other), "Untitled");
    pickFromContextMenu(rows[0], rows[0]->rect().center(), "Delete");
    ASSERT_TRUE(spinUntil([&] { return page()->findChildren<QPushButton*>("workflow").size() == 1; }));
    const auto written = extensiontest::readFile(extensions() / "notes" / "scripts.json");
    EXPECT_EQ(written, WorkflowFile::encode({w.selectedExtension()->scripts()}));
    EXPECT_EQ(written, nlohmann::json::parse(written).dump());
    EXPECT_EQ(w.selectedExtension()->scripts().size(), 1u);
    EXPECT_EQ(w.selectedExtension()->scripts()[0]->id(), other->id());

    // Opening a workflow shows its editor; going back writes the list.
    QTest::mouseClick(page()->findChildren<QPushButton*>("workflow")[0], Qt::LeftButton);
    auto* editor = page()->findChild<ChatPlaygroundStepsView*>();
    ASSERT_NE(editor, nullptr);
    auto* nameField = editor->findChild<QLineEdit*>("name");
    ASSERT_NE(nameField, nullptr);
    QTest::keyClicks(nameField, "Edited");
    QTest::qWait(200);
    testsupport::saveScreenshot(w, "ExtensionsWindowTest/workflow-editor");
    QTest::mouseClick(child<QPushButton>(page(), "back"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return page()->findChild<QPushButton*>("back") == nullptr; }));
    EXPECT_NE(extensiontest::readFile(extensions() / "notes" / "scripts.json").find("Edited"),
              std::string::npos);

    // Export: a folder that holds that name already is left alone.
    fs::create_directories(root / "out" / "notes");
    chosen = root / "out";
    testing::internal::CaptureStdout();
    QTest::mouseClick(child<QToolButton>(page(), "export"), Qt::LeftButton);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(asked.back(), "Choose a folder to save the extension:");
    EXPECT_NE(printed.find("exists already"), std::string::npos);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(root / "out" / "notes" / "manifest.json"));
    chosen = root / "fresh";
    fs::create_directories(*chosen);
    QTest::mouseClick(child<QToolButton>(page(), "export"), Qt::LeftButton);
    EXPECT_TRUE(fs::exists(root / "fresh" / "notes" / "manifest.json"));
    ASSERT_EQ(opened.size(), 1u);
}

TEST_F(ExtensionsWindowTest, ABrokenWorkflowFileIsToldOnThePageAndKeptOnce) {
    const fs::path file = extensions() / "notes" / "scripts.json";
    std::ofstream(file) << "[{\"title\": broken";
    // Read at three starts of the app.
    for (int start = 0; start < 3; ++start) {
        startApp();
        open();
    }
    EXPECT_TRUE(fs::exists(file.string() + ".bak"));
    EXPECT_FALSE(fs::exists(file.string() + ".bak.1")) << "one copy of one broken file";
    clickRow("Notes");
    ASSERT_NE(page(), nullptr);
    auto* told = child<QLabel>(page(), "scriptsError");
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->isVisible());
    EXPECT_TRUE(told->text().contains(QString::fromStdString("kept as " + file.string() + ".bak")))
        << told->text().toStdString();
    QTest::qWait(200);
    testsupport::saveScreenshot(*window, "ExtensionsWindowTest/broken-workflows");
    // A new list may then replace the file; the copy keeps the old text.
    QTest::mouseClick(child<QPushButton>(page(), "addWorkflow"), Qt::LeftButton);
    window.reset();
    EXPECT_EQ(WorkflowFile::load(file, registry).scripts.size(), 1u);
    EXPECT_EQ(extensiontest::readFile(file.string() + ".bak"), "[{\"title\": broken");
}

}  // namespace
