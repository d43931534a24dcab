#include "browser/BrowserThreadStore.h"

#include <QSaveFile>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "browser/ActivityDatabase.h"
#include "browser/BrowserText.h"
#include "common/Failure.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "sql/Database.h"

namespace mnemix {

namespace {

Date lastChange(const BrowserThread& thread) {
    return thread.dateUpdated.value_or(thread.dateCreated);
}

// Pieces between blanks (U+0020), each trimmed of white space and line
// breaks; empty pieces dropped.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const QString& piece : all.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) out.push_back(trimmed.toStdString());
    }
    return out;
}

bool matches(const BrowserThread& thread, const std::vector<std::string>& searchWords) {
    const auto titleWords = words(browser::lowercased(thread.title));
    std::vector<std::string> tags;
    for (const auto& tag : thread.tags) tags.push_back(browser::lowercased(tag));
    return std::all_of(searchWords.begin(), searchWords.end(), [&](const std::string& word) {
        const auto startsIt = [&](const std::string& text) {
            return browser::hasCharacterPrefix(text, word);
        };
        return std::any_of(titleWords.begin(), titleWords.end(), startsIt) ||
               std::any_of(tags.begin(), tags.end(), startsIt);
    });
}

// Enough for every thread an app can create before an answer reaches it.
constexpr std::size_t keptInsertedIds = 1000;

std::string insertedIdsPath(const sql::DatabasePool& pool) {
    // Pools are opened by path or by file URI.
    const QString opened = QString::fromStdString(pool.path());
    const std::filesystem::path database(
        (opened.startsWith("file:") ? QUrl(opened).toLocalFile() : opened).toStdString());
    if (!database.has_parent_path()) return {};
    return (database.parent_path() / "BrowserThreadIDs.json").string();
}

}  // namespace

const UpdatePublisher<BrowserThreadRef>& BrowserThreadStore::newThreadUpdate() {
    static const UpdatePublisher<BrowserThreadRef> p(UpdateRoom::browserThreadCreation);
    return p;
}

const UpdatePublisher<BrowserThreadRef>& BrowserThreadStore::updatedThreadUpdate() {
    static const UpdatePublisher<BrowserThreadRef> p(UpdateRoom::browserThreadUpdates);
    return p;
}

const UpdatePublisher<BrowserThreadRef>& BrowserThreadStore::threadIDUpdate() {
    static const UpdatePublisher<BrowserThreadRef> p(UpdateRoom::browserThreadIDUpdates);
    return p;
}

BrowserThreadStore& BrowserThreadStore::shared() {
    static BrowserThreadStore instance;
    return instance;
}

BrowserThreadStore::BrowserThreadStore(std::function<std::shared_ptr<sql::DatabasePool>()> pool)
    : pool_(pool ? std::move(pool) : [] { return browser::activityPool(); }) {}

void BrowserThreadStore::loadExistingThreads() {
    std::weak_ptr<bool> alive = alive_;
    threadIDSubscription_ = threadIDUpdate().subscribe(
        [this, alive](const std::string&, const BrowserThreadRef& thread, const std::optional<Data>&) {
            // Once more through the main queue, behind what is already queued.
            runOnMain([this, alive, thread] {
                if (alive.lock()) applyThreadID(thread);
            });
        });
    try {
        auto pool = pool_();
        if (!pool) throw TextError("no activity database is open");
        pool->read([&](sql::Database& db) {
            std::vector<BrowserThreadRef> threads;
            for (auto& row : BrowserThread::fetchAll(db))
                threads.push_back(std::make_shared<BrowserThread>(std::move(row)));
            std::stable_sort(threads.begin(), threads.end(),
                             [](const auto& a, const auto& b) { return lastChange(*a) > lastChange(*b); });
            runOnMain([this, alive, threads = std::move(threads)]() mutable {
                if (alive.lock()) allThreads_ = std::move(threads);
            });
        });
    } catch (const std::exception& error) {
        printLine(error.what());
    }
}

BrowserThreadRef BrowserThreadStore::createThread(std::string title,
                                                  std::optional<BrowserThread::TagType> tagType,
                                                  std::vector<std::string> tags,
                                                  std::vector<std::int64_t> rootIDs, std::int64_t tabCount) {
    auto thread = std::make_shared<BrowserThread>(Date::now(), std::move(title), tagType, std::move(tags),
                                                  std::move(rootIDs), tabCount);
    thread->clientUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    allThreads_.insert(allThreads_.begin(), thread);
    newThreadUpdate().post("newThread", thread);
    return thread;
}

void BrowserThreadStore::updateThread(const BrowserThreadRef& thread, std::string title,
                                      std::optional<BrowserThread::TagType> tagType,
                                      std::vector<std::string> tags, std::vector<std::int64_t> rootIDs,
                                      std::int64_t tabCount) {
    if (!thread) return;
    thread->dateUpdated = Date::now();
    thread->title = std::move(title);
    thread->tagType = tagType;
    thread->tags = std::move(tags);
    thread->rootIDs = std::move(rootIDs);
    thread->tabCount = tabCount;
    updatedThreadUpdate().post("updatedThread", thread);
    auto it = std::find_if(allThreads_.begin(), allThreads_.end(), [&](const BrowserThreadRef& t) {
        return t->id == thread->id && t->dateCreated == thread->dateCreated;
    });
    if (it == allThreads_.end()) return;
    allThreads_.erase(it);
    allThreads_.insert(allThreads_.begin(), thread);
}

std::vector<BrowserThreadRef> BrowserThreadStore::filteredThreads(std::string_view searchText) const {
    const auto searchWords = words(browser::lowercased(searchText));
    if (searchWords.empty()) return allThreads_;
    std::vector<BrowserThreadRef> out;
    for (const auto& thread : allThreads_)
        if (matches(*thread, searchWords)) out.push_back(thread);
    return out;
}

void BrowserThreadStore::listenForThreadChanges() {
    std::weak_ptr<bool> alive = alive_;
    newThreadSubscription_ = newThreadUpdate().subscribe(
        [this, alive](const std::string&, const BrowserThreadRef& thread, const std::optional<Data>&) {
            if (alive.lock()) insertNewThread(thread);
        });
    updatedThreadSubscription_ = updatedThreadUpdate().subscribe(
        [this, alive](const std::string&, const BrowserThreadRef& thread, const std::optional<Data>&) {
            if (alive.lock()) saveUpdatedThread(thread);
        });
}

void BrowserThreadStore::applyThreadID(const BrowserThreadRef& answer) {
    if (!answer->clientUUID) return;
    for (const auto& thread : allThreads_) {
        if (thread->clientUUID == answer->clientUUID) {
            thread->id = answer->id;
            return;
        }
    }
}

void BrowserThreadStore::insertNewThread(const BrowserThreadRef& thread) {
    try {
        auto pool = pool_();
        if (!pool) throw TextError("no activity database is open");
        pool->write([&](sql::Database& db) {
            thread->id.reset();  // the database gives the row its id
            thread->insert(db);
        });
    } catch (const std::exception& error) {
        printLine(std::string("Error inserting new thread: ") + error.what());
        return;
    }
    // Answered once the row is committed, never for a write that failed.
    if (thread->clientUUID) {
        if (auto pool = pool_()) {
            auto& ids = insertedIds(*pool);
            ids[*thread->clientUUID] = *thread->id;
            while (ids.size() > keptInsertedIds)
                ids.erase(std::min_element(ids.begin(), ids.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; }));
            saveInsertedIds(*pool);
        }
    }
    threadIDUpdate().post("newThreadID", thread);
}

std::map<std::string, std::int64_t>& BrowserThreadStore::insertedIds(const sql::DatabasePool& pool) {
    if (insertedIds_) return *insertedIds_;
    insertedIds_.emplace();
    const std::string path = insertedIdsPath(pool);
    if (path.empty()) return *insertedIds_;
    std::ifstream in(path);
    if (!in) return *insertedIds_;
    // A file that cannot be read leaves the map empty, as before a first
    // answer: a change then waits for its id like one of an unknown thread.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_object())
        for (const auto& [uuid, id] : json.items())
            if (id.is_number_integer()) (*insertedIds_)[uuid] = id.get<std::int64_t>();
    return *insertedIds_;
}

void BrowserThreadStore::saveInsertedIds(const sql::DatabasePool& pool) const {
    const std::string path = insertedIdsPath(pool);
    if (path.empty() || !insertedIds_) return;
    QSaveFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QByteArray::fromStdString(nlohmann::json(*insertedIds_).dump()));
        if (file.commit()) return;
    }
    printLine("Error saving thread ids: " + file.errorString().toStdString());
}

void BrowserThreadStore::saveUpdatedThread(const BrowserThreadRef& thread) {
    try {
        auto pool = pool_();
        if (!pool) throw TextError("no activity database is open");
        if (!thread->id && thread->clientUUID) {
            const auto& ids = insertedIds(*pool);
            if (auto it = ids.find(*thread->clientUUID); it != ids.end()) thread->id = it->second;
        }
        pool->write([&](sql::Database& db) { thread->update(db); });
    } catch (const std::exception& error) {
        printLine(std::string("Error updating thread: ") + error.what());
    }
}

}  // namespace mnemix
