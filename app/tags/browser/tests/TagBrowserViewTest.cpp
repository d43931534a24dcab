// test-labels: display slow
// The tag browser's folder columns over folders the real recorder stored,
// driven by clicks: which rows each choice shows (the subtree of the chosen
// folder's top-level folder, its new-folder row disabled three levels
// down), where the columns and the content stand, a folder added under a
// shown one, and which rows are lit, also when stored parents run in a
// circle, point at themselves or at nothing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/browser/TagBrowserNewFolder.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/folders/TagBrowserFolderItem.h"
#include "tags/browser/folders/TagBrowserView.h"
#include "tags/folders/FolderManager.h"

using namespace std::chrono_literals;
using tavrinox::BrowserFolderState;
using tavrinox::FolderManager;
using tavrinox::TagBrowserFolderItem;
using tavrinox::TagBrowserNewFolder;
using tavrinox::TagBrowserState;
using tavrinox::TagBrowserView;
using testsupport::namedChild;

namespace {

class TagBrowserViewTest : public testsupport::RecorderTagsFixture {
protected:
    void SetUp() override {
        RecorderTagsFixture::SetUp();
        if (HasFatalFailure()) return;
        shareFolders();
        if (HasFatalFailure()) return;
        tavrinox::TagBrowserServices services;
        services.db = [this] { return mnemix::DBStorage::open(root / "app.db", true); };
        services.screenshots = [] {
            return std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>{};
        };
        state_ = std::make_unique<TagBrowserState>(services);
    }
    void TearDown() override {
        window_.reset();
        state_.reset();
        RecorderTagsFixture::TearDown();
    }

    void showWindow(QWidget& window, QSize size) {
        window.resize(size);
        window.move(100, 60);
        window.show();
        ASSERT_TRUE(testsupport::askUntil(
            [&] {
                window.raise();
                window.activateWindow();
            },
            [&] { return window.isActiveWindow(); }));
        testsupport::spin(300);
    }

    // The shown rows of a column, top to bottom.
    static std::vector<TagBrowserFolderItem*> rows(QWidget* column) {
        std::vector<TagBrowserFolderItem*> shown;
        for (auto* row : testsupport::namedChildren<TagBrowserFolderItem>(*column, "TagBrowserFolderItem"))
            if (row->isVisibleTo(column)) shown.push_back(row);
        std::sort(shown.begin(), shown.end(), [column](QWidget* a, QWidget* b) {
            return a->mapTo(column, QPoint()).y() < b->mapTo(column, QPoint()).y();
        });
        return shown;
    }
    static QLabel* iconOf(TagBrowserFolderItem* row) {
        for (auto* label : row->findChildren<QLabel*>())
            if (label->objectName() != "folderName") return label;
        throw std::runtime_error("no icon");
    }
    static QString name(TagBrowserFolderItem* row) { return namedChild<QLabel>(row, "folderName")->text(); }
    // Name, then "open" for the open-folder icon, "in" for a set-in row,
    // "lit" while highlighted: "Design open", "Logo in lit".
    static std::string describe(TagBrowserFolderItem* row) {
        std::string out = name(row).toStdString();
        EXPECT_FALSE(iconOf(row)->pixmap().isNull())
            << out << ": no picture for " << iconOf(row)->objectName().toStdString();
        if (!testsupport::namedChildren<QLabel>(*row, "tagging_folder_open").isEmpty()) out += " open";
        if (iconOf(row)->x() == 40) out += " in";
        if (row->isHighlighted()) out += " lit";
        return out;
    }
    static std::vector<std::string> described(QWidget* column) {
        std::vector<std::string> out;
        for (auto* row : rows(column)) out.push_back(describe(row));
        return out;
    }
    static TagBrowserFolderItem* rowNamed(QWidget* column, const char* text) {
        for (auto* row : rows(column))
            if (name(row) == QString::fromUtf8(text)) return row;
        ADD_FAILURE() << "no row " << text;
        return nullptr;
    }
    void click(QWidget* column, const char* text) {
        TagBrowserFolderItem* row = rowNamed(column, text);
        ASSERT_TRUE(row);
        testsupport::clickAt(*row, QPoint(row->width() - 20, row->height() / 2));
        testsupport::spin(250);
    }
    static int leftOf(QWidget* widget, QWidget* window) { return widget->mapTo(window, QPoint()).x(); }

    std::unique_ptr<TagBrowserState> state_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace

TEST_F(TagBrowserViewTest, ColumnsFollowTheChosenFolderAndItsFolders) {
    if (HasFatalFailure()) return;
    const auto travel = madeFolder("Travel", std::nullopt);
    const auto city = madeFolder("City", travel);
    const auto guides = madeFolder("Guides", city);
    madeFolder("Maps", city);
    madeFolder("Beach", travel);
    const auto work = madeFolder("Work", std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([] { return FolderManager::shared().topFolders().size() == 2; },
                                       testsupport::hangGuard));

    auto* content = new QWidget;
    content->setObjectName("content");
    window_ = std::make_unique<TagBrowserView>(FolderManager::shared(), *state_, content);
    window_->setWindowTitle("Tag browser folders");
    showWindow(*window_, QSize(1000, 640));
    QWidget* list = namedChild<QWidget>(window_, "folderList");
    QWidget* subtree = namedChild<QWidget>(window_, "subtree");

    // "All": the list and the content only.
    EXPECT_EQ(described(list), (std::vector<std::string>{"All lit", "Unsorted", "Travel", "Work"}));
    EXPECT_FALSE(subtree->isVisible());
    EXPECT_EQ(list->width(), 230);
    EXPECT_EQ(leftOf(content, window_.get()), 230);
    EXPECT_EQ(content->width(), 1000 - 230);
    const auto firstRows = rows(list);
    ASSERT_EQ(firstRows.size(), 4u);
    EXPECT_EQ(firstRows[0]->mapTo(list, QPoint()).y(), 104);
    for (auto* row : firstRows) EXPECT_EQ(row->height(), 54);
    EXPECT_EQ(namedChild<QLabel>(firstRows[0], "tagging_folder")->x(), 16);
    EXPECT_EQ(testsupport::namedChildren<QLabel>(*firstRows[1], "tags_unsorted").size(), 1);
    // The divider under each row, then the top-level new-folder row.
    const auto dividers = testsupport::namedChildren<QWidget>(*list, "FolderItemDivider");
    EXPECT_EQ(dividers.size(), 4);
    EXPECT_TRUE(namedChild<TagBrowserNewFolder>(list, "TagBrowserNewFolder")->isEnabled());
    // Lit rows are drawn lighter than the column.
    const QImage all = window_->grab().toImage();
    const auto pixel = [&](TagBrowserFolderItem* row) {
        return QColor(all.pixel(row->mapTo(window_.get(), QPoint(row->width() - 8, row->height() / 2))));
    };
    EXPECT_EQ(pixel(firstRows[1]), QColor(51, 51, 63));
    EXPECT_GT(pixel(firstRows[0]).red(), 60);
    testsupport::saveScreenshot(*window_, "TagBrowserViewTest/all");

    // A top-level folder: its children open, their own children set in.
    click(list, "Travel");
    ASSERT_TRUE(testsupport::spinUntil([&] { return subtree->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(state_->folderState(), BrowserFolderState::inFolder(travel));
    EXPECT_EQ(described(list), (std::vector<std::string>{"All", "Unsorted", "Travel lit", "Work"}));
    EXPECT_EQ(described(subtree),
              (std::vector<std::string>{"City open", "Guides in", "Maps in", "Beach open"}));
    EXPECT_TRUE(namedChild<TagBrowserNewFolder>(subtree, "TagBrowserNewFolder")->isEnabled());

    // Three levels down: the same subtree, its new-folder row disabled, the
    // top-level folder lit beside the choice and the folder between not.
    click(subtree, "Guides");
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return state_->folderState() == BrowserFolderState::inFolder(guides); },
                               testsupport::hangGuard));
    testsupport::spin(300);
    EXPECT_EQ(described(list), (std::vector<std::string>{"All", "Unsorted", "Travel lit", "Work"}));
    EXPECT_EQ(described(subtree),
              (std::vector<std::string>{"City open", "Guides in lit", "Maps in", "Beach open"}));
    auto* inner = namedChild<TagBrowserNewFolder>(subtree, "TagBrowserNewFolder");
    EXPECT_TRUE(inner->disabled);
    EXPECT_FALSE(inner->isEnabled());
    EXPECT_EQ(subtree->width(), 230);
    EXPECT_EQ(leftOf(subtree, window_.get()), 230);
    EXPECT_EQ(leftOf(content, window_.get()), 460);
    EXPECT_EQ(rows(subtree).front()->mapTo(subtree, QPoint()).y(), 104);
    EXPECT_EQ(iconOf(rowNamed(subtree, "City"))->x(), 16);
    EXPECT_EQ(iconOf(rowNamed(subtree, "Guides"))->objectName(), "tagging_folder");
    EXPECT_EQ(iconOf(rowNamed(subtree, "City"))->objectName(), "tagging_folder_open");
    testsupport::saveScreenshot(*window_, "TagBrowserViewTest/grandchild-chosen");

    // A folder stored under a shown child appears under it; nothing else moves.
    madeFolder("Museums", city);
    ASSERT_TRUE(testsupport::spinUntil([&] { return rows(subtree).size() == 5; }, testsupport::hangGuard));
    EXPECT_EQ(described(subtree), (std::vector<std::string>{"City open", "Guides in lit", "Maps in",
                                                            "Museums in", "Beach open"}));
    EXPECT_EQ(state_->folderState(), BrowserFolderState::inFolder(guides));
    EXPECT_EQ(namedChild<TagBrowserNewFolder>(subtree, "TagBrowserNewFolder"), inner);

    // A child of the top level: the same subtree again, a row to add into it.
    click(subtree, "Beach");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return namedChild<TagBrowserNewFolder>(subtree, "TagBrowserNewFolder") != inner; },
        testsupport::hangGuard));
    EXPECT_EQ(described(subtree), (std::vector<std::string>{"City open", "Guides in", "Maps in", "Museums in",
                                                            "Beach open lit"}));
    EXPECT_TRUE(namedChild<TagBrowserNewFolder>(subtree, "TagBrowserNewFolder")->isEnabled());

    // A top-level folder without subfolders: an empty subtree whose row
    // makes a folder inside it, which then is the choice.
    click(list, "Work");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return state_->folderState() == BrowserFolderState::inFolder(work); }, testsupport::hangGuard));
    testsupport::spin(300);
    EXPECT_TRUE(subtree->isVisible());
    EXPECT_TRUE(rows(subtree).empty());
    auto* intoWork = namedChild<TagBrowserNewFolder>(subtree, "TagBrowserNewFolder");
    testsupport::clickAt(*namedChild<QWidget>(intoWork, "createFolder"),
                         namedChild<QWidget>(intoWork, "createFolder")->rect().center());
    auto* field = namedChild<QLineEdit>(intoWork, "folderName");
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->hasFocus(); }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "30", "Reports"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->text() == "Reports"; }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return state_->folderState().title() == "Reports"; },
                                       testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_EQ(state_->folderState().folder->parentId, work.id);
    ASSERT_TRUE(testsupport::spinUntil([&] { return rows(subtree).size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(described(subtree), (std::vector<std::string>{"Reports open lit"}));
    EXPECT_EQ(described(list), (std::vector<std::string>{"All", "Unsorted", "Travel", "Work lit"}));

    // "Unsorted" takes the subtree away again.
    click(list, "Unsorted");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !subtree->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(described(list), (std::vector<std::string>{"All", "Unsorted lit", "Travel", "Work"}));
    EXPECT_EQ(leftOf(content, window_.get()), 230);
}

TEST_F(TagBrowserViewTest, TheTopLevelFolderAboveTheChoiceIsLitWhereverItsChainEnds) {
    if (HasFatalFailure()) return;
    const auto a = madeFolder("A", std::nullopt);
    const auto b = madeFolder("B", a);
    const auto c = madeFolder("C", b);
    // Filed under a folder that is not in app.db.
    const mnemix::Folder gone("Gone", std::nullopt);
    const auto orphan = madeFolder("Orphan", gone);
    const auto orphanChild = madeFolder("Orphan child", orphan);
    auto x = madeFolder("X", std::nullopt);
    const auto y = madeFolder("Y", x);
    auto self = madeFolder("Self", std::nullopt);
    // Parents the app never makes, stored by an older or damaged build.
    x.parentId = y.id;
    self.parentId = self.id;
    auto writer = appDBWriter();
    ASSERT_TRUE(writer);
    writer->write([&](mnemix::sql::Database& db) {
        x.save(db);
        self.save(db);
    });
    bool reloaded = false;
    FolderManager::shared().reload([&] { reloaded = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return reloaded; }, testsupport::hangGuard));
    ASSERT_EQ(FolderManager::shared().foldersMap().at(x.id).parentId, y.id);

    // The folders as loaded, with the parents written above.
    const auto& loaded = FolderManager::shared().foldersMap();
    const auto chosen = [&](const mnemix::Folder& folder) {
        return BrowserFolderState::inFolder(loaded.at(folder.id));
    };
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Tag browser folder rows");
    QPalette dark = window_->palette();
    dark.setColor(QPalette::Window, QColor(51, 51, 63));
    window_->setPalette(dark);
    window_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setSpacing(0);
    const std::vector<BrowserFolderState> entries{BrowserFolderState::all(),
                                                  BrowserFolderState::unsorted(),
                                                  chosen(a),
                                                  chosen(b),
                                                  chosen(c),
                                                  chosen(orphan),
                                                  chosen(orphanChild),
                                                  chosen(x),
                                                  chosen(y),
                                                  chosen(self)};
    for (const auto& entry : entries)
        layout->addWidget(new TagBrowserFolderItem(entry, *state_, false, false, window_.get()));
    showWindow(*window_, QSize(260, 10 * 54 + 20));
    auto lit = [&] {
        std::vector<std::string> names;
        for (auto* row : rows(window_.get()))
            if (row->isHighlighted()) names.push_back(name(row).toStdString());
        return names;
    };

    struct Case {
        const char* chosen;
        std::vector<std::string> lit;
    };
    const Case cases[] = {
        {"C", {"A", "C"}},
        {"B", {"A", "B"}},
        {"A", {"A"}},
        {"Unsorted", {"Unsorted"}},
        // The chain stops at the missing parent: its child counts as the top.
        {"Orphan child", {"Orphan", "Orphan child"}},
        // X and Y are each other's parent: the walk ends at the one seen twice.
        {"Y", {"X", "Y"}},
        {"X", {"X", "Y"}},
        {"Self", {"Self"}},
        {"All", {"All"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        click(window_.get(), c.chosen);
        EXPECT_EQ(state_->folderState().title(), QString::fromUtf8(c.chosen));
        // The pointer rests on the chosen row, which is lit either way.
        EXPECT_EQ(lit(), c.lit);
        if (std::string(c.chosen) == "C")
            testsupport::saveScreenshot(*window_, "TagBrowserViewTest/chain-lit");
    }

    // Hover lights a row and leaving puts it out again.
    TagBrowserFolderItem* unsorted = rowNamed(window_.get(), "Unsorted");
    testsupport::movePointerTo(unsorted->mapToGlobal(unsorted->rect().center()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return unsorted->isHighlighted(); }, testsupport::hangGuard));
    testsupport::movePointerTo(window_->mapToGlobal(QPoint(10, window_->height() + 40)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !unsorted->isHighlighted(); }, testsupport::hangGuard));
    EXPECT_EQ(lit(), (std::vector<std::string>{"All"}));
}
