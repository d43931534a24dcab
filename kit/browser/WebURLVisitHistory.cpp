#include <QtDebug>
#include <cstdio>

#include "browser/WebURLVisit.h"
#include "common/Failure.h"

// The attribute history a visit keeps in its own row: five lists in ticks of
// 1/600 s since 1970, encoded into historyBlob.

namespace mnemix {

namespace {

using history::HistoryResult;
using history::Ticks;
using history::TimeKind;

// Reported under this path, the component's name in the crash logs.
constexpr const char* componentPath = "DBStorage/WebURLVisit";

// Stand-ins for absent values, so a period without them still has an entry.
constexpr std::int64_t noValue = -42;

void reportMissingApplicationWindow(const char* message, int line) {
    logShouldNeverHappen(message, componentPath, line);
}

}  // namespace

std::optional<history::WebUrlVisitAttributes> WebURLVisit::decodeHistory(std::string* error) const {
    try {
        if (!historyBlob) return history::WebUrlVisitAttributes();
        return history::WebUrlVisitAttributes(std::span<const std::uint8_t>(*historyBlob));
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

void WebURLVisit::updateHistory(Date date, Date now) {
    if (!parsedHistory) {
        std::string error;
        parsedHistory = decodeHistory(&error);
        if (!parsedHistory) {
            // Starting afresh would overwrite the stored bytes; the step is
            // refused and the row keeps them.
            qWarning("WebUrlVisit.historize %s cannot parse! %s", description().c_str(), error.c_str());
            return;
        }
    }
    if (!applicationWindowId) reportMissingApplicationWindow("applicationWindowId == nil", __LINE__);

    const Ticks t = TimeKind<Ticks>::fromDate(date);
    auto& h = *parsedHistory;
    const HistoryResult results[] = {
        h.index.append(index.value_or(noValue), t, now),
        h.focus.append(hasFocus.value_or(false), t, now),
        h.windowId.append(windowId.value_or(noValue), t, now),
        h.applicationWindowId.append(applicationWindowId, t, now),
        h.title.append(title.value_or(""), t, now),
    };

    bool changed = false;
    bool refused = false;
    for (const auto& r : results) {
        changed = changed || r.kind == HistoryResult::Kind::ok;
        refused =
            refused || (r.kind != HistoryResult::Kind::ok && r.kind != HistoryResult::Kind::valueIdentical);
    }
    if (changed) {
        historyUpdatedTs = t;
        historyBlob = h.asData();
        lastFocusChangeAt = h.focus.values.empty()
                                ? std::nullopt
                                : std::optional<Date>(TimeKind<Ticks>::date(h.focus.values.back().time));
        double seconds = 0;
        if (!h.focus.values.empty())
            for (const auto& range : h.focus.valueRanges(t))
                if (range.value)
                    seconds += static_cast<double>(range.range.upperBound) / 600.0 -
                               static_cast<double>(range.range.lowerBound) / 600.0;
        focusDuration = seconds;
    }
    if (refused) {
        std::string texts = "[";
        for (std::size_t i = 0; i < std::size(results); ++i)
            texts += (i ? ", " : "") + results[i].description();
        texts += "]";
        qInfo("WebUrlVisit.historize %s %s", description().c_str(), texts.c_str());
    }
}

std::optional<std::vector<history::HalfOpenRange<Date>>> WebURLVisit::focusRanges() {
    // A blob without its time stamp breaks the pair; it counts as no blob.
    if (!historyBlob || !historyUpdatedTs) return std::nullopt;
    if (!parsedHistory) {
        parsedHistory = decodeHistory(nullptr);
        if (!parsedHistory) return std::vector<history::HalfOpenRange<Date>>();
    }
    std::vector<history::HalfOpenRange<Date>> out;
    for (const auto& range : parsedHistory->focus.valueRanges(*historyUpdatedTs))
        if (range.value) out.push_back(range.dateRange());
    return out;
}

WebURLVisitRef WebURLVisit::at(Date date) const {
    WebURLVisitRef copy = copyOf(*this);
    if (!historyBlob || !historyUpdatedTs) return copy;
    // Decoded afresh: this object's cache is neither used nor filled.
    const auto h = decodeHistory(nullptr);
    if (!h) {
        const std::string line = "at(date:) cannot parse! " + description() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return copy;
    }
    const Date lastUpdated = TimeKind<Ticks>::date(*historyUpdatedTs);
    if (auto v = h->index.value(date, lastUpdated)) copy->index = *v;
    if (auto v = h->focus.value(date, lastUpdated)) copy->hasFocus = *v;
    if (auto v = h->applicationWindowId.value(date, lastUpdated)) copy->applicationWindowId = *v;
    if (auto v = h->windowId.value(date, lastUpdated)) copy->windowId = *v;
    if (auto v = h->title.value(date, lastUpdated)) copy->title = *v;
    return copy;
}

WebURLVisitRef WebURLVisit::copyOf(const WebURLVisit& o) {
    auto v = std::make_shared<WebURLVisit>(Key{}, o.webSessionId, o.webURLId, o.createdAt, o.tabId);
    v->id = o.id;
    v->referringWebURLVisitId = o.referringWebURLVisitId;
    v->transition = o.transition;
    v->transitionQualifiers = o.transitionQualifiers;
    v->navigatedToAt = o.navigatedToAt;
    v->domReadyAt = o.domReadyAt;
    v->endedAt = o.endedAt;
    v->closeReason = o.closeReason;
    v->title = o.title;
    v->windowId = o.windowId;
    v->index = o.index;
    v->lastFocusChangeAt = o.lastFocusChangeAt;
    v->hasFocus = o.hasFocus;
    v->focusDuration = o.focusDuration;
    v->applicationWindowId = o.applicationWindowId;
    v->historyBlob = o.historyBlob;
    v->historyUpdatedTs = o.historyUpdatedTs;
    if (!v->applicationWindowId) reportMissingApplicationWindow("", __LINE__);
    return v;
}

void WebURLVisit::updateValues(const WebURLVisit& from) {
    transition = from.transition;
    transitionQualifiers = from.transitionQualifiers;
    createdAt = from.createdAt;
    referringWebURLVisitId = from.referringWebURLVisitId;
    navigatedToAt = from.navigatedToAt;
    domReadyAt = from.domReadyAt;
    endedAt = from.endedAt;
    closeReason = from.closeReason;
    title = from.title;
    windowId = from.windowId;
    applicationWindowId = from.applicationWindowId;
    index = from.index;
    lastFocusChangeAt = from.lastFocusChangeAt;
    hasFocus = from.hasFocus;
    focusDuration = from.focusDuration;
    historyBlob = from.historyBlob;
    historyUpdatedTs = from.historyUpdatedTs;
    // The next step decodes the new blob.
    parsedHistory.reset();
    if (!applicationWindowId) reportMissingApplicationWindow("", __LINE__);
}

}  // namespace mnemix
