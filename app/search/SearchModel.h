#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"
#include "common/OperationQueue.h"
#include "db/FrameOCR.h"
#include "ocr/SearchScreenText.h"

namespace platform {
class UserDefaults;
}

namespace tavrinox {

// One hit: a recorded frame with its matching text boxes, or a call with its
// transcript. A frame and a call may carry the same number, so lists key
// hits by kind and id together.
struct SearchResult {
    enum class Kind { frame, transcription };
    std::variant<mnemix::FrameOCRText, mnemix::CallTranscription> value;

    Kind kind() const { return value.index() == 0 ? Kind::frame : Kind::transcription; }
    // The frame's row id (-1 without one) or the call's id.
    std::int64_t id() const;
    // The frame's date or the call's start.
    mnemix::Date date() const;
    const mnemix::FrameOCRText* frame() const { return std::get_if<mnemix::FrameOCRText>(&value); }
    const mnemix::CallTranscription* transcription() const {
        return std::get_if<mnemix::CallTranscription>(&value);
    }
};

// "<app> — <title or Untitled>", or the title alone without an app name.
std::string searchTitle(const mnemix::FrameOCR& frame);
// A result's date as the list shows it: "MMM dd, yyyy H:mm a" in local time.
QString searchResultDateText(mnemix::Date date);

// The state of the search window and the search it runs: the query, the
// filters, the order and the results. Main thread; the queries run on the
// thread pool. Every property notifies only when its value changes, except
// the results, which notify on every write.
class SearchModel : public QObject {
    Q_OBJECT
public:
    enum class Sort { relevance, time };
    enum class Mode { embedding, fts };

    using Strings = std::vector<std::string>;
    // The stores the search reads; each throws on a failed read. Defaults:
    // the frame text store on the system monitor's read-only pool and
    // ExtrasData's read-only pool of extras.db.
    struct Services {
        std::function<std::vector<mnemix::FrameOCRText>(std::optional<mnemix::Date> from,
                                                        std::optional<mnemix::Date> to, const Strings& keywords,
                                                        const Strings& apps,
                                                        mnemix::SearchScreenText::FetchSort sort, int limit)>
            findFrames;
        std::function<std::vector<mnemix::CallTranscription>(std::optional<mnemix::Date> from,
                                                             std::optional<mnemix::Date> to, const Strings& apps,
                                                             const Strings& keywords, int limit)>
            findCalls;
        std::function<Strings()> allAppNames;
        platform::UserDefaults* defaults = nullptr;  // none: the standard domain
        std::function<mnemix::Date()> now;
    };

    static constexpr int frameLimit = 16;
    static constexpr int callLimit = 16;
    static constexpr int didSearchDelayMs = 300;

    static SearchModel& shared();
    SearchModel();
    explicit SearchModel(Services services, QObject* parent = nullptr);
    ~SearchModel() override;

    Sort sort() const { return sort_; }
    // Every write, also of the current order, is remembered under
    // "defaultSearchSort".
    void setSort(Sort sort);
    const std::string& searchStr() const { return searchStr_; }
    void setSearchStr(const std::string& text);
    const std::set<std::string>& appFilter() const { return appFilter_; }
    void setAppFilter(std::set<std::string> apps);
    bool searchTranscripts() const { return searchTranscripts_; }
    void setSearchTranscripts(bool on);
    const Strings& allApps() const { return allApps_; }
    const std::vector<SearchResult>& searchResults() const { return searchResults_; }
    void setSearchResults(std::vector<SearchResult> results);
    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    bool didSearch() const { return didSearch_; }
    void setDidSearch(bool done);
    bool disabled() const { return disabled_; }
    void setDisabled(bool disabled);
    bool startDateEnabled() const { return startDateEnabled_; }
    void setStartDateEnabled(bool on);
    bool endDateEnabled() const { return endDateEnabled_; }
    void setEndDateEnabled(bool on);
    mnemix::Date startDate() const { return startDate_; }
    void setStartDate(mnemix::Date date);
    mnemix::Date endDate() const { return endDate_; }
    void setEndDate(mnemix::Date date);
    // Why the last search failed; empty after one that succeeded.
    const QString& searchError() const { return searchError_; }

    // Runs one search in the current order, or in `sort`. Only the newest
    // search started applies its outcome; a failed one clears the results
    // and sets searchError, so earlier hits never stand for the new query.
    void search();
    void search(Sort sort);
    // Fills allApps, sorted without regard to case.
    void loadApps();

    // The query split at blanks (U+0020 only), empty pieces dropped.
    static Strings keywords(const std::string& text);
    // Frames then calls (at most 32); by time: newest first, stable.
    static std::vector<SearchResult> merged(std::vector<mnemix::FrameOCRText> frames,
                                            std::vector<mnemix::CallTranscription> calls, Sort sort);

    static const char* sortKey;

signals:
    void sortChanged();
    void searchStrChanged();
    void appFilterChanged();
    void searchTranscriptsChanged();
    void allAppsChanged();
    void searchResultsChanged();
    void modeChanged();
    void didSearchChanged();
    void disabledChanged();
    void startDateEnabledChanged();
    void endDateEnabledChanged();
    void startDateChanged();
    void endDateChanged();
    void searchErrorChanged();
    // A search's outcome was applied (results or failure).
    void searchFinished();

private:
    platform::UserDefaults& defaults() const;
    void setSearchError(const QString& error);

    Services services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The queries run on the operation queue "SearchModel.search", a few at
    // a time, so a slow one never holds up the next; one that a newer search
    // has already replaced by the time it starts is skipped.
    std::unique_ptr<mnemix::OperationQueue> queue_;
    std::shared_ptr<std::atomic<std::uint64_t>> latestSearch_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t searchGeneration_ = 0;
    std::uint64_t appsGeneration_ = 0;

    Sort sort_ = Sort::relevance;
    std::string searchStr_;
    std::set<std::string> appFilter_;
    bool searchTranscripts_ = true;
    Strings allApps_;
    std::vector<SearchResult> searchResults_;
    Mode mode_ = Mode::fts;
    bool didSearch_ = false;
    bool disabled_ = false;
    bool startDateEnabled_ = false;
    bool endDateEnabled_ = false;
    mnemix::Date startDate_;
    mnemix::Date endDate_;
    QString searchError_;
};

}  // namespace tavrinox
