#include <QLoggingCategory>
#include <cstdio>

#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/link/BrowserHistoryLookup.h"
#include "browser/link/BrowserWindowState.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "sql/Row.h"

// Keeps a browser's visits continuous across a lost connection: open visits
// end as "lost", come back on the tabs that still show their page, and tabs
// without one get a visit that starts where the browser's history says.

namespace mnemix {

namespace {

using json = nlohmann::json;

std::string tabURL(const BrowserWindowState::Tab& tab) {
    return tab.state.url.value_or("");
}

// The visit's address; read from the table when the address cache has not
// been loaded yet.
std::string visitURL(const WebURLVisit& visit, sql::Database& db) {
    std::string url = visit.urlString();
    if (url.rfind("WebURL#", 0) == 0) {
        try {
            url = WebURL::find(db, visit.webURLId).url;
        } catch (const std::exception&) {
        }
    }
    return url;
}

}  // namespace

void BrowserWindowState::connectionLost() {
    const Date now = Date::now();
    for (const auto& tab : tabs) {
        if (tab->currentVisit) tab->currentVisit->didEnd(now, "lost");
        tab->currentVisit.reset();
        tab->scheduleUpdate();
    }
    auto gone = std::move(tabs);
    tabs.clear();
    windows.clear();
    for (const auto& tab : gone) tab->discard(now);
}

void BrowserWindowState::restoreSession(sql::Database& db) {
    sql::StatementArguments arguments;
    if (webSession && webSession->id)
        arguments = sql::StatementArguments{*webSession->id};
    else
        arguments = sql::StatementArguments{nullptr};
    std::vector<std::pair<WebURLVisitRef, std::string>> candidates;
    for (const auto& row : sql::Row::fetchAll(
             db,
             "select * from WebURLVisit where webSessionId = ? and closeReason in ('lost', 'close') "
             "order by endedAt desc limit 1000",
             arguments)) {
        auto visit = std::make_shared<WebURLVisit>(row);
        std::string url = visitURL(*visit, db);
        candidates.emplace_back(std::move(visit), std::move(url));
    }

    using Rule = bool (*)(const WebURLVisit&, const std::string&, const Tab&);
    const Rule passes[] = {
        [](const WebURLVisit& v, const std::string& url, const Tab& t) {
            return v.windowId && *v.windowId == t.windowId() && v.tabId == t.tabId && url == tabURL(t);
        },
        [](const WebURLVisit& v, const std::string& url, const Tab& t) {
            return v.index && *v.index == t.index() && url == tabURL(t);
        },
        [](const WebURLVisit&, const std::string& url, const Tab& t) { return url == tabURL(t); },
    };
    for (Rule matches : passes) {
        std::vector<std::shared_ptr<Tab>> open;
        for (const auto& tab : tabs)
            if (!tab->currentVisit) open.push_back(tab);
        for (const auto& tab : open) {
            auto it = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const auto& c) { return matches(*c.first, c.second, *tab); });
            if (it == candidates.end()) continue;
            it->first->webURL = it->second;
            tab->reopen(it->first, db);
            candidates.erase(it);
        }
    }
    for (const auto& tab : tabs)
        if (!tab->currentVisit) {
            std::printf("huh?\n");
            break;
        }
}

void BrowserWindowState::updateUnendedVisits() {
    auto self = shared_from_this();
    for (const auto& tab : tabs) {
        if (tab->currentVisit) continue;
        const std::string url = tabURL(*tab);
        std::weak_ptr<Tab> weakTab = tab;
        const auto fail = [](const std::string& text) {
            qCritical("||updateUnendedVisits: create visit %s", text.c_str());
        };
        const auto created = [self, weakTab, url, fail](const BrowserVisits::List& history) {
            auto tab = weakTab.lock();
            if (!tab) return;
            tab->state.waitsForHistory = false;
            // A visit the tab has by now (a page it went to while the lookup
            // was out) stays the tab's.
            if (tab->currentVisit) return;
            // The tab went to another page while the lookup was out: the
            // answer is about the old page, and the writer makes the new one's visit.
            if (tabURL(*tab) != url) {
                tab->state.changed();
                return;
            }
            Date start = Date::now();
            std::string transition = "unknown";
            if (!history.empty()) {
                start = history.back()->visitTime;
                transition = history.back()->transition;
            } else {
                qInfo("||updateUnendedVisits: %s", ("visitHistory empty for url:'" + url + "'").c_str());
            }
            auto pool = browser::activityPool();
            if (!pool || !self->webSession || !self->webSession->id) {
                fail("no database or session for url:'" + url + "'");
                tab->state.changed();
                return;
            }
            try {
                pool->write([&](sql::Database& db) {
                    const WebURL webURL = WebURL::findOrCreate(db, url);
                    auto window = self->windowById(tab->windowId());
                    auto visit = WebURLVisit::make(
                        std::nullopt, start, *self->webSession->id, tab->tabId, webURL.id.value_or(0),
                        std::nullopt, transition, std::nullopt, start, start, std::nullopt, std::nullopt,
                        tab->state.title, tab->windowId(),
                        window ? std::optional<std::int64_t>(window->applicationWindowId) : std::nullopt,
                        tab->index(), tab->state.hasFocus);
                    visit->webURL = url;
                    visit->updateHistory(start);
                    visit->insert(db);
                    tab->currentVisit = visit;
                    tab->scheduleUpdate();
                    qInfo("||updateUnendedVisits: %s",
                          ("created new visit visitId:" + std::to_string(visit->id.value_or(-1)) + ":" +
                           std::to_string(visit->webURLId) + " tabId:" + std::to_string(tab->tabId) +
                           " url:'" + url + "'")
                              .c_str());
                });
            } catch (const std::exception& error) {
                qCritical("||updateUnendedVisits: %s", error.what());
                fail(error.what());
                // As when the lookup fails: the tab's own writer makes the visit.
                tab->state.changed();
            }
        };
        // The tab's writes wait for the answer, however late it comes.
        tab->state.waitsForHistory = true;
        // The lookup answers on the connection's thread; tabs belong to the main thread.
        BrowserVisits::getVisits(
            url, *browserService,
            [created](BrowserVisits::List history) {
                runOnMain([created, history = std::move(history)] { created(history); });
            },
            [fail, weakTab](std::exception_ptr error) {
                runOnMain([fail, weakTab, error] {
                    fail(errorText(error));
                    // Without the history's word the tab's own writer makes the visit.
                    if (auto tab = weakTab.lock()) {
                        tab->state.waitsForHistory = false;
                        tab->state.changed();
                    }
                });
            });
    }
}

}  // namespace mnemix
