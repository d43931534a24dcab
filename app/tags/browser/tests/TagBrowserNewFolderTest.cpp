// test-labels: display slow
// The tag browser's new-folder row over folders the real recorder stored:
// the nesting rule by the parent's level (a parent missing from app.db ends
// the walk), a new folder read back from app.db and handed to the
// browser's folder selection, and blank or taken names (letter case
// ignored, anywhere in the tree) making nothing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/browser/TagBrowserNewFolder.h"
#include "tags/folders/FolderManager.h"

using namespace std::chrono_literals;
using tavrinox::FolderManager;
using tavrinox::TagBrowserNewFolder;
using testsupport::namedChild;

namespace {

class TagBrowserNewFolderTest : public testsupport::RecorderTagsFixture {
protected:
    void SetUp() override {
        RecorderTagsFixture::SetUp();
        if (!HasFatalFailure()) shareFolders();
    }

    std::vector<mnemix::Folder> storedFolders() const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        return pool ? mnemix::ActivityQueries(pool).getAllFolder() : std::vector<mnemix::Folder>{};
    }

    void showWindow() {
        window_.setWindowTitle("Tag browser folder rows");
        window_.move(200, 120);
        window_.show();
        ASSERT_TRUE(testsupport::askUntil(
            [&] {
                window_.raise();
                window_.activateWindow();
            },
            [&] { return window_.isActiveWindow(); }));
        testsupport::spin(250);
    }

    static void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        testsupport::clickAt(*widget, widget->rect().center());
        testsupport::spin(250);
    }

    static QLineEdit* field(TagBrowserNewFolder* row) { return namedChild<QLineEdit>(row, "folderName"); }

    void shot(const char* name) {
        testsupport::spin(300);
        testsupport::saveScreenshot(window_, std::string("TagBrowserNewFolderTest/") + name);
    }

    QWidget window_;
};

}  // namespace

TEST_F(TagBrowserNewFolderTest, SubfoldersAreOfferedDownToTheSecondLevelOnly) {
    if (HasFatalFailure()) return;
    const auto a = madeFolder("Projects", std::nullopt);
    const auto b = madeFolder("Pilvar", a);
    const auto c = madeFolder("Design", b);
    // Filed under a folder that is not in app.db: its chain ends there.
    const mnemix::Folder gone("Gone", std::nullopt);
    const auto orphan = madeFolder("Orphan", gone);
    const auto orphanChild = madeFolder("Orphan child", orphan);
    const auto orphanGrandchild = madeFolder("Orphan grandchild", orphanChild);
    struct Case {
        const char* name;
        std::optional<mnemix::Folder> parent;
        bool disabled;
    };
    const Case cases[] = {
        {"top level", std::nullopt, false},
        {"level 1", a, false},
        {"level 2", b, false},
        {"level 3", c, true},
        {"parent missing above", orphan, false},
        {"level 2 below a missing parent", orphanChild, false},
        {"level 3 below a missing parent", orphanGrandchild, true},
    };
    auto* layout = new QVBoxLayout(&window_);
    std::vector<TagBrowserNewFolder*> rows;
    for (const Case& c : cases) {
        auto* title = new QLabel(QString::fromLatin1(c.name), &window_);
        layout->addWidget(title);
        rows.push_back(new TagBrowserNewFolder([](const mnemix::Folder&) {}, c.parent, &window_));
        layout->addWidget(rows.back());
    }
    window_.resize(320, window_.sizeHint().height());
    showWindow();
    shot("nesting");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        TagBrowserNewFolder* row = rows[i];
        EXPECT_EQ(row->disabled, cases[i].disabled);
        EXPECT_EQ(row->height(), 48);
        click(namedChild<QWidget>(row, "createFolder"));
        if (cases[i].disabled)
            // Nothing opens: two seconds are a look, not a hang guard.
            EXPECT_FALSE(testsupport::spinUntil([&] { return field(row)->isVisible(); }, 2s))
                << "a disabled row never opens its name field";
        else
            EXPECT_TRUE(
                testsupport::spinUntil([&] { return field(row)->isVisible(); }, testsupport::hangGuard));
    }
    shot("fields-open");
}

TEST_F(TagBrowserNewFolderTest, ANewNameOpensTheStoredFolderAndATakenOneMakesNothing) {
    if (HasFatalFailure()) return;
    const auto projects = madeFolder("Projects", std::nullopt);
    const auto pilvar = madeFolder("Pilvar", projects);
    madeFolder("Work", pilvar);
    std::vector<mnemix::Folder> opened;
    const auto open = [&opened](const mnemix::Folder& folder) { opened.push_back(folder); };
    auto* layout = new QVBoxLayout(&window_);
    auto* top = new TagBrowserNewFolder(open, std::nullopt, &window_);
    auto* inside = new TagBrowserNewFolder(open, projects, &window_);
    layout->addWidget(top);
    layout->addWidget(inside);
    window_.resize(320, 120);
    showWindow();

    // A new name inside a folder: the button is back at once, the folder is
    // opened once stored, and the name stays for the next opening.
    click(namedChild<QWidget>(inside, "createFolder"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return field(inside)->hasFocus(); }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "30", "Invoices"}));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return field(inside)->text() == "Invoices"; }, testsupport::hangGuard));
    shot("typed");
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.empty(); }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_FALSE(field(inside)->isVisible());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, "Invoices");
    EXPECT_EQ(opened[0].parentId, projects.id);
    const auto stored = storedFolders();
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const mnemix::Folder& f) {
        return f.id == opened[0].id && f.name == "Invoices" && f.parentId == projects.id;
    }));
    click(namedChild<QWidget>(inside, "createFolder"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return field(inside)->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(field(inside)->text(), "Invoices");
    shot("reopened");

    // Blank or taken names, at any level and in any letter case.
    struct Case {
        const char* name;
        TagBrowserNewFolder* row;
        const char* typed;
        QString message;
    };
    const QString taken = FolderManager::failureText(tavrinox::FolderCreationError::duplicateName);
    const Case cases[] = {
        {"top level, taken three levels down", top, "work", taken},
        {"inside a folder, taken elsewhere", inside, "WORK", taken},
        {"the parent's own name", inside, "projects", taken},
        {"blanks", top, "   ", FolderManager::failureText(tavrinox::FolderCreationError::emptyName)},
    };
    const std::size_t before = storedFolders().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(field(c.row)->isVisible() ? field(c.row) : namedChild<QWidget>(c.row, "createFolder"));
        ASSERT_TRUE(testsupport::spinUntil([&] { return field(c.row)->hasFocus(); }, testsupport::hangGuard));
        ASSERT_TRUE(testsupport::xdotool({"key", "ctrl+a", "BackSpace"}));
        ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "30", c.typed}));
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return field(c.row)->text() == c.typed; }, testsupport::hangGuard));
        ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
        auto* message = namedChild<QLabel>(c.row, "folderNameMessage");
        ASSERT_TRUE(testsupport::spinUntil([&] { return message->isVisible(); }, testsupport::hangGuard));
        EXPECT_EQ(message->text(), c.message);
        if (std::string(c.typed) == "work") shot("taken-name");
    }
    testsupport::spin(1000);
    EXPECT_EQ(storedFolders().size(), before);
    EXPECT_EQ(opened.size(), 1u);
}
