#pragma once

#include <QRectF>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Date.h"
#include "db/BrowserContextSwitch.h"
#include "db/BrowserURLVisited.h"
#include "db/Folder.h"
#include "db/HistorizedValue.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace mnemix {

// The app's reads of app.db (the system monitor's queries). Each takes one
// read of the pool, so it sees one snapshot, and may run on any thread.
// Every caller value is bound as a statement argument. Except for
// getFocusRanges, a failed read (no pool, a missing table, a damaged file)
// is printed on standard output and gives an empty result.
class ActivityQueries {
public:
    struct ActivityCount {
        Date date;
        std::int64_t count = 0;
        explicit ActivityCount(const sql::Row& row);
    };
    struct AppActivation {
        Date startedAt;
        Date endedAt;
        std::string bundleIdentifier;
        bool contains(Date date) const { return startedAt <= date && date <= endedAt; }
        bool operator==(const AppActivation&) const = default;
    };
    struct Tag {
        std::string value;
        std::int64_t count = 0;
        bool operator==(const Tag&) const = default;
    };
    using ClosedRange = std::pair<Date, Date>;
    using HalfOpenRange = std::pair<Date, Date>;

    // Rows of tables whose records belong to other parts of the system,
    // read here with the columns these queries need.
    struct TaggedMoment {
        std::optional<std::int64_t> id;
        Date date;
        std::string type;
        std::optional<std::string> folderId;
        std::optional<std::map<std::string, std::string>> data;
    };
    // A moment as stored, its data still the JSON text (decodedData reads
    // it as TaggedMoment's data): what a list compares with the moments it
    // decoded before.
    struct TaggedMomentText {
        std::optional<std::int64_t> id;
        Date date;
        std::string type;
        std::optional<std::string> folderId;
        std::optional<std::string> data;
    };
    struct Location {
        std::int64_t id = 0;
        Date date;
        std::optional<std::string> data;  // JSON of the measured values
    };
    struct LocationVisit {
        std::string id;
        Date from;
        std::optional<Date> to;
        std::string visitedLocationId;
    };
    struct VisitedLocation {
        std::string id;
        std::optional<Date> lastVisitAt;
        double latitude = 0, longitude = 0, radius = 0;
        std::string name, alias, description, city, country;
        std::string postalAddress, administrativeArea, isoCountryCode;
        std::int64_t numberPoints = 0;
        std::optional<std::vector<LocationVisit>> visits;  // unset for a place without visits
    };
    using BrowserURLVisited = mnemix::BrowserURLVisited;
    using BrowserContextSwitch = mnemix::BrowserContextSwitch;
    struct WebVisit {
        std::int64_t id = 0;
        Date createdAt;
        std::optional<std::int64_t> webSessionId, tabId, webURLId;
        std::optional<Date> domReadyAt, endedAt, lastFocusChangeAt;
        std::optional<std::string> closeReason, title;
        std::optional<bool> hasFocus;
    };
    // A screen setup as the frame-capture records store it.
    struct ScreenSetup {
        Date date;
        std::vector<QRectF> screenFrames;
    };
    // Reads the setup in force at a date; by default the frame-capture
    // records' ScreenSetup::setup. Tests put another in its place; an empty
    // reader puts the default back.
    using ScreenSetupReader = std::function<std::optional<ScreenSetup>(Date, sql::Database&)>;
    static void setScreenSetupReader(ScreenSetupReader reader);

    explicit ActivityQueries(std::shared_ptr<sql::DatabasePool> db) : db_(std::move(db)) {}

    std::vector<std::string> getLocalizedApplicationNames() const;
    std::vector<Date> getFocusDates(const std::string& matching) const;
    // Every folder in table order; a row that does not decode is left out,
    // so one bad row hides no other folder.
    std::vector<Folder> getAllFolder() const;
    // Throws the database's error (a malformed full-text query among them).
    std::vector<HalfOpenRange> getFocusRanges(const std::string& matching) const;
    std::vector<QRectF> getScreenFramesAt(Date date) const;
    std::vector<ActivityCount> loadAllActivityCounts() const;
    std::vector<VisitedLocation> getAllVisitedLocation() const;
    std::optional<Location> getLocationAt(Date date) const;
    std::vector<BrowserURLVisited> getURLVisits(Date from, Date to) const;
    std::vector<BrowserContextSwitch> getBrowserContextSwitches(Date from, Date to) const;
    std::vector<AppActivation> getAppActivation(Date from, Date to) const;
    std::map<std::string, std::vector<ClosedRange>> getActiveAppIntervals(Date from, Date to) const;
    std::vector<TaggedMoment> getTaggedMoments() const;
    std::vector<TaggedMomentText> getTaggedMomentTexts() const;
    std::optional<TaggedMoment> getTaggedMoment(std::int64_t id) const;
    // The moments whose data, lower-cased by the database (ASCII letters
    // only), holds `text` as it is; oldest first.
    std::vector<TaggedMomentText> searchTaggedMomentTexts(const std::string& text) const;
    static TaggedMoment decoded(TaggedMomentText&& moment);
    // The ids of those moments, oldest first.
    std::vector<std::int64_t> searchTaggedMomentIds(const std::string& text) const;
    std::vector<WebVisit> getWebVisitsActiveAt(Date activeAt) const;
    std::vector<Tag> getPopularTags() const;

    // The browser named in a user-agent text, or none (cached, thread-safe).
    static std::optional<std::string> browserName(const std::string& userAgent);

private:
    template <class R, class F>
    R readOr(F&& fn) const {
        try {
            if (!db_) throw std::runtime_error("app.db is not open");
            return db_->read(fn);
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            std::fflush(stdout);
            return R{};
        }
    }

    std::shared_ptr<sql::DatabasePool> db_;
};

}  // namespace mnemix
