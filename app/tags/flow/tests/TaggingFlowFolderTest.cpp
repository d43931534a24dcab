// test-labels: display slow
// The tagging popover's folder page in the whole tagging flow, with the real
// recorder and real input: back from the list leaves the page, back from a
// folder returns to the list, a search hit and a subfolder open, "File here"
// files the tag there ("File to ..." and the stored row), and the page opens
// on the list again after a folder was chosen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/capture/TagMaker.h"
#include "tags/flow/TaggingFlow.h"
#include "tags/folders/FolderManager.h"

using namespace std::chrono_literals;

namespace {

QWidget* shownWith(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        for (auto* child : window->findChildren<QWidget*>(QString::fromLatin1(name)))
            if (child->isVisible()) return child;
    }
    return nullptr;
}

// The visible row of that kind showing `name`.
QWidget* shownRow(const char* kind, const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        for (auto* row : window->findChildren<QWidget*>(QString::fromLatin1(kind))) {
            auto* label = row->findChild<QLabel*>(QStringLiteral("folderName"));
            if (row->isVisible() && label && label->text() == QLatin1String(name)) return row;
        }
    }
    return nullptr;
}

void click(QWidget* widget) {
    ASSERT_TRUE(widget);
    testsupport::clickAt(*widget, widget->rect().center());
    testsupport::spin(250);
}

class TaggingFlowFolderTest : public testsupport::RecorderTagsFixture {};

TEST_F(TaggingFlowFolderTest, TheFolderPageWalksItsScreensAndFilesTheTagInTheChosenFolder) {
    if (HasFatalFailure()) return;
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    tavrinox::TagMakerServices making;
    making.recorder = [&link] { return link; };
    tavrinox::TagMaker::shared().setServices(making);
    auto& folders = tavrinox::FolderManager::shared();
    tavrinox::FolderManagerServices reach;
    reach.recorder = [&link] { return link; };
    reach.db = [this] { return mnemix::DBStorage::open(root / "app.db", true); };
    folders.setServices(reach);
    std::optional<mnemix::Folder> receipts;
    folders.createFolder("Receipts", std::nullopt, [&](auto folder, auto) { receipts = folder; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return receipts.has_value(); }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    std::optional<mnemix::Folder> year;
    folders.createFolder("2024", receipts, [&](auto folder, auto) { year = folder; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return year.has_value(); }, testsupport::hangGuard));

    // The whole screen, the first kind: the popover.
    auto& flow = tavrinox::TaggingFlow::shared();
    flow.start();
    ASSERT_TRUE(testsupport::spinUntil([] { return testsupport::shownWindow("SelectionOverlay"); },
                                       testsupport::hangGuard));
    testsupport::spin(300);
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    ASSERT_TRUE(
        testsupport::spinUntil([] { return testsupport::shownWindow("ArcPopup"); }, testsupport::hangGuard));
    testsupport::spin(300);
    ASSERT_TRUE(testsupport::xdotool({"key", "1"}));
    ASSERT_TRUE(testsupport::spinUntil([] { return shownWith("selectFolder"); }, testsupport::hangGuard));
    testsupport::spin(300);
    auto* popover = dynamic_cast<QStackedWidget*>(shownWith("TagCreationController"));
    ASSERT_TRUE(popover);
    QWidget* window = popover->window();
    const auto shot = [window](const char* name) {
        testsupport::spin(300);
        testsupport::saveScreenshot(*window, std::string("TaggingFlowFolderTest/") + name);
    };
    const auto onPage = [popover] { return popover->currentWidget()->objectName() == "TagFolderController"; };

    // Back from the list leaves the page.
    click(shownWith("selectFolder"));
    ASSERT_TRUE(testsupport::spinUntil(onPage, testsupport::hangGuard));
    ASSERT_TRUE(
        testsupport::spinUntil([] { return shownRow("topFolderItem", "Receipts"); }, testsupport::hangGuard));
    shot("initial");
    click(shownWith("folderBack"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !onPage(); }, testsupport::hangGuard));

    // A search hit opens its folder; back there returns to the list.
    click(shownWith("selectFolder"));
    ASSERT_TRUE(testsupport::spinUntil(onPage, testsupport::hangGuard));
    auto* search = dynamic_cast<QLineEdit*>(shownWith("searchText"));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->placeholderText(), "Search folders");
    click(search);
    ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "40", "202"}));
    ASSERT_TRUE(testsupport::spinUntil([] { return shownWith("SearchFolderItem"); }, testsupport::hangGuard));
    shot("search");
    click(shownWith("SearchFolderItem"));
    ASSERT_TRUE(testsupport::spinUntil([] { return shownWith("TagFolderView"); }, testsupport::hangGuard));
    shot("folder-2024");
    click(shownWith("folderBack"));
    EXPECT_TRUE(testsupport::spinUntil([] { return shownWith("initialScreen"); }, testsupport::hangGuard));
    EXPECT_TRUE(onPage());
    EXPECT_TRUE(search->text().isEmpty());

    // Down through the list to the subfolder, and "File here".
    click(shownRow("topFolderItem", "Receipts"));
    ASSERT_TRUE(
        testsupport::spinUntil([] { return shownRow("subfolderItem", "2024"); }, testsupport::hangGuard));
    shot("folder-receipts");
    click(shownRow("subfolderItem", "2024"));
    ASSERT_TRUE(testsupport::spinUntil([] { return shownWith("parentFolder"); }, testsupport::hangGuard));
    click(shownWith("fileHere"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !onPage(); }, testsupport::hangGuard));
    auto* label = dynamic_cast<QLabel*>(shownWith("folderLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "File to 2024");
    shot("filed");

    // Left from inside a folder, the page opens on the list, the chosen
    // folder first among the last-used ones.
    click(shownWith("selectFolder"));
    ASSERT_TRUE(testsupport::spinUntil(onPage, testsupport::hangGuard));
    EXPECT_TRUE(
        testsupport::spinUntil([] { return shownRow("recentFolderItem", "2024"); }, testsupport::hangGuard));
    EXPECT_TRUE(shownWith("initialScreen"));
    EXPECT_FALSE(shownWith("TagFolderView"));
    shot("reopened");
    click(shownWith("folderBack"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !onPage(); }, testsupport::hangGuard));

    click(shownWith("save"));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return moments("tag:tag").size() == 1; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_EQ(moments("tag:tag")[0].folderId,
              year->id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_TRUE(testsupport::spinUntil([&] { return flow.isIdle(); }, testsupport::hangGuard));
}

}  // namespace
