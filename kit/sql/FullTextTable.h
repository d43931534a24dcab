#pragma once

#include <string>
#include <vector>

namespace mnemix::sql {

class Database;

// An external-content FTS5 table over `content` (its rowid the content's
// "id"), made by `createSQL`, the three triggers "__<fts>_ai/_ad/_au" that
// keep it in step with `columns`, and a rebuild from the rows already there.
void createExternalContentFullText(Database& db, const std::string& fts, const std::string& content,
                                   const std::vector<std::string>& columns, const std::string& createSQL);

}  // namespace mnemix::sql
