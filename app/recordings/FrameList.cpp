#include "FrameList.h"

#include <cstdio>
#include <exception>

#include "common/DateFormatting.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace tavrinox {

const char* const FrameList::query =
    "select\n    id,\n    startedAt as date,\n    applicationName as app,\n    metaSpaceName,\n    windowTitle as "
    "title,\n    windowDocument as url\nfrom\n    FocusedWindowIndex\nwhere\n    FocusedWindowIndex match(?)\n    and "
    "date > ?\n    and date is not NULL\n    \norder by\n    date desc\nlimit 1001";

FrameList::Frame::Frame(const mnemix::sql::Row& row)
    : id(row.require<std::int64_t>("id")),
      date(row.require<mnemix::Date>("date")),
      app(row.get<std::string>("app")),
      metaSpaceName(row.get<std::string>("metaSpaceName")),
      title(row.get<std::string>("title")),
      url(row.get<std::string>("url")) {}

std::string FrameList::Frame::description() const {
    return mnemix::asDate(date) + "\n" + app.value_or("?") + "\n" + title.value_or("?") + "\n" + url.value_or("?");
}

void FrameList::search(const std::string& text, std::optional<mnemix::Date> firstFrame) {
    std::printf("search %s\n", text.c_str());
    try {
        if (!db_ || !firstFrame) throw std::runtime_error("no recorded frame to bound the search by");
        // The date is bound as the store writes `startedAt`.
        auto rows = db_->read([&](mnemix::sql::Database& db) {
            std::vector<Frame> found;
            for (const auto& row : mnemix::sql::Row::fetchAll(db, query, {mnemix::sql::DatabaseValue::text(text), mnemix::sql::DatabaseValueConvertible<mnemix::Date>::toDatabaseValue(*firstFrame)})) found.emplace_back(row);
            return found;
        });
        std::printf("search %s %zu\n", text.c_str(), rows.size());
        frames_ = std::move(rows);
    } catch (const std::exception&) {
        std::printf("fail\n");
        frames_.clear();
    }
    std::fflush(stdout);
}

}  // namespace tavrinox
