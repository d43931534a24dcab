#include "db/ApplicationWindowDB.h"

#include <QtGlobal>
#include <cmath>
#include <map>
#include <mutex>

#include "common/DateFormatting.h"
#include "common/JSONCoding.h"
#include "db/Application.h"
#include "db/UUIDColumn.h"
#include "platform/x11/CGWindow.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

struct ServicesHolder {
    std::mutex mutex;
    std::shared_ptr<const WindowRecordServices> services;
};

ServicesHolder& servicesHolder() {
    static ServicesHolder holder;
    return holder;
}

std::uint32_t entryNumber(const platform::WindowInfoDict& info) {
    return info.value(platform::WindowKey::number).toUInt();
}

std::string entryName(const platform::WindowInfoDict& info) {
    const QVariant v = info.value(platform::WindowKey::name);
    if (v.typeId() == QMetaType::QString) return v.toString().toStdString();
    return {};
}

QRectF entryBounds(const platform::WindowInfoDict& info) {
    // The display always gives bounds; a malformed entry is taken as the
    // zero rectangle rather than refused.
    return platform::boundsFromDictionary(info.value(platform::WindowKey::bounds)).value_or(QRectF());
}

bool entryIsOnscreen(const platform::WindowInfoDict& info) {
    const QVariant v = info.value(platform::WindowKey::isOnscreen);
    return v.typeId() == QMetaType::Bool && v.toBool();
}

std::optional<std::int32_t> entryPid(const platform::WindowInfoDict& info) {
    const QVariant v = info.value(platform::WindowKey::ownerPID);
    bool ok = false;
    const int pid = v.toInt(&ok);
    if (!v.isValid() || !ok) return std::nullopt;
    return pid;
}

std::optional<std::string> documentFor(std::uint32_t number) {
    auto services = WindowRecordServices::current();
    return services ? services->documentFor(number) : std::nullopt;
}

std::optional<std::uint32_t> focusWindowID() {
    auto services = WindowRecordServices::current();
    return services ? services->focusWindowID() : std::nullopt;
}

// Ticks of 1/600 s, truncated toward zero.
std::int64_t ticks(double secondsSince1970) {
    return static_cast<std::int64_t>(secondsSince1970 * 600.0);
}

nlohmann::json number(double v) {
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    return v;
}

QRectF boundsFromColumn(const sql::Row& row) {
    const sql::DatabaseValue* v = row.databaseValue("bounds");
    if (!v || v->isNull()) return QRectF();
    std::string text;
    if (const Data* blob = v->asBlob())
        text.assign(blob->begin(), blob->end());
    else
        text = v->toText();
    try {
        if (auto rect = rectFromJSON(nlohmann::json::parse(text))) return *rect;
    } catch (const nlohmann::json::exception&) {
    }
    throw sql::DatabaseError(SQLITE_MISMATCH, "could not decode applicationWindow.bounds: " + text);
}

}  // namespace

// MARK: services

void WindowRecordServices::set(std::shared_ptr<const WindowRecordServices> services) {
    auto& h = servicesHolder();
    std::lock_guard lock(h.mutex);
    h.services = std::move(services);
}

std::shared_ptr<const WindowRecordServices> WindowRecordServices::current() {
    auto& h = servicesHolder();
    std::lock_guard lock(h.mutex);
    return h.services;
}

// MARK: rectangles

nlohmann::json rectJSON(const QRectF& rect) {
    return nlohmann::json::array({nlohmann::json::array({number(rect.x()), number(rect.y())}),
                                  nlohmann::json::array({number(rect.width()), number(rect.height())})});
}

std::string boundsJSON(const QRectF& rect) {
    return rectJSON(rect).dump();
}

std::optional<QRectF> rectFromJSON(const nlohmann::json& json) {
    if (!json.is_array() || json.size() != 2) return std::nullopt;
    double v[4];
    for (int pair = 0; pair < 2; ++pair) {
        const auto& p = json[pair];
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
        v[pair * 2] = p[0].get<double>();
        v[pair * 2 + 1] = p[1].get<double>();
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

std::string rectText(const QRectF& rect) {
    return "(" + platform::decimalText(rect.x()).toStdString() + ", " +
           platform::decimalText(rect.y()).toStdString() + ", " +
           platform::decimalText(rect.width()).toStdString() + ", " +
           platform::decimalText(rect.height()).toStdString() + ")";
}

const char* matchKindText(ApplicationWindowDB::MatchKind kind) {
    switch (kind) {
        case ApplicationWindowDB::MatchKind::byDoc:
            return "byDoc";
        case ApplicationWindowDB::MatchKind::byDocAndBounds:
            return "byDocAndBounds";
        case ApplicationWindowDB::MatchKind::byNameAndBounds:
            return "byNameAndBounds";
        case ApplicationWindowDB::MatchKind::byBounds:
            return "byBounds";
        case ApplicationWindowDB::MatchKind::byName:
            return "byName";
    }
    return "?";
}

// MARK: record

ApplicationWindowDB::ApplicationWindowDB(const platform::WindowInfoDict& windowInfo, std::int64_t order,
                                         Date date, std::int64_t applicationRunId)
    : firstSeenAt(date),
      lastSeenAt(date),
      applicationRunId(applicationRunId),
      number(entryNumber(windowInfo)),
      order(order),
      name(entryName(windowInfo)),
      bounds(entryBounds(windowInfo)),
      isOnscreen(entryIsOnscreen(windowInfo)),
      document(documentFor(number)),
      processID(entryPid(windowInfo)) {}

ApplicationWindowDB::ApplicationWindowDB(const sql::Row& row)
    : firstSeenAt(row.require<Date>("firstSeenAt")),
      lastSeenAt(row.require<Date>("lastSeenAt")),
      id(row.get<std::int64_t>("id")),
      applicationRunId(row.require<std::int64_t>("applicationRunId")),
      number(row.require<std::uint32_t>("number")),
      order(row.require<std::int64_t>("order")),
      name(row.require<std::string>("name")),
      bounds(boundsFromColumn(row)),
      isOnscreen(row.require<bool>("isOnscreen")),
      document(row.get<std::string>("document")),
      historyBlob(row.get<Data>("historyBlob")),
      state(row.get<std::int64_t>("state")),
      focus(row.get<bool>("focus").value_or(false)),
      groupId(row.get<std::int64_t>("groupId")),
      groupMsg(row.get<std::string>("groupMsg")) {
    if (const sql::DatabaseValue* v = row.databaseValue("metaSpaceId"); v && !v->isNull())
        metaSpaceId = uuidFromValue(*v);
    // A damaged store is logged by its decoder and read as none.
    if (const sql::DatabaseValue* v = row.databaseValue("focusHistory"); v && !v->isNull())
        focusHistory = valueAtBoolStoreFromDatabaseValue(*v);
}

void ApplicationWindowDB::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("applicationRunId", applicationRunId);
    c.set("number", number);
    c.set("firstSeenAt", firstSeenAt);
    c.set("lastSeenAt", lastSeenAt);
    c.set("isOnscreen", isOnscreen);
    c.set("order", order);
    c.set("name", name);
    c.set("bounds", boundsJSON(bounds));
    c.set("historyBlob", historyBlob);
    c.set("document", document);
    c.set("state", state);
    c.set("metaSpaceId", uuidValue(metaSpaceId));
    c.set("focus", focus);
    c.set("focusHistory", focusHistory ? databaseValue(*focusHistory) : sql::DatabaseValue());
    c.set("groupId", groupId);
    c.set("groupMsg", groupMsg);
}

ApplicationWindowDB ApplicationWindowDB::copyOf(const ApplicationWindowDB& source) {
    ApplicationWindowDB copy;
    copy.id = source._id();
    copy.applicationRunId = source.applicationRunId;
    copy.number = source.number;
    copy.order = source.order;
    copy.name = source.name;
    copy.bounds = source.bounds;
    copy.isOnscreen = source.isOnscreen;
    copy.document = source.document;
    copy.firstSeenAt = source.firstSeenAt;
    copy.lastSeenAt = source.lastSeenAt;
    copy.historyBlob = source.historyBlob;
    copy.state = source.state;
    copy.focus = source.focus;
    copy.metaSpaceId = source.metaSpaceId;
    copy.processID = source.processID;
    return copy;
}

std::int64_t ApplicationWindowDB::_id() const {
    if (!id) qFatal("id not set, cannot use _id");
    return *id;
}

std::int64_t ApplicationWindowDB::groupKey() const {
    return groupId ? *groupId : _id();
}

history::WindowAttributes& ApplicationWindowDB::windowAttrHist() {
    if (!windowAttrHist_) {
        if (historyBlob) {
            try {
                windowAttrHist_ = history::decodeWindowAttributes(*historyBlob);
            } catch (const history::WindowAttributesError& error) {
                // Such a history cannot be continued; the row starts a new
                // one, which replaces the blob at the next change.
                qWarning("ApplicationWindowDB: historyBlob of %s not readable: %s",
                         id ? std::to_string(*id).c_str() : "new row", error.what());
                windowAttrHist_.emplace();
            }
        } else {
            windowAttrHist_.emplace();
        }
    }
    return *windowAttrHist_;
}

void ApplicationWindowDB::refresh(const platform::WindowInfoDict& windowInfo, std::int64_t order, Date date) {
    lastSeenAt = date;
    this->order = order;
    name = entryName(windowInfo);
    bounds = entryBounds(windowInfo);
    isOnscreen = entryIsOnscreen(windowInfo);
    document = documentFor(number);
    metaSpaceId.reset();

    const double t = date.timeIntervalSince1970();
    auto& hist = windowAttrHist();
    using Kind = history::HistoryResult::Kind;
    bool appended = false;
    appended |= hist.order.append(this->order, t).kind == Kind::ok;
    appended |= hist.name.append(name, t).kind == Kind::ok;
    appended |= hist.bounds.append(bounds, t).kind == Kind::ok;
    appended |= hist.isOnscreen.append(isOnscreen, t).kind == Kind::ok;
    appended |= hist.document.append(document, t).kind == Kind::ok;
    appended |= hist.metaSpaceId.append(metaSpaceId, t).kind == Kind::ok;
    if (appended) historyBlob = hist.asData();

    if (!focusHistory) focusHistory.emplace();
    const auto focused = focusWindowID();
    // Only a window on screen can have the keyboard. The focus report lags
    // the window manager, and a window gone off screen is not refreshed
    // until it is back: a focus kept here would last its whole absence.
    focus = isOnscreen && focused && *focused == number;
    mnemix::append(*focusHistory, ticks(t), focus);
    processID = entryPid(windowInfo);
}

ApplicationWindowDB ApplicationWindowDB::replay(Date at) const {
    ApplicationWindowDB r = copyOf(*this);
    // The decoded history of a const row: the cache when there is one, else
    // the blob decoded for this call.
    history::WindowAttributes decoded;
    const history::WindowAttributes* hist = windowAttrHist_ ? &*windowAttrHist_ : nullptr;
    if (!hist) {
        ApplicationWindowDB scratch;
        scratch.id = id;
        scratch.historyBlob = historyBlob;
        decoded = scratch.windowAttrHist();
        hist = &decoded;
    }
    r.order = hist->order.value(at, lastSeenAt).value_or(-1);
    r.name = hist->name.value(at, lastSeenAt).value_or(std::string());
    r.bounds = hist->bounds.value(at, lastSeenAt).value_or(QRectF());
    r.isOnscreen = hist->isOnscreen.value(at, lastSeenAt).value_or(false);
    r.document = hist->document.value(at, lastSeenAt).value_or(std::nullopt);
    r.metaSpaceId = hist->metaSpaceId.value(at, lastSeenAt).value_or(std::nullopt);
    r.focus = false;
    if (focusHistory)
        r.focus = mnemix::at(*focusHistory, ticks(at.timeIntervalSince1970()),
                             ticks(lastSeenAt.timeIntervalSince1970()))
                      .value_or(false);
    return r;
}

std::pair<std::string, std::string> ApplicationWindowDB::historyKey(const std::string& field) const {
    return {"ApplicationWindow_" + field, std::to_string(_id())};
}

std::string ApplicationWindowDB::description() const {
    return rectText(bounds) + " " + std::to_string(_id()) + ":" + std::to_string(number) +
           (isOnscreen ? "#" : " ") + " " + name;
}

// MARK: grouping

std::optional<std::pair<std::shared_ptr<ApplicationWindowDB>, ApplicationWindowDB::MatchKind>>
ApplicationWindowDB::findMatch(const std::vector<std::shared_ptr<ApplicationWindowDB>>& candidates) const {
    auto sameBounds = [&](const ApplicationWindowDB& c) { return c.bounds == bounds; };
    auto sameName = [&](const ApplicationWindowDB& c) { return history::valueEqual(c.name, name); };
    auto sameDocument = [&](const ApplicationWindowDB& c) {
        return c.document && history::valueEqual(*c.document, *document);
    };
    auto pass =
        [&](auto&& test,
            MatchKind kind) -> std::optional<std::pair<std::shared_ptr<ApplicationWindowDB>, MatchKind>> {
        for (const auto& c : candidates)
            if (c && test(*c)) return std::make_pair(c, kind);
        return std::nullopt;
    };
    if (document && !document->empty()) {
        if (auto m = pass([&](const auto& c) { return sameDocument(c) && sameBounds(c); },
                          MatchKind::byDocAndBounds))
            return m;
        if (auto m = pass(sameDocument, MatchKind::byDoc)) return m;
    }
    if (auto m =
            pass([&](const auto& c) { return sameBounds(c) && sameName(c); }, MatchKind::byNameAndBounds))
        return m;
    if (auto m = pass(sameBounds, MatchKind::byBounds)) return m;
    if (!name.empty())
        if (auto m = pass(sameName, MatchKind::byName)) return m;
    return std::nullopt;
}

void ApplicationWindowDB::connectToGroup(const ApplicationWindowDB& matched, MatchKind kind) {
    groupId = matched.groupId ? *matched.groupId : matched._id();
    const ApplicationWindowDB first = replay(firstSeenAt);
    std::vector<std::string> diffs;
    if (!(first.bounds == matched.bounds))
        diffs.push_back(rectText(first.bounds) + " != " + rectText(matched.bounds));
    if (!history::valueEqual(first.name, matched.name))
        diffs.push_back("'" + first.name + "' != '" + matched.name + "'");
    if (!history::valueEqual(first.document, matched.document))
        diffs.push_back("'" + first.document.value_or("<nil>") + "' != '" +
                        matched.document.value_or("<nil>") + "'");
    std::string diff;
    if (!diffs.empty()) {
        diff = "diff:";
        for (std::size_t i = 0; i < diffs.size(); ++i) diff += (i ? ", " : "") + diffs[i];
    }
    groupMsg = std::string(matchKindText(kind)) + ":" + std::to_string(*groupId) +
               " old(id:" + std::to_string(matched._id()) + " " + asSortableDate(matched.lastSeenAt) + ") " +
               diff;
    qInfo("connectToGroup %s", groupMsg->c_str());
}

std::vector<std::shared_ptr<ApplicationWindowDB>> ApplicationWindowDB::lastEndedWindows(sql::Database& db,
                                                                                        std::int64_t appId,
                                                                                        int limit) {
    const std::string sql =
        "select\n"
        "    ApplicationWindow.*\n"
        "from\n"
        "    ApplicationWindow\n"
        "        JOIN ApplicationRun on (ApplicationWindow.applicationRunId = ApplicationRun.id)\n"
        "where\n"
        "    ApplicationRun.applicationId = :appId\n"
        "    and state IS NOT NULL\n"
        "order by\n"
        "    id desc\n"
        "limit " +
        std::to_string(limit);
    std::vector<std::shared_ptr<ApplicationWindowDB>> windows;
    for (auto& w : fetchAll(db, sql, sql::StatementArguments::named({{"appId", appId}})))
        windows.push_back(std::make_shared<ApplicationWindowDB>(std::move(w)));
    return windows;
}

bool ApplicationWindowDB::groupNewWindow(sql::Database& db, std::int64_t appId,
                                         const std::set<std::int64_t>& claimed) {
    const auto candidates = excludingClaimedGroups(lastEndedWindows(db, appId, 512), claimed);
    const auto match = findMatch(candidates);
    if (!match) return false;
    connectToGroup(*match->first, match->second);
    update(db);
    return true;
}

std::vector<std::shared_ptr<ApplicationWindowDB>> ApplicationWindowDB::excludingClaimedGroups(
    const std::vector<std::shared_ptr<ApplicationWindowDB>>& windows, const std::set<std::int64_t>& claimed) {
    std::vector<std::shared_ptr<ApplicationWindowDB>> kept;
    for (const auto& w : windows)
        if (!claimed.count(w->groupKey())) kept.push_back(w);
    return kept;
}

// MARK: message

::ApplicationWindowPB ApplicationWindowDB::pb() const {
    const std::int64_t rowID = _id();
    ::ApplicationWindowPB m;
    m.set_dbid(rowID);
    m.set_applicationrunid(applicationRunId);
    m.set_number(number);
    m.set_firstseenatdbl(firstSeenAt.timeIntervalSinceReferenceDate());
    m.set_lastseenatdbl(lastSeenAt.timeIntervalSinceReferenceDate());
    m.set_isonscreen(isOnscreen);
    m.set_orderint64(order);
    m.set_name(name);
    m.add_boundsdbl(bounds.x());
    m.add_boundsdbl(bounds.y());
    m.add_boundsdbl(bounds.width());
    m.add_boundsdbl(bounds.height());
    if (historyBlob) m.set_historyblobopt(std::string(historyBlob->begin(), historyBlob->end()));
    if (document) m.set_documentopt(*document);
    if (state) m.set_stateopt(*state);
    // The desktop space never travels.
    m.set_focus(focus);
    if (focusHistory) *m.mutable_focushistoryopt() = *focusHistory;
    if (groupId) m.set_groupidopt(*groupId);
    if (groupMsg) m.set_groupmsgopt(*groupMsg);
    return m;
}

// MARK: JSON

void to_json(nlohmann::json& j, const ApplicationWindowDB& w) {
    j = nlohmann::json::object();
    if (w.id) j["id"] = *w.id;
    j["applicationRunId"] = w.applicationRunId;
    j["number"] = w.number;
    j["firstSeenAt"] = w.firstSeenAt;
    j["lastSeenAt"] = w.lastSeenAt;
    j["isOnscreen"] = w.isOnscreen;
    j["order"] = w.order;
    j["name"] = w.name;
    j["bounds"] = rectJSON(w.bounds);
    if (w.historyBlob) j["historyBlob"] = *w.historyBlob;
    if (w.document) j["document"] = *w.document;
    if (w.state) j["state"] = *w.state;
    if (w.metaSpaceId)
        j["metaSpaceId"] = w.metaSpaceId->toString(QUuid::WithoutBraces).toUpper().toStdString();
    j["focus"] = w.focus;
    if (w.focusHistory) j["focusHistory"] = *w.focusHistory;
    if (w.groupId) j["groupId"] = *w.groupId;
    if (w.groupMsg) j["groupMsg"] = *w.groupMsg;
}

void from_json(const nlohmann::json& j, ApplicationWindowDB& w) {
    w = ApplicationWindowDB();
    if (j.contains("id") && !j["id"].is_null()) w.id = j["id"].get<std::int64_t>();
    w.applicationRunId = j.at("applicationRunId").get<std::int64_t>();
    w.number = j.at("number").get<std::uint32_t>();
    w.firstSeenAt = j.at("firstSeenAt").get<Date>();
    w.lastSeenAt = j.at("lastSeenAt").get<Date>();
    w.isOnscreen = j.at("isOnscreen").get<bool>();
    w.order = j.at("order").get<std::int64_t>();
    w.name = j.at("name").get<std::string>();
    auto rect = rectFromJSON(j.at("bounds"));
    if (!rect) throw nlohmann::json::other_error::create(501, "bounds is not [[x,y],[w,h]]", &j);
    w.bounds = *rect;
    auto optional = [&](const char* key) { return j.contains(key) && !j[key].is_null(); };
    if (optional("historyBlob")) w.historyBlob = j["historyBlob"].get<Data>();
    if (optional("document")) w.document = j["document"].get<std::string>();
    if (optional("state")) w.state = j["state"].get<std::int64_t>();
    if (optional("metaSpaceId")) {
        QUuid uuid(QString::fromStdString(j["metaSpaceId"].get<std::string>()));
        if (uuid.isNull()) throw nlohmann::json::other_error::create(501, "metaSpaceId is not a UUID", &j);
        w.metaSpaceId = uuid;
    }
    w.focus = j.at("focus").get<bool>();
    if (optional("focusHistory")) w.focusHistory = j["focusHistory"].get<::ValueAtBoolStore>();
    if (optional("groupId")) w.groupId = j["groupId"].get<std::int64_t>();
    if (optional("groupMsg")) w.groupMsg = j["groupMsg"].get<std::string>();
}

// MARK: lost windows

void ApplicationWindowDB::markLostWindows(sql::Database& db,
                                          const std::vector<platform::WindowInfoDict>& currentWindows,
                                          Date boot, const TakeBack& takeBack) {
    db.execute("update ApplicationWindow set state = :state where firstSeenAt < :boot and state is NULL",
               sql::StatementArguments::named({{"state", 1}, {"boot", boot}}));
    if (const int changed = db.changesCount(); changed > 0) {
        const std::string text = std::to_string(changed) + " windows where marked lost.";
        qInfo("loadState %s", text.c_str());
    }
    auto open = fetchAll(db, "select * from ApplicationWindow where firstSeenAt >= :boot and state is NULL",
                         sql::StatementArguments::named({{"boot", boot}}));

    std::map<std::uint32_t, const platform::WindowInfoDict*> current;
    for (const auto& entry : currentWindows) current[entryNumber(entry)] = &entry;

    for (auto& window : open) {
        bool alive = false;
        if (auto it = current.find(window.number); it != current.end()) {
            // The display hands out window ids again soon after a window
            // closed; only the same owner process continues the row.
            const auto runPid = sql::fetchValue<std::int64_t>(
                db, "select processIdentifier from ApplicationRun where id = ?", {window.applicationRunId});
            const auto pid = entryPid(*it->second);
            alive = runPid && pid && *runPid == *pid;
        }
        if (alive) {
            takeBack(window.number, std::make_shared<ApplicationWindowDB>(std::move(window)));
        } else {
            window.state = 1;
            window.save(db);
        }
    }
}

void ApplicationWindowDB::markLostWindows(sql::Database& db, const TakeBack& takeBack) {
    markLostWindows(db, platform::windowInfoList(platform::windowListOptionAll), lastBootedAt(), takeBack);
}

}  // namespace mnemix
