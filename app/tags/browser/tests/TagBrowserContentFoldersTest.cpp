// test-labels: display slow
// The tag browser content's folder path over folders the real recorder
// stored: the chain from the top folder down to the chosen one, none for
// "All", and names that show the way without choosing it.
#include <gtest/gtest.h>

#include <QLabel>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/window/TagBrowserContentView.h"
#include "tags/browser/window/TagBrowserPathView.h"

using namespace std::chrono_literals;
using namespace tavrinox;

namespace {

class TagBrowserContentFoldersTest : public testsupport::RecorderTagsFixture {
protected:
    void SetUp() override {
        RecorderTagsFixture::SetUp();
        if (HasFatalFailure()) return;
        shareFolders();
    }
};

TEST_F(TagBrowserContentFoldersTest, PathRunsFromTheTopFolderToTheChosenOne) {
    if (HasFatalFailure()) return;
    const auto travel = madeFolder("Travel", std::nullopt);
    const auto city = madeFolder("City", travel);
    const auto guides = madeFolder("Guides", city);
    ASSERT_TRUE(testsupport::spinUntil([] { return FolderManager::shared().allFolders().size() == 3; },
                                       testsupport::hangGuard));

    TagBrowserServices services;
    services.db = [this] { return mnemix::DBStorage::open(root / "app.db", true); };
    services.screenshots = [] {
        return std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>{};
    };
    TagBrowserState state(services);
    QWidget host;
    host.setWindowTitle("Tag browser content");
    host.resize(900, 500);
    auto* content = new TagBrowserContentView(state, &host);
    content->setGeometry(host.rect());
    host.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return host.isVisible() && content->isVisible(); }));
    auto* path = testsupport::namedChild<TagBrowserPathView>(*content, "TagBrowserPathView");
    const auto names = [&] {
        std::vector<QString> out;
        for (auto* label : testsupport::namedChildren<QLabel>(*path, "pathName"))
            out.push_back(label->text());
        return out;
    };

    struct Case {
        BrowserFolderState folder;
        std::vector<QString> path;
    };
    const Case cases[] = {
        {BrowserFolderState::inFolder(guides), {"Travel", "City", "Guides"}},
        {BrowserFolderState::inFolder(city), {"Travel", "City"}},
        {BrowserFolderState::inFolder(travel), {"Travel"}},
        {BrowserFolderState::all(), {}},
        {BrowserFolderState::unsorted(), {}},
        {BrowserFolderState::inFolder(guides), {"Travel", "City", "Guides"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.title().toStdString());
        state.setFolderState(c.folder);
        EXPECT_EQ(names(), c.path);
        EXPECT_EQ(testsupport::namedChildren<QLabel>(*path, "tagging_path_separator").size(),
                  static_cast<qsizetype>(c.path.size()));
    }
    testsupport::spin(300);
    testsupport::saveScreenshot(host, "TagBrowserContentFoldersTest/three-levels");

    // A click on a name of the path leaves the choice as it is.
    auto labels = testsupport::namedChildren<QLabel>(*path, "pathName");
    ASSERT_EQ(labels.size(), 3);
    testsupport::clickAt(*labels[0], labels[0]->rect().center());
    testsupport::spin(200);
    EXPECT_EQ(state.folderState(), BrowserFolderState::inFolder(guides));
}

}  // namespace
