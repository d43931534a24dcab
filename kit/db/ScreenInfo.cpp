#include "db/ScreenInfo.h"

#include <sqlite3.h>

#include "common/JSONCoding.h"
#include "db/ApplicationWindowDB.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

// A rectangle in its coded form, or nlohmann's type_error.
QRectF requireRect(const nlohmann::json& value) {
    auto rect = rectFromJSON(value);
    if (!rect)
        throw nlohmann::json::type_error::create(302, "a rectangle must be [[x, y], [width, height]]",
                                                 &value);
    return *rect;
}

}  // namespace

std::string rectListText(const std::vector<QRectF>& rects) {
    std::string text = "[";
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (i) text += ", ";
        text += rectText(rects[i]);
    }
    return text + "]";
}

ScreenInfo::ScreenInfo(const sql::Row& row) : date_(row.require<Date>("date")) {
    const std::string text = row.require<std::string>("data");
    try {
        const nlohmann::json list = nlohmann::json::parse(text);
        if (!list.is_array()) throw nlohmann::json::type_error::create(302, "frames must be a list", &list);
        for (const auto& rect : list) data_.push_back(requireRect(rect));
    } catch (const nlohmann::json::exception& error) {
        throw sql::DatabaseError(SQLITE_MISMATCH, std::string("ScreenInfo.data: ") + error.what());
    }
}

nlohmann::json ScreenInfo::encoded() const {
    nlohmann::json frames = nlohmann::json::array();
    for (const QRectF& rect : data_) frames.push_back(rectJSON(rect));
    return {{"date", date_}, {"data", std::move(frames)}};
}

std::optional<ScreenInfo> ScreenInfo::decoded(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto date = value.find("date");
    const auto data = value.find("data");
    if (date == value.end() || !date->is_number() || data == value.end() || !data->is_array())
        return std::nullopt;
    std::vector<QRectF> frames;
    try {
        for (const auto& rect : *data) frames.push_back(requireRect(rect));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return ScreenInfo(date->get<Date>(), std::move(frames));
}

void ScreenInfo::encode(sql::PersistenceContainer& container) const {
    nlohmann::json frames = nlohmann::json::array();
    for (const QRectF& rect : data_) frames.push_back(rectJSON(rect));
    container.set("date", date_);
    container.set("data", frames.dump());
}

}  // namespace mnemix
