#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/BrowserThread.h"
#include "db/UpdatePublisher.h"
#include "sql/DatabasePool.h"

namespace mnemix {

// The user's browsing threads. The app holds the list its threads window
// shows and edits and announces every creation and change; the recorder, the
// only writer of app.db, stores them and answers each new row's id. The two
// talk only through the rooms "BrowserThreadCreation", "BrowserThreadUpdates"
// and "BrowserThreadIDUpdates". Which operations a process uses decides its
// role. Main thread only.
class BrowserThreadStore {
public:
    // "BrowserThreadCreation": "newThread" (app → recorder).
    static const UpdatePublisher<BrowserThreadRef>& newThreadUpdate();
    // "BrowserThreadUpdates": "updatedThread" (app → recorder).
    static const UpdatePublisher<BrowserThreadRef>& updatedThreadUpdate();
    // "BrowserThreadIDUpdates": "newThreadID" (recorder → app).
    static const UpdatePublisher<BrowserThreadRef>& threadIDUpdate();

    // The process's instance: empty, no subscriptions, reads nothing yet.
    static BrowserThreadStore& shared();

    // `pool` is the app.db pool of the process; browser::activityPool by default.
    explicit BrowserThreadStore(std::function<std::shared_ptr<sql::DatabasePool>()> pool = {});

    // Most recently created or changed first.
    const std::vector<BrowserThreadRef>& allThreads() const { return allThreads_; }

    // App: listens for id answers, then reads every row into the list,
    // newest change first. A failed read is printed; the list stays.
    void loadExistingThreads();
    // App: a new thread (no id yet, a fresh clientUUID) at the front of the
    // list, announced for storage.
    BrowserThreadRef createThread(std::string title, std::optional<BrowserThread::TagType> tagType,
                                  std::vector<std::string> tags, std::vector<std::int64_t> rootIDs,
                                  std::int64_t tabCount);
    // App: changes the thread, announces it and moves it to the front (when
    // the list holds it).
    void updateThread(const BrowserThreadRef& thread, std::string title,
                      std::optional<BrowserThread::TagType> tagType, std::vector<std::string> tags,
                      std::vector<std::int64_t> rootIDs, std::int64_t tabCount);
    // The threads, in list order, for which every search word is the start
    // of a title word or, failing that, of a whole tag (lower-cased,
    // compared character by character). No words: every thread.
    std::vector<BrowserThreadRef> filteredThreads(std::string_view searchText) const;

    // Recorder: stores every creation and change that arrives.
    void listenForThreadChanges();

private:
    void applyThreadID(const BrowserThreadRef& answer);
    void insertNewThread(const BrowserThreadRef& thread);
    void saveUpdatedThread(const BrowserThreadRef& thread);
    // The answers given, read once from the file beside app.db.
    std::map<std::string, std::int64_t>& insertedIds(const sql::DatabasePool& pool);
    void saveInsertedIds(const sql::DatabasePool& pool) const;

    std::function<std::shared_ptr<sql::DatabasePool>()> pool_;
    std::vector<BrowserThreadRef> allThreads_;
    std::optional<UpdateSubscription> threadIDSubscription_;
    std::optional<UpdateSubscription> newThreadSubscription_;
    std::optional<UpdateSubscription> updatedThreadSubscription_;
    // Recorder: the rows it inserted by the app's clientUUID, so a change
    // sent before its id answer reached the app finds its row, also after
    // the recorder started again. Kept beside app.db; the newest rows only.
    std::optional<std::map<std::string, std::int64_t>> insertedIds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mnemix
