#include "browser/WebURL.h"

#include <QtDebug>
#include <mutex>

#include "browser/ActivityDatabase.h"
#include "common/Failure.h"
#include "db/BrowserJSON.h"

namespace mnemix {

namespace {

struct Cache {
    // Guards the table; readers copy out under it.
    std::mutex mutex;
    std::map<std::int64_t, WebURL> urlLookupDict;
    // Serialises loading; present once the table is loaded and kept current.
    std::mutex loadMutex;
    std::optional<UpdateSubscription> urlLookupSubscription;
};

Cache& cache() {
    static Cache c;
    return c;
}

void store(const WebURL& url) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.urlLookupDict.insert_or_assign(url.id.value_or(-1), url);
}

}  // namespace

WebURL::WebURL(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      createdAt(row.require<Date>("createdAt")),
      url(row.require<std::string>("url")) {}

void WebURL::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("createdAt", createdAt);
    c.set("url", url);
}

void WebURL::didInsert(std::int64_t rowID) {
    id = rowID;
    publisher().post("insert", *this);
}

nlohmann::ordered_json WebURL::json() const {
    browser::json::Object o = browser::json::Object::object();
    browser::json::putOptional(o, "id", id);
    browser::json::put(o, "createdAt", createdAt);
    browser::json::put(o, "url", url);
    return o;
}

WebURL WebURL::fromJSON(const nlohmann::json& j) {
    WebURL u(browser::json::required<std::string>(j, "url"), browser::json::date(j, "createdAt"));
    u.id = browser::json::optional<std::int64_t>(j, "id");
    return u;
}

Data WebURL::data() const {
    return browser::json::compact(json());
}

WebURL WebURL::from(const Data& bytes) {
    return fromJSON(browser::json::parse(bytes));
}

const UpdatePublisher<WebURL>& WebURL::publisher() {
    static const UpdatePublisher<WebURL> p(UpdateRoom::webURL);
    return p;
}

std::optional<WebURL> WebURL::find(sql::Database& db, const std::string& url) {
    return fetchOne(db, "select * from WebURL where url = ?", {url});
}

WebURL WebURL::find(sql::Database& db, std::int64_t id) {
    if (auto found = fetchOne(db, "select * from WebURL where id = ?", {id})) return std::move(*found);
    throw TextError("record not found WebURL#" + std::to_string(id));
}

WebURL WebURL::findOrCreate(sql::Database& db, const std::string& url) {
    if (url.starts_with("chrome")) throw TextError("don't store chrome " + url);
    if (auto found = find(db, url)) return std::move(*found);
    WebURL created(url, Date::now());
    created.insert(db);  // didInsert announces it
    return created;
}

std::string WebURL::description() const {
    return "WebURL(" + std::to_string(id.value_or(-1)) + ") " + url;
}

void WebURL::loadAndStartRealTimeCache() {
    auto& c = cache();
    std::lock_guard load(c.loadMutex);
    if (c.urlLookupSubscription) return;
    qInfo("WebURL: preloading WebURL.urlLookupDict");
    auto pool = browser::activityPool();
    if (!pool) {
        qWarning("WebURL: no database, the address cache stays unloaded");
        return;
    }
    // Subscribed before the read, so an address announced while it runs is
    // not missed; the messages are handled after this returns.
    UpdateSubscription subscription = publisher().subscribe(
        [](const std::string&, const WebURL& url, const std::optional<Data>&) { store(url); });
    std::map<std::int64_t, WebURL> loaded;
    try {
        pool->read([&](sql::Database& db) {
            for (auto& url : fetchAll(db, "select * from WebURL"))
                loaded.insert_or_assign(url.id.value_or(-1), url);
        });
    } catch (const std::exception& error) {
        qWarning("WebURL: preloading failed %s", error.what());
        return;
    }
    {
        std::lock_guard lock(c.mutex);
        // Entries already delivered are the same rows or newer ones.
        loaded.merge(c.urlLookupDict);
        c.urlLookupDict = std::move(loaded);
    }
    c.urlLookupSubscription = std::move(subscription);
}

std::optional<WebURL> WebURL::urlFor(std::int64_t id) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.urlLookupDict.find(id); it != c.urlLookupDict.end()) return it->second;
    return std::nullopt;
}

std::optional<WebURL> WebURL::urlFor(const std::string& url) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    for (auto& [key, value] : c.urlLookupDict)
        if (value.url == url) return value;
    return std::nullopt;
}

void WebURL::resetCacheForTesting() {
    auto& c = cache();
    std::lock_guard load(c.loadMutex);
    c.urlLookupSubscription.reset();
    std::lock_guard lock(c.mutex);
    c.urlLookupDict.clear();
}

}  // namespace mnemix
