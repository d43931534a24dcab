#include <fmt/format.h>

#include "db/MainMigrations.h"
#include "db/WebSession.h"
#include "sql/Database.h"

// The schema of the browser history in app.db. Every text here is part of
// existing databases: a later change is a new step at the end of the list,
// never an edit of one below.

namespace mnemix {

namespace {

constexpr const char* webSession0 =
    "CREATE TABLE \"WebSession\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"startedAt\" DATETIME, "
    "\"guid\" TEXT UNIQUE, "
    "\"userAgent\" TEXT, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr const char* webSession2 =
    "ALTER TABLE WebSession ADD COLUMN portName;\n"
    "ALTER TABLE WebSession ADD COLUMN extensionId;\n"
    "ALTER TABLE WebSession ADD COLUMN extensionVersion;\n"
    "update WebSession set portName = \"\", extensionId = \"\", extensionVersion = \"\"";

constexpr const char* webSession3 =
    "ALTER TABLE WebSession ADD COLUMN bundleIdentifier;\n"
    "ALTER TABLE WebSession ADD COLUMN bundleURL;\n"
    "update WebSession set bundleIdentifier = \"\", bundleURL = \"\"";

constexpr const char* webUrl0 =
    "CREATE TABLE \"WebUrl\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"url\" TEXT UNIQUE, "
    "\"title\" TEXT, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr const char* webUrl1 =
    "CREATE TABLE \"WebUrl\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"url\" TEXT UNIQUE, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr const char* webURLVisit0 =
    "CREATE TABLE \"WebURLVisit\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"webSessionId\" INTEGER, "
    "\"webURLId\" INTEGER, "
    "\"referringWebURLId\" INTEGER, "
    "\"transition\" TEXT, "
    "\"tabId\" INTEGER, "
    "\"windowId\" INTEGER, "
    "\"navigatedToAt\" DATETIME, "
    "\"domReadyAt\" DATETIME, "
    "\"endedAt\" DATETIME, "
    "\"closeReason\" TEXT, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr const char* webURLVisit1 =
    "CREATE TABLE \"WebURLVisit\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"webSessionId\" INTEGER, "
    "\"webURLId\" INTEGER, "
    "\"referringWebURLId\" INTEGER, "
    "\"transition\" TEXT, "
    "\"tabId\" INTEGER, "
    "\"navigatedToAt\" DATETIME, "
    "\"domReadyAt\" DATETIME, "
    "\"endedAt\" DATETIME, "
    "\"closeReason\" TEXT, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr const char* webURLVisit2 =
    "CREATE TABLE \"WebURLVisit\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"webSessionId\" INTEGER, "
    "\"webURLId\" INTEGER, "
    "\"referringWebURLVisitId\" INTEGER, "
    "\"transition\" TEXT, "
    "\"tabId\" INTEGER, "
    "\"navigatedToAt\" DATETIME, "
    "\"domReadyAt\" DATETIME, "
    "\"endedAt\" DATETIME, "
    "\"closeReason\" TEXT, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr const char* webView3 =
    "DROP VIEW IF EXISTS WebVisit;\n"
    "\n"
    "create view WebVisit as\n"
    "select\n"
    "    visit.*,\n"
    "    url.id as url_id, url.url as url_url,\n"
    "    referrer.id as referrer_id, referrer.url as referrer_url,\n"
    "    session.id as session_id, session.startedAt as session_startedAt, session.guid as session_guid, "
    "session.userAgent as session_userAgent\n"
    "from\n"
    "    WebURLVisit visit\n"
    "        JOIN WebURL url on webURLId = url.id\n"
    "        JOIN WebSession session on webSessionId = session.id\n"
    "        LEFT OUTER JOIN WebURL referrer on referringWebURLId = referrer.id";

// The two views of "WebView5"; "WebView4" is the same text without the
// visit columns that the steps between them add.
constexpr const char* webViewHead =
    "DROP VIEW IF EXISTS FullWebVisit;\n"
    "\n"
    "create view FullWebVisit as\n"
    "select\n"
    "    *\n"
    "from\n"
    "    WebURLVisit visit\n"
    "        JOIN WebURL url on visit.webURLId = url.id\n"
    "        JOIN WebSession session on visit.webSessionId = session.id\n"
    "        LEFT OUTER JOIN WebURLVisit referrer on visit.referringWebURLVisitId = referrer.id\n"
    "        LEFT OUTER JOIN WebURL ref_url on referrer.webURLId = ref_url.id\n"
    "        ;\n"
    "\n"
    "DROP VIEW IF EXISTS WebVisit;\n"
    "\n"
    "create view WebVisit as\n"
    "select\n"
    "    `id` as visit_id,\n"
    "    `webSessionId`  as visit_webSessionId,\n"
    "    `webURLId` as visit_webURLId,\n"
    "    `referringWebURLVisitId` as visit_referringWebURLVisitId,\n"
    "    `transition` as visit_transition,\n"
    "    `tabId` as visit_tabId,\n"
    "    `navigatedToAt` as visit_navigatedToAt,\n"
    "    `domReadyAt` as visit_domReadyAt,\n"
    "    `endedAt` as visit_endedAt,\n"
    "    `closeReason` as visit_closeReason,\n"
    "    `createdAt` as visit_createdAt,\n";

constexpr const char* webViewLaterVisitColumns =
    "    `title` as visit_title,\n"
    "    `index` as visit_index,\n"
    "    `windowId` as visit_windowId,\n"
    "    `transitionQualifiers` as visit_transitionQualifiers,\n"
    "    `lastFocusChangeAt` as visit_lastFocusChangeAt,\n"
    "    `hasFocus` as visit_hasFocus,\n"
    "    `focusDuration` as visit_focusDuration,\n"
    "    `applicationWindowId` as visit_applicationWindowId,\n"
    "    `historyUpdatedTs` as visit_historyUpdatedTs,\n"
    "    `historyBlob` as visit_historyBlob,\n";

constexpr const char* webViewTail =
    "--\n"
    "    `id:1` as visit_url_id,\n"
    "    `url` as visit_url,\n"
    "    `createdAt:1` as visit_url_createdAt,\n"
    "--\n"
    "    `id:2` as session_id,\n"
    "    `startedAt` as session_startedAt,\n"
    "    `guid` as session_guid,\n"
    "    `userAgent` as session_userAgent,\n"
    "    `createdAt:2` as session_createdAt,\n"
    "    `lastSeenAt` as session_lastSeenAt,\n"
    "    `portName` as session_portName,\n"
    "    `extensionId` as session_extensionId,\n"
    "    `extensionVersion` as session_extensionVersion,\n"
    "--\n"
    "    `id:3` as ref_visit_id,\n"
    "    `webSessionId:1` as ref_visit_webSessionId,\n"
    "    `webURLId:1` as ref_visit_webURLId,\n"
    "    `referringWebURLVisitId:1` as ref_visit_referringWebURLVisitId,\n"
    "    `transition:1` as ref_visit_transition,\n"
    "    `tabId:1` as ref_visit_tabId,\n"
    "    `navigatedToAt:1` as ref_visit_navigatedToAt,\n"
    "    `domReadyAt:1` as ref_visit_domReadyAt,\n"
    "    `endedAt:1` as ref_visit_endedAt,\n"
    "    `closeReason:1` as ref_visit_closeReason,\n"
    "    `createdAt:3` as ref_visit_createdAt,\n"
    "--\n"
    "    `id:4` as ref_visit_url_id,\n"
    "    `url:1` as ref_visit_url_url,\n"
    "    `createdAt:4` as ref_visit_url_createdAt\n"
    "from\n"
    "    FullWebVisit\n"
    ";\n";

constexpr const char* webUrlVisitExpansion =
    "ALTER TABLE WebUrlVisit ADD COLUMN title TEXT;\n"
    "ALTER TABLE WebUrlVisit ADD COLUMN `index` INTEGER;\n"
    "ALTER TABLE WebUrlVisit ADD COLUMN windowId INTEGER;";

constexpr const char* webUrlVisitAutoHistorize =
    "CREATE TRIGGER historize_WebURLVisit_title AFTER UPDATE ON WebUrlVisit WHEN old.title is not null and "
    "old.title <> new.title\n"
    "BEGIN INSERT INTO HistorizedValue (key, value, data) VALUES (\"WebUrlVisit_title\", old.id, old.title); "
    "END;\n"
    "\n"
    "CREATE TRIGGER historize_WebURLVisit_windowId AFTER UPDATE ON WebUrlVisit WHEN old.windowId is not null "
    "and old.windowId <> new.windowId\n"
    "BEGIN  INSERT INTO HistorizedValue (key, value, data) VALUES (\"WebURLVisit_windowId\", old.id, "
    "old.windowId); END;\n"
    "\n"
    "CREATE TRIGGER historize_WebURLVisit_index AFTER UPDATE ON WebUrlVisit WHEN old.`index` is not null and "
    "old.`index` <> new.`index`\n"
    "BEGIN INSERT INTO HistorizedValue (key, value, data) VALUES (\"WebURLVisit_index\", old.id, "
    "old.`index`); END;";

constexpr const char* webUrlVisitLastFocusChangeAt =
    "ALTER TABLE WebUrlVisit ADD COLUMN lastFocusChangeAt DATETIME;\n"
    "ALTER TABLE WebUrlVisit ADD COLUMN hasFocus BOOLEAN;\n"
    "\n"
    "CREATE TRIGGER historize_WebURLVisit_lastFocusChangeAt AFTER UPDATE ON WebUrlVisit WHEN "
    "old.lastFocusChangeAt is not null and old.lastFocusChangeAt <> new.lastFocusChangeAt\n"
    "BEGIN INSERT INTO HistorizedValue (key, value, data) VALUES (\"WebURLVisit_lastFocusChangeAt\", old.id, "
    "old.lastFocusChangeAt); END;";

constexpr const char* webUrlVisitApplicationWindowId =
    "ALTER TABLE WebUrlVisit ADD COLUMN applicationWindowId INTEGER;\n"
    "CREATE TRIGGER historize_WebURLVisit_applicationWindowId AFTER UPDATE ON WebUrlVisit WHEN "
    "old.applicationWindowId is not null and old.applicationWindowId <> new.applicationWindowId\n"
    "BEGIN  INSERT INTO HistorizedValue (key, value, data) VALUES (\"WebURLVisit_applicationWindowId\", "
    "old.id, old.applicationWindowId); END;";

void execute(sql::Database& db, const std::string& sql) {
    db.execute(sql);
}

}  // namespace

const std::vector<WebSession::MigrationStep>& WebSession::migrationSteps() {
    static const std::vector<MigrationStep> steps = [] {
        std::vector<MigrationStep> migrations;
        migrations.emplace_back("WebSession0", [](sql::Database& db) { execute(db, webSession0); });
        migrations.emplace_back("WebSession1", [](sql::Database& db) {
            db.execute("ALTER TABLE WebSession ADD COLUMN lastSeenAt DATETIME");
            db.execute("update WebSession set lastSeenAt = startedAt");
        });
        migrations.emplace_back("WebSession2", [](sql::Database& db) { execute(db, webSession2); });
        migrations.emplace_back("WebSession3", [](sql::Database& db) { execute(db, webSession3); });
        migrations.emplace_back("WebSession4", [](sql::Database& db) {
            db.execute("ALTER TABLE WebSession ADD COLUMN profileName");
        });
        migrations.emplace_back("WebUrl0", [](sql::Database& db) { execute(db, webUrl0); });
        // The rebuilds below copy the ids, so ids kept elsewhere stay valid.
        migrations.emplace_back("WebUrl1", [](sql::Database& db) {
            db.execute("ALTER TABLE WebUrl RENAME TO WebUrlOld");
            db.execute(webUrl1);
            db.execute("INSERT INTO WebUrl (id, url, createdAt) select id, url, createdAt from WebUrlOld");
            db.execute("DROP TABLE WebUrlOld");
        });
        migrations.emplace_back("WebURLVisit0", [](sql::Database& db) { execute(db, webURLVisit0); });
        migrations.emplace_back("WebURLVisit1", [](sql::Database& db) {
            db.execute("ALTER TABLE WebURLVisit RENAME TO WebURLVisitOld");
            db.execute(webURLVisit1);
            db.execute(
                "INSERT INTO WebURLVisit (id, webSessionId, webURLId, referringWebURLId, transition, tabId, "
                "navigatedToAt, domReadyAt, endedAt, closeReason, createdAt) select id, webSessionId, "
                "webURLId, "
                "referringWebURLId, transition, tabId, navigatedToAt, domReadyAt, endedAt, closeReason, "
                "createdAt "
                "from WebURLVisitOld");
            db.execute("DROP TABLE WebURLVisitOld");
        });
        migrations.emplace_back("WebURLVisit2", [](sql::Database& db) {
            db.execute("ALTER TABLE WebURLVisit RENAME TO WebURLVisitOld");
            db.execute(webURLVisit2);
            // The old referrers named addresses, not visits: they are dropped.
            db.execute(
                "INSERT INTO WebURLVisit (id, webSessionId, webURLId, transition, tabId, navigatedToAt, "
                "domReadyAt, endedAt, closeReason, createdAt) select id, webSessionId, webURLId, transition, "
                "tabId, navigatedToAt, domReadyAt, endedAt, closeReason, createdAt from WebURLVisitOld");
            db.execute("DROP TABLE WebURLVisitOld");
        });
        migrations.emplace_back("WebURLVisit_endedAt_Index", [](sql::Database& db) {
            db.execute("CREATE INDEX WebURLVisit_endedAt ON WebURLVisit(endedAt)");
        });
        // Names a column that "WebURLVisit2" removed; "WebView4" replaces it in
        // the same run.
        migrations.emplace_back("WebView3", [](sql::Database& db) { execute(db, webView3); });
        migrations.emplace_back(
            "WebView4", [](sql::Database& db) { execute(db, fmt::format("{}{}", webViewHead, webViewTail)); });
        migrations.emplace_back("WebUrlVisitExpansion",
                                [](sql::Database& db) { execute(db, webUrlVisitExpansion); });
        migrations.emplace_back("WebUrlVisitAutoHistorize",
                                [](sql::Database& db) { execute(db, webUrlVisitAutoHistorize); });
        migrations.emplace_back("WebUrlVisitExpansion2", [](sql::Database& db) {
            db.execute("ALTER TABLE WebUrlVisit ADD COLUMN transitionQualifiers TEXT;");
        });
        migrations.emplace_back("WebUrlVisitlastFocusChangeAt",
                                [](sql::Database& db) { execute(db, webUrlVisitLastFocusChangeAt); });
        migrations.emplace_back("WebUrlVisiFocusDuration", [](sql::Database& db) {
            db.execute("ALTER TABLE WebUrlVisit ADD COLUMN focusDuration DOUBLE;");
        });
        migrations.emplace_back("WebUrlVisitApplicationWindowId",
                                [](sql::Database& db) { execute(db, webUrlVisitApplicationWindowId); });
        migrations.emplace_back("WebUrlVisitNewHistory", [](sql::Database& db) {
            db.execute("ALTER TABLE \"WebUrlVisit\" ADD COLUMN \"historyUpdatedTs\" INTEGER");
            db.execute("ALTER TABLE \"WebUrlVisit\" ADD COLUMN \"historyBlob\" BLOB");
        });
        migrations.emplace_back("WebView5", [](sql::Database& db) {
            execute(db, fmt::format("{}{}{}", webViewHead, webViewLaterVisitColumns, webViewTail));
        });
        migrations.emplace_back("UpdateEmptyUrl", [](sql::Database& db) {
            db.execute("update weburl set url = \"<unset>\" where url = \"\";");
        });
        return migrations;
    }();
    return steps;
}

void WebSession::registerMigrations(MainMigrations& migrations) {
    for (const auto& [identifier, body] : migrationSteps()) migrations.add(identifier, body);
}

}  // namespace mnemix
