#include "browser/VisitStore.h"

#include <fmt/format.h>
#include <sched.h>

#include <cstdio>
#include <thread>
#include <unordered_set>

#include "browser/BrowserText.h"
#include "common/DateFormatting.h"
#include "common/Failure.h"
#include "common/Log.h"
#include "db/AttributeSets.h"
#include "sql/DateCodec.h"

namespace mnemix {

namespace {

using history::Ticks;
using history::TimeKind;

// Shortest text that reads back as the same double, with ".0" for whole numbers.
std::string doubleText(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// ["a", "b"]
std::string listText(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", \"" : "\"") + list[i] + "\"";
    return out + "]";
}

template <class T, class F>
std::string optionalText(const std::optional<T>& value, F&& text) {
    return value ? text(*value) : std::string("nil");
}

std::string number(std::int64_t v) {
    return std::to_string(v);
}

}  // namespace

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

namespace visitstore_detail {

// Threads of our own rather than Qt's pool: their start and join are what
// ThreadSanitizer sees as the hand-over of the work and its results.
void concurrentPerform(int n, const std::function<void(int)>& iteration) {
    if (n <= 0) return;
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(n - 1));
    for (int i = 1; i < n; ++i) workers.emplace_back([&iteration, i] { iteration(i); });
    iteration(0);
    for (auto& worker : workers) worker.join();
}

}  // namespace visitstore_detail

// MARK: Visit.Record

std::optional<Visit::Record> Visit::Record::from(const WebURLVisitRef& v) {
    if (!v || !v->id) return std::nullopt;
    Record r;
    r.id = *v->id;
    r.createdAt = v->createdAt;
    r.webSessionId = v->webSessionId;
    r.tabId = v->tabId;
    r.webURLId = v->webURLId;
    r.referringWebURLVisitId = v->referringWebURLVisitId;
    r.transition = v->transition;
    r.transitionQualifiers = v->transitionQualifiers;
    r.navigatedToAt = v->navigatedToAt;
    r.domReadyAt = v->domReadyAt;
    r.endedAt = v->endedAt;
    r.closeReason = v->closeReason;
    r.lastFocusChangeAt = v->lastFocusChangeAt;
    r.focusDuration = v->focusDuration;
    r.title = v->title.value_or("");
    r.windowId = v->windowId.value_or(-1);
    r.index = v->index.value_or(-1);
    r.hasFocus = v->hasFocus.value_or(false);
    r.applicationWindowId = v->applicationWindowId;
    r.historyUpdatedTs = v->historyUpdatedTs;
    r.historyBlob = v->historyBlob;
    r.webUrlVisit = v;
    return r;
}

std::string Visit::Record::fieldListDescription() const {
    const auto date = [](Date d) { return sql::databaseSecondsText(d); };
    const auto text = [](const std::string& s) { return s; };
    const std::pair<const char*, std::string> fields[] = {
        {"id", number(id)},
        {"webSessionId", number(webSessionId)},
        {"tabId", number(tabId)},
        {"webURLId", number(webURLId)},
        {"referringWebURLVisitId", optionalText(referringWebURLVisitId, number)},
        {"transition", optionalText(transition, text)},
        {"transitionQualifiers", optionalText(transitionQualifiers, listText)},
        {"createdAt", sql::databaseSecondsText(createdAt)},
        {"navigatedToAt", optionalText(navigatedToAt, date)},
        {"domReadyAt", optionalText(domReadyAt, date)},
        {"endedAt", optionalText(endedAt, date)},
        {"closeReason", optionalText(closeReason, text)},
        {"title", title},
        {"windowId", number(windowId)},
        {"index", number(index)},
        {"lastFocusChangeAt", optionalText(lastFocusChangeAt, date)},
        {"hasFocus", hasFocus ? "true" : "false"},
        {"focusDuration", optionalText(focusDuration, doubleText)},
        {"applicationWindowId", optionalText(applicationWindowId, number)},
        {"historyBlob",
         optionalText(historyBlob, [](const Data& d) { return std::to_string(d.size()) + " bytes"; })},
        {"historyUpdatedTs", optionalText(historyUpdatedTs, number)},
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '\n';
        out += std::string(name) + "\n  " + value;
    }
    return out;
}

// MARK: Visit

namespace {

std::string makeSearchString(const Visit::Record& record, const std::shared_ptr<VisitURL>& url) {
    return browser::lowercased((url ? url->record.url : std::string("nourl")) + " " + record.title);
}

}  // namespace

std::shared_ptr<Visit> Visit::make(Record record, const std::shared_ptr<VisitURL>& visitUrl) {
    return std::make_shared<Visit>(Key{}, std::move(record), visitUrl);
}

Visit::Visit(Key, Record record, const std::shared_ptr<VisitURL>& visitUrl)
    : searchString(makeSearchString(record, visitUrl)), record_(std::move(record)), visitUrl_(visitUrl) {
    updateRelated();
}

void Visit::setRecord(Record record) {
    record_ = std::move(record);
    updateRelated();
}

void Visit::insertChildId(std::int64_t id) {
    if (childIds_.insert(id).second) updateRelated();
}

void Visit::setChildIds(std::set<std::int64_t> ids) {
    childIds_ = std::move(ids);
    updateRelated();
}

void Visit::updateRelated() {
    related_.clear();
    related_.push_back({"id#" + number(record_.id), record_.id});
    if (record_.referringWebURLVisitId && *record_.referringWebURLVisitId != -1)
        related_.push_back({"<" + number(*record_.referringWebURLVisitId), *record_.referringWebURLVisitId});
    for (std::int64_t child : childIds_) related_.push_back({">" + number(child), child});
}

std::string Visit::searchKey() const {
    const auto url = visitUrl();
    return browser::lowercased("url#" + number(record_.webURLId) + " id#" + number(record_.id) + " " +
                               record_.title + " " + (url ? url->record.url : std::string("nourl")));
}

std::string Visit::timeRangeDescription() const {
    std::string text = asDate(record_.createdAt);
    if (record_.endedAt) text += "-" + asDate(*record_.endedAt);
    return text;
}

std::string Visit::transitionDescription() const {
    return record_.transition.value_or("-") + " " +
           (record_.transitionQualifiers ? listText(*record_.transitionQualifiers) : std::string("-"));
}

std::string Visit::urlDescription() const {
    const auto url = visitUrl();
    if (!url) return "url#" + number(record_.webURLId) + " visits:0 nourl";
    return "url#" + number(url->record.id) + " visits:" + std::to_string(url->visits.size()) + " " +
           url->record.url;
}

std::string Visit::focusDescription(Date now) const {
    const auto ranges = focusRanges(now);
    double seconds = 0;
    for (const auto& r : ranges) seconds += r.upperBound.timeIntervalSince(r.lowerBound);
    return fmt::format("Focus count:{} duration:{:.2f} wti:({},{},{}) appWindow:{}", ranges.size(), seconds,
                       record_.windowId, record_.tabId, record_.index,
                       record_.applicationWindowId ? number(*record_.applicationWindowId) : "<nil>");
}

Visit::State Visit::state(Date at) const {
    if (record_.endedAt && *record_.endedAt < at) return State::closed;
    if (record_.createdAt > at) return State::future;
    return State::open;
}

std::optional<history::WebUrlVisitAttributes> Visit::decodedHistory() const {
    if (!record_.historyBlob) return std::nullopt;
    try {
        return history::WebUrlVisitAttributes(std::span<const std::uint8_t>(*record_.historyBlob));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<Visit> Visit::at(Date date) {
    if (!record_.historyBlob || state(date) != State::open) return shared_from_this();
    const auto h = decodedHistory();
    if (!h) {
        printLine("at(date:) cannot parse! id#" + number(record_.id) + " url#" + number(record_.webURLId) +
                  " " + record_.title);
        return shared_from_this();
    }
    auto copy = make(record_, visitUrl());
    copy->setChildIds(childIds_);
    const Date lastUpdated = record_.endedAt.value_or(date);
    Record r = record_;
    const auto keep = [](const std::string& value) {
        printLine("at(date:) using default value " + value + " - should not happen!");
    };
    if (auto v = h->index.value(date, lastUpdated)) {
        r.index = *v;
        copy->setRecord(r);
    } else {
        keep(number(r.index));
    }
    if (auto v = h->focus.value(date, lastUpdated)) {
        r.hasFocus = *v;
        copy->setRecord(r);
    } else {
        keep(r.hasFocus ? "true" : "false");
    }
    if (auto v = h->applicationWindowId.value(date, lastUpdated)) {
        r.applicationWindowId = *v;  // a found absent value makes the field absent
        copy->setRecord(r);
    } else {
        keep(optionalText(r.applicationWindowId, number));
    }
    if (auto v = h->windowId.value(date, lastUpdated)) {
        r.windowId = *v;
        copy->setRecord(r);
    } else {
        keep(number(r.windowId));
    }
    if (auto v = h->title.value(date, lastUpdated)) {
        r.title = *v;
        copy->setRecord(r);
    } else {
        keep(r.title);
    }
    return copy;
}

std::vector<history::HalfOpenRange<Date>> Visit::focusRanges(Date now) const {
    std::vector<history::HalfOpenRange<Date>> out;
    const auto h = decodedHistory();
    if (!h) return out;
    const Date end = record_.endedAt.value_or(now);
    const auto until = static_cast<Ticks>(end.timeIntervalSince1970() * 600.0);
    for (const auto& range : h->focus.valueRanges(until))
        if (range.value) out.push_back(range.dateRange());
    return out;
}

std::vector<std::string> Visit::historyDescription() const {
    const auto h = decodedHistory();
    if (!h) return {"** no history **"};
    std::vector<std::string> lines;
    const auto entry = [](Ticks t, const std::string& value) {
        return asDate(TimeKind<Ticks>::date(t)) + " " + value;
    };
    lines.push_back("*title*");
    for (const auto& e : h->title.values) lines.push_back(entry(e.time, e.value));
    lines.push_back("*applicationWindowId*");
    for (const auto& e : h->applicationWindowId.values)
        lines.push_back(entry(e.time, e.value ? number(*e.value) : std::string("???")));
    lines.push_back("*index*");
    for (const auto& e : h->index.values) lines.push_back(entry(e.time, number(e.value)));
    lines.push_back("*focus*");
    for (const auto& e : h->focus.values) lines.push_back(entry(e.time, e.value ? "true" : "false"));
    lines.push_back("*windowId*");
    for (const auto& e : h->windowId.values) lines.push_back(entry(e.time, number(e.value)));
    return lines;
}

// MARK: VisitStore

VisitStore::VisitStore(const std::vector<WebURLVisitRef>& visits, const std::vector<WebURL>& urls) {
    for (const auto& url : urls) add(url);
    for (const auto& visit : visits) add(visit);
}

void VisitStore::add(const WebURL& url) {
    if (shouldNeverHappen(!url.id, "VisitStore.add(url:) without row id")) return;
    VisitURL::Record record{*url.id, url.createdAt, url.url};
    if (auto it = urlById_.find(*url.id); it != urlById_.end()) {
        it->second->record = std::move(record);
        return;
    }
    urlById_.emplace(*url.id, std::make_shared<VisitURL>(std::move(record)));
}

void VisitStore::add(const WebURLVisitRef& webUrlVisit) {
    auto record = Visit::Record::from(webUrlVisit);
    if (shouldNeverHappen(!record, "VisitStore.add(visit:) without row id")) return;
    const std::int64_t id = record->id;
    if (record->createdAt < minDate_) minDate_ = record->createdAt;
    if (record->createdAt >= maxDate_) maxDate_ = record->createdAt;
    const bool ended = record->endedAt.has_value();
    if (auto it = visitsById_.find(id); it != visitsById_.end()) {
        it->second->setRecord(std::move(*record));
    } else {
        std::shared_ptr<VisitURL> url;
        if (auto u = urlById_.find(record->webURLId); u != urlById_.end()) url = u->second;
        visitsById_.emplace(id, Visit::make(std::move(*record), url));
        if (url) url->visits.push_back(id);
    }
    if (ended)
        openNow_.erase(id);
    else
        openNow_.insert(id);
    linkToReferrer(id);
}

void VisitStore::linkToReferrer(std::int64_t visitId) {
    auto it = visitsById_.find(visitId);
    if (it == visitsById_.end()) return;
    const auto& referrer = it->second->record().referringWebURLVisitId;
    if (!referrer) return;
    if (auto r = visitsById_.find(*referrer); r != visitsById_.end()) r->second->insertChildId(visitId);
}

std::vector<std::int64_t> VisitStore::openVisitIds(Date at) const {
    std::vector<std::int64_t> out;
    for (const auto& [id, visit] : visitsById_)
        if (visit->state(at) == Visit::State::open) out.push_back(id);
    return out;
}

std::vector<std::int64_t> VisitStore::visitIds(std::string_view containing) const {
    const std::string needle = browser::lowercased(containing);
    std::vector<std::int64_t> out;
    for (const auto& [id, visit] : visitsById_)
        if (visit->searchKey().find(needle) != std::string::npos) out.push_back(id);
    return out;
}

std::int64_t VisitStore::rootId(std::int64_t of) const {
    std::unordered_set<std::int64_t> seen;
    std::int64_t id = of;
    for (;;) {
        seen.insert(id);
        auto it = visitsById_.find(id);
        if (it == visitsById_.end()) return id;
        const auto& referrer = it->second->record().referringWebURLVisitId;
        if (!referrer || seen.count(*referrer)) return id;
        id = *referrer;
    }
}

std::vector<std::int64_t> VisitStore::treeIds(std::int64_t of) const {
    std::vector<std::int64_t> out;
    if (!visitsById_.count(of)) return out;
    std::unordered_set<std::int64_t> seen;
    std::vector<std::int64_t> stack{of};
    while (!stack.empty()) {
        const std::int64_t id = stack.back();
        stack.pop_back();
        if (!seen.insert(id).second) continue;
        out.push_back(id);
        auto it = visitsById_.find(id);
        if (it == visitsById_.end()) continue;
        const auto& children = it->second->childIds();
        for (auto c = children.rbegin(); c != children.rend(); ++c)
            if (!seen.count(*c)) stack.push_back(*c);
    }
    return out;
}

std::shared_ptr<Visit> VisitStore::visit(std::int64_t id) const {
    auto it = visitsById_.find(id);
    return it == visitsById_.end() ? nullptr : it->second;
}

std::shared_ptr<VisitURL> VisitStore::url(std::int64_t id) const {
    auto it = urlById_.find(id);
    return it == urlById_.end() ? nullptr : it->second;
}

std::vector<WebURLVisitRef> VisitStore::filter(const std::vector<std::string>& words, std::size_t limit,
                                               int cores) const {
    std::vector<WebURLVisitRef> result;
    if (words.empty() || limit == 0) return result;
    std::vector<std::shared_ptr<Visit>> all;
    all.reserve(visitsById_.size());
    for (const auto& [id, visit] : visitsById_) all.push_back(visit);

    std::optional<std::set<std::int64_t>> matching;
    for (const auto& word : words) {
        const std::string needle = browser::lowercased(word);
        const auto found = multicoreFilter(
            all,
            [&needle](const std::shared_ptr<Visit>& v) {
                return v->searchString.find(needle) != std::string::npos;
            },
            cores);
        std::set<std::int64_t> ids;
        for (const auto& v : found) ids.insert(v->id());
        if (!matching) {
            matching = std::move(ids);
        } else {
            std::set<std::int64_t> both;
            std::set_intersection(matching->begin(), matching->end(), ids.begin(), ids.end(),
                                  std::inserter(both, both.end()));
            matching = std::move(both);
        }
    }

    std::map<std::int64_t, double> focusByAddress;
    for (std::int64_t id : *matching) {
        const auto& record = visitsById_.at(id)->record();
        focusByAddress[record.webURLId] += record.focusDuration.value_or(0);
    }
    std::vector<std::pair<std::int64_t, double>> ranked(focusByAddress.begin(), focusByAddress.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > limit) ranked.resize(limit);

    for (const auto& [urlId, total] : ranked) {
        auto url = urlById_.find(urlId);
        if (url == urlById_.end() || url->second->visits.empty()) continue;
        auto last = visitsById_.find(url->second->visits.back());
        if (last == visitsById_.end()) continue;
        result.push_back(last->second->record().webUrlVisit);
    }
    return result;
}

}  // namespace mnemix
