// test-labels: threads
// The folder picker's screens: typing searches (a lone blank too), an empty
// text goes back to the list, rows open folders or choose them, back leaves
// a folder for the list and otherwise the page, the add row follows the
// depth rule, and a choice calls the action at once, then returns to the
// list with the folder first among the last used.
#include <gtest/gtest.h>

#include "FolderTreeFixture.h"
#include "tags/folders/TagFoldersViewState.h"

using mnemix::Folder;
using tavrinox::TagFoldersViewState;
using testsupport::uuid;

namespace {

class FolderPickerStateTest : public testsupport::FolderTreeFixture {};

TEST_F(FolderPickerStateTest, MovesBetweenItsScreens) {
    const Folder work = add(1, "Work"), clients = add(2, "Clients", 1), acme = add(3, "Acme", 2);
    auto manager = loaded();
    std::vector<std::string> chosen;
    tavrinox::TagFolderPickerModel picker(*manager, [&](const Folder& f) { chosen.push_back(f.name); });
    using S = TagFoldersViewState;
    using Kind = S::Kind;
    const auto same = [](const S& a, const S& b) { return a == b; };

    const struct {
        const char* what;
        S from;
        std::function<void()> event;
        S to;
    } cases[] = {
        {"typing", S::initialState(), [&] { picker.setSearchText("a"); }, S::searchState("a")},
        {"editing", S::searchState("a"), [&] { picker.setSearchText("ab"); }, S::searchState("ab")},
        {"a lone blank searches", S::initialState(), [&] { picker.setSearchText(" "); }, S::searchState(" ")},
        {"deleting", S::searchState("ab"), [&] { picker.setSearchText(""); }, S::initialState()},
        {"top-level row", S::initialState(), [&] { picker.openFolder(work); }, S::folderState(work)},
        {"search hit", S::searchState("cli"), [&] { picker.openFolder(clients); }, S::folderState(clients)},
        {"folder made", S::initialState(), [&] { picker.folderCreated(acme); }, S::folderState(acme)},
        {"nothing made", S::initialState(), [&] { picker.folderCreated(std::nullopt); }, S::initialState()},
        {"back from a folder", S::folderState(clients), [&] { EXPECT_TRUE(picker.back()); },
         S::initialState()},
        {"back from the list", S::initialState(), [&] { EXPECT_FALSE(picker.back()); }, S::initialState()},
        {"back from a search", S::searchState("x"), [&] { EXPECT_FALSE(picker.back()); },
         S::searchState("x")},
        {"page appears", S::folderState(acme), [&] { picker.pageWillAppear(); }, S::initialState()},
        {"page appears on a search", S::searchState("x"), [&] { picker.pageWillAppear(); },
         S::initialState()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        picker.setState(c.from);
        c.event();
        EXPECT_TRUE(same(picker.state(), c.to));
        EXPECT_EQ(picker.searchText(), c.to.kind == Kind::search ? c.to.text : QString());
    }
    EXPECT_TRUE(chosen.empty());

    // The add row: on the first screen and in folders of levels 1 and 2.
    for (const auto& [state, offered] : std::vector<std::pair<S, bool>>{{S::initialState(), true},
                                                                        {S::folderState(work), true},
                                                                        {S::folderState(clients), true},
                                                                        {S::folderState(acme), false},
                                                                        {S::searchState("w"), false}}) {
        picker.setState(state);
        EXPECT_EQ(picker.canAddFolderHere(), offered) << static_cast<int>(state.kind);
    }

    // A recent folder is chosen without being opened; "File here" chooses
    // the shown folder, not its parent. Each then returns to the list with
    // the folder first among the last used.
    picker.setState(S::initialState());
    picker.chooseRecent(work);
    EXPECT_EQ(chosen, std::vector<std::string>{"Work"});
    EXPECT_EQ(picker.state().kind, Kind::select);
    ASSERT_TRUE(testsupport::spinUntil([&] { return picker.state().kind == Kind::initial; }));
    EXPECT_EQ(names(manager->recentFolders()), std::vector<std::string>{"Work"});
    picker.openFolder(clients);
    picker.fileHere();
    EXPECT_EQ(chosen, (std::vector<std::string>{"Work", "Clients"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return picker.state().kind == Kind::initial; }));
    EXPECT_EQ(names(manager->recentFolders()), (std::vector<std::string>{"Clients", "Work"}));

    // The first screen reloads: a folder stored meanwhile shows up.
    add(9, "Later");
    picker.setSearchText("l");
    picker.setSearchText("");
    EXPECT_TRUE(testsupport::spinUntil([&] { return manager->allFolders().size() == 4; }));
}

}  // namespace
