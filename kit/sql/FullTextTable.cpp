#include "sql/FullTextTable.h"

#include "sql/Database.h"

namespace mnemix::sql {

void createExternalContentFullText(Database& db, const std::string& fts, const std::string& content,
                                   const std::vector<std::string>& columns, const std::string& createSQL) {
    db.execute(createSQL);
    std::string names;
    std::string newValues;
    std::string oldValues;
    for (const auto& column : columns) {
        names += ", " + quoteIdentifier(column);
        newValues += ", new." + quoteIdentifier(column);
        oldValues += ", old." + quoteIdentifier(column);
    }
    const std::string table = quoteIdentifier(fts);
    const std::string on = quoteIdentifier(content);
    const std::string insertNew =
        "    INSERT INTO " + table + "(rowid" + names + ") VALUES (new.\"id\"" + newValues + ");\n";
    const std::string deleteOld = "    INSERT INTO " + table + "(" + table + ", rowid" + names +
                                  ") VALUES('delete', old.\"id\"" + oldValues + ");\n";
    db.execute("CREATE TRIGGER " + quoteIdentifier("__" + fts + "_ai") + " AFTER INSERT ON " + on +
               " BEGIN\n" + insertNew + "END");
    db.execute("CREATE TRIGGER " + quoteIdentifier("__" + fts + "_ad") + " AFTER DELETE ON " + on +
               " BEGIN\n" + deleteOld + "END");
    db.execute("CREATE TRIGGER " + quoteIdentifier("__" + fts + "_au") + " AFTER UPDATE ON " + on +
               " BEGIN\n" + deleteOld + insertNew + "END");
    db.execute("INSERT INTO " + table + "(" + table + ") VALUES('rebuild')");
}

}  // namespace mnemix::sql
