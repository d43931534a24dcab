// test-labels: display
// The tag browser's header and its filter popups, driven by clicks: the
// folder's title, the buttons opening, switching and closing their popups
// against their own edges, the kind rows as check boxes, the todo and
// device rows as radio lists cleared by a second click, the search field,
// and the filters hidden while an entry is selected.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/filters/TagFilterPopup.h"
#include "tags/browser/header/TagBrowserTopBar.h"
#include "tags/browser/window/TagBrowserContentView.h"

using namespace tavrinox;

namespace {

class TagBrowserFiltersTest : public ::testing::Test {
protected:
    void SetUp() override {
        TagBrowserServices services;
        services.db = [] { return std::shared_ptr<mnemix::sql::DatabasePool>(); };
        services.foldersMap = [] { return std::map<QUuid, mnemix::Folder>(); };
        services.screenshots = [] {
            return std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>();
        };
        state = std::make_unique<TagBrowserState>(services);
        host = std::make_unique<QWidget>();
        host->setObjectName("tagBrowser");
        host->setStyleSheet("#tagBrowser { background: white; }");
        host->resize(1000, 520);
        auto* content = new TagBrowserContentView(*state, host.get());
        content->setGeometry(0, 0, 1000, 520);
        bar = testsupport::namedChild<TagBrowserTopBar>(*content, "tagBrowserTopBar");
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), testsupport::hangGuardMs));
    }

    void press(const char* button) {
        QTest::mouseClick(testsupport::namedChild<QWidget>(*bar, button), Qt::LeftButton);
    }
    TagFilterPopup* popup(const char* name) {
        for (auto* view : testsupport::namedChildren<TagFilterPopup>(*host, name))
            if (view->isVisible()) return view;
        return nullptr;
    }
    // Clicks the row with that label, then reads which rows are checked.
    static std::vector<QString> checked(TagFilterPopup& view) {
        std::vector<QString> out;
        for (auto* check : testsupport::namedChildren<QLabel>(view, "check"))
            if (check->property("imageName").toString() == "tags_selected")
                out.push_back(testsupport::namedChild<QLabel>(check->parentWidget(), "label")->text());
        return out;
    }
    static void click(TagFilterPopup& view, const QString& label) {
        for (auto* l : testsupport::namedChildren<QLabel>(view, "label"))
            if (l->text() == label) return QTest::mouseClick(l->parentWidget(), Qt::LeftButton);
        ADD_FAILURE() << "no row " << label.toStdString();
    }

    std::unique_ptr<TagBrowserState> state;
    std::unique_ptr<QWidget> host;
    TagBrowserTopBar* bar = nullptr;
};

TEST_F(TagBrowserFiltersTest, HeaderTitleButtonsAndSearch) {
    auto* title = testsupport::namedChild<QLabel>(*bar, "folderTitle");
    EXPECT_EQ(title->text(), "All");
    EXPECT_EQ(title->font().pointSize(), 24);
    EXPECT_TRUE(title->font().bold());
    state->setFolderState(BrowserFolderState::unsorted());
    EXPECT_EQ(title->text(), "Unsorted");
    mnemix::Folder kitchen("Küche & <b>Co</b>", std::nullopt);
    state->setFolderState(BrowserFolderState::inFolder(kitchen));
    EXPECT_EQ(title->text(), "Küche & <b>Co</b>") << "the name as stored";
    // Renamed while chosen: the same choice, under its new name.
    kitchen.name = "Kitchen";
    state->setFolderState(BrowserFolderState::inFolder(kitchen));
    EXPECT_EQ(title->text(), "Kitchen");

    // Todo, todo again, todo then device: open, closed, switched in one press.
    struct Step {
        const char* button;
        VisiblePopup open;
        const char* shown;
    };
    const Step steps[] = {
        {"todoFilterButton", VisiblePopup::todoFilter, "TagBrowserTodoFilter"},
        {"todoFilterButton", VisiblePopup::none, nullptr},
        {"todoFilterButton", VisiblePopup::todoFilter, "TagBrowserTodoFilter"},
        {"deviceFilterButton", VisiblePopup::deviceFilter, "TagBrowserDeviceFilter"},
        {"typeFilterButton", VisiblePopup::typeFilter, "TagBrowserTypesFilter"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        press(s.button);
        EXPECT_EQ(state->topPopup(), s.open);
        for (const char* name : {"TagBrowserTodoFilter", "TagBrowserDeviceFilter", "TagBrowserTypesFilter"})
            EXPECT_EQ(popup(name) != nullptr, s.shown && std::string(s.shown) == name) << name;
        for (const char* name : {"todoFilterButton", "deviceFilterButton", "typeFilterButton"})
            EXPECT_EQ(testsupport::namedChild<QWidget>(*bar, name)->property("open").toBool(),
                      std::string(name) == s.button && s.open != VisiblePopup::none);
        if (!s.shown) continue;
        auto* button = testsupport::namedChild<QWidget>(*bar, s.button);
        EXPECT_LE(button->width(), 56);
        EXPECT_EQ(popup(s.shown)->geometry().topLeft(),
                  button->mapTo(host.get(), QPoint(0, button->height() + 10)))
            << "its leading edge at the button's, its top 10 px under the button";
        EXPECT_LE(popup(s.shown)->width(), 228);
    }
    testsupport::spin(200);
    testsupport::saveScreenshot(*host, "TagBrowserFiltersTest/types-popup");

    // The search field.
    auto* search = testsupport::namedChild<QWidget>(*bar, "searchBar");
    EXPECT_EQ(search->height(), 40);
    EXPECT_LE(search->width(), 240);
    auto* field = testsupport::namedChild<QLineEdit>(*bar, "searchField");
    EXPECT_EQ(field->placeholderText(), "Search");
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "Hello");
    EXPECT_EQ(state->searchTextInput(), "Hello");

    // An entry selected hides the filters and closes the popup; cleared, they
    // come back with the text last typed.
    state->setSelectedIndex(0);
    EXPECT_FALSE(testsupport::namedChild<QWidget>(*bar, "filters")->isVisible());
    EXPECT_EQ(popup("TagBrowserTypesFilter"), nullptr);
    EXPECT_TRUE(title->isVisible());
    testsupport::spin(300);
    testsupport::saveScreenshot(*host, "TagBrowserFiltersTest/entry-selected");
    state->setSelectedIndex(std::nullopt);
    EXPECT_TRUE(testsupport::namedChild<QWidget>(*bar, "filters")->isVisible());
    EXPECT_EQ(field->text(), "Hello");

    // Cleared filters empty the field as well: the next key starts anew.
    state->clearFilters();
    EXPECT_EQ(field->text(), "");
    QTest::keyClicks(field, "W");
    EXPECT_EQ(state->searchTextInput(), "W");
    EXPECT_EQ(field->text(), "W");
}

TEST_F(TagBrowserFiltersTest, RowsToggleTheirFilters) {
    press("typeFilterButton");
    TagFilterPopup* types = popup("TagBrowserTypesFilter");
    ASSERT_TRUE(types);
    const auto rows = testsupport::namedChildren<QWidget>(*types, "TagBrowserTypeItem");
    ASSERT_EQ(rows.size(), 8u);
    for (auto* row : rows) EXPECT_EQ(row->height(), 48);
    EXPECT_TRUE(checked(*types).empty());

    // Kinds: empty, Like, 4, Like, empty; all, Tag, 509.
    click(*types, "Like");
    EXPECT_EQ(state->tagTypes().rawValue, 4);
    EXPECT_EQ(checked(*types), std::vector<QString>{"Like"});
    EXPECT_EQ(state->topPopup(), VisiblePopup::typeFilter) << "a click leaves the popup open";
    click(*types, "Like");
    EXPECT_EQ(state->tagTypes().rawValue, 0);
    state->setTagTypes(TagTypes::all);
    EXPECT_EQ(checked(*types).size(), 8u);
    testsupport::spin(300);
    testsupport::saveScreenshot(*host, "TagBrowserFiltersTest/all-kinds");
    click(*types, "Tag");
    EXPECT_EQ(state->tagTypes().rawValue, 509);
    EXPECT_EQ(checked(*types).size(), 7u);

    // Todo: Completed, Incomplete, Incomplete again clears it.
    press("todoFilterButton");
    TagFilterPopup* todo = popup("TagBrowserTodoFilter");
    ASSERT_TRUE(todo);
    struct Click {
        const char* row;
        TodoFilter after;
        std::vector<QString> checked;
    };
    const Click clicks[] = {
        {"Completed", TodoFilter::completed, {"Completed"}},
        {"Incomplete", TodoFilter::incomplete, {"Incomplete"}},
        {"Incomplete", TodoFilter::none, {}},
        {"All", TodoFilter::any, {"All"}},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.row);
        click(*todo, c.row);
        EXPECT_EQ(state->todoFilter(), c.after);
        EXPECT_EQ(checked(*todo), c.checked);
    }
    testsupport::spin(300);
    testsupport::saveScreenshot(*host, "TagBrowserFiltersTest/todo-popup");

    // Device: nothing checked for none; Laptop, then iPhone, then iPhone.
    press("deviceFilterButton");
    TagFilterPopup* device = popup("TagBrowserDeviceFilter");
    ASSERT_TRUE(device);
    EXPECT_TRUE(checked(*device).empty());
    click(*device, "Laptop");
    EXPECT_EQ(state->deviceFilter(), DeviceFilter::laptop);
    click(*device, "iPhone");
    EXPECT_EQ(state->deviceFilter(), DeviceFilter::smartphone);
    EXPECT_EQ(checked(*device), std::vector<QString>{"iPhone"});
    click(*device, "iPhone");
    EXPECT_EQ(state->deviceFilter(), DeviceFilter::none);
    EXPECT_TRUE(checked(*device).empty());

    // A filter cleared elsewhere shows in the open popup.
    click(*device, "Laptop");
    state->clearFilters();
    EXPECT_TRUE(checked(*device).empty());
}

}  // namespace
