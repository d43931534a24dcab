// test-labels: display
// The tagging popover's pages driven by real pointer and key input: the
// type list's search and selection, the action page's kinds, note and
// folder line, and the creation controller's tabs and delegate calls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <functional>
#include <vector>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/popover/TagCreationController.h"
#include "tags/support/TaggingImages.h"
#include "ui/MnemixSearchField.h"
#include "ui/TextViews.h"
#include "ui/Theme.h"

using namespace std::chrono_literals;
using tavrinox::TagActionController;
using tavrinox::TagCreationController;
using tavrinox::TaggingKind;
using tavrinox::TagTypeController;
using testsupport::clickAt;
using testsupport::namedChild;
using testsupport::xdotool;

namespace {

struct Calls : tavrinox::TagCreationControllerDelegate {
    std::vector<std::string> seen;
    void tagCreationControllerDidCancel(TagCreationController*) override { seen.push_back("cancel"); }
    void tagCreationControllerDidSave(TagCreationController* c) override {
        seen.push_back("save:" + c->noteText());
    }
};

struct TypeSpy : tavrinox::TagTypeControllerDelegate {
    std::vector<std::string> changed;
    void tagTypeDidChange(TagTypeController* controller) override {
        changed.push_back(controller->selectedId);
    }
    void back() override { changed.push_back("back"); }
};

}  // namespace

class TagPopover : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = std::make_unique<TagCreationController>();
        controller_->setWindowTitle("Tagging popover");
        controller_->move(200, 150);
        controller_->show();
        ASSERT_TRUE(testsupport::askUntil([&] { controller_->activateWindow(); },
                                          [&] { return controller_->isActiveWindow(); }));
        testsupport::spin(150);
        action_ = namedChild<TagActionController>(controller_, "TagActionController");
        types_ = namedChild<TagTypeController>(controller_, "TagTypeController");
    }

    // What the flow does before showing the popover.
    void setKind(TaggingKind kind) {
        controller_->actionKind = kind;
        controller_->actionController()->actionKind = kind;
        controller_->actionController()->updateForActionKind();
    }

    void click(const char* name) {
        auto* widget = namedChild<QWidget>(controller_, name);
        clickAt(*widget, widget->rect().center());
        testsupport::spin(150);
    }

    void openList() {
        click("selectTag");
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return controller_->currentIndex() == 1; }, testsupport::hangGuard));
    }

    void clickRow(int row) {
        QListView* table = types_->tableView;
        const QRect place = table->visualRect(table->model()->index(row, 0));
        clickAt(*table->viewport(), place.center());
        testsupport::spin(200);
    }

    // Once the window has been drawn again.
    void shot(const char* name) {
        testsupport::spin(250);
        testsupport::saveScreenshot(*controller_, std::string("TagPopoverTest/") + name);
    }

    // Input reaches the app a little later on a loaded machine.
    static void settle(const std::function<bool()>& done) {
        testsupport::spinUntil(done, testsupport::hangGuard);
    }

    void type(const char* text) {
        ASSERT_TRUE(xdotool({"type", "--delay", "30", text}));
        testsupport::spin(200);
    }

    void key(const char* name) {
        ASSERT_TRUE(xdotool({"key", name}));
        testsupport::spin(150);
    }

    QStringList rowTitles() const {
        QStringList titles;
        const auto* model = types_->tableView->model();
        for (int r = 0; r < model->rowCount(); ++r) titles << model->index(r, 0).data().toString();
        return titles;
    }

    std::optional<int> selectedRow() const {
        const auto rows = types_->tableView->selectionModel()->selectedRows();
        if (rows.isEmpty()) return std::nullopt;
        return rows.first().row();
    }

    std::unique_ptr<TagCreationController> controller_;
    TagActionController* action_ = nullptr;
    TagTypeController* types_ = nullptr;
};

TEST_F(TagPopover, SearchMatchesTrimmedLowercasedTitlesAndClearsOnEveryShow) {
    shot("action-page");
    openList();
    EXPECT_EQ(rowTitles(), (QStringList{"Tag", "Like", "Interesting", "Want", "Todo", "Purchase"}));
    EXPECT_EQ(types_->selectedId, "tag");
    EXPECT_EQ(selectedRow(), 0);
    shot("type-list");
    click("searchField");
    settle([&] { return types_->searchField->hasFocus(); });
    struct Case {
        const char* typed;
        QStringList rows;
    };
    const Case cases[] = {
        {"  TER", {"Interesting"}},
        {"xyz", {}},
        {"pur", {"Purchase"}},
        // The id is not searched: "interesting" is not in "Tag".
        {"ta", {"Tag"}},
        {"t", {"Tag", "Interesting", "Want", "Todo"}},
    };
    for (const Case& c : cases) {
        key("ctrl+a");
        type(c.typed);
        settle([&] { return types_->searchField->text() == c.typed && rowTitles() == c.rows; });
        EXPECT_EQ(rowTitles(), c.rows) << c.typed;
        ASSERT_TRUE(types_->filteredItems.has_value()) << c.typed << ": no match is an empty list, not all";
        EXPECT_EQ(types_->filteredItems->size(), static_cast<std::size_t>(c.rows.size()));
        if (std::string(c.typed) == "  TER") shot("search-ter");
    }
    key("ctrl+a");
    key("BackSpace");
    settle([&] { return rowTitles().size() == 6; });
    EXPECT_EQ(rowTitles().size(), 6);
    EXPECT_FALSE(types_->filteredItems.has_value());
    EXPECT_EQ(selectedRow(), 0);
    // Leaving with a search typed and coming back shows the full list.
    type("like");
    settle([&] { return rowTitles() == QStringList{"Like"}; });
    EXPECT_EQ(rowTitles(), QStringList{"Like"});
    click("back");
    settle([&] { return controller_->currentIndex() == 0; });
    EXPECT_EQ(controller_->currentIndex(), 0);
    openList();
    EXPECT_EQ(types_->searchField->text(), "");
    EXPECT_EQ(rowTitles().size(), 6);
}

TEST_F(TagPopover, AFilterThatHidesTheCurrentKindSelectsNothingUntilCleared) {
    setKind(TaggingKind::todo);
    openList();
    EXPECT_EQ(selectedRow(), 4);
    click("searchField");
    settle([&] { return types_->searchField->hasFocus(); });
    type("like");
    settle([&] { return rowTitles() == QStringList{"Like"}; });
    EXPECT_EQ(rowTitles(), QStringList{"Like"});
    EXPECT_EQ(selectedRow(), std::nullopt);
    key("BackSpace");
    key("BackSpace");
    key("BackSpace");
    key("BackSpace");
    settle([&] { return rowTitles().size() == 6; });
    EXPECT_EQ(rowTitles().size(), 6);
    EXPECT_EQ(selectedRow(), 4);
    EXPECT_EQ(rowTitles()[4], "Todo");
    EXPECT_EQ(controller_->actionKind, TaggingKind::todo) << "a search picks nothing";
    EXPECT_EQ(controller_->currentIndex(), 1);
}

TEST_F(TagPopover, ClickingTheSelectedRowReportsNothingAndAnotherRowReportsOnce) {
    setKind(TaggingKind::like);
    openList();
    TypeSpy spy;
    types_->delegate = &spy;
    clickRow(1);
    EXPECT_TRUE(spy.changed.empty());
    EXPECT_EQ(types_->selectedId, "like");
    clickRow(3);
    settle([&] { return !spy.changed.empty(); });
    EXPECT_EQ(spy.changed, std::vector<std::string>{"want"});
    EXPECT_EQ(selectedRow(), 3);
    clickRow(3);
    EXPECT_EQ(spy.changed, std::vector<std::string>{"want"});
    click("back");
    settle([&] { return spy.changed.size() == 2; });
    EXPECT_EQ(spy.changed, (std::vector<std::string>{"want", "back"}));
}

TEST_F(TagPopover, ReadLaterOpensTheListWithNothingSelectedAndPickingTodoReturnsToTheActionPage) {
    setKind(TaggingKind::readLater);
    // A kind the popover does not offer leaves the page as it was.
    EXPECT_EQ(action_->actionLabel->text(), "Tag");
    EXPECT_EQ(action_->actionLabel2->text(), "Marked as tagged");
    openList();
    EXPECT_EQ(types_->selectedId, "readLater");
    EXPECT_EQ(selectedRow(), std::nullopt);
    shot("type-list-nothing-selected");
    clickRow(4);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return controller_->currentIndex() == 0; }, testsupport::hangGuard));
    EXPECT_EQ(controller_->actionKind, TaggingKind::todo);
    EXPECT_EQ(action_->actionKind, TaggingKind::todo);
    EXPECT_EQ(action_->actionLabel->text(), "Todo");
    EXPECT_EQ(action_->actionLabel2->text(), "Marked as todo");
    const QImage todo = tavrinox::taggingImage("tagging_todo1");
    EXPECT_EQ(action_->actionImage->pixmap().toImage().convertToFormat(todo.format()), todo);
    EXPECT_EQ(action_->actionImage2->pixmap().toImage().convertToFormat(todo.format()), todo);
    shot("action-page-todo");
}

TEST_F(TagPopover, KindTableOnTheActionPage) {
    struct Case {
        TaggingKind kind;
        const char* image;
        const char* label;
        const char* confirmation;
    };
    const Case cases[] = {
        {TaggingKind::like, "tagging_like1", "Like", "Marked as liked"},
        {TaggingKind::interesting, "tagging_interesting1", "Interesting", "Marked as interesting"},
        {TaggingKind::want, "tagging_want1", "Want", "Marked as wanted"},
        {TaggingKind::purchase, "tagging_shopping1", "Purchase", "Marked as purchase"},
        // Not offered: the page keeps the purchase look.
        {TaggingKind::followUp, "tagging_shopping1", "Purchase", "Marked as purchase"},
        {TaggingKind::setMarker, "tagging_shopping1", "Purchase", "Marked as purchase"},
        {TaggingKind::todo, "tagging_todo1", "Todo", "Marked as todo"},
        {TaggingKind::tag, "tagging_tag1", "Tag", "Marked as tagged"},
    };
    for (const Case& c : cases) {
        setKind(c.kind);
        EXPECT_EQ(action_->actionLabel->text(), c.label) << rawValue(c.kind);
        EXPECT_EQ(action_->actionLabel2->text(), c.confirmation) << rawValue(c.kind);
        const QImage image = tavrinox::taggingImage(c.image);
        EXPECT_EQ(action_->actionImage->pixmap().toImage().convertToFormat(image.format()), image)
            << rawValue(c.kind);
    }
}

TEST_F(TagPopover, NoteTakesTheKeyboardReturnAddsALineTabLeavesEscapeCancels) {
    Calls calls;
    controller_->delegate = &calls;
    auto* note = namedChild<tavrinox::PlaceholderTextView>(controller_, "noteField");
    ASSERT_TRUE(note->placeholderAttributedString().has_value());
    EXPECT_EQ(note->placeholderAttributedString()->text, "Add note:");
    EXPECT_EQ(note->placeholderAttributedString()->color, *tavrinox::namedColor("tagging-field-placeholder"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return note->hasFocus(); }, testsupport::hangGuard))
        << "the note has the keyboard";
    // Blanks and line breaks only read back as nothing.
    type("  ");
    key("Return");
    type(" ");
    settle([&] { return note->toPlainText() == "  \n "; });
    EXPECT_EQ(note->toPlainText(), "  \n ");
    EXPECT_EQ(controller_->noteText(), "");
    EXPECT_TRUE(calls.seen.empty()) << "Return does not save";
    key("ctrl+a");
    type(" Buy milk");
    key("Return");
    type("and eggs ");
    settle([&] { return note->toPlainText().endsWith("eggs "); });
    EXPECT_EQ(controller_->noteText(), "Buy milk\nand eggs");
    shot("note-two-lines");
    key("Tab");
    settle([&] { return !note->hasFocus(); });
    EXPECT_FALSE(note->hasFocus());
    EXPECT_EQ(controller_->noteText(), "Buy milk\nand eggs") << "Tab leaves the note, typing no tab";
    click("save");
    settle([&] { return !calls.seen.empty(); });
    EXPECT_EQ(calls.seen, std::vector<std::string>{"save:Buy milk\nand eggs"});
    clickAt(*note, note->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return note->hasFocus(); }, testsupport::hangGuard));
    key("Escape");
    settle([&] { return calls.seen.size() == 2; });
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"save:Buy milk\nand eggs", "cancel"}));
    click("cancel");
    settle([&] { return calls.seen.size() == 3; });
    EXPECT_EQ(calls.seen.size(), 3u);
    EXPECT_EQ(calls.seen.back(), "cancel");
}

TEST_F(TagPopover, WithoutADelegateSaveAndCancelDoNothing) {
    click("save");
    click("cancel");
    key("Escape");
    EXPECT_EQ(controller_->currentIndex(), 0);
    EXPECT_TRUE(controller_->isVisible());
}

TEST_F(TagPopover, FolderLineAndTheFolderPage) {
    auto* label = action_->folderLabel;
    const QString first = label->text();
    // No folder leaves the line as it is.
    controller_->folderDidChange();
    EXPECT_EQ(label->text(), first);
    // The folder line opens the folder page; its back button on the list
    // leaves it.
    click("selectFolder");
    EXPECT_EQ(controller_->currentIndex(), TagCreationController::folderTab);
    click("folderBack");
    EXPECT_EQ(controller_->currentIndex(), 0);
    // So does back from the search screen, and the page opens on the list.
    click("selectFolder");
    click("searchText");
    type("x");
    ASSERT_TRUE(namedChild<QWidget>(controller_, "searchScreen")->isVisible());
    click("folderBack");
    EXPECT_EQ(controller_->currentIndex(), 0);
    click("selectFolder");
    EXPECT_TRUE(namedChild<QLineEdit>(controller_, "searchText")->text().isEmpty());
    EXPECT_TRUE(namedChild<QWidget>(controller_, "initialScreen")->isVisible());
    click("folderBack");
    openList();
    controller_->folderChosen(mnemix::Folder("Work", std::nullopt));
    EXPECT_EQ(controller_->currentIndex(), 0);
    EXPECT_EQ(label->text(), "File to Work");
    ASSERT_TRUE(controller_->folder.has_value());
    EXPECT_EQ(controller_->folder->name, "Work");
    controller_->folder.reset();
    controller_->folderDidChange();
    EXPECT_EQ(label->text(), "File to Work");
    shot("action-page-folder");
}

TEST_F(TagPopover, RowUnderThePointerTurnsGreyAndTheSelectedRowStaysGrey) {
    openList();
    QListView* table = types_->tableView;
    // The row's colour at its left edge, as the screen shows it.
    const auto shade = [&](int row) {
        const QRect place = table->visualRect(table->model()->index(row, 0));
        return table->viewport()->grab().toImage().pixelColor(place.left() + 4, place.center().y());
    };
    const QColor grey = tavrinox::TagOptionItem::highlightColor();
    EXPECT_EQ(shade(0), grey) << "the selected row";
    EXPECT_NE(shade(2), grey);
    const QRect row2 = table->visualRect(table->model()->index(2, 0));
    const QPoint over = table->viewport()->mapToGlobal(row2.center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return shade(2) == grey; }, testsupport::hangGuard));
    shot("type-list-hover");
    const QPoint outside = controller_->mapToGlobal(QPoint(controller_->width() + 40, 10));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(outside.x()), QString::number(outside.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return shade(2) != grey; }, testsupport::hangGuard));
    EXPECT_EQ(shade(0), grey);
    EXPECT_TRUE(types_->tableView->selectionModel()->selectedRows().size() == 1)
        << "hovering selects nothing";
}
