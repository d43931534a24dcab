// test-labels: display slow
// The tag folder picker over the real recorder, driven by real pointer and
// key input: folders made in the add row (closed at once, opened once the
// recorder stored them, at most three levels deep, refused names said at
// the field), the search rows' ancestors, the last-used rows and the path
// bar, and the rows' hover colours as the screen shows them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <functional>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/folders/FolderManager.h"
#include "tags/folders/TagFoldersView.h"
#include "ui/Theme.h"

using namespace std::chrono_literals;
using tavrinox::FolderManager;
using tavrinox::TagFoldersView;
using Kind = tavrinox::TagFoldersViewState::Kind;
using testsupport::namedChild;
using testsupport::namedChildren;

namespace {

const QColor slate(71, 71, 82);

// The colour the X screen shows at a point of `widget`.
QColor screenColor(QWidget* widget, QPoint at) {
    const QPoint global = widget->mapToGlobal(at);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, global.x(), global.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
}

QStringList texts(const QList<QLabel*>& labels) {
    QStringList out;
    for (const QLabel* label : labels) out << label->text();
    return out;
}

}  // namespace

class TagFolderPickerTest : public testsupport::RecorderTagsFixture {
protected:
    void SetUp() override {
        RecorderTagsFixture::SetUp();
        if (HasFatalFailure()) return;
        tavrinox::FolderManagerServices services;
        services.recorder = [this] { return recorder.link; };
        services.db = [this] { return mnemix::DBStorage::open(root / "app.db", true); };
        manager_ = std::make_unique<FolderManager>(services);
        view_ = std::make_unique<TagFoldersView>(
            *manager_, [this](const mnemix::Folder& folder) { chosen_.push_back(folder.name); });
        tavrinox::applyAppearance(view_.get(), tavrinox::Appearance::dark);
        QPalette palette = view_->palette();
        palette.setColor(QPalette::Window, tavrinox::popoverBackground());
        view_->setPalette(palette);
        view_->setAutoFillBackground(true);
        view_->setWindowTitle("Folder picker");
        view_->setGeometry(200, 120, 320, 420);
        view_->show();
        ASSERT_TRUE(
            testsupport::askUntil([&] { view_->activateWindow(); }, [&] { return view_->isActiveWindow(); }));
        testsupport::spin(300);
    }

    void TearDown() override {
        view_.reset();
        manager_.reset();
        RecorderTagsFixture::TearDown();
    }

    Kind kind() { return view_->state().state().kind; }
    std::string shownName() {
        const auto& folder = view_->state().state().folder;
        return folder ? folder->name : std::string();
    }

    // The newest visible part of that name and type.
    template <class T>
    T* shown(const char* name) {
        T* found = nullptr;
        for (T* part : namedChildren<T>(*view_, name))
            if (part->isVisible()) found = part;
        return found;
    }

    void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        testsupport::clickAt(*widget, widget->rect().center());
        testsupport::spin(200);
    }

    // The visible folder row of that kind with that name.
    QWidget* row(const char* kindName, const QString& name) {
        for (QWidget* r : namedChildren<QWidget>(*view_, kindName))
            if (r->isVisible() && namedChild<QLabel>(r, "folderName")->text() == name) return r;
        return nullptr;
    }

    void keys(std::initializer_list<QString> names) {
        QStringList args{"key", "--delay", "40"};
        for (const QString& n : names) args << n;
        ASSERT_TRUE(testsupport::xdotool(args));
        testsupport::spin(200);
    }
    void type(const QString& text) {
        ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "40", text}));
        testsupport::spin(200);
    }

    void shot(const char* name) {
        testsupport::spin(300);
        testsupport::saveScreenshot(*view_, std::string("TagFolderPickerTest/") + name);
    }

    // Opens the shown add row and types `name` over what it holds.
    void typeNewFolder(const QString& name) {
        auto* addRow =
            shown<QWidget>(view_->state().state().kind == Kind::initial ? "topAddFolder" : "folderAddFolder");
        ASSERT_TRUE(addRow);
        // A refused name left the field open.
        if (auto* button = namedChild<QWidget>(addRow, "createFolder"); button->isVisible()) click(button);
        auto* field = namedChild<QLineEdit>(addRow, "folderName");
        ASSERT_TRUE(testsupport::spinUntil([&] { return field->hasFocus(); }, testsupport::hangGuard));
        keys({"ctrl+a", "BackSpace"});
        if (!name.isEmpty()) type(name);
    }

    std::vector<mnemix::Folder> storedFolders() const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return {};
        return mnemix::ActivityQueries(pool).getAllFolder();
    }

    std::unique_ptr<FolderManager> manager_;
    std::unique_ptr<TagFoldersView> view_;
    std::vector<std::string> chosen_;
};

TEST_F(TagFolderPickerTest, TheAddRowClosesAtOnceOpensTheNewFolderAndStopsAtTheThirdLevel) {
    if (HasFatalFailure()) return;
    // An empty table: "All folders", no rows, the add row.
    EXPECT_FALSE(shown<QLabel>("lastUsedTitle"));
    ASSERT_TRUE(shown<QLabel>("allFoldersTitle"));
    EXPECT_EQ(shown<QLabel>("allFoldersTitle")->text(), "All folders");
    EXPECT_TRUE(namedChildren<QWidget>(*view_, "topFolderItem").isEmpty());
    shot("initial-empty");

    // The order of events when a folder is made: the field has closed by
    // the time the picker moves into the new folder.
    std::vector<std::pair<std::string, bool>> moves;
    QObject::connect(&view_->state(), &tavrinox::TagFolderPickerModel::stateChanged, [&] {
        if (kind() != Kind::folder) return;
        bool closed = true;
        for (auto* field : namedChildren<QLineEdit>(*view_, "folderName"))
            closed = closed && !field->isVisibleTo(field->parentWidget()->parentWidget());
        moves.emplace_back(shownName(), closed);
    });

    struct Level {
        const char* name;
        std::size_t depth;
        bool offersAddRow;
    };
    const Level levels[] = {{"Receipts", 1, true}, {"2024", 2, true}, {"Q1", 3, false}};
    std::optional<QUuid> parentId;
    QStringList path;
    for (const Level& level : levels) {
        SCOPED_TRACE(level.name);
        typeNewFolder(level.name);
        if (level.depth == 1) shot("add-row-open");
        const Kind before = kind();
        keys({"Return"});
        // Closed at once: the button is back before the recorder answers.
        auto* addRow = shown<QWidget>(before == Kind::initial ? "topAddFolder" : "folderAddFolder");
        if (addRow) {
            EXPECT_TRUE(namedChild<QWidget>(addRow, "createFolder")->isVisible());
        }
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return kind() == Kind::folder && shownName() == level.name; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(moves.back(), std::make_pair(std::string(level.name), true));
        testsupport::spin(300);

        // Stored under the folder shown before.
        bool stored = false;
        for (const auto& f : storedFolders()) {
            if (f.name != level.name) continue;
            stored = true;
            EXPECT_EQ(f.parentId, parentId);
            parentId = f.id;
        }
        EXPECT_TRUE(stored);
        // The folder screen: the path bar to it, "Parent folder" below the
        // top level, "File here", and the add row only above the third level.
        path << level.name;
        const auto names = namedChildren<QLabel>(*shown<QWidget>("TagFolderPathView"), "pathName");
        EXPECT_EQ(texts(names), path);
        for (const QLabel* name : names)
            EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(name->text()));
        EXPECT_EQ(shown<QWidget>("parentFolder") != nullptr, level.depth > 1);
        EXPECT_TRUE(shown<QWidget>("fileHere"));
        EXPECT_EQ(shown<QWidget>("folderAddFolder") != nullptr, level.offersAddRow);
        shot((std::string("level-") + std::to_string(level.depth)).c_str());
    }
    EXPECT_TRUE(chosen_.empty());

    // The path bar: a click on its second name opens that folder; the add
    // row there shows the last name typed into it.
    QWidget* bar = shown<QWidget>("TagFolderPathView");
    auto items = namedChildren<QWidget>(*bar, "TagFolderPathItem");
    ASSERT_EQ(items.size(), 3);
    // The separators do not react; a name lights up under the pointer.
    auto separators = namedChildren<QLabel>(*bar, "tagging_path_separator");
    ASSERT_EQ(separators.size(), 3);
    click(separators[0]);
    EXPECT_EQ(shownName(), "Q1");
    const QPoint edge(1, items[1]->height() / 2);
    EXPECT_NE(screenColor(items[1], edge), slate);
    testsupport::movePointerTo(items[1]->mapToGlobal(items[1]->rect().center()));
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return screenColor(items[1], edge) == slate; }, testsupport::hangGuard));
    shot("path-hover");
    click(items[1]);
    ASSERT_TRUE(testsupport::spinUntil([&] { return shownName() == "2024"; }, testsupport::hangGuard));
    auto* addRow = shown<QWidget>("folderAddFolder");
    ASSERT_TRUE(addRow);
    click(namedChild<QWidget>(addRow, "createFolder"));
    EXPECT_EQ(namedChild<QLineEdit>(addRow, "folderName")->text(), "Q1");

    // Refused names are said at the field, which stays open with the name;
    // the picker stays where it was and nothing is stored.
    struct Refused {
        QString typed;
        QString message;
    };
    const Refused refused[] = {{"receipts", "A folder with this name already exists."},
                               {"   ", "Type a name for the folder."}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.typed.toStdString());
        typeNewFolder(r.typed);
        keys({"Return"});
        auto* message = namedChild<QLabel>(addRow, "folderNameMessage");
        ASSERT_TRUE(testsupport::spinUntil([&] { return message->isVisible(); }, testsupport::hangGuard));
        EXPECT_EQ(message->text(), r.message);
        EXPECT_EQ(namedChild<QLineEdit>(addRow, "folderName")->text(), r.typed);
        EXPECT_EQ(shownName(), "2024");
        if (r.typed == "receipts") shot("duplicate-name");
    }
    EXPECT_EQ(storedFolders().size(), 3u);
}

TEST_F(TagFolderPickerTest, SearchRowsLastUsedRowsAndTopRows) {
    if (HasFatalFailure()) return;
    // The tree: Receipts / 2024 / Q1, and Work notes.
    std::optional<mnemix::Folder> parent;
    for (const char* name : {"Receipts", "2024", "Q1"}) {
        std::optional<mnemix::Folder> made;
        manager_->createFolder(name, parent, [&](auto folder, auto) { made = folder; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return made.has_value(); }, testsupport::hangGuard)) << name;
        parent = made;
    }
    bool work = false;
    manager_->createFolder("Work notes", std::nullopt, [&](auto folder, auto) { work = folder.has_value(); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return work && row("topFolderItem", "Work notes"); },
                                       testsupport::hangGuard));

    auto* search = namedChild<QLineEdit>(*view_, "searchText");
    EXPECT_EQ(search->placeholderText(), "Search folders");
    shot("initial");

    // A hit's first line holds its ancestors, each with a separator; a
    // top-level hit shows a lone separator there.
    struct Hit {
        const char* query;
        QStringList ancestors;
        int separators;
        const char* folder;
    };
    const Hit hits[] = {
        {"q1", {"Receipts", "2024"}, 2, "Q1"}, {"work", {}, 1, "Work notes"}, {" ", {}, 1, "Work notes"}};
    click(search);
    for (const Hit& hit : hits) {
        SCOPED_TRACE(hit.query);
        keys({"ctrl+a", "BackSpace"});
        EXPECT_EQ(kind(), Kind::initial);
        type(hit.query);
        ASSERT_EQ(kind(), Kind::search);
        ASSERT_TRUE(search->hasFocus());
        auto rows = namedChildren<QWidget>(*view_, "SearchFolderItem");
        QList<QWidget*> visible;
        for (QWidget* r : rows)
            if (r->isVisible()) visible << r;
        ASSERT_EQ(visible.size(), 1);
        auto* first = namedChild<QWidget>(visible[0], "ancestorsLine");
        EXPECT_EQ(texts(namedChildren<QLabel>(*first, "ancestorName")), hit.ancestors);
        EXPECT_EQ(namedChildren<QLabel>(*first, "tagging_path_separator").size(), hit.separators);
        EXPECT_EQ(namedChild<QLabel>(namedChild<QWidget>(visible[0], "folderLine"), "folderName")->text(),
                  hit.folder);
        // Slate at rest, lighter under the pointer. The row is looked up at
        // each poll: a load of the folders may redraw the screen meanwhile.
        const auto hitRow = [&] { return shown<QWidget>("SearchFolderItem"); };
        const QPoint inside(16 + 3, visible[0]->height() / 2);
        testsupport::movePointerTo(view_->mapToGlobal(QPoint(-30, -30)));
        EXPECT_TRUE(testsupport::spinUntil([&] { return screenColor(hitRow(), inside) == slate; },
                                           testsupport::hangGuard));
        testsupport::movePointerTo(hitRow()->mapToGlobal(hitRow()->rect().center()));
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return screenColor(hitRow(), inside).lightness() > slate.lightness(); },
            testsupport::hangGuard));
        if (hit.query[0] != ' ') shot((std::string("search-") + hit.query).c_str());
        // Return in the field neither chooses nor opens.
        keys({"Return"});
        EXPECT_EQ(kind(), Kind::search);
        EXPECT_TRUE(chosen_.empty());
    }

    // A click on a hit opens it; "File here" hands it to the action, and
    // the first screen lists it first among the last-used folders.
    keys({"ctrl+a"});
    type("q1");
    click(namedChildren<QWidget>(*view_, "SearchFolderItem").back());
    ASSERT_EQ(kind(), Kind::folder);
    EXPECT_EQ(shownName(), "Q1");
    EXPECT_TRUE(chosen_.empty());
    click(shown<QWidget>("fileHere"));
    EXPECT_EQ(chosen_, std::vector<std::string>{"Q1"});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return kind() == Kind::initial && row("recentFolderItem", "Q1"); }, testsupport::hangGuard));
    EXPECT_TRUE(shown<QLabel>("lastUsedTitle"));
    EXPECT_TRUE(search->text().isEmpty());

    // A last-used row calls the action without opening the folder; its
    // trailing icon shows under the pointer only (the row looked up anew at
    // each use, as the search rows are).
    std::vector<Kind> kinds;
    QObject::connect(&view_->state(), &tavrinox::TagFolderPickerModel::stateChanged,
                     [&] { kinds.push_back(kind()); });
    const auto recent = [&] { return row("recentFolderItem", "Q1"); };
    const auto iconShown = [&] { return namedChild<QLabel>(recent(), "tagging_folder_here")->isVisible(); };
    testsupport::movePointerTo(view_->mapToGlobal(QPoint(-30, -30)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !iconShown(); }, testsupport::hangGuard));
    testsupport::movePointerTo(recent()->mapToGlobal(recent()->rect().center()));
    ASSERT_TRUE(testsupport::spinUntil(iconShown, testsupport::hangGuard));
    shot("recent-hover");
    click(recent());
    ASSERT_TRUE(testsupport::spinUntil([&] { return kind() == Kind::initial && !kinds.empty(); },
                                       testsupport::hangGuard));
    EXPECT_EQ(chosen_, (std::vector<std::string>{"Q1", "Q1"}));
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::select, Kind::initial}));

    // A top-level row opens its folder and chooses nothing.
    click(row("topFolderItem", "Work notes"));
    EXPECT_EQ(kind(), Kind::folder);
    EXPECT_EQ(shownName(), "Work notes");
    EXPECT_EQ(chosen_.size(), 2u);
    shot("folder-work");
}
