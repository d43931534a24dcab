// test-labels: threads
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

#include "platform/UserDefaults.h"
#include "search/SearchModel.h"
#include "EventLoop.h"

using namespace tavrinox;
using mnemix::Date;
using Strings = std::vector<std::string>;
using testsupport::spinUntil;

namespace {

// How often a signal came.
class SignalCount {
public:
    template <class Signal>
    SignalCount(SearchModel* model, Signal signal) {
        QObject::connect(model, signal, &context_, [this] { ++count_; });
    }
    int count() const { return count_; }

private:
    QObject context_;
    int count_ = 0;
};

Date at(double minutes) {
    return Date::fromTimeIntervalSince1970(1714989600.0 + minutes * 60);
}

mnemix::FrameOCRText frameHit(std::int64_t id, Date date) {
    mnemix::FrameOCR frame(1, date, "Doc", "Editor", std::nullopt, std::nullopt, std::nullopt, "text");
    frame.id = id;
    return {frame, {}};
}

mnemix::CallTranscription callHit(std::int64_t id, Date start) {
    return {mnemix::Call(id, "Zoom", start, start.addingTimeInterval(60)), {}};
}

std::vector<std::pair<SearchResult::Kind, std::int64_t>> keys(const std::vector<SearchResult>& results) {
    std::vector<std::pair<SearchResult::Kind, std::int64_t>> out;
    for (const auto& r : results) out.emplace_back(r.kind(), r.id());
    return out;
}

// A store that answers each query with what the test put under its first
// keyword, after that keyword's gate opens; a keyword "fail" throws.
class FakeStores {
public:
    struct Query {
        std::optional<Date> from, to;
        Strings keywords, apps;
        mnemix::SearchScreenText::FetchSort sort;
    };

    SearchModel::Services services(platform::UserDefaults& defaults) {
        SearchModel::Services s;
        s.defaults = &defaults;
        s.now = [] { return at(0); };
        s.findFrames = [this](std::optional<Date> from, std::optional<Date> to, const Strings& keywords,
                              const Strings& apps, mnemix::SearchScreenText::FetchSort sort, int) {
            const std::string key = keywords.empty() ? "" : keywords[0];
            std::unique_lock lock(mutex_);
            queries_.push_back({from, to, keywords, apps, sort});
            changed_.notify_all();
            changed_.wait(lock, [&] { return !closed_.contains(key); });
            if (key == "fail") throw std::runtime_error("disk I/O error");
            return frames_[key];
        };
        s.findCalls = [this](std::optional<Date>, std::optional<Date>, const Strings&, const Strings& keywords,
                             int) {
            std::lock_guard lock(mutex_);
            ++callQueries_;
            return calls_[keywords.empty() ? "" : keywords[0]];
        };
        s.allAppNames = [] { return Strings{"zed", "Alpha", "beta"}; };
        return s;
    }

    void close(const std::string& key) {
        std::lock_guard lock(mutex_);
        closed_.insert(key);
    }
    void open(const std::string& key) {
        std::lock_guard lock(mutex_);
        closed_.erase(key);
        changed_.notify_all();
    }
    void setFrames(const std::string& key, std::vector<mnemix::FrameOCRText> frames) {
        std::lock_guard lock(mutex_);
        frames_[key] = std::move(frames);
    }
    void setCalls(const std::string& key, std::vector<mnemix::CallTranscription> calls) {
        std::lock_guard lock(mutex_);
        calls_[key] = std::move(calls);
    }
    std::vector<Query> queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    int callQueries() {
        std::lock_guard lock(mutex_);
        return callQueries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> closed_;
    std::map<std::string, std::vector<mnemix::FrameOCRText>> frames_;
    std::map<std::string, std::vector<mnemix::CallTranscription>> calls_;
    std::vector<Query> queries_;
    int callQueries_ = 0;
};

class SearchModelTest : public ::testing::Test {
protected:
    SearchModelTest() : defaults("search-test", dir.path().toStdString()) {}

    std::unique_ptr<SearchModel> makeModel() { return std::make_unique<SearchModel>(stores.services(defaults)); }

    // Starts a search of `text` and waits until the model applied one.
    void searchAndWait(SearchModel& model, const std::string& text) {
        SignalCount finished(&model, &SearchModel::searchFinished);
        model.setSearchStr(text);
        model.search();
        ASSERT_TRUE(spinUntil([&] { return finished.count() > 0; }));
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults;
    FakeStores stores;
};

TEST(SearchModelKeywords, SplitAtBlanksOnly) {
    const std::pair<std::string, Strings> cases[] = {
        {"two words", {"two", "words"}},
        {"  leading   and trailing  ", {"leading", "and", "trailing"}},
        {"tab\tjoined", {"tab\tjoined"}},
        {"line\nbreak", {"line\nbreak"}},
        {"Case-And \"punct\"", {"Case-And", "\"punct\""}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SearchModel::keywords(text), expected) << text;
}

TEST(SearchModelMerge, TimeOrderIsStableWithFramesFirstOnTies) {
    using K = SearchResult::Kind;
    auto frames = [] { return std::vector{frameHit(1, at(10)), frameHit(2, at(30)), frameHit(3, at(20))}; };
    auto calls = [] { return std::vector{callHit(42, at(50)), callHit(1, at(20))}; };
    EXPECT_EQ(keys(SearchModel::merged(frames(), calls(), SearchModel::Sort::relevance)),
              (std::vector<std::pair<K, std::int64_t>>{
                  {K::frame, 1}, {K::frame, 2}, {K::frame, 3}, {K::transcription, 42}, {K::transcription, 1}}));
    EXPECT_EQ(keys(SearchModel::merged(frames(), calls(), SearchModel::Sort::time)),
              (std::vector<std::pair<K, std::int64_t>>{
                  {K::transcription, 42}, {K::frame, 2}, {K::frame, 3}, {K::transcription, 1}, {K::frame, 1}}));
    std::vector<mnemix::FrameOCRText> many;
    for (int i = 0; i < 20; ++i) many.push_back(frameHit(i, at(i)));
    std::vector<mnemix::CallTranscription> manyCalls;
    for (int i = 0; i < 20; ++i) manyCalls.push_back(callHit(i, at(i)));
    EXPECT_EQ(SearchModel::merged(many, manyCalls, SearchModel::Sort::relevance).size(), 32u);
}

TEST_F(SearchModelTest, FreshModelStateAndTheRememberedOrder) {
    defaults.set(SearchModel::sortKey, std::string("time"));
    auto model = makeModel();
    EXPECT_EQ(model->sort(), SearchModel::Sort::time);
    EXPECT_EQ(model->startDate(), at(0).addingTimeInterval(-604800));
    EXPECT_EQ(model->endDate(), at(0));
    EXPECT_FALSE(model->startDateEnabled() || model->endDateEnabled());
    EXPECT_TRUE(model->searchTranscripts());
    EXPECT_EQ(model->mode(), SearchModel::Mode::fts);

    SignalCount sortChanged(model.get(), &SearchModel::sortChanged);
    defaults.remove(SearchModel::sortKey);
    model->setSort(SearchModel::Sort::time);  // the same order: stored, no notice
    EXPECT_EQ(sortChanged.count(), 0);
    EXPECT_EQ(defaults.stringValue(SearchModel::sortKey), "time");
    model->setSort(SearchModel::Sort::relevance);
    EXPECT_EQ(sortChanged.count(), 1);
    EXPECT_EQ(defaults.stringValue(SearchModel::sortKey), "relevance");

    defaults.set(SearchModel::sortKey, std::string("sideways"));
    EXPECT_EQ(makeModel()->sort(), SearchModel::Sort::relevance);
}

TEST_F(SearchModelTest, ASearchPassesItsFiltersAndAppliesMergedResults) {
    stores.setFrames("budget", {frameHit(7, at(-5))});
    stores.setCalls("budget", {callHit(7, at(-1))});
    auto model = makeModel();
    model->setAppFilter({"Editor"});
    model->setStartDateEnabled(true);
    model->setSort(SearchModel::Sort::time);
    searchAndWait(*model, "  budget  review ");
    ASSERT_EQ(stores.queries().size(), 1u);
    const auto query = stores.queries()[0];
    EXPECT_EQ(query.keywords, (Strings{"budget", "review"}));
    EXPECT_EQ(query.apps, (Strings{"Editor"}));
    EXPECT_EQ(query.from, model->startDate());
    EXPECT_FALSE(query.to);
    EXPECT_EQ(query.sort, mnemix::SearchScreenText::FetchSort::dateNewest);
    // A frame and a call with the same number are two results; the newer
    // call comes first by time.
    using K = SearchResult::Kind;
    EXPECT_EQ(keys(model->searchResults()),
              (std::vector<std::pair<K, std::int64_t>>{{K::transcription, 7}, {K::frame, 7}}));
    EXPECT_TRUE(spinUntil([&] { return model->didSearch(); }));

    // Without transcripts the call store is not asked.
    const int callQueries = stores.callQueries();
    model->setSearchTranscripts(false);
    searchAndWait(*model, "budget");
    EXPECT_EQ(stores.callQueries(), callQueries);
    EXPECT_EQ(model->searchResults().size(), 1u);
}

TEST_F(SearchModelTest, AnEmptyQueryWithoutAppsChangesNothing) {
    auto model = makeModel();
    SignalCount results(model.get(), &SearchModel::searchResultsChanged);
    model->setSearchStr("   ");
    model->search();
    model->search(SearchModel::Sort::time);
    // The next real search is the first the stores see.
    searchAndWait(*model, "x");
    EXPECT_EQ(stores.queries().size(), 1u);
    EXPECT_EQ(results.count(), 1);
}

TEST_F(SearchModelTest, OverlappingSearchesApplyOnlyTheNewest) {
    stores.setFrames("old", {frameHit(1, at(1))});
    stores.setFrames("new", {frameHit(2, at(2))});
    auto model = makeModel();
    stores.close("old");
    model->setSearchStr("old");
    model->search();
    ASSERT_TRUE(spinUntil([&] { return stores.queries().size() == 1; }));
    searchAndWait(*model, "new");
    // The older search finishes last: it must not replace the new hits.
    SignalCount results(model.get(), &SearchModel::searchResultsChanged);
    stores.open("old");
    // A third search after it, so the old one's answer has surely come back.
    stores.setFrames("newest", {frameHit(3, at(3))});
    searchAndWait(*model, "newest");
    EXPECT_EQ(results.count(), 1);
    ASSERT_EQ(model->searchResults().size(), 1u);
    EXPECT_EQ(model->searchResults()[0].id(), 3);
}

TEST_F(SearchModelTest, AFailedSearchClearsTheEarlierHitsAndSaysWhy) {
    stores.setFrames("good", {frameHit(1, at(1))});
    auto model = makeModel();
    searchAndWait(*model, "good");
    ASSERT_EQ(model->searchResults().size(), 1u);
    EXPECT_TRUE(model->searchError().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return model->didSearch(); }));
    searchAndWait(*model, "fail");
    EXPECT_TRUE(model->searchResults().empty());
    EXPECT_EQ(model->searchError(), "disk I/O error");
    EXPECT_TRUE(model->didSearch());
    searchAndWait(*model, "good");
    EXPECT_TRUE(model->searchError().isEmpty());
}

TEST_F(SearchModelTest, AppsLoadSortedWithoutRegardToCase) {
    auto model = makeModel();
    model->loadApps();
    ASSERT_TRUE(spinUntil([&] { return !model->allApps().empty(); }));
    EXPECT_EQ(model->allApps(), (Strings{"Alpha", "beta", "zed"}));
}

TEST(SearchModelText, TitlesAndDates) {
    mnemix::FrameOCR frame(1, at(0), std::nullopt, "Editor", std::nullopt, std::nullopt, std::nullopt, "");
    EXPECT_EQ(searchTitle(frame), "Editor \u2014 Untitled");
    frame.appName = "";
    frame.title = "Notes";
    EXPECT_EQ(searchTitle(frame), "Notes");
    qputenv("TZ", "UTC");
    // 24-hour hour, two-digit minutes, then the marker.
    struct Case {
        double minutes;  // after 2024-05-06 10:00 UTC
        const char* text;
    };
    for (const Case& c : {Case{5, "May 06, 2024 10:05 AM"}, Case{9, "May 06, 2024 10:09 AM"},
                          Case{45, "May 06, 2024 10:45 AM"}, Case{3 * 60 + 1, "May 06, 2024 13:01 PM"}})
        EXPECT_EQ(searchResultDateText(at(c.minutes)), c.text) << c.minutes;
}

}  // namespace
