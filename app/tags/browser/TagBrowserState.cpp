#include "tags/browser/TagBrowserState.h"

#include <algorithm>

#include "cloud/MobileScreenshot.h"
#include "cloud/PhoneScreenshots.h"
#include "common/Debouncer.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "frames/FrameProvider.h"
#include "monitor/SystemMonitor.h"
#include "tags/folders/FolderManager.h"

namespace tavrinox {

namespace {

constexpr char newTaggedMoment[] = "newTaggedMoment";

using MomentRow = mnemix::ActivityQueries::TaggedMomentText;
using Screenshots = std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>;

// Takes the row's texts over: a list may hold tens of thousands.
TagBrowserMoments::Moment decoded(MomentRow&& row) {
    // A folder id that is no UUID names no folder.
    std::optional<QUuid> folderId;
    if (row.folderId) {
        const QUuid id = QUuid::fromString(QString::fromStdString(*row.folderId));
        if (!id.isNull()) folderId = id;
    }
    const auto type = mnemix::tagTypeFromRawValue(row.type);
    std::optional<std::string> storedFolder = row.folderId;
    std::optional<std::string> storedData = row.data;
    auto moment = mnemix::ActivityQueries::decoded(std::move(row));
    return {std::make_shared<const mnemix::TaggedMoment>(moment.date, std::move(moment.type), folderId,
                                                         std::move(moment.data), moment.id),
            type, std::move(storedFolder), std::move(storedData)};
}

}  // namespace

TagBrowserMoments::TagBrowserMoments(std::shared_ptr<mnemix::sql::DatabasePool> db) : db_(std::move(db)) {}

void TagBrowserMoments::letGoOfEarlier() const {
    earlier_.reset();
}

void TagBrowserMoments::reuse(std::shared_ptr<const TagBrowserMoments> earlier) const {
    if (all_ || !found_.empty() || !earlier || earlier.get() == this || earlier->db_ != db_) return;
    // A list never read lends what it was lent.
    earlier_ = earlier->all_ || !earlier->found_.empty() ? std::move(earlier) : earlier->earlier_;
}

const TagBrowserMoments::Moment* TagBrowserMoments::decodedMoment(std::int64_t id) const {
    if (all_) {
        const auto it = byId_.find(id);
        return it == byId_.end() ? nullptr : &(*all_)[it->second];
    }
    if (foundById_.empty())
        for (std::size_t i = 0; i < found_.size(); ++i)
            if (const auto found = found_[i].record->id) foundById_.emplace(*found, i);
    const auto it = foundById_.find(id);
    return it == foundById_.end() ? nullptr : &found_[it->second];
}

const TagBrowserMoments::Moment* TagBrowserMoments::earlierMoment(const MomentRow& row,
                                                                  std::size_t& next) const {
    if (!earlier_ || !row.id) return nullptr;
    // Both lists come oldest first: the moment after the one found last is
    // tried before a lookup, which would first index a list never looked in.
    const std::vector<Moment>& walked = earlier_->all_ ? *earlier_->all_ : earlier_->found_;
    const Moment* moment = next < walked.size() && walked[next].record->id == row.id
                               ? &walked[next]
                               : earlier_->decodedMoment(*row.id);
    if (!moment) return nullptr;
    next = static_cast<std::size_t>(moment - walked.data()) + 1;
    const mnemix::TaggedMoment& record = *moment->record;
    const bool same = record.date == row.date && record.type == row.type &&
                      moment->folderId == row.folderId && moment->data == row.data;
    return same ? moment : nullptr;
}

std::vector<TagBrowserMoments::Moment> TagBrowserMoments::decodedAll(std::vector<MomentRow>&& rows) const {
    std::vector<Moment> out;
    out.reserve(rows.size());
    std::size_t next = 0;
    for (auto& row : rows) {
        if (const Moment* same = earlierMoment(row, next))
            out.push_back({same->record, same->type, std::move(row.folderId), std::move(row.data)});
        else
            out.push_back(decoded(std::move(row)));
    }
    return out;
}

const std::vector<TagBrowserMoments::Moment>& TagBrowserMoments::all() const {
    if (!all_) {
        all_ = decodedAll(mnemix::ActivityQueries(db_).getTaggedMomentTexts());
        byId_.reserve(all_->size());
        for (std::size_t i = 0; i < all_->size(); ++i)
            if (const auto id = (*all_)[i].record->id) byId_.emplace(*id, i);
        found_.clear();
        foundById_.clear();
    }
    return *all_;
}

std::vector<const TagBrowserMoments::Moment*> TagBrowserMoments::matching(const std::string& text) const {
    const mnemix::ActivityQueries queries(db_);
    std::vector<const Moment*> out;
    if (all_) {
        const auto ids = queries.searchTaggedMomentIds(text);
        out.reserve(ids.size());
        for (const auto id : ids) {
            const auto it = byId_.find(id);
            // Stored since all() was read: its post is on the way; until
            // then this list decodes what it shows.
            if (it == byId_.end()) break;
            out.push_back(&(*all_)[it->second]);
        }
        if (out.size() == ids.size()) return out;
        out.clear();
    }
    found_ = decodedAll(queries.searchTaggedMomentTexts(text));
    foundById_.clear();
    for (const auto& moment : found_) out.push_back(&moment);
    return out;
}

mnemix::Date TagBrowserTag::date() const {
    if (moment) return moment->date;
    if (screenshot) return screenshot->creationDate();
    return mnemix::Date::fromTimeIntervalSince1970(0);
}

bool BrowserFolderState::operator==(const BrowserFolderState& other) const {
    if (scope != other.scope) return false;
    if (scope != Scope::folder) return true;
    return folder && other.folder && folder->id == other.folder->id;
}

QString BrowserFolderState::title() const {
    switch (scope) {
        case Scope::folder:
            return folder ? QString::fromStdString(folder->name) : QString();
        case Scope::all:
            return QStringLiteral("All");
        case Scope::unsorted:
            return QStringLiteral("Unsorted");
    }
    return {};
}

std::vector<mnemix::Folder> BrowserFolderState::folderPath(const FolderManager& folders) const {
    if (scope != Scope::folder || !folder) return {};
    return folders.path(*folder);
}

TagBrowserState::TagBrowserState(TagBrowserServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.db) services_.db = [] { return mnemix::SystemMonitor::shared().db(); };
    if (!services_.foldersMap) services_.foldersMap = [] { return FolderManager::shared().foldersMap(); };
    if (!services_.screenshots) services_.screenshots = phoneScreenshots;
    frameProvider_ = services_.frameProvider ? services_.frameProvider() : std::make_unique<FrameProvider>();
    filterQueue_ = std::make_unique<mnemix::DispatchQueue>("TagBrowserFilter");

    searchDebouncer_ = std::make_unique<mnemix::Debouncer>(
        searchDebounce,
        [this] {
            const QString normalised = searchTextInput_.trimmed().toLower();
            if (normalised != searchText_) setSearchText(normalised);
        },
        services_.timers);

    // Posts may come from any thread; the list and the frames are renewed
    // on main.
    const std::weak_ptr<bool> alive = alive_;
    subscribers_.push_back(mnemix::NotificationCenter::defaultCenter().addObserver(
        newTaggedMoment, [this, alive](const mnemix::Notification&) {
            mnemix::runOnMain([this, alive] {
                if (!alive.lock()) return;
                frameProvider_->updateFrames();
                refilter();
            });
        }));
    mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{newTaggedMoment, {}});
}

TagBrowserState::~TagBrowserState() {
    // Results still on their way find the state gone.
    alive_.reset();
    subscribers_.clear();
}

std::optional<TagBrowserTag> TagBrowserState::selectedTag() const {
    if (!selectedIndex_ || *selectedIndex_ < 0 || *selectedIndex_ >= static_cast<int>(filteredTags_.size()))
        return std::nullopt;
    return filteredTags_[static_cast<std::size_t>(*selectedIndex_)];
}

void TagBrowserState::setFolderState(const BrowserFolderState& state) {
    if (state == folderState_) {
        // The same choice, perhaps renamed: shown anew, not filtered anew.
        const bool renamed =
            state.folder && folderState_.folder && state.folder->name != folderState_.folder->name;
        folderState_ = state;
        if (renamed) emit folderStateChanged();
        return;
    }
    clearSelection();
    folderState_ = state;
    emit folderStateChanged();
    refilter();
}

void TagBrowserState::setTagTypes(TagTypes types) {
    if (types == tagTypes_) return;
    clearSelection();
    tagTypes_ = types;
    emit tagTypesChanged();
    refilter();
}

void TagBrowserState::setTodoFilter(TodoFilter filter) {
    if (filter == todoFilter_) return;
    clearSelection();
    todoFilter_ = filter;
    emit todoFilterChanged();
    refilter();
}

void TagBrowserState::setDeviceFilter(DeviceFilter filter) {
    if (filter == deviceFilter_) return;
    clearSelection();
    deviceFilter_ = filter;
    emit deviceFilterChanged();
    refilter();
}

void TagBrowserState::setTopPopup(VisiblePopup popup) {
    if (popup == topPopup_) return;
    topPopup_ = popup;
    emit topPopupChanged();
}

void TagBrowserState::setTagEditorVisible(bool visible) {
    if (visible == tagEditorVisible_) return;
    tagEditorVisible_ = visible;
    emit tagEditorVisibleChanged();
}

void TagBrowserState::setSearchTextInput(const QString& text) {
    searchTextInput_ = text;
    emit searchTextInputChanged();
    searchDebouncer_->call();
}

void TagBrowserState::setSearchText(const QString& text) {
    clearSelection();
    searchText_ = text;
    emit searchTextChanged();
    refilter(true);
}

void TagBrowserState::setSelectedIndex(std::optional<int> index) {
    const bool same = index == selectedIndex_;
    if (tagEditorVisible_ && !same) setTagEditorVisible(false);
    if (index && topPopup_ != VisiblePopup::none) setTopPopup(VisiblePopup::none);
    selectedIndex_ = index;
    emit selectedIndexChanged();
    if (selectedIndex_)
        if (const auto tag = selectedTag()) emit selectInResults(*tag, *selectedIndex_);
}

void TagBrowserState::clearFilters() {
    setTagTypes({});
    setTodoFilter(TodoFilter::none);
    setDeviceFilter(DeviceFilter::none);
    setSearchTextInput({});
}

void TagBrowserState::replaceTag(int index, TagBrowserTag tag) {
    if (index < 0 || index >= static_cast<int>(filteredTags_.size())) return;
    filteredTags_[static_cast<std::size_t>(index)] = std::move(tag);
    resultId_ = QUuid::createUuid();
    emit filteredTagsChanged();
}

void TagBrowserState::clearSelection() {
    if (selectedIndex_) setSelectedIndex(std::nullopt);
}

void TagBrowserState::refilter(bool newSearchText) {
    // The folder map and the phone screenshots belong to main: the filter
    // works on copies taken here.
    auto folders = services_.foldersMap();
    auto screenshots = services_.screenshots();
    auto db = services_.db();
    // Only the searches of one typing keep the moments read before; every
    // other list reads the database afresh, as without them. The old ones
    // are freed on the filter queue, as old lists are.
    const bool keep = newSearchText && !searchText_.isEmpty() && moments_ && moments_->db() == db;
    if (!keep) {
        // The moments read before lend their decoded records to the new
        // list (on the filter queue, which reads both), which lets them go
        // there once it is read.
        auto made = std::make_shared<const TagBrowserMoments>(std::move(db));
        filterQueue_->async([earlier = std::move(moments_), made] { made->reuse(earlier); });
        moments_ = std::move(made);
    }
    const std::weak_ptr<bool> alive = alive_;
    filterQueue_->async([this, alive, folderState = folderState_, tagTypes = tagTypes_, todo = todoFilter_,
                         device = deviceFilter_, text = searchText_, folders = std::move(folders),
                         screenshots = std::move(screenshots), moments = moments_, newSearchText] {
        auto tags = filterTags(folderState, tagTypes, todo, device, text, *moments, folders, screenshots);
        mnemix::runOnMain([this, alive, tags = std::move(tags)]() mutable {
            if (alive.lock()) publish(std::move(tags));
        });
        // A search on moments not read whole yet decoded only its matches:
        // they are read whole now, once the list is out, for the next
        // keystrokes.
        if (newSearchText && moments->db()) moments->all();
        // The list before lent its records: freed once this one is out.
        moments->letGoOfEarlier();
    });
}

void TagBrowserState::publish(std::vector<TagBrowserTag> tags) {
    filteredTags_.swap(tags);
    resultId_ = QUuid::createUuid();
    emit filteredTagsChanged();
    // The list it replaced may hold tens of thousands of entries: they are
    // freed on the filter queue, not on main.
    filterQueue_->async([old = std::move(tags)] {});
}

std::vector<TagBrowserTag> TagBrowserState::filterTags(const BrowserFolderState& folderState,
                                                       TagTypes tagTypes, TodoFilter todoFilter,
                                                       DeviceFilter deviceFilter, const QString& searchText,
                                                       const TagBrowserMoments& moments,
                                                       const std::map<QUuid, mnemix::Folder>& foldersMap,
                                                       const Screenshots& screenshots) {
    std::vector<TagBrowserTag> tags;
    const auto add = [&](const TagBrowserMoments::Moment& moment) {
        if (matches(moment, tagTypes, todoFilter, folderState, foldersMap))
            tags.push_back(TagBrowserTag{nullptr, moment.record});
    };
    if (deviceFilter != DeviceFilter::smartphone && moments.db()) {
        if (searchText.isEmpty()) {
            const auto& all = moments.all();
            tags.reserve(all.size() + screenshots.size());
            for (auto it = all.rbegin(); it != all.rend(); ++it) add(*it);
        } else {
            const auto found = moments.matching(searchText.toStdString());
            tags.reserve(found.size());
            for (auto it = found.rbegin(); it != found.rend(); ++it) add(**it);
        }
    }
    const bool withScreenshots = deviceFilter != DeviceFilter::laptop && searchText.isEmpty() &&
                                 todoFilter == TodoFilter::none &&
                                 folderState.scope != BrowserFolderState::Scope::folder &&
                                 (tagTypes == TagTypes() || tagTypes.contains(TagTypes::tag));
    if (!withScreenshots) return tags;
    // The moments come newest first (unless the column mixes date forms):
    // the screenshots are sorted alone and merged in, a moment before a
    // screenshot of its date, as one stable sort of all would place them.
    const auto newer = [](const TagBrowserTag& a, const TagBrowserTag& b) { return a.date() > b.date(); };
    const auto middle = static_cast<std::ptrdiff_t>(tags.size());
    const bool sorted = std::is_sorted(tags.begin(), tags.end(), newer);
    for (const auto& screenshot : screenshots) tags.push_back(TagBrowserTag{screenshot, std::nullopt});
    if (!sorted) {
        std::stable_sort(tags.begin(), tags.end(), newer);
        return tags;
    }
    std::stable_sort(tags.begin() + middle, tags.end(), newer);
    std::inplace_merge(tags.begin(), tags.begin() + middle, tags.end(), newer);
    return tags;
}

bool TagBrowserState::matches(const TagBrowserMoments::Moment& moment, TagTypes tagTypes,
                              TodoFilter todoFilter, const BrowserFolderState& folderState,
                              const std::map<QUuid, mnemix::Folder>& foldersMap) {
    const auto& type = moment.type;
    if (!type) return false;
    const int k = static_cast<int>(*type);
    if (k <= static_cast<int>(mnemix::TagType::update)) {
        if (tagTypes != TagTypes() && !tagTypes.contains(TagTypes(1 << k))) return false;
    } else if (tagTypes != TagTypes()) {
        return false;
    }

    const bool todo = *type == mnemix::TagType::todo;
    switch (todoFilter) {
        case TodoFilter::none:
            break;
        case TodoFilter::any:
            if (!todo) return false;
            break;
        case TodoFilter::completed:
            if (!todo || !isCompleted(moment.record->data)) return false;
            break;
        case TodoFilter::incomplete:
            if (!todo || isCompleted(moment.record->data)) return false;
            break;
    }

    switch (folderState.scope) {
        case BrowserFolderState::Scope::all:
            return true;
        case BrowserFolderState::Scope::unsorted:
            return !moment.record->folderId;
        case BrowserFolderState::Scope::folder: {
            if (!moment.record->folderId || !folderState.folder) return false;
            const QUuid& id = *moment.record->folderId;
            // The map's copy of the folder holds its parent as it is now.
            const auto current = foldersMap.find(folderState.folder->id);
            const auto ids = FolderManager::chain(
                foldersMap, current != foldersMap.end() ? current->second : *folderState.folder);
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        }
    }
    return false;
}

bool TagBrowserState::isCompleted(const std::optional<std::map<std::string, std::string>>& data) {
    return todoDataCompleted(data);
}

}  // namespace tavrinox
