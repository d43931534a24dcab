#include "browser/BrowserTreesViewModel.h"

#include <fmt/format.h>

#include <QDateTime>
#include <QtDebug>
#include <algorithm>
#include <any>
#include <cmath>

#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/Failure.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "common/NotificationCenter.h"
#include "sql/DateCodec.h"

namespace mnemix {

namespace {

void sortDescending(std::vector<std::int64_t>& ids) {
    std::sort(ids.begin(), ids.end(), std::greater<>());
}

// Ascending by window, then by tab index; the visits as they are given.
std::vector<std::int64_t> byWindowAndIndex(std::vector<std::shared_ptr<Visit>> visits) {
    std::stable_sort(visits.begin(), visits.end(), [](const auto& a, const auto& b) {
        const auto& ra = a->record();
        const auto& rb = b->record();
        return ra.windowId != rb.windowId ? ra.windowId < rb.windowId : ra.index < rb.index;
    });
    std::vector<std::int64_t> ids;
    ids.reserve(visits.size());
    for (const auto& v : visits) ids.push_back(v->id());
    return ids;
}

// Seconds since 1970 of the start of the day `date` falls on, in the
// user's time zone.
Date startOfDay(Date date) {
    const auto ms = static_cast<qint64>(std::floor(date.timeIntervalSince1970() * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return Date::fromTimeIntervalSince1970(static_cast<double>(local.date().startOfDay().toSecsSinceEpoch()));
}

}  // namespace

// MARK: ShowMode

std::string ShowMode::description() const {
    switch (kind) {
        case Case::date:
            return "date(" + sql::databaseSecondsText(date) + ")";
        case Case::visitId:
            return "visitId(" + std::to_string(id) + ")";
        case Case::urlId:
            return "urlId(" + std::to_string(id) + ")";
        case Case::filter:
            return "filter(\"" + text + "\")";
        case Case::now:
            return "now";
    }
    return "now";
}

bool ShowMode::operator==(const ShowMode& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case Case::date:
            return date == o.date;
        case Case::visitId:
        case Case::urlId:
            return id == o.id;
        case Case::filter:
            return text == o.text;
        case Case::now:
            return true;
    }
    return true;
}

// MARK: BrowserTreesViewModel

BrowserTreesViewModel& BrowserTreesViewModel::shared() {
    static BrowserTreesViewModel instance;
    return instance;
}

BrowserTreesViewModel::BrowserTreesViewModel() : BrowserTreesViewModel(Services{}) {}

BrowserTreesViewModel::BrowserTreesViewModel(Services services)
    : services_(std::move(services)), visitStore_(std::make_shared<VisitStore>()) {
    if (!services_.pool) services_.pool = [] { return browser::activityPool(); };
    if (!services_.now) services_.now = [] { return Date::now(); };
    NotificationCenter& center =
        services_.notifications ? *services_.notifications : NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = alive_;
    subscriptions_.push_back(
        center.addObserver(NotificationName::positionDidChange, [this, alive](const Notification& n) {
            if (!n.userInfo) return;
            auto it = n.userInfo->find("date");
            if (it == n.userInfo->end()) return;
            const Date* date = std::any_cast<Date>(&it->second);
            if (!date) return;
            const Date moment = *date;
            // Players post on the main thread; another poster's notice is
            // carried there, where the model lives.
            if (isMainThread()) {
                positionDidChange(moment);
                return;
            }
            runOnMain([this, alive, moment] {
                if (alive.lock()) positionDidChange(moment);
            });
        }));
    qInfo("BrowserTreesViewModel: ready");
}

BrowserTreesViewModel::~BrowserTreesViewModel() {
    *alive_ = false;
    subscriptions_.clear();
}

Debouncer& BrowserTreesViewModel::recalcDebouncer() {
    if (!recalcDebouncer_)
        recalcDebouncer_ = std::make_unique<Debouncer>(
            0.1, [this] { recalc(); }, services_.timers);
    return *recalcDebouncer_;
}

void BrowserTreesViewModel::setFilterTerm(std::string term) {
    filterTerm_ = std::move(term);
    setShowMode(ShowMode::filtered(filterTerm_));
}

void BrowserTreesViewModel::setShowMode(ShowMode mode) {
    emit objectWillChange();
    showMode_ = std::move(mode);
    recalcDebouncer().call();
}

void BrowserTreesViewModel::setSliderPos(double secondsSince1970) {
    const double old = sliderPos_;
    sliderPos_ = secondsSince1970;
    if (old == secondsSince1970) return;  // NaN never equals, so it counts as new
    setShowMode(ShowMode::atDate(Date::fromTimeIntervalSince1970(secondsSince1970)));
}

void BrowserTreesViewModel::setLoadState(LoadState state) {
    emit objectWillChange();
    loadState_ = std::move(state);
}

void BrowserTreesViewModel::positionDidChange(Date date) {
    if (showMode_.kind == ShowMode::Case::date) setShowMode(ShowMode::atDate(date));
}

std::shared_ptr<Visit> BrowserTreesViewModel::visit(std::int64_t id) const {
    auto v = visitStore_->visit(id);
    if (v && displayVisitStateAt_) return v->at(*displayVisitStateAt_);
    return v;
}

void BrowserTreesViewModel::load() {
    if (loadState_.kind == LoadState::Kind::loading) return;
    setLoadState({LoadState::Kind::loading, {}});
    std::shared_ptr<sql::DatabasePool> pool = services_.pool();
    std::weak_ptr<bool> alive = alive_;
    loadQueue_.async([this, alive, pool] {
        std::shared_ptr<VisitStore> store;
        std::string error;
        try {
            if (!pool) throw TextError("no activity database is open");
            pool->read([&](sql::Database& db) {
                qInfo("BrowserTreesViewModel load data");
                std::vector<WebURLVisitRef> visits;
                auto rows = WebURLVisit::fetchCursor(db, "select * from WebURLVisit order by id");
                while (auto v = rows.next()) visits.push_back(std::make_shared<WebURLVisit>(std::move(*v)));
                const std::vector<WebURL> urls = WebURL::fetchAll(db, "select * from WebURL");
                qInfo("BrowserTreesViewModel loaded %s",
                      fmt::format("webUrlVisits:{}, webUrls:{}", visits.size(), urls.size()).c_str());
                store = std::make_shared<VisitStore>(visits, urls);
                qInfo("BrowserTreesViewModel store loaded");
            });
        } catch (const std::exception& e) {
            store.reset();
            error = e.what();
        }
        runOnMain([this, alive, store = std::move(store), error = std::move(error)]() mutable {
            if (!alive.lock()) return;
            if (store)
                didLoad(std::move(store));
            else
                setLoadState(LoadState::failed(error));
        });
    });
}

void BrowserTreesViewModel::didLoad(std::shared_ptr<VisitStore> store) {
    emit objectWillChange();
    visitStore_ = std::move(store);
    recalcDebouncer().call();
    setupSubscriptions();
    setLoadState({LoadState::Kind::loaded, {}});
}

void BrowserTreesViewModel::setupSubscriptions() {
    if (subscriptionsSetup_) return;
    subscriptionsSetup_ = true;
    publisherSubscriptions_.push_back(WebURL::publisher().subscribe(
        [this](const std::string&, const WebURL& url, const std::optional<Data>&) {
            visitStore_->add(url);
            recalcDebouncer().call();
        }));
    publisherSubscriptions_.push_back(WebURLVisit::publisher().subscribe(
        [this](const std::string&, const WebURLVisitRef& visit, const std::optional<Data>&) {
            visitStore_->add(visit);
            recalcDebouncer().call();
        }));
}

void BrowserTreesViewModel::recalc() {
    if (!doRecalc_) return;
    const auto ids = Measure::sync("BrowserTreesViewModel: recalc", "", [this] { return computeVisitIds(); });
    visitCount_ = static_cast<std::int64_t>(ids.size());
    visitIds_.assign(ids.begin(),
                     ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), visitIdsLimit)));
}

std::vector<std::int64_t> BrowserTreesViewModel::computeVisitIds() {
    emit objectWillChange();
    const VisitStore& store = *visitStore_;
    std::vector<std::int64_t> ids;
    switch (showMode_.kind) {
        case ShowMode::Case::visitId:
            displayVisitStateAt_.reset();
            ids = store.treeIds(showMode_.id);
            sortDescending(ids);
            break;
        case ShowMode::Case::urlId:
            displayVisitStateAt_.reset();
            if (auto url = store.url(showMode_.id)) ids = url->visits;
            sortDescending(ids);
            break;
        case ShowMode::Case::filter:
            displayVisitStateAt_.reset();
            ids = store.visitIds(showMode_.text);
            sortDescending(ids);
            break;
        case ShowMode::Case::now: {
            displayVisitStateAt_ = now();
            std::vector<std::shared_ptr<Visit>> open;
            for (std::int64_t id : store.openNow())
                if (auto v = store.visit(id)) open.push_back(v);
            ids = byWindowAndIndex(std::move(open));
            break;
        }
        case ShowMode::Case::date: {
            const Date d = showMode_.date;
            displayVisitStateAt_ = d;
            const Date current = now();
            // An empty store (or one whose visits all lie ahead) has no
            // earliest visit before now: the range collapses to now.
            sliderRange_ = {std::min(store.minDate(), current).timeIntervalSince1970(),
                            current.timeIntervalSince1970()};
            setSliderPos(d.timeIntervalSince1970());
            std::vector<std::shared_ptr<Visit>> then;
            for (std::int64_t id : store.openVisitIds(d))
                if (auto v = store.visit(id)) then.push_back(v->at(d));
            ids = byWindowAndIndex(std::move(then));
            break;
        }
    }
    return ids;
}

namespace {

// The top of the referrer chain that the store holds: the root, or, when
// the chain leads to a visit the store lacks, the last one it holds.
std::shared_ptr<Visit> storedRoot(const VisitStore& store, std::int64_t id) {
    const std::int64_t root = store.rootId(id);
    if (auto v = store.visit(root)) return v;
    std::shared_ptr<Visit> last = store.visit(id);
    std::set<std::int64_t> seen{id};
    while (last && last->record().referringWebURLVisitId) {
        const std::int64_t up = *last->record().referringWebURLVisitId;
        auto next = store.visit(up);
        if (!next || !seen.insert(up).second) break;
        last = next;
    }
    return last;
}

}  // namespace

std::vector<WebRoot> BrowserTreesViewModel::currentTrees() const {
    const Date current = now();
    const VisitStore& store = *visitStore_;
    std::vector<WebRoot> roots;
    for (std::int64_t id : store.openVisitIds(current)) {
        const auto rootVisit = storedRoot(store, id);
        if (!rootVisit) continue;
        WebRoot root;
        for (std::int64_t member : store.treeIds(rootVisit->id())) {
            const auto v = store.visit(member);
            if (!v) continue;
            switch (v->state(current)) {
                case Visit::State::open:
                    root.openTabsId.push_back(v->record().tabId);
                    ++root.openTabsCount;
                    root.hasFocus = root.hasFocus || v->record().hasFocus;
                    break;
                case Visit::State::closed:
                    ++root.closedTabsCount;
                    break;
                case Visit::State::future:
                    break;
            }
        }
        const auto& r = rootVisit->record();
        const auto url = rootVisit->visitUrl();
        root.visit = {r.title,    url ? url->record.url : "!! no url for " + std::to_string(r.webURLId),
                      r.id,       r.tabId,
                      r.windowId, r.webSessionId,
                      r.hasFocus, r.index};
        roots.push_back(std::move(root));
    }
    return roots;
}

std::vector<history::HalfOpenRange<Date>> BrowserTreesViewModel::focusDateRanges(std::int64_t urlId,
                                                                                 Date since) const {
    std::vector<history::HalfOpenRange<Date>> out;
    if (loadState_.kind != LoadState::Kind::loaded) return out;
    const auto url = visitStore_->url(urlId);
    if (!url) return out;
    const Date current = now();
    for (std::int64_t id : url->visits) {
        const auto v = visitStore_->visit(id);
        if (!v) continue;
        for (const auto& range : v->focusRanges(current))
            if (range.lowerBound >= since) out.push_back(range);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.lowerBound < b.lowerBound; });
    return out;
}

double BrowserTreesViewModel::totalFocusDuration(std::int64_t urlId, Date since) const {
    double total = 0;
    for (const auto& range : focusDateRanges(urlId, since))
        total += range.upperBound.timeIntervalSince(range.lowerBound);
    return total;
}

std::string BrowserTreesViewModel::focusSummary(std::int64_t urlId) const {
    const double total = totalFocusDuration(urlId, Date::distantPast());
    const double today = totalFocusDuration(urlId, startOfDay(now()));
    return fmt::format("total:{:.2f}, today:{:.2f}", total, today);
}

// MARK: the address and visit forms answered by the shared model

std::vector<history::HalfOpenRange<Date>> WebURL::focusDateRanges() const {
    if (shouldNeverHappen(!id, "WebURL.focusDateRanges without row id")) return {};
    return BrowserTreesViewModel::shared().focusDateRanges(*id, Date::distantPast());
}

double WebURL::totalFocusDuration(Date since) const {
    if (shouldNeverHappen(!id, "WebURL.totalFocusDuration without row id")) return 0;
    return BrowserTreesViewModel::shared().totalFocusDuration(*id, since);
}

double WebURL::totalFocusDuration(std::int64_t id, Date since) {
    return BrowserTreesViewModel::shared().totalFocusDuration(id, since);
}

std::vector<WebURLVisitRef> WebURLVisit::all(const std::vector<std::string>& urlFilter, std::size_t limit) {
    std::string words = "[";
    for (std::size_t i = 0; i < urlFilter.size(); ++i) words += (i ? ", \"" : "\"") + urlFilter[i] + "\"";
    words += "]";
    return Measure::sync("filter", words, [&] {
        return BrowserTreesViewModel::shared().visitStore()->filter(urlFilter, limit);
    });
}

}  // namespace mnemix
