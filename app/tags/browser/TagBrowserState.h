#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Date.h"
#include "common/MainTimer.h"
#include "db/Folder.h"
#include "monitor/ActivityQueries.h"
#include "ocr/TaggedMoment.h"
#include "tags/CropData.h"
#include "tags/TagTypes.h"

namespace mnemix {
class DispatchQueue;
class Debouncer;
namespace cloud {
class MobileScreenshot;
}
namespace sql {
class DatabasePool;
}
}  // namespace mnemix

namespace tavrinox {

class FolderManager;
class FrameProvider;

// A tagged moment shared, never copied, by every list that shows it (a
// list may hold tens of thousands); read-only. Reads like the optional
// moment it stands for.
class SharedTaggedMoment {
public:
    SharedTaggedMoment() = default;
    SharedTaggedMoment(std::nullopt_t) {}
    SharedTaggedMoment(mnemix::TaggedMoment moment)
        : moment_(std::make_shared<const mnemix::TaggedMoment>(std::move(moment))) {}
    SharedTaggedMoment(std::shared_ptr<const mnemix::TaggedMoment> moment) : moment_(std::move(moment)) {}

    bool has_value() const { return moment_ != nullptr; }
    explicit operator bool() const { return moment_ != nullptr; }
    const mnemix::TaggedMoment& operator*() const { return *moment_; }
    const mnemix::TaggedMoment* operator->() const { return moment_.get(); }

private:
    std::shared_ptr<const mnemix::TaggedMoment> moment_;
};

// One entry of the tag browser: a tagged moment of app.db or a phone
// screenshot; exactly one of the two is set.
struct TagBrowserTag {
    std::shared_ptr<const mnemix::cloud::MobileScreenshot> screenshot;
    SharedTaggedMoment moment;

    // The moment's date, else the screenshot's creation date, else 1970.
    mnemix::Date date() const;
};

// app.db's tagged moments as the filter reads them. A list computed once
// reads the database afresh (the conversion from a pool); the state keeps
// one through the searches of one typing, read whole once, so that each
// keystroke's list only looks up the matching ids. Used by one thread at a
// time: the filter queue's.
class TagBrowserMoments {
public:
    struct Moment {
        std::shared_ptr<const mnemix::TaggedMoment> record;
        std::optional<mnemix::TagType> type;
        // As stored: a later list keeps the record of a moment stored the
        // same.
        std::optional<std::string> folderId;
        std::optional<std::string> data;
    };

    TagBrowserMoments(std::shared_ptr<mnemix::sql::DatabasePool> db);
    // Before the first read: a moment still stored as `earlier` (the list
    // before, of the same database) decoded it is not decoded again, its
    // record is shared, until letGoOfEarlier.
    void reuse(std::shared_ptr<const TagBrowserMoments> earlier) const;
    void letGoOfEarlier() const;

    const std::shared_ptr<mnemix::sql::DatabasePool>& db() const { return db_; }
    // Every moment, oldest first; read on the first call.
    const std::vector<Moment>& all() const;
    // The moments whose data holds `text` as searchTaggedMomentTexts finds
    // them, oldest first: looked up in all() once it was read, else only
    // these are decoded.
    std::vector<const Moment*> matching(const std::string& text) const;

private:
    std::vector<Moment> decodedAll(std::vector<mnemix::ActivityQueries::TaggedMomentText>&& rows) const;
    // The earlier list's moment stored as `row` is, if any; `next` is where
    // in the earlier list to look first, moved past the moment found.
    const Moment* earlierMoment(const mnemix::ActivityQueries::TaggedMomentText& row,
                                std::size_t& next) const;
    // The moment of this id this list decoded, if any.
    const Moment* decodedMoment(std::int64_t id) const;

    std::shared_ptr<mnemix::sql::DatabasePool> db_;
    mutable std::shared_ptr<const TagBrowserMoments> earlier_;
    mutable std::optional<std::vector<Moment>> all_;
    mutable std::unordered_map<std::int64_t, std::size_t> byId_;
    // The moments of the last search before all() was read.
    mutable std::vector<Moment> found_;
    mutable std::unordered_map<std::int64_t, std::size_t> foundById_;
};

// Which folder the browser shows. Two folder states are equal by folder id
// alone (a renamed folder is the same choice).
struct BrowserFolderState {
    enum class Scope { folder, all, unsorted };

    Scope scope = Scope::all;
    std::optional<mnemix::Folder> folder;  // set for Scope::folder only

    static BrowserFolderState all() { return {}; }
    static BrowserFolderState unsorted() { return {Scope::unsorted, std::nullopt}; }
    static BrowserFolderState inFolder(mnemix::Folder folder) { return {Scope::folder, std::move(folder)}; }

    bool operator==(const BrowserFolderState& other) const;

    // The folder's name, "All" or "Unsorted".
    QString title() const;
    // From the top folder down to this one; empty for all and unsorted.
    std::vector<mnemix::Folder> folderPath(const FolderManager& folders) const;
};

// Which of the header's filter popups is open.
enum class VisiblePopup { none, typeFilter, todoFilter, deviceFilter };
// none: both sources; laptop: tagged moments only; smartphone: phone
// screenshots only.
enum class DeviceFilter { none, laptop, smartphone };
enum class TodoFilter { none, any, completed, incomplete };

// What the state reaches of the rest of the app; empty members get the
// app's own (app.db's read-only pool, the folder manager, the synced phone
// screenshots, real timers). The two lists are read on the main thread only.
struct TagBrowserServices {
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> db;
    std::function<std::map<QUuid, mnemix::Folder>()> foldersMap;
    std::function<std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>()> screenshots;
    mnemix::MainTimerFactory timers;
    // The frame images lent to the grid and the detail view; none makes one.
    std::function<std::unique_ptr<FrameProvider>()> frameProvider;
};

// The model of one tag browser window, shared by all its views: the user's
// choices (folder, kinds, todo, device, search text, open popup, editor,
// selection) and the entries they give. The list is computed on the serial
// queue "TagBrowserFilter" after each change of a choice and each
// "newTaggedMoment" post, and assigned on the main loop. Main thread only.
class TagBrowserState : public QObject {
    Q_OBJECT
public:
    // Debounce of the typed search text, in seconds.
    static constexpr double searchDebounce = 0.3;
    // The key of a todo's data that marks it done. "complete", written by
    // older builds, is read as done too.
    static inline const std::string& completedKey = todoCompletedKey;
    static inline const std::string& legacyCompletedKey = legacyTodoCompletedKey;

    // Starts the first computation (by posting "newTaggedMoment").
    explicit TagBrowserState(TagBrowserServices services = {}, QObject* parent = nullptr);
    ~TagBrowserState() override;

    const BrowserFolderState& folderState() const { return folderState_; }
    TagTypes tagTypes() const { return tagTypes_; }
    TodoFilter todoFilter() const { return todoFilter_; }
    DeviceFilter deviceFilter() const { return deviceFilter_; }
    VisiblePopup topPopup() const { return topPopup_; }
    bool tagEditorVisible() const { return tagEditorVisible_; }
    bool popupOrEditorVisible() const { return topPopup_ != VisiblePopup::none || tagEditorVisible_; }
    const QString& searchTextInput() const { return searchTextInput_; }
    // Trimmed and lower-cased, 0.3 s after the last change of the input.
    const QString& searchText() const { return searchText_; }
    const std::vector<TagBrowserTag>& filteredTags() const { return filteredTags_; }
    // Renewed on every assignment of filteredTags.
    const QUuid& resultId() const { return resultId_; }
    std::optional<int> selectedIndex() const { return selectedIndex_; }
    // The entry at selectedIndex; none when unset or out of range.
    std::optional<TagBrowserTag> selectedTag() const;
    FrameProvider& frameProvider() const { return *frameProvider_; }

    // A changed folder, kind set, todo or device filter clears the selection
    // first; the same value again changes nothing.
    void setFolderState(const BrowserFolderState& state);
    void setTagTypes(TagTypes types);
    void setTodoFilter(TodoFilter filter);
    void setDeviceFilter(DeviceFilter filter);
    void setTopPopup(VisiblePopup popup);
    void setTagEditorVisible(bool visible);
    void setSearchTextInput(const QString& text);
    void setSelectedIndex(std::optional<int> index);
    // Back to every kind, todo and device, and no search text (the folder
    // stays): the empty grid's way out.
    void clearFilters();
    // Puts `tag` at `index` of filteredTags at once, ahead of the recorder's
    // store and the re-read it brings, renewing resultId; nothing when out
    // of range.
    void replaceTag(int index, TagBrowserTag tag);

    // The entries for these choices, newest first.
    static std::vector<TagBrowserTag> filterTags(
        const BrowserFolderState& folderState, TagTypes tagTypes, TodoFilter todoFilter,
        DeviceFilter deviceFilter, const QString& searchText, const TagBrowserMoments& moments,
        const std::map<QUuid, mnemix::Folder>& foldersMap,
        const std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>& screenshots);
    // Whether one moment passes the kind, todo and folder filters.
    static bool matches(const TagBrowserMoments::Moment& moment, TagTypes tagTypes, TodoFilter todoFilter,
                        const BrowserFolderState& folderState,
                        const std::map<QUuid, mnemix::Folder>& foldersMap);
    // Whether a todo's data marks it done ("completed", or "complete").
    static bool isCompleted(const std::optional<std::map<std::string, std::string>>& data);

signals:
    void folderStateChanged();
    void tagTypesChanged();
    void todoFilterChanged();
    void deviceFilterChanged();
    void topPopupChanged();
    void tagEditorVisibleChanged();
    void searchTextInputChanged();
    void searchTextChanged();
    // filteredTags and resultId were assigned.
    void filteredTagsChanged();
    void selectedIndexChanged();
    // After a change of selectedIndex to an entry: the grid selects it,
    // `hint` being its index.
    void selectInResults(const TagBrowserTag& tag, int hint);

private:
    void setSearchText(const QString& text);
    void clearSelection();
    // A new search text may reuse the moments the last list read.
    void refilter(bool newSearchText = false);
    void publish(std::vector<TagBrowserTag> tags);

    TagBrowserServices services_;
    BrowserFolderState folderState_;
    TagTypes tagTypes_;
    TodoFilter todoFilter_ = TodoFilter::none;
    DeviceFilter deviceFilter_ = DeviceFilter::none;
    VisiblePopup topPopup_ = VisiblePopup::none;
    bool tagEditorVisible_ = false;
    QString searchTextInput_;
    QString searchText_;
    std::vector<TagBrowserTag> filteredTags_;
    QUuid resultId_ = QUuid::createUuid();
    std::optional<int> selectedIndex_;
    std::unique_ptr<FrameProvider> frameProvider_;
    // The moments the last lists read; filled on the filter queue only.
    std::shared_ptr<const TagBrowserMoments> moments_;
    std::unique_ptr<mnemix::DispatchQueue> filterQueue_;
    std::unique_ptr<mnemix::Debouncer> searchDebouncer_;
    std::vector<std::shared_ptr<void>> subscribers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
