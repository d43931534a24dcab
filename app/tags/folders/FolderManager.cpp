#include "tags/folders/FolderManager.h"

#include <QPointer>
#include <atomic>
#include <set>

#include "common/DispatchQueue.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"

namespace tavrinox {

namespace {

FolderManagerServices withDefaults(FolderManagerServices s) {
    if (!s.recorder) s.recorder = [] { return theXPCManager().recorderCommunicator(); };
    if (!s.db) s.db = [] { return mnemix::SystemMonitor::shared().db(); };
    if (!s.defaults) s.defaults = &platform::UserDefaults::standard();
    return s;
}

QString lower(const std::string& text) {
    return QString::fromStdString(text).toLower();
}

// The reads of app.db and the stored ids, off the main thread, one at a
// time.
mnemix::DispatchQueue& loadQueue() {
    static mnemix::DispatchQueue queue("FolderManager.load");
    return queue;
}

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

struct FolderManager::Impl {
    FolderManagerServices services;
    // Loads overlap: the one started last wins, and one started before the
    // latest filing keeps that filing's recent list.
    std::atomic<std::uint64_t> started{0};
    std::uint64_t applied = 0;
    std::uint64_t startedBeforeLastUsed = 0;
};

FolderManager& FolderManager::shared() {
    static FolderManager* manager = new FolderManager();
    return *manager;
}

FolderManager::FolderManager(FolderManagerServices services, QObject* parent)
    : QObject(parent), d(std::make_shared<Impl>()) {
    d->services = withDefaults(std::move(services));
    reload();
}

FolderManager::~FolderManager() = default;

void FolderManager::setServices(FolderManagerServices services) {
    d->services = withDefaults(std::move(services));
    reload();
}

void FolderManager::reload(std::function<void()> completion) {
    QPointer<FolderManager> self(this);
    const std::uint64_t load = ++d->started;
    loadQueue().async([services = d->services, self, load, completion = std::move(completion)] {
        auto folders = mnemix::ActivityQueries(services.db()).getAllFolder();
        std::map<QUuid, mnemix::Folder> map;
        for (const auto& folder : folders) map.insert_or_assign(folder.id, folder);
        std::vector<mnemix::Folder> recent;
        const auto stored = services.defaults->stringArrayValue(lastUsedFoldersKey);
        for (const auto& text : stored.value_or(std::vector<std::string>{})) {
            const QUuid id(QString::fromStdString(text));
            if (id.isNull()) continue;
            if (auto it = map.find(id); it != map.end()) recent.push_back(it->second);
        }
        mnemix::runOnMain([self, load, folders = std::move(folders), map = std::move(map),
                           recent = std::move(recent), completion]() mutable {
            if (self && load > self->d->applied) {
                // Past the first load only a list that changed is signalled:
                // each signal redraws the picker's rows under the pointer,
                // and entering its first screen loads again.
                const bool first = self->d->applied == 0;
                self->d->applied = load;
                if (load <= self->d->startedBeforeLastUsed) {
                    recent.clear();
                    for (const auto& f : self->recentFolders_)
                        if (map.contains(f.id)) recent.push_back(f);
                }
                const bool foldersNew = first || folders != self->allFolders_;
                const bool recentNew = first || recent != self->recentFolders_;
                self->foldersMap_ = map;
                self->allFolders_ = folders;
                self->recentFolders_ = recent;
                if (foldersNew) emit self->foldersChanged();
                if (recentNew) emit self->recentFoldersChanged();
                // The top level follows on a later turn, as every reader of
                // it expects.
                std::vector<mnemix::Folder> tops;
                for (const auto& folder : folders)
                    if (!folder.parentId) tops.push_back(folder);
                mnemix::runOnMain([self, first, tops = std::move(tops)] {
                    if (!self || (!first && tops == self->topFolders_)) return;
                    self->topFolders_ = tops;
                    emit self->topFoldersChanged();
                });
            }
            if (completion) completion();
        });
    });
}

std::vector<mnemix::Folder> FolderManager::search(const QString& query) const {
    const QString needle = query.toLower();
    std::vector<mnemix::Folder> hits;
    for (const auto& folder : allFolders_)
        if (lower(folder.name).contains(needle)) hits.push_back(folder);
    return hits;
}

std::optional<mnemix::Folder> FolderManager::parent(const mnemix::Folder& folder) const {
    if (!folder.parentId) return std::nullopt;
    for (const auto& candidate : allFolders_)
        if (candidate.id == *folder.parentId) return candidate;
    return std::nullopt;
}

std::vector<QUuid> FolderManager::chain(const std::map<QUuid, mnemix::Folder>& map,
                                        const mnemix::Folder& folder) {
    std::vector<QUuid> ids{folder.id};
    std::set<QUuid> seen{folder.id};
    const mnemix::Folder* current = &folder;
    while (current->parentId) {
        auto it = map.find(*current->parentId);
        if (it == map.end() || !seen.insert(it->first).second) break;
        ids.insert(ids.begin(), it->first);
        current = &it->second;
    }
    return ids;
}

std::vector<mnemix::Folder> FolderManager::path(const mnemix::Folder& folder) const {
    std::vector<mnemix::Folder> folders;
    for (const auto& id : chain(foldersMap_, folder))
        if (auto it = foldersMap_.find(id); it != foldersMap_.end()) folders.push_back(it->second);
    return folders;
}

std::vector<std::string> FolderManager::pathNames(const mnemix::Folder& folder) const {
    std::vector<std::string> names;
    for (const auto& f : path(folder)) names.push_back(f.name);
    return names;
}

std::size_t FolderManager::depth(const mnemix::Folder& folder) const {
    return chain(foldersMap_, folder).size();
}

bool FolderManager::canAddSubfolder(const std::optional<mnemix::Folder>& parent) const {
    return !parent || depth(*parent) <= maxSubfolderParentDepth;
}

void FolderManager::createFolder(const QString& name, const std::optional<mnemix::Folder>& parent,
                                 CreateCompletion completion) {
    if (!completion) completion = [](std::optional<mnemix::Folder>, std::optional<FolderCreationError>) {};
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return completion(std::nullopt, FolderCreationError::emptyName);
    const QString key = trimmed.toLower();
    for (const auto& folder : allFolders_)
        if (lower(folder.name) == key) return completion(std::nullopt, FolderCreationError::duplicateName);
    mnemix::Folder folder(trimmed.toStdString(),
                          parent ? std::optional<QUuid>(parent->id) : std::optional<QUuid>());
    auto recorder = d->services.recorder();
    if (!recorder || !recorder->service()) return completion(std::nullopt, FolderCreationError::noRecorder);
    QPointer<FolderManager> self(this);
    recorder->saveFolder(nlohmann::json(folder), [self, folder, completion](bool stored, RequestError error) {
        mnemix::runOnMain([self, folder, completion, stored, error] {
            if (!stored || error) {
                qCWarning(mnemix::OSLog::lifecycle(), "folders: \"%s\" was not stored: %s",
                          folder.name.c_str(), error.value_or("refused").c_str());
                return completion(std::nullopt, error == noRecorderError
                                                    ? FolderCreationError::noRecorder
                                                    : FolderCreationError::recorderRefused);
            }
            if (!self) return completion(folder, std::nullopt);
            self->reload([folder, completion] { completion(folder, std::nullopt); });
        });
    });
}

void FolderManager::addLastUsed(const mnemix::Folder& folder) {
    std::vector<mnemix::Folder> recent{folder};
    for (const auto& f : recentFolders_)
        if (f.id != folder.id && recent.size() < maxRecentFolders) recent.push_back(f);
    recentFolders_ = recent;
    d->startedBeforeLastUsed = d->started;
    emit recentFoldersChanged();
    platform::DefaultsValue::Array ids;
    for (const auto& f : recentFolders_) ids.emplace_back(uuidText(f.id));
    d->services.defaults->set(lastUsedFoldersKey, ids);
}

QString FolderManager::failureText(FolderCreationError error) {
    switch (error) {
        case FolderCreationError::emptyName:
            return tr("Type a name for the folder.");
        case FolderCreationError::duplicateName:
            return tr("A folder with this name already exists.");
        case FolderCreationError::noRecorder:
            return tr("Pilvar's recorder is not running: the folder was not made.");
        case FolderCreationError::recorderRefused:
            break;
    }
    return tr("The folder could not be stored.");
}

}  // namespace tavrinox
