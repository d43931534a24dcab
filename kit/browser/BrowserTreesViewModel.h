#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/VisitStore.h"
#include "common/Date.h"
#include "common/Debouncer.h"
#include "common/DispatchQueue.h"
#include "common/MainTimer.h"
#include "db/HistoryValues.h"
#include "db/UpdatePublisher.h"
#include "sql/DatabasePool.h"

namespace mnemix {

class NotificationCenter;

// One referrer tree of the visits open now.
struct WebRoot {
    struct WebRootVisit {
        std::optional<std::string> title;
        std::string urlString;
        std::int64_t id = 0;
        std::int64_t tabId = 0;
        std::int64_t windowId = 0;
        std::int64_t webSessionId = 0;
        bool hasFocus = false;
        std::int64_t index = 0;

        // The title when present (also when empty), else the address.
        std::string display() const { return title ? *title : urlString; }
        bool operator==(const WebRootVisit&) const = default;
    };

    WebRootVisit visit;
    // One entry per open visit of the tree, repeated tab ids left in.
    std::vector<std::int64_t> openTabsId;
    std::int64_t openTabsCount = 0;
    bool hasFocus = false;
    std::int64_t closedTabsCount = 0;

    bool operator==(const WebRoot&) const = default;
};

// What the visit-tree views list.
struct ShowMode {
    enum class Case { date, visitId, urlId, filter, now };

    Case kind = Case::now;
    Date date;            // date
    std::int64_t id = 0;  // visitId, urlId
    std::string text;     // filter

    static ShowMode atDate(Date d) { return {Case::date, d, 0, {}}; }
    static ShowMode ofVisit(std::int64_t visitId) { return {Case::visitId, {}, visitId, {}}; }
    static ShowMode ofURL(std::int64_t urlId) { return {Case::urlId, {}, urlId, {}}; }
    static ShowMode filtered(std::string text) { return {Case::filter, {}, 0, std::move(text)}; }
    static ShowMode now() { return {}; }

    // "now", "visitId(42)", "filter(\"news\")", "date(2024-05-01 09:30:00 +0000)"
    std::string description() const;
    bool operator==(const ShowMode& o) const;
};

struct LoadState {
    enum class Kind { idle, loading, loaded, failed };

    Kind kind = Kind::idle;
    std::string error;  // failed: the error's description

    static LoadState failed(std::string error) { return {Kind::failed, std::move(error)}; }
    bool operator==(const LoadState&) const = default;
};

// The model behind the visit-tree views: the whole visit history in a
// VisitStore, loaded on demand from app.db (read only) and kept current from
// the "WebURL" and "WebURLVisit" rooms; the visits of the current mode, the
// referrer trees of the visits open now and the focus time of an address.
// Main thread only; the database read and the store's build run on the
// serial queue "BrowserTreesViewModel.load".
class BrowserTreesViewModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t visitIdsLimit = 500;

    // What the model uses of the process; empty entries take the process's own.
    struct Services {
        // browser::activityPool (the system monitor's app.db).
        std::function<std::shared_ptr<sql::DatabasePool>()> pool;
        // Date::now.
        std::function<Date()> now;
        // Qt timers for the recalculation debouncer.
        MainTimerFactory timers;
        // NotificationCenter::defaultCenter().
        NotificationCenter* notifications = nullptr;
    };

    // The process's instance, made on first use without loading.
    static BrowserTreesViewModel& shared();

    BrowserTreesViewModel();
    explicit BrowserTreesViewModel(Services services);
    ~BrowserTreesViewModel() override;

    const std::shared_ptr<VisitStore>& visitStore() const { return visitStore_; }
    // The ids listed in the current mode, at most visitIdsLimit.
    const std::vector<std::int64_t>& visitIds() const { return visitIds_; }
    // The number found by the last recalculation, before the cap.
    std::int64_t visitCount() const { return visitCount_; }

    // The recalculation gate, set while a visit-tree view is on screen.
    bool doRecalc() const { return doRecalc_; }
    void setDoRecalc(bool on) { doRecalc_ = on; }
    // 0.1 s, recalc() as its callback.
    Debouncer& recalcDebouncer();

    const std::string& filterTerm() const { return filterTerm_; }
    // Also switches the mode to filter(term).
    void setFilterTerm(std::string term);

    const LoadState& loadState() const { return loadState_; }

    const ShowMode& showMode() const { return showMode_; }
    // Stores the mode and asks for a recalculation.
    void setShowMode(ShowMode mode);

    // When present, listed visits are shown as they were then.
    std::optional<Date> displayVisitStateAt() const { return displayVisitStateAt_; }

    // The date slider over seconds since 1970: the earliest visit up to now.
    std::pair<double, double> sliderRange() const { return sliderRange_; }
    double sliderPos() const { return sliderPos_; }
    // A new position (NaN counts as new) switches to date(position).
    void setSliderPos(double secondsSince1970);

    // The visit to show: as it was at displayVisitStateAt when set. None for
    // an id the store does not hold.
    std::shared_ptr<Visit> visit(std::int64_t id) const;

    // Reads every visit and address and replaces the store; nothing while a
    // load runs. Subscribes to the live updates after the first success.
    void load();
    void setupSubscriptions();
    // The ids of the current mode (sends the change notice first).
    std::vector<std::int64_t> computeVisitIds();
    // The debouncer's callback: while doRecalc is set, the ids of the mode
    // become visitIds (capped) and visitCount.
    void recalc();

    // One tree per visit open now, in store order; a tree with three open
    // visits comes three times.
    std::vector<WebRoot> currentTrees() const;

    // Only once loaded; otherwise empty and 0.
    std::vector<history::HalfOpenRange<Date>> focusDateRanges(std::int64_t urlId, Date since) const;
    double totalFocusDuration(std::int64_t urlId, Date since) const;
    // "total:%.2f, today:%.2f" in seconds.
    std::string focusSummary(std::int64_t urlId) const;

signals:
    // Before a published field changes and at the start of every list
    // computation.
    void objectWillChange();

private:
    void setLoadState(LoadState state);
    void didLoad(std::shared_ptr<VisitStore> store);
    void positionDidChange(Date date);
    Date now() const { return services_.now(); }

    Services services_;
    std::shared_ptr<VisitStore> visitStore_;
    std::vector<std::int64_t> visitIds_;
    std::vector<std::shared_ptr<void>> subscriptions_;
    std::vector<UpdateSubscription> publisherSubscriptions_;
    bool doRecalc_ = false;
    std::unique_ptr<Debouncer> recalcDebouncer_;
    std::string filterTerm_;
    LoadState loadState_;
    bool subscriptionsSetup_ = false;
    ShowMode showMode_;
    std::optional<Date> displayVisitStateAt_;
    std::int64_t visitCount_ = 0;
    std::pair<double, double> sliderRange_{0, 0};
    double sliderPos_ = 0;
    // Outlived by nothing the load queue hands back.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    DispatchQueue loadQueue_{"BrowserTreesViewModel.load"};
};

}  // namespace mnemix
