// The status menu's rows for each state, read as the user reads them.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

#include "menubar/StatusMenuBuilder.h"

using namespace tavrinox;

namespace {

const QString sep = QString::fromUtf8("\u2014");

QStringList titles(const std::vector<StatusMenuRow>& rows) {
    QStringList out;
    for (const auto& row : rows) out << (row.kind == StatusMenuRow::Kind::separator ? sep : row.title);
    return out;
}

const StatusMenuRow* find(const std::vector<StatusMenuRow>& rows, const QString& title) {
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.title == title; });
    return it == rows.end() ? nullptr : &*it;
}

StatusMenuState signedIn() {
    StatusMenuState s;
    s.signedIn = true;
    s.grabbingFrames = true;
    s.email = "ada@example.org";
    return s;
}

const QStringList mainAndAccountRows = {"Open Ask",
                                        "Open Search",
                                        "Open Viewer",
                                        sep,
                                        "Extensions",
                                        sep,
                                        "Screen Capture",
                                        "Audio Capture",
                                        sep,
                                        "Cloud Sync",
                                        sep,
                                        "Display Floating Icon",
                                        "Full Screen Mode",
                                        sep,
                                        "Show Tutorial",
                                        sep,
                                        "Permissions",
                                        "Browser Extensions",
                                        "Settings",
                                        sep,
                                        "Log Out",
                                        sep,
                                        "Quit Pilvar"};

}  // namespace

TEST(StatusMenuBuilder, EachStateGivesItsRowsInOrder) {
    struct Case {
        const char* name;
        StatusMenuState state;
        QStringList expected;
    };
    std::vector<Case> cases;
    {
        StatusMenuState s;
        s.grabbingFrames = true;
        s.hasUpdateFeed = true;
        cases.push_back({"signed out and capturing",
                         s,
                         {QString::fromUtf8("Check For Updates\u2026"), sep, sep, "Quit Pilvar"}});
    }
    {
        StatusMenuState s;
        cases.push_back({"not capturing, not paused", s, {"Resume capture", sep, "Quit Pilvar"}});
        s.showSpaceWarning = true;
        cases.push_back({"not capturing for lack of space",
                         s,
                         {"Please free some space to resume recording!", sep, "Quit Pilvar"}});
        s.recordingPaused = true;
        cases.push_back({"paused by the user, whatever the disk", s, {sep, "Quit Pilvar"}});
    }
    cases.push_back({"signed in, release", signedIn(), mainAndAccountRows});
    {
        auto s = signedIn();
        s.canLogOut = false;
        QStringList rows = mainAndAccountRows;
        // The separator before the row goes with it.
        rows.removeAt(rows.indexOf("Log Out") - 1);
        rows.removeAll("Log Out");
        cases.push_back({"the local account has nothing to log out of", s, rows});
    }
    {
        auto s = signedIn();
        s.accountProblem = "The sign-in is not renewed";
        QStringList rows = mainAndAccountRows;
        rows.insert(rows.indexOf("Log Out"), "The sign-in is not renewed");
        cases.push_back({"an account the service cannot reach says why", s, rows});
    }
    {
        auto s = signedIn();
        s.development = true;
        cases.push_back({"development without Option adds nothing", s, mainAndAccountRows});
    }
    {
        auto s = signedIn();
        s.option = s.development = s.hasUpdateFeed = true;
        s.buildDescription = "Xcode (ai.t52.meta)";
        cases.push_back({"Option, development and an update feed",
                         s,
                         {"History OCR Status:", "Start History OCR", sep, "Xcode (ai.t52.meta)",
                          // debug rows
                          "Storage", "Browser Version Check", "Browser Connections", "Published Extensions",
                          "Storage/Day", "Active MovieWriters", "Statistics", "User Defaults", sep,
                          "Recorder Runtime-Info", "App Runtime-Info", sep, "Flush Recorder",
                          "Open Debug Player", "Open Request History", "Open Frame Player", "Open LogViewer",
                          "Show Tutorial", sep, "Annotate...", "PilvarPro", sep, "Disable Onboarding Demos",
                          sep, "Disable Hot Keys", sep, "Mode: release", "Mode: development", sep,
                          "ada@example.org", sep, "Send Test Update Notification", "Force Crash",
                          "Show Performance Monitor", "Daily Summary", sep,
                          // main rows
                          "Open Ask", "Open Search", "Open Viewer", sep, "Extensions", sep, "EdgeDB Manager",
                          "Chat Prompt Debugger", sep, "Screen Capture", "Audio Capture",
                          "Save Transcription Audio (Debug)", sep, "Cloud Sync", sep, "Display Floating Icon",
                          "Full Screen Mode", sep, "Show Tutorial", "Grab Frame Now",
                          "Prompt For Update After Crash", sep, sep,
                          // updates
                          QString::fromUtf8("Check For Updates\u2026"),
                          QString::fromUtf8("Temporarily Change Update URL\u2026"), sep,
                          // account
                          "Permissions", "Browser Extensions", "Manage Transcription Models", "Settings", sep,
                          "Log Out", sep, "Quit Pilvar"}});
    }
    for (const auto& c : cases) EXPECT_EQ(titles(buildStatusMenu(c.state)), c.expected) << c.name;
}

TEST(StatusMenuBuilder, RowsCarryTheirActionsStatesKeysAndImages) {
    auto s = signedIn();
    s.option = s.development = true;
    s.recordingPaused = true;
    s.showRecorderWarning = true;
    s.showExtensionsWarning = true;
    s.audioClipDebugEnabled = true;
    s.hasMnemixShortcut = true;
    s.mnemixShortcutCharacters = "m";
    s.mnemixShortcutModifiers = 0x180000;
    const auto rows = buildStatusMenu(s);

    const auto* capture = find(rows, "Screen Capture");
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, StatusMenuRow::Kind::toggle);
    EXPECT_FALSE(capture->on) << "paused: the switch is off";
    EXPECT_EQ(capture->action, "togglePauseRecording:");
    EXPECT_EQ(capture->storeAs, "screenCaptureMenuItem");
    EXPECT_TRUE(find(rows, "Save Transcription Audio (Debug)")->on);
    const auto* cloud = find(rows, "Cloud Sync");
    EXPECT_FALSE(cloud->on) << "no cloud pipeline: off, and no status row follows";
    EXPECT_EQ(titles(rows).indexOf("Cloud Sync") + 1,
              titles(rows).indexOf(sep, titles(rows).indexOf("Cloud Sync")));

    const auto* viewer = find(rows, "Open Viewer");
    EXPECT_EQ(viewer->keyEquivalent, "m");
    EXPECT_EQ(viewer->keyModifiers, 0x180000u);
    const auto* annotate = find(rows, "Annotate...");
    EXPECT_EQ(annotate->keyEquivalent, "4");
    EXPECT_EQ(annotate->keyModifiers, 0xa0000u);

    EXPECT_EQ(find(rows, "Permissions")->image, "xmark.octagon.fill");
    EXPECT_EQ(find(rows, "Browser Extensions")->image, "exclamationmark.triangle.fill");
    s.showExtensionUpdateWarning = true;
    EXPECT_EQ(find(buildStatusMenu(s), "Browser Extensions")->image, "arrow.down.circle.fill");
    EXPECT_TRUE(statusMenuHasImage(rows));
    EXPECT_FALSE(statusMenuHasImage(buildStatusMenu(signedIn())));

    const auto* quit = find(rows, "Quit Pilvar");
    EXPECT_EQ(quit->action, "closeApplication:");
    EXPECT_FALSE(quit->hasTarget);
    const QStringList all = titles(rows);
    EXPECT_EQ(all.count("Show Tutorial"), 2);
}

TEST(StatusMenuBuilder, ExtensionRowsAreTaggedByExtensionAndFunction) {
    auto s = signedIn();
    EXPECT_EQ(titles(find(buildStatusMenu(s), "Extensions")->submenu),
              (QStringList{"Extension Manager", sep, "No active extensions"}));

    s.extensions = {{"Weather", {}, {}}, {"Notes", {}, {}}, {"Clipper", {"Options", "Accounts"}, {"Run"}}};
    const auto rows = find(buildStatusMenu(s), "Extensions")->submenu;
    EXPECT_EQ(titles(rows), (QStringList{"Extension Manager", sep, "Weather", "Notes", "Clipper"}));
    EXPECT_EQ(titles(find(rows, "Weather")->submenu), QStringList{"No standalone functions"});
    EXPECT_FALSE(find(rows, "Weather")->submenu.front().enabled);
    struct Tagged {
        QString title;
        std::string action;
        int tag;
    };
    std::vector<Tagged> got;
    for (const auto& row : find(rows, "Clipper")->submenu) got.push_back({row.title, row.action, row.tag});
    const std::vector<Tagged> expected{{"Options", "launchExtensionSettings:", 2000},
                                       {"Accounts", "launchExtensionSettings:", 2001},
                                       {"Run", "launchExtension:", 2000}};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].title, expected[i].title);
        EXPECT_EQ(got[i].action, expected[i].action);
        EXPECT_EQ(got[i].tag, expected[i].tag);
    }
}

TEST(StatusMenuBuilder, TheCloudSubmenuFollowsThePauseAndTheFigures) {
    auto s = signedIn();
    StatusMenuCloud cloud;
    cloud.storageId = "s3:bucket";
    cloud.status = "idle";
    cloud.progressText = "Cloud Sync: up to date";
    cloud.cloudSyncPaused = true;
    s.cloud = cloud;
    auto rows = buildStatusMenu(s);
    EXPECT_FALSE(find(rows, "Cloud Sync")->on);
    const auto* status = find(rows, "Cloud Sync: up to date");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->storeAs, "cloudStatusMenuItem");
    EXPECT_EQ(titles(status->submenu),
              (QStringList{"Resume in 1 hour", "Resume in 4 hours", "Resume in 8 hours", "Resume in 1 day",
                           sep, "Cloud usage: n/a", QString::fromUtf8("Clear movie cache: calculating\u2026"),
                           QString::fromUtf8("Clear all locally preserved movie files: calculating\u2026"),
                           sep, QString::fromUtf8("Open Log\u2026")}));
    std::vector<int> tags;
    for (int i = 0; i < 4; ++i) tags.push_back(status->submenu[i].tag);
    EXPECT_EQ(tags, (std::vector<int>{1, 4, 8, 24}));

    cloud.cloudSyncPaused = false;
    cloud.cloudUsed = 2'000'000;
    cloud.cloudObjectCount = 42;
    cloud.syncedCachedTotal = 0;
    cloud.syncedRetainedTotal = 100;
    cloud.syncedRetainedLoRes = 500;
    s.cloud = cloud;
    rows = buildStatusMenu(s);
    EXPECT_TRUE(find(rows, "Cloud Sync")->on);
    const auto sub = titles(find(rows, "Cloud Sync: up to date")->submenu);
    EXPECT_EQ(sub[0], "Pause for 1 hour");
    EXPECT_EQ(sub[5], "Cloud usage: " + fileSizeText(2'000'000) + " / 42 objects");
    EXPECT_EQ(sub[7], "Clear all locally preserved movie files: " + fileSizeText(0))
        << "a negative rest is 0 bytes";
    EXPECT_EQ(fileSizeText(-5), fileSizeText(0));
}
