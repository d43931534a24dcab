#pragma once

#include <QUuid>
#include <optional>

#include "sql/DatabaseValue.h"

namespace mnemix {

// UUID columns hold the 16 raw bytes; older rows may hold the text form.
// None for anything else.
std::optional<QUuid> uuidFromValue(const sql::DatabaseValue& value);
// The 16 raw bytes, or NULL for none.
sql::DatabaseValue uuidValue(const std::optional<QUuid>& uuid);

}  // namespace mnemix
