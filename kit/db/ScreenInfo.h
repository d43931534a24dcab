#pragma once

#include <QRectF>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

// "[(x, y, w, h), ...]", each as rectText() gives it.
std::string rectListText(const std::vector<QRectF>& rects);

// The display frames at a moment, as the recorder sends them with a grabbed
// frame, and as older databases kept them (table "ScreenInfo", columns
// "date" and "data", the latter the JSON text of the frames). Immutable.
class ScreenInfo : public sql::Record<ScreenInfo> {
public:
    ScreenInfo(Date date, std::vector<QRectF> frames) : date_(date), data_(std::move(frames)) {}
    // A legacy row; throws sql::DatabaseError for a missing date or frames
    // that are no JSON list of rectangles.
    explicit ScreenInfo(const sql::Row& row);

    Date date() const { return date_; }
    const std::vector<QRectF>& data() const { return data_; }

    // Keyed form: {"date": seconds since 2001, "data": [rect, ...]}.
    nlohmann::json encoded() const;
    // The keyed form back; none when "date" is missing or no number, or
    // "data" is missing or not a list of rectangles.
    static std::optional<ScreenInfo> decoded(const nlohmann::json& value);

    static std::string databaseTableName() { return "ScreenInfo"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t) {}

    bool operator==(const ScreenInfo& other) const { return date_ == other.date_ && data_ == other.data_; }

private:
    Date date_;
    std::vector<QRectF> data_;
};

}  // namespace mnemix
