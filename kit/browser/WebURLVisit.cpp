#include "browser/WebURLVisit.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <QtDebug>
#include <algorithm>
#include <cstdio>

#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "common/Log.h"
#include "common/TextHelpers.h"
#include "db/BrowserJSON.h"
#include "db/HistorizedValue.h"
#include "sql/DatabaseError.h"
#include "sql/DateCodec.h"

namespace mnemix {

namespace {

std::string number(std::optional<std::int64_t> value) {
    return std::to_string(value.value_or(-1));
}

std::optional<std::vector<std::string>> qualifiersFromText(const sql::Row& row) {
    auto text = row.get<std::string>("transitionQualifiers");
    if (!text) return std::nullopt;
    try {
        return nlohmann::json::parse(*text).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& error) {
        throw sql::DatabaseError(
            SQLITE_MISMATCH,
            std::string("could not decode WebURLVisit.transitionQualifiers: ") + error.what());
    }
}

// A pointer that owns nothing, for posting an object that lives elsewhere:
// the post encodes it before returning.
WebURLVisitRef unowned(WebURLVisit* visit) {
    return WebURLVisitRef(std::shared_ptr<void>(), visit);
}

}  // namespace

const char* WebURLVisit::stateText(State state) {
    switch (state) {
        case State::open:
            return "open";
        case State::closed:
            return "closed";
        case State::future:
            return "future";
    }
    return "open";
}

WebURLVisit::WebURLVisit(Key, std::int64_t webSessionId, std::int64_t webURLId, Date createdAt,
                         std::int64_t tabId)
    : createdAt(createdAt), webSessionId(webSessionId), tabId(tabId), webURLId(webURLId) {}

WebURLVisitRef WebURLVisit::make(std::optional<std::int64_t> id, Date createdAt, std::int64_t webSessionId,
                                 std::int64_t tabId, std::int64_t webURLId,
                                 std::optional<std::int64_t> referringWebURLVisitId,
                                 std::optional<std::string> transition,
                                 std::optional<std::vector<std::string>> transitionQualifiers,
                                 std::optional<Date> navigatedToAt, std::optional<Date> domReadyAt,
                                 std::optional<Date> endedAt, std::optional<std::string> closeReason,
                                 std::optional<std::string> title, std::optional<std::int64_t> windowId,
                                 std::optional<std::int64_t> applicationWindowId,
                                 std::optional<std::int64_t> index, std::optional<bool> hasFocus, Date now) {
    auto v = std::make_shared<WebURLVisit>(Key{}, webSessionId, webURLId, createdAt, tabId);
    v->id = id;
    v->referringWebURLVisitId = referringWebURLVisitId;
    v->transition = std::move(transition);
    v->transitionQualifiers = std::move(transitionQualifiers);
    v->navigatedToAt = navigatedToAt;
    v->domReadyAt = domReadyAt;
    v->endedAt = endedAt;
    v->closeReason = std::move(closeReason);
    v->title = std::move(title);
    v->windowId = windowId;
    v->applicationWindowId = applicationWindowId;
    v->index = index;
    v->hasFocus = hasFocus;
    v->updateHistory(createdAt, now);
    return v;
}

WebURLVisit::WebURLVisit(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      createdAt(row.require<Date>("createdAt")),
      webSessionId(row.require<std::int64_t>("webSessionId")),
      tabId(row.require<std::int64_t>("tabId")),
      webURLId(row.require<std::int64_t>("webURLId")),
      referringWebURLVisitId(row.get<std::int64_t>("referringWebURLVisitId")),
      transition(row.get<std::string>("transition")),
      transitionQualifiers(qualifiersFromText(row)),
      navigatedToAt(row.get<Date>("navigatedToAt")),
      domReadyAt(row.get<Date>("domReadyAt")),
      endedAt(row.get<Date>("endedAt")),
      closeReason(row.get<std::string>("closeReason")),
      lastFocusChangeAt(row.get<Date>("lastFocusChangeAt")),
      focusDuration(row.get<double>("focusDuration")),
      title(row.get<std::string>("title")),
      windowId(row.get<std::int64_t>("windowId")),
      index(row.get<std::int64_t>("index")),
      hasFocus(row.get<bool>("hasFocus")),
      applicationWindowId(row.get<std::int64_t>("applicationWindowId")),
      historyUpdatedTs(row.get<std::int64_t>("historyUpdatedTs")),
      historyBlob(row.get<Data>("historyBlob")) {}

WebURLVisit::~WebURLVisit() {
    // Detach each referrer held only by the chain before it goes, so every
    // destructor finds an empty link.
    WebURLVisitRef next = std::move(referringWebURLVisit);
    while (next && next.use_count() == 1) {
        WebURLVisitRef after = std::move(next->referringWebURLVisit);
        next = std::move(after);
    }
}

void WebURLVisit::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("createdAt", createdAt);
    c.set("webSessionId", webSessionId);
    c.set("tabId", tabId);
    c.set("webURLId", webURLId);
    c.set("referringWebURLVisitId", referringWebURLVisitId);
    c.set("transition", transition);
    c.set("transitionQualifiers", transitionQualifiers
                                      ? sql::DatabaseValue::text(nlohmann::json(*transitionQualifiers).dump())
                                      : sql::DatabaseValue());
    c.set("navigatedToAt", navigatedToAt);
    c.set("domReadyAt", domReadyAt);
    c.set("endedAt", endedAt);
    c.set("closeReason", closeReason);
    c.set("title", title);
    c.set("windowId", windowId);
    c.set("index", index);
    c.set("lastFocusChangeAt", lastFocusChangeAt);
    c.set("hasFocus", hasFocus);
    c.set("focusDuration", focusDuration);
    c.set("applicationWindowId", applicationWindowId);
    c.set("historyBlob", historyBlob);
    c.set("historyUpdatedTs", historyUpdatedTs);
}

void WebURLVisit::didInsert(std::int64_t rowID) {
    id = rowID;
    publisher().post("insert", unowned(this));
}

nlohmann::ordered_json WebURLVisit::json() const {
    using namespace browser::json;
    Object o = Object::object();
    putOptional(o, "id", id);
    put(o, "createdAt", createdAt);
    put(o, "webSessionId", webSessionId);
    put(o, "tabId", tabId);
    put(o, "webURLId", webURLId);
    putOptional(o, "referringWebURLVisitId", referringWebURLVisitId);
    putOptional(o, "transition", transition);
    putOptional(o, "transitionQualifiers", transitionQualifiers);
    putOptional(o, "navigatedToAt", navigatedToAt);
    putOptional(o, "domReadyAt", domReadyAt);
    putOptional(o, "endedAt", endedAt);
    putOptional(o, "closeReason", closeReason);
    putOptional(o, "title", title);
    putOptional(o, "windowId", windowId);
    putOptional(o, "index", index);
    putOptional(o, "lastFocusChangeAt", lastFocusChangeAt);
    putOptional(o, "hasFocus", hasFocus);
    putOptional(o, "focusDuration", focusDuration);
    putOptional(o, "applicationWindowId", applicationWindowId);
    putOptional(o, "historyBlob", historyBlob);
    putOptional(o, "historyUpdatedTs", historyUpdatedTs);
    return o;
}

WebURLVisitRef WebURLVisit::fromJSON(const nlohmann::json& j) {
    using namespace browser::json;
    auto v = std::make_shared<WebURLVisit>(Key{}, required<std::int64_t>(j, "webSessionId"),
                                           required<std::int64_t>(j, "webURLId"), date(j, "createdAt"),
                                           required<std::int64_t>(j, "tabId"));
    v->id = optional<std::int64_t>(j, "id");
    v->referringWebURLVisitId = optional<std::int64_t>(j, "referringWebURLVisitId");
    v->transition = optional<std::string>(j, "transition");
    v->transitionQualifiers = optional<std::vector<std::string>>(j, "transitionQualifiers");
    v->navigatedToAt = optional<Date>(j, "navigatedToAt");
    v->domReadyAt = optional<Date>(j, "domReadyAt");
    v->endedAt = optional<Date>(j, "endedAt");
    v->closeReason = optional<std::string>(j, "closeReason");
    v->title = optional<std::string>(j, "title");
    v->windowId = optional<std::int64_t>(j, "windowId");
    v->index = optional<std::int64_t>(j, "index");
    v->lastFocusChangeAt = optional<Date>(j, "lastFocusChangeAt");
    v->hasFocus = optional<bool>(j, "hasFocus");
    v->focusDuration = optional<double>(j, "focusDuration");
    v->applicationWindowId = optional<std::int64_t>(j, "applicationWindowId");
    v->historyBlob = optional<Data>(j, "historyBlob");
    v->historyUpdatedTs = optional<std::int64_t>(j, "historyUpdatedTs");
    return v;
}

Data WebURLVisit::data() const {
    return browser::json::compact(json());
}

WebURLVisitRef WebURLVisit::from(const Data& bytes) {
    return fromJSON(browser::json::parse(bytes));
}

Data DataRepresentable<WebURLVisitRef>::data(const WebURLVisitRef& visit) {
    if (!visit) throw DataRepresentableError("no WebURLVisit to encode");
    return visit->data();
}

const UpdatePublisher<WebURLVisitRef>& WebURLVisit::publisher() {
    static const UpdatePublisher<WebURLVisitRef> p(UpdateRoom::webURLVisit);
    return p;
}

void WebURLVisit::didEnd(Date date, const std::string& reason) {
    endedAt = date;
    closeReason = reason;
    // The log line and the row need the id; a visit never inserted has
    // neither.
    if (!id) {
        printLine("WebURLVisit.didEnd: visit without id " + description());
        return;
    }
    const auto save = [&](sql::Database& db) {
        qInfo(
            "||updateUnendedVisits: %s",
            ("didEnd " + std::to_string(*id) + ":" + std::to_string(webURLId) + " reason:" + reason).c_str());
        update(db);
    };
    try {
        if (sql::Database* current = detail::currentDatabase()) {
            current->inSavepoint(save);
        } else if (auto pool = browser::activityPool()) {
            pool->write(save);
        } else {
            printLine("WebURLVisit.didEnd: no database");
            return;
        }
    } catch (const std::exception& error) {
        printLine(error.what());
        return;
    }
    publisher().post("update", unowned(this));
}

std::vector<WebURLVisitRef> WebURLVisit::fetchVisits(sql::Database& db, std::string_view sql,
                                                     const sql::StatementArguments& arguments) {
    std::vector<WebURLVisitRef> out;
    for (const sql::Row& row : sql::Row::fetchAll(db, sql, arguments))
        out.push_back(std::make_shared<WebURLVisit>(row));
    return out;
}

std::vector<WebURLVisitRef> WebURLVisit::all(sql::Database& db, std::optional<Date> since) {
    return fetchVisits(db, "select * from WebURLVisit where createdAt >= :date order by createdAt",
                       sql::StatementArguments::named({{"date", since.value_or(Date::distantPast())}}));
}

std::vector<WebURLVisitRef> WebURLVisit::allActiveAt(sql::Database& db, Date activeAt) {
    return fetchVisits(
        db,
        "select * from WebURLVisit where (createdAt <= ? AND (endedAt > ? OR endedAt IS NULL)) order "
        "by createdAt",
        {activeAt, activeAt});
}

std::vector<WebURLVisitRef> WebURLVisit::allForURL(sql::Database& db, std::int64_t urlID, Date endedAfter) {
    return fetchVisits(db,
                       "SELECT * FROM WebURLVisit WHERE (endedAt >= ? OR endedAt IS NULL) AND webURLId = ?",
                       {endedAfter, urlID});
}

std::vector<WebURLVisitRef> WebURLVisit::referringVisitAncestry() const {
    std::vector<WebURLVisitRef> out;
    for (WebURLVisitRef v = referringWebURLVisit; v; v = v->referringWebURLVisit) out.push_back(v);
    return out;
}

std::vector<std::int64_t> WebURLVisit::referringVisitAncestryIDs() const {
    std::vector<std::int64_t> out;
    for (const WebURLVisit* v = referringWebURLVisit.get(); v; v = v->referringWebURLVisit.get())
        out.push_back(v->id.value_or(-1));
    return out;
}

bool WebURLVisit::hasCommonAncestor(const WebURLVisit& other) const {
    const auto mine = referringVisitAncestryIDs();
    const auto theirs = other.referringVisitAncestryIDs();
    const auto has = [](const std::vector<std::int64_t>& list, std::int64_t value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    if (id && has(theirs, *id)) return true;
    if (other.id && has(mine, *other.id)) return true;
    for (std::int64_t a : mine)
        if (has(theirs, a)) return true;
    return false;
}

WebURLVisit::State WebURLVisit::state(Date at) const {
    if (endedAt && *endedAt < at) return State::closed;
    if (createdAt > at) return State::future;
    return State::open;
}

bool WebURLVisit::contains(Date date) const {
    return !(createdAt > date) && (!endedAt || !(date > *endedAt));
}

std::string WebURLVisit::urlString() const {
    if (auto url = WebURL::urlFor(webURLId)) return url->url;
    return "WebURL#" + std::to_string(webURLId);
}

std::string WebURLVisit::description() const {
    return number(id) + " " + transition.value_or("-") + " " + sql::databaseSecondsText(createdAt);
}

std::string WebURLVisit::details() const {
    return number(id) + " " + sql::databaseSecondsText(createdAt) + " " + std::to_string(webURLId) + " " +
           number(referringWebURLVisitId) + " " + transition.value_or("");
}

std::string WebURLVisit::idInfo() const {
    if (!id) return "";
    std::string text = "id:" + std::to_string(*id);
    if (referringWebURLVisitId) text += ":" + std::to_string(*referringWebURLVisitId);
    return text;
}

std::string WebURLVisit::applicationWindowIdInfo() const {
    return applicationWindowId ? "appWin:" + std::to_string(*applicationWindowId) : "";
}

std::string WebURLVisit::windowAndIndexInfo() const {
    if (!windowId) return "";
    std::string text = "W:" + std::to_string(*windowId);
    if (index) text += ",I:" + std::to_string(*index);
    return text;
}

std::string WebURLVisit::visitCountInfo() const {
    if (auto url = WebURL::urlFor(webURLId)) return "visitCount:" + std::to_string(url->visitCount);
    return "";
}

std::string WebURLVisit::transitionInfo() const {
    if (!transition) return "";
    std::string text = "T:" + *transition;
    if (transitionQualifiers) {
        text += ":";
        for (std::size_t i = 0; i < transitionQualifiers->size(); ++i)
            text += (i ? "|" : "") + (*transitionQualifiers)[i];
    }
    return text;
}

std::string WebURLVisit::closedInfo() const {
    return closeReason ? "C:" + *closeReason : "";
}

std::string WebURLVisit::focusTimeInfo() const {
    return focusDuration ? fmt::format("focus:{:.2f}", *focusDuration) : "";
}

std::string WebURLVisit::loadTimeInfo() const {
    return domReadyAt ? fmt::format("took:{:.2f}", domReadyAt->timeIntervalSince(createdAt)) : "";
}

std::string WebURLVisit::displayString() const {
    const std::string parts[] = {
        idInfo(),         applicationWindowIdInfo(), windowAndIndexInfo(), trunc(urlString(), 80, "\u2026"),
        visitCountInfo(), transitionInfo(),          closedInfo(),         focusTimeInfo(),
        loadTimeInfo()};
    std::string text;
    for (std::size_t i = 0; i < std::size(parts); ++i) text += (i ? " " : "") + parts[i];
    return text;
}

std::string WebURLVisit::technicalDescription() const {
    const auto strictPretty = [](const browser::json::Object& o) -> std::string {
        try {
            return o.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception&) {
            return "?";
        }
    };
    std::string visitJSON;
    try {
        visitJSON = strictPretty(json());
    } catch (const std::exception&) {
        visitJSON = "?";
    }
    const auto url = WebURL::urlFor(webURLId);
    return fmt::format("WebURLVisit.id:ObjectIdentifier(0x{:016x})\n{}\n{}",
                       reinterpret_cast<std::uintptr_t>(this), visitJSON,
                       url ? strictPretty(url->json()) : "null");
}

}  // namespace mnemix
