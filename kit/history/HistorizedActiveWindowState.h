#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "common/Date.h"
#include "history/ActiveWindow.h"
#include "sql/DatabasePool.h"

namespace mnemix {

// Which windows were open at a past moment, each as it looked then. Holds
// only the activity database's pool; every call reads afresh, synchronously
// on the caller's thread.
class HistorizedActiveWindowState {
public:
    // The windows, or the error that kept them from being read.
    using Result = std::variant<std::vector<ActiveWindow>, std::exception_ptr>;

    explicit HistorizedActiveWindowState(std::shared_ptr<sql::DatabasePool> db) : db(std::move(db)) {}

    // The measured form ("HistorizedActiveWindowState.windowState"): the
    // callback has run once when this returns; a failed read reaches it as
    // the error.
    void windowState(Date at, const std::function<void(Result)>& callback) const;

    // The windows alive at `at` (read from the local calendar day of the
    // date), each as of the date, windows then outside the window order
    // left out, first seen first. Throws the database's errors.
    std::vector<ActiveWindow> windowStateWithoutMeasurement(Date at) const;

    const std::shared_ptr<sql::DatabasePool> db;
};

}  // namespace mnemix
