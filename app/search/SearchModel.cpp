#include "search/SearchModel.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <algorithm>

#include "calls/ExtrasData.h"
#include "common/Failure.h"
#include "common/MainThread.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"

namespace tavrinox {

using mnemix::Date;

const char* SearchModel::sortKey = "defaultSearchSort";

std::int64_t SearchResult::id() const {
    if (auto f = frame()) return f->frame.id.value_or(-1);
    return transcription()->call.id;
}

Date SearchResult::date() const {
    if (auto f = frame()) return f->frame.date;
    return transcription()->call.startDate;
}

std::string searchTitle(const mnemix::FrameOCR& frame) {
    const std::string title = frame.title.value_or("Untitled");
    if (!frame.appName || frame.appName->empty()) return title;
    return *frame.appName + " \u2014 " + title;
}

QString searchResultDateText(Date date) {
    static const QLocale posix(QLocale::English, QLocale::UnitedStates);
    const auto when = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(date.timeIntervalSince1970() * 1000.0));
    // Minutes in two digits, as clocks show them: "10:09", never "10:9".
    return posix.toString(when, QStringLiteral("MMM dd, yyyy H:mm AP"));
}

namespace {

std::optional<SearchModel::Sort> sortFromText(const std::optional<std::string>& text) {
    if (text == "relevance") return SearchModel::Sort::relevance;
    if (text == "time") return SearchModel::Sort::time;
    return std::nullopt;
}

const char* sortText(SearchModel::Sort sort) {
    return sort == SearchModel::Sort::time ? "time" : "relevance";
}

std::shared_ptr<mnemix::sql::DatabasePool> activityPool() {
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) throw mnemix::TextError("the activity database is not open");
    return pool;
}

}  // namespace

SearchModel& SearchModel::shared() {
    static SearchModel* instance = new SearchModel();
    return *instance;
}

SearchModel::SearchModel() : SearchModel(Services{}) {}

SearchModel::SearchModel(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      queue_(std::make_unique<mnemix::OperationQueue>()) {
    queue_->setName("SearchModel.search");
    queue_->setMaxConcurrentOperationCount(4);
    if (!services_.now) services_.now = [] { return Date::now(); };
    if (!services_.findFrames)
        services_.findFrames = [](std::optional<Date> from, std::optional<Date> to, const Strings& keywords,
                                  const Strings& apps, mnemix::SearchScreenText::FetchSort sort, int limit) {
            return activityPool()->read([&](mnemix::sql::Database& db) {
                return mnemix::SearchScreenText::findTextBoxes(db, from, to, keywords, apps, std::nullopt, sort,
                                                               limit);
            });
        };
    if (!services_.findCalls)
        services_.findCalls = [](std::optional<Date> from, std::optional<Date> to, const Strings& apps,
                                 const Strings& keywords, int limit) {
            return mnemix::ExtrasData::shared().getCallTranscriptions(from, to, false, apps, keywords, limit);
        };
    if (!services_.allAppNames)
        services_.allAppNames = [] {
            return activityPool()->read(
                [](mnemix::sql::Database& db) { return mnemix::SearchScreenText::allRecordedAppNames(db); });
        };
    const Date created = services_.now();
    endDate_ = created;
    startDate_ = created.addingTimeInterval(-604800);
    setSort(sortFromText(defaults().stringValue(sortKey)).value_or(Sort::relevance));
}

SearchModel::~SearchModel() {
    *alive_ = false;
}

platform::UserDefaults& SearchModel::defaults() const {
    return services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
}

#define SEARCH_MODEL_SETTER(Name, member, Type, signal) \
    void SearchModel::Name(Type value) {                 \
        if (member == value) return;                     \
        member = std::move(value);                       \
        emit signal();                                   \
    }

SEARCH_MODEL_SETTER(setSearchStr, searchStr_, const std::string&, searchStrChanged)
SEARCH_MODEL_SETTER(setAppFilter, appFilter_, std::set<std::string>, appFilterChanged)
SEARCH_MODEL_SETTER(setSearchTranscripts, searchTranscripts_, bool, searchTranscriptsChanged)
SEARCH_MODEL_SETTER(setMode, mode_, Mode, modeChanged)
SEARCH_MODEL_SETTER(setDidSearch, didSearch_, bool, didSearchChanged)
SEARCH_MODEL_SETTER(setDisabled, disabled_, bool, disabledChanged)
SEARCH_MODEL_SETTER(setStartDateEnabled, startDateEnabled_, bool, startDateEnabledChanged)
SEARCH_MODEL_SETTER(setEndDateEnabled, endDateEnabled_, bool, endDateEnabledChanged)
SEARCH_MODEL_SETTER(setStartDate, startDate_, Date, startDateChanged)
SEARCH_MODEL_SETTER(setEndDate, endDate_, Date, endDateChanged)
SEARCH_MODEL_SETTER(setSearchError, searchError_, const QString&, searchErrorChanged)
#undef SEARCH_MODEL_SETTER

void SearchModel::setSort(Sort sort) {
    defaults().set(sortKey, std::string(sortText(sort)));
    if (sort_ == sort) return;
    sort_ = sort;
    emit sortChanged();
}

void SearchModel::setSearchResults(std::vector<SearchResult> results) {
    searchResults_ = std::move(results);
    emit searchResultsChanged();
}

SearchModel::Strings SearchModel::keywords(const std::string& text) {
    Strings pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<SearchResult> SearchModel::merged(std::vector<mnemix::FrameOCRText> frames,
                                              std::vector<mnemix::CallTranscription> calls, Sort sort) {
    std::vector<SearchResult> results;
    for (auto& frame : frames) {
        if (results.size() >= frameLimit) break;
        results.push_back({std::move(frame)});
    }
    std::size_t callCount = 0;
    for (auto& call : calls) {
        if (callCount++ >= callLimit) break;
        results.push_back({std::move(call)});
    }
    if (sort == Sort::time)
        std::stable_sort(results.begin(), results.end(),
                         [](const SearchResult& a, const SearchResult& b) { return a.date() > b.date(); });
    return results;
}

void SearchModel::search() {
    search(sort_);
}

void SearchModel::search(Sort sort) {
    mnemix::assertMainThread();
    Strings words = keywords(searchStr_);
    Strings apps(appFilter_.begin(), appFilter_.end());
    if (words.empty() && apps.empty()) return;
    const std::optional<Date> from = startDateEnabled_ ? std::optional(startDate_) : std::nullopt;
    const std::optional<Date> to = endDateEnabled_ ? std::optional(endDate_) : std::nullopt;
    const auto storeSort = sort == Sort::time ? mnemix::SearchScreenText::FetchSort::dateNewest
                                              : mnemix::SearchScreenText::FetchSort::rank;
    const bool transcripts = searchTranscripts_;
    const std::uint64_t generation = ++searchGeneration_;
    latestSearch_->store(generation);
    std::weak_ptr<bool> alive = alive_;
    auto findFrames = services_.findFrames;
    auto findCalls = services_.findCalls;
    auto latest = latestSearch_;
    queue_->addOperation([=, this, words = std::move(words), apps = std::move(apps)] {
        if (latest->load() != generation) return;
        std::optional<std::vector<SearchResult>> results;
        QString error;
        try {
            auto frames = findFrames(from, to, words, apps, storeSort, frameLimit);
            std::vector<mnemix::CallTranscription> calls;
            if (transcripts) calls = findCalls(from, to, apps, words, callLimit);
            results = merged(std::move(frames), std::move(calls), sort);
        } catch (const std::exception& failure) {
            error = QString::fromStdString(failure.what());
            std::printf("%s\n", failure.what());
        }
        mnemix::runOnMain([=, this, results = std::move(results)]() mutable {
            if (alive.expired() || generation != searchGeneration_) return;
            setSearchError(error);
            setSearchResults(results ? std::move(*results) : std::vector<SearchResult>{});
            emit searchFinished();
            QTimer::singleShot(didSearchDelayMs, this, [this, generation] {
                if (generation == searchGeneration_) setDidSearch(true);
            });
        });
    });
}

void SearchModel::loadApps() {
    mnemix::assertMainThread();
    const std::uint64_t generation = ++appsGeneration_;
    std::weak_ptr<bool> alive = alive_;
    auto allAppNames = services_.allAppNames;
    queue_->addOperation([=, this] {
        std::optional<Strings> names;
        try {
            names = allAppNames();
            std::stable_sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
                return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
            });
        } catch (const std::exception& failure) {
            std::printf("%s\n", failure.what());
        }
        if (!names) return;
        mnemix::runOnMain([=, this, names = std::move(*names)]() mutable {
            if (alive.expired() || generation != appsGeneration_ || names == allApps_) return;
            allApps_ = std::move(names);
            emit allAppsChanged();
        });
    });
}

}  // namespace tavrinox
