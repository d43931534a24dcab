// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "browser/VisitStore.h"
#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/DateFormatting.h"

using namespace mnemix;
using browsertest::utc;

namespace {

const Date t0 = utc(2024, 5, 1, 9, 0, 0);
const Date kClock = utc(2024, 6, 1);

WebURL address(std::int64_t id, const std::string& url) {
    return WebURL::fromJSON({{"id", id}, {"createdAt", t0.sinceReference}, {"url", url}});
}

struct VisitSpec {
    std::int64_t id;
    std::int64_t urlId = 1;
    std::optional<std::int64_t> referrer = std::nullopt;
    double createdAfter = 0;  // seconds after t0
    std::optional<double> endedAfter = std::nullopt;
    std::string title = "Title";
    std::int64_t windowId = 1;
    std::int64_t index = 0;
    bool focus = false;
    std::optional<std::int64_t> applicationWindowId = 7;
    std::optional<double> focusDuration = std::nullopt;
};

// A stored visit with the first step of its history at its creation.
WebURLVisitRef visit(const VisitSpec& s) {
    const Date created = t0.addingTimeInterval(s.createdAfter);
    std::optional<Date> ended;
    if (s.endedAfter) ended = t0.addingTimeInterval(*s.endedAfter);
    auto v = WebURLVisit::make(s.id, created, 1, 100 + s.id, s.urlId, s.referrer, "link", std::nullopt,
                               std::nullopt, std::nullopt, ended,
                               ended ? std::optional<std::string>("close") : std::nullopt, s.title,
                               s.windowId, s.applicationWindowId, s.index, s.focus, kClock);
    v->focusDuration = s.focusDuration;
    return v;
}

std::vector<std::int64_t> ids(const std::vector<WebURLVisitRef>& visits) {
    std::vector<std::int64_t> out;
    for (const auto& v : visits) out.push_back(v->id.value_or(-1));
    return out;
}

}  // namespace

TEST(VisitStore, FilterRanksAddressesByFocusAndReturnsTheirLastVisit) {
    VisitStore store;
    store.add(address(1, "https://news.example/"));
    store.add(address(2, "https://news.example/world"));
    store.add(address(3, "https://recipes.example/"));
    store.add(address(4, "https://news.example/sport"));
    store.add(visit({.id = 1, .urlId = 1, .title = "World news", .focusDuration = 5}));
    store.add(visit({.id = 2, .urlId = 2, .title = "World cup", .focusDuration = 30}));
    store.add(visit({.id = 3, .urlId = 1, .title = "Front page", .focusDuration = 100}));
    store.add(visit({.id = 4, .urlId = 3, .title = "World food"}));
    store.add(visit({.id = 5, .urlId = 4, .title = "Sport news"}));  // no focus time
    store.add(visit({.id = 6, .urlId = 1, .title = "Unrelated"}));   // the last visit of address 1
    store.add(visit({.id = 7, .urlId = 99, .title = "World without address", .focusDuration = 1}));

    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::size_t limit;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"ranked by the focus of the matching visits", {"world"}, 10, {2, 6, 4}},
        {"every word must match", {"WORLD", "food"}, 10, {4}},
        {"limited", {"world"}, 1, {2}},
        {"an address without a row takes its place and gives nothing", {"world"}, 3, {2, 6}},
        {"limit 0", {"world"}, 0, {}},
        {"no words", {}, 10, {}},
        {"addresses without focus come last", {"news"}, 10, {6, 2, 5}},
        {"nothing matches", {"zebra"}, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int cores : {1, 3, 8}) EXPECT_EQ(ids(store.filter(c.words, c.limit, cores)), c.ids) << cores;
    }
    EXPECT_EQ(store.filter({"world"}, 10)[1], store.visit(6)->record().webUrlVisit) << "the stored object";
}

TEST(MulticoreFilter, TestsEveryElementOnceForAnyCountAndCores) {
    for (int size = 0; size <= 17; ++size) {
        for (int cores = 1; cores <= 8; ++cores) {
            std::vector<int> elements(size);
            for (int i = 0; i < size; ++i) elements[i] = i;
            std::vector<std::atomic<int>> tested(size);
            const auto passed = multicoreFilter(
                elements,
                [&](int e) {
                    tested[e].fetch_add(1);
                    return e % 3 != 0;
                },
                cores);
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(tested[i].load(), 1) << size << "/" << cores << " #" << i;
            std::multiset<int> got(passed.begin(), passed.end());
            std::multiset<int> want;
            for (int i = 0; i < size; ++i)
                if (i % 3 != 0) want.insert(i);
            EXPECT_EQ(got, want) << size << "/" << cores;
            // Each chunk keeps its order.
            const std::size_t chunk = (static_cast<std::size_t>(size) + cores - 1) / cores;
            for (std::size_t k = 1; k < passed.size(); ++k) {
                const auto a = static_cast<std::size_t>(passed[k - 1]);
                const auto b = static_cast<std::size_t>(passed[k]);
                if (a / chunk == b / chunk) {
                    EXPECT_LT(a, b);
                }
            }
        }
    }
    EXPECT_GE(activeProcessorCount(), 1);
}
