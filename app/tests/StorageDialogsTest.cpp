#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RecorderCallbackFixture.h"
#include "recorderlink/StorageDialogs.h"

namespace tavrinox {
namespace {

using testing::bytesOf;
using testing::CapturedAlerts;
using testing::CapturedEvents;
using testing::FakeStatusMenu;
using testing::storageJSON;

nlohmann::json with(nlohmann::json json, const nlohmann::json& extra) {
    json.update(extra);
    return json;
}

struct Outcome {
    int quits = 0;
    int resumes = 0;
};

struct Case {
    const char* name;
    std::int64_t code;
    std::optional<nlohmann::json> storage;  // none: no data sent
    int answer;
    bool spaceWarningBefore;
    // Expected:
    std::optional<std::string> message;  // none: no dialog
    std::vector<std::string> buttons;
    int quits;
    int resumes;
    bool spaceWarningAfter;
    int statusItemUpdates;
    std::optional<platform::CrashEventExtras> diskFull;
};

const std::vector<Case>& cases() {
    const auto quota =
        with(storageJSON(), {{"maximumUsedSpace", 10'000'000'000ULL}, {"spaceUsed", 1'024ULL}});
    const platform::CrashEventExtras fullEvent{
        {"spaceUsed", "0"}, {"spaceFree", "1572864"}, {"spaceTotal", "500000000000"}};
    const platform::CrashEventExtras criticalEvent{
        {"spaceUsed", "2048"}, {"spaceFree", "1572864"}, {"spaceTotal", "500000000000"}};
    const std::string quotaNoData = "Your recordings have grown too large:\n\nRecording was paused.";
    const std::string full = "Your disk has not enough space to continue recording.\n";
    const std::string ok = "Your disk has enough space now to resume recording now.\nWhat do you want to do?";
    const std::vector<std::string> okButtons = {"Resume recording", "Continue without recording"};
    // clang-format off
    static const std::vector<Case> all = {
        {"lockHeldQuitsOnOk", 2, std::nullopt, 1000, false,
         "Another process is already running on the output directory.", {"Ok"}, 1, 0, false, 0, std::nullopt},
        {"quotaWithSizes", 3, quota, 1000, false,
         "Your recordings have grown too large:\nAllowed: 9.31 GB\nUsed:1 KB\nRecording was paused.", {"Ok"},
         0, 0, true, 1, std::nullopt},
        {"quotaWithoutLimitShowsZero", 3, storageJSON(), 1000, false,
         "Your recordings have grown too large:\nAllowed: Zero KB\nUsed:Zero KB\nRecording was paused.", {"Ok"},
         0, 0, true, 1, std::nullopt},
        {"quotaWithoutData", 3, std::nullopt, 1000, false, quotaNoData, {"Ok"}, 0, 0, true, 1, std::nullopt},
        {"quotaWarningAlreadyShownIsNotRedrawn", 3, std::nullopt, 1000, true, quotaNoData, {"Ok"},
         0, 0, true, 0, std::nullopt},
        {"fullTracksAndChangesNothing", 4, storageJSON(), 1000, false,
         full + "Free: 1.5 MB\nRequired: 9.31 GB\nPlease free up some space.", {"Recording is now paused."},
         0, 0, false, 0, fullEvent},
        {"fullWithUndecodableDataHasNoDetailsNorEvent", 4, nlohmann::json{{"spaceFree", "lots"}}, 1000, false,
         full + "\nPlease free up some space.", {"Recording is now paused."}, 0, 0, false, 0, std::nullopt},
        {"criticalTracksAndQuits", 5, with(storageJSON(), {{"spaceUsed", 2'048ULL}}), 1000, false,
         "You disk has not enough space!\nFree: 1.5 MB\nRequired: 1 KB\n"
         "Please free some space and restart the application",
         {"Application will terminate!"}, 1, 0, false, 0, criticalEvent},
        {"okResumes", 6, std::nullopt, 1000, true, ok, okButtons, 0, 1, false, 1, std::nullopt},
        {"okContinueWithoutRecordingSendsNothing", 6, std::nullopt, 1001, true, ok, okButtons,
         0, 0, false, 1, std::nullopt},
        {"code0QuitsWithoutAsking", 0, std::nullopt, 1000, false, std::nullopt, {}, 1, 0, false, 0, std::nullopt},
        {"code1QuitsWithoutAsking", 1, storageJSON(), 1000, false, std::nullopt, {}, 1, 0, false, 0, std::nullopt},
        {"code7QuitsWithoutAsking", 7, std::nullopt, 1000, false, std::nullopt, {}, 1, 0, false, 0, std::nullopt},
    };
    // clang-format on
    return all;
}

TEST(StorageDialogsTest, EachCodeShowsItsTextAndActsOnTheAnswer) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        CapturedAlerts alerts;
        alerts.answers.push_back(c.answer);
        auto events = CapturedEvents::install();
        auto menu = std::make_shared<FakeStatusMenu>();
        menu->showSpaceWarning = c.spaceWarningBefore;
        Outcome outcome;
        StorageDialogActions actions;
        actions.quit = [&] { ++outcome.quits; };
        actions.resumeRecording = [&] { ++outcome.resumes; };
        actions.statusMenu = menu;

        showRecorderExceptionDialog(c.code, c.storage ? std::optional(bytesOf(*c.storage)) : std::nullopt,
                                    actions);
        events->uninstall();

        if (c.message) {
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].message, *c.message);
            EXPECT_EQ(alerts.shown[0].buttons, c.buttons);
        } else {
            EXPECT_TRUE(alerts.shown.empty());
        }
        EXPECT_EQ(outcome.quits, c.quits);
        EXPECT_EQ(outcome.resumes, c.resumes);
        EXPECT_EQ(menu->showSpaceWarning, c.spaceWarningAfter);
        EXPECT_EQ(menu->updates, c.statusItemUpdates);
        const auto tracked = events->events();
        if (c.diskFull) {
            ASSERT_EQ(tracked.size(), 1u);
            EXPECT_EQ(tracked[0].name, "Disk Full");
            EXPECT_EQ(tracked[0].properties, *c.diskFull);
        } else {
            EXPECT_TRUE(tracked.empty());
        }
    }
}

// Without a status menu or a recorder link the dialogs still show, and
// their answers only skip what has no target.
TEST(StorageDialogsTest, MissingMenuAndLinkAreSkipped) {
    CapturedAlerts alerts;
    int quits = 0;
    StorageDialogActions actions;
    actions.quit = [&] { ++quits; };
    for (std::int64_t code : {3, 6}) showRecorderExceptionDialog(code, std::nullopt, actions);
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tavrinox

namespace tavrinox {
namespace {

// A volume of 100 GB whose free and used space the case sets.
struct Volume : mnemix::StorageDriver {
    std::uint64_t free = 0;
    std::uint64_t used = 0;
    std::uint64_t spaceTotal(const std::string&) override { return 100'000'000'000ULL; }
    std::uint64_t spaceFree(const std::string&) override { return free; }
    std::uint64_t spaceUsed(const std::string&) override { return used; }
    std::vector<std::string> allFiles(const std::string&) override { return {}; }
    void mkdir_p(const std::string&) override {}
};

// The words that go with "Not starting recording": the measured space, the
// limit that decides and the setting that changes it.
TEST(StorageDialogsTest, TheReasonNamesTheSpaceTheLimitAndTheSetting) {
    using mnemix::LocalStorageManager;
    struct Case {
        const char* name;
        std::uint64_t free;
        std::uint64_t used;
        std::optional<std::string> maximum;
        std::vector<std::string> said;  // empty: nothing to say
    };
    const Case cases[] = {
        {"enough space", 50'000'000'000ULL, 1'000'000, std::nullopt, {}},
        {"less than the minimum free space",
         3'200'000'000ULL,
         1'000'000,
         std::nullopt,
         {"Only 3.2 GB are free on the disk of /rec", "at least 5 GB free",
          "\"minimumFreeSpace\" (default 5 GB", "in /cfg/ai.t52.meta.json while Pilvar is not running",
          "T52_BASE"}},
        {"less than the required free space",
         50'000'000ULL,
         1'000'000,
         std::nullopt,
         {"Only 50 MB are free", "Pilvar needs at least 100 MB", "\"requiredFreeSpace\" (default 100 MB)"}},
        {"recordings over their quota",
         50'000'000'000ULL,
         20'000'000'000ULL,
         "10GB",
         {"The recordings in /rec take 20 GB, more than the 10 GB allowed", "\"maximumUsedSpace\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto volume = std::make_shared<Volume>();
        volume->free = 50'000'000'000ULL;  // a manager is made only above the required space
        volume->used = c.used;
        LocalStorageManager manager(
            "/rec", LocalStorageManager::LimitTexts{std::nullopt, std::nullopt, c.maximum}, volume);
        volume->free = c.free;
        manager.checkStorage();
        const std::string reason = storageStatusReason(manager, "/cfg/ai.t52.meta.json");
        if (c.said.empty()) {
            EXPECT_EQ(reason, "");
        }
        for (const auto& text : c.said)
            EXPECT_NE(reason.find(text), std::string::npos) << text << "\n" << reason;
    }
}

}  // namespace
}  // namespace tavrinox
