// test-labels: display slow backend keyring
// The tag browser's lists over tags the real recorder stored, in folders it
// stored, beside phone screenshots synced from the loopback backend: every
// filter alone, the folder chain walked upwards, the equal-date order, and
// search texts taken literally.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../../tests/RealRecorderRun.h"
#include "EventLoop.h"
#include "LoopbackAccount.h"
#include "ManualTimers.h"
#include "PngBytes.h"
#include "account/backend/Backend.h"
#include "cloud/MobileSyncManager.h"
#include "db/DBStorage.h"
#include "ocr/TaggedMoment.h"
#include "platform/UserDefaults.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/folders/FolderManager.h"

using mnemix::Date;
using mnemix::TaggedMoment;
using tavrinox::BrowserFolderState;
using tavrinox::DeviceFilter;
using tavrinox::TagBrowserState;
using tavrinox::TagTypes;
using tavrinox::TodoFilter;
using namespace std::chrono_literals;

namespace {

constexpr double base = 1700000000;  // 2023-11-14 22:13:20 UTC

class TagBrowserFilterRecorderTest : public fakerecorder::RealRecorderFixture {
protected:
    template <class T>
    static T settled(const mnemix::Promise<T>& promise) {
        EXPECT_TRUE(testsupport::spinUntil([&] { return !promise.isPending(); }));
        return promise.get();
    }

    void store(int minute, const std::string& type, TaggedMoment::DataMap data,
               std::optional<QUuid> folder = std::nullopt) {
        TaggedMoment moment(Date::fromTimeIntervalSince1970(base + 60 * minute), type, folder,
                            std::move(data));
        nlohmann::json json;
        to_json(json, moment);
        bool answered = false;
        recorder.link->saveTaggedMoment(json, [&](bool ok, tavrinox::RequestError error) {
            EXPECT_TRUE(ok && !error) << type;
            answered = true;
        });
        ASSERT_TRUE(testsupport::spinUntil([&] { return answered; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
    }

    mnemix::Folder folder(tavrinox::FolderManager& manager, const QString& name,
                          const std::optional<mnemix::Folder>& parent = {}) {
        std::optional<mnemix::Folder> made;
        bool answered = false;
        manager.createFolder(name, parent, [&](std::optional<mnemix::Folder> f, auto) {
            made = f;
            answered = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return answered; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
        EXPECT_TRUE(made) << name.toStdString();
        return made.value_or(mnemix::Folder("missing", std::nullopt));
    }

    // Each entry by the minute of its moment ("m3") or as a screenshot at a
    // minute ("s8").
    static std::string names(const std::vector<tavrinox::TagBrowserTag>& tags) {
        std::string out;
        for (const auto& tag : tags) {
            const int minute =
                static_cast<int>(std::lround((tag.date().timeIntervalSince1970() - base) / 60));
            out += (out.empty() ? "" : " ") + std::string(tag.moment ? "m" : "s") + std::to_string(minute);
        }
        return out;
    }
};

TEST_F(TagBrowserFilterRecorderTest, FilterMatrixOverStoredTagsAndSyncedScreenshots) {
    if (HasFatalFailure()) return;
    platform::UserDefaults defaults("tag-browser-filter-test", path("defaults"));
    tavrinox::FolderManagerServices folderServices;
    auto link = recorder.link;
    auto reader = mnemix::DBStorage::open(root / "app.db", true);
    folderServices.recorder = [link] { return link; };
    folderServices.db = [reader] { return reader; };
    folderServices.defaults = &defaults;
    tavrinox::FolderManager folders(folderServices);
    const auto work = folder(folders, "Work");
    const auto project = folder(folders, "Project", work);

    store(1, "tag:tag", {{"notes", "Hello World"}});
    store(2, "tag:todo", {{"title", "pay rent"}}, work.id);
    store(3, "tag:todo", {{"title", "book"}, {"completed", "1"}}, project.id);
    store(4, "tag:todo", {{"title", "older build"}, {"complete", "1"}});
    store(5, "tag:like", {{"notes", "50% off 'quoted'; drop table"}}, project.id);
    store(6, "tag:reminder", {{"title", "call the bank"}});
    store(7, "tag:nonsense", {{"notes", "hello"}});
    store(8, "tag:tag", {{"notes", "Ärger im Büro"}});

    // Two phone screenshots: one before every moment, one at the date of the
    // newest.
    auto backend = testsupport::signedInLoopbackBackend("pilvar-tag-browser-filter-test");
    ASSERT_TRUE(backend.account);
    const std::string uid = backend.account->currentUser()->uid;
    const std::string pending = "imagesPendingSync/users/" + uid + "/";
    for (const auto& [key, when] : std::vector<std::pair<std::string, std::string>>{
             {"early", "2023-11-14T22:13:20.000Z"}, {"equal", "2023-11-14T22:21:20.000Z"}}) {
        settled(backend.storage->put(pending + key + ".png", testsupport::pngBytes({4, 4}, Qt::green),
                                     mnemix::backend::ObjectMetadata{"image/png",
                                                                     0,
                                                                     {{"origin-device-name", "Phone"},
                                                                      {"origin-device-type", "iPhone"},
                                                                      {"date-created", when}}}));
        settled(backend.database->setValue("mobileSync/users/" + uid + "/screenshots/" + key,
                                           "gs://bucket/" + pending + key + ".png"));
    }
    mnemix::cloud::MobileSyncManager sync(backend);
    const auto synced = root.parent_path() / "MobileScreenshots";
    std::filesystem::create_directories(synced);
    sync.startMonitoringScreenshots(synced);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return sync.allScreenshots().size() == 2; }, testsupport::hangGuard));
    const std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>> screenshots(
        sync.allScreenshots().begin(), sync.allScreenshots().end());

    struct Case {
        BrowserFolderState folder;
        TagTypes kinds;
        TodoFilter todo;
        DeviceFilter device;
        QString text;
        std::string expected;
    };
    const auto all = BrowserFolderState::all();
    const auto none = TodoFilter::none;
    const auto both = DeviceFilter::none;
    const std::vector<Case> cases = {
        // At equal dates the moment comes before the screenshot.
        {all, {}, none, both, "", "m8 s8 m6 m5 m4 m3 m2 m1 s0"},
        {all, {}, none, DeviceFilter::laptop, "", "m8 m6 m5 m4 m3 m2 m1"},
        {all, {}, none, DeviceFilter::smartphone, "", "s8 s0"},
        {all, TagTypes::todo, none, both, "", "m4 m3 m2"},
        {all, TagTypes::tag, none, both, "", "m8 s8 m1 s0"},
        {all, TagTypes::like, none, both, "", "m5"},
        {all, TagTypes::all, none, both, "", "m8 s8 m5 m4 m3 m2 m1 s0"},
        {all, {}, TodoFilter::any, both, "", "m4 m3 m2"},
        // "complete", as older builds wrote it, counts as done.
        {all, {}, TodoFilter::completed, both, "", "m4 m3"},
        {all, {}, TodoFilter::incomplete, both, "", "m2"},
        // The folder and those above it, not those below.
        {BrowserFolderState::inFolder(work), {}, none, both, "", "m2"},
        {BrowserFolderState::inFolder(project), {}, none, both, "", "m5 m3 m2"},
        {BrowserFolderState::unsorted(), {}, none, both, "", "m8 s8 m6 m4 m1 s0"},
        {BrowserFolderState::unsorted(), TagTypes::tag, none, both, "", "m8 s8 m1 s0"},
        // Searched in the database, taken literally, never a screenshot.
        {all, {}, none, both, "hello", "m1"},
        {all, {}, none, both, "'quoted'", "m5"},
        {all, {}, none, both, "%", "m5"},
        {all, {}, none, both, "'; drop", "m5"},
        {all, {}, none, both, "_", ""},
        {all, {}, none, both, "call", "m6"},
        {all, TagTypes::tag, none, both, "call", ""},
        // The database folds ASCII letters only: a capital umlaut stays.
        {all, {}, none, both, "ärger", ""},
        {all, {}, none, both, "rger im b", "m8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + std::to_string(c.kinds.rawValue) + " / " +
                     c.folder.title().toStdString());
        EXPECT_EQ(names(TagBrowserState::filterTags(c.folder, c.kinds, c.todo, c.device, c.text, reader,
                                                    folders.foldersMap(), screenshots)),
                  c.expected);
    }

    // Through the state: typed with blanks and capitals, one list after the
    // quiet period.
    testsupport::ManualTimers timers;
    tavrinox::TagBrowserServices services;
    services.db = [reader] { return reader; };
    services.foldersMap = [&folders] { return folders.foldersMap(); };
    services.screenshots = [&screenshots] { return screenshots; };
    services.timers = timers.factory();
    TagBrowserState state(services);
    int lists = 0;
    QObject::connect(&state, &TagBrowserState::filteredTagsChanged, [&] { ++lists; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return lists == 1; }));
    EXPECT_EQ(names(state.filteredTags()), cases[0].expected);
    state.setSearchTextInput("  Hello ");
    timers.advance(0.31);
    ASSERT_TRUE(testsupport::spinUntil([&] { return lists == 2; }));
    EXPECT_EQ(names(state.filteredTags()), "m1");
    settled(backend.account->signOut());
}

}  // namespace
