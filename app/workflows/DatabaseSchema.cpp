#include <QTemporaryDir>
#include <string>
#include <vector>

#include "db/DBStorage.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"
#include "workflows/PlaygroundModel.h"

namespace tavrinox {

namespace {

// The objects a model is shown, in this order; each brings its indexes,
// triggers and the internal tables of a full-text table.
constexpr const char* describedObjects[] = {"Application",
                                            "ApplicationRun",
                                            "ApplicationState",
                                            "ActiveApplication",
                                            "FocusedWindow",
                                            "FocusedWindowIndex",
                                            "WebUrl",
                                            "WebURLVisit",
                                            "FullWebVisit",
                                            "WebVisit",
                                            "HistorizedValue",
                                            "ActiveWindows",
                                            "ApplicationWindowBackup",
                                            "ApplicationWindow",
                                            "FrameOCR",
                                            "FrameOCR_FTS",
                                            "OCRText",
                                            "OCRText_FTS"};

constexpr const char* descriptions =
    "This database contains data that was captured on a single user's computer over a period of time, "
    "relating to their computer usage.\n"
    "Examples of data collected: application launches, window focus intervals, window contents, documents "
    "opened, and websites visited.\n"
    "Descriptions for some of the database tables and columns are as follows:\n"
    "\n"
    "FrameOCR: Raw text captured from the user's screen by OCR at various times.\n"
    "    applicationWindowID: the ApplicationWindow the text was read from\n"
    "    date: when the text was on screen\n"
    "    title: the window's title\n"
    "    appName: the name of the application that showed the window\n"
    "    text: all the text read from the window\n"
    "    bounds: the window's position and size on screen\n"
    "    bundleID: the identifier of the application\n"
    "\n"
    "FrameOCR_FTS: FTS5 full-text search on FrameOCR's 'title', 'appName' and 'text'.\n"
    "    An example query:\n"
    "        SELECT FrameOCR.* FROM FrameOCR_FTS JOIN FrameOCR ON FrameOCR.rowid = FrameOCR_FTS.rowid WHERE "
    "FrameOCR.date BETWEEN START_DATE AND END_DATE AND FrameOCR_FTS.text MATCH 'EXAMPLE_TEXT' ORDER BY rank\n"
    "\n"
    "OCRText: Single lines of OCR text that make up FrameOCR.text; FrameOCR.text is generally preferred.\n"
    "    frameID: the frame the line was read from\n"
    "    text: the line's text\n"
    "\n"
    "OCRText_FTS: FTS5 full-text search on OCRText.text.\n"
    "\n"
    "ApplicationWindow: A window that was present on the user's screen.\n"
    "    applicationRunId: the ApplicationRun the window belongs to\n"
    "    number: the window's CGWindowID\n"
    "    lastSeenAt: when the window was last seen\n"
    "    createdAt: when the window was first seen\n"
    "    name: the window's title\n"
    "    document: the document the window showed\n"
    "    bounds: the window's position and size on screen\n"
    "    All other columns should be ignored.\n"
    "\n"
    "ApplicationRun: One run of an application, from its launch to its end.\n"
    "    applicationId: the Application that ran\n"
    "    launchedAt: when it was launched\n"
    "    terminatedAt: when it ended; NULL while it is running\n"
    "\n"
    "ActiveApplication: A period in which an application was in the foreground; joins Application, "
    "ApplicationRun and ApplicationState.\n"
    "\n"
    "ActiveWindows: A window that was on screen; joins ApplicationWindow, ApplicationRun and Application.\n"
    "\n"
    "FocusedWindow: A period in which a window had the keyboard focus.\n"
    "    applicationName: the application's name\n"
    "    windowTitle: the window's title\n"
    "    windowDocument: the document the window showed\n"
    "    startedAt: when the focus came to the window\n"
    "    endedAt: when the focus left it\n"
    "    All other columns should be ignored.\n"
    "\n"
    "WebURLVisit: One visited web page.\n"
    "    webURLId: the WebUrl of the page\n"
    "    applicationWindowId: the ApplicationWindow of the browser that showed it\n"
    "    navigatedToAt: when the page was opened\n"
    "    endedAt: when the visit ended\n"
    "    createdAt: when the visit was recorded\n"
    "    title: the page's title\n"
    "    focusDuration: how long the page had the focus, in seconds\n"
    "    All other columns should be ignored.\n";

constexpr const char* closing =
    "SQLite FTS5 matching should be preferred on fields that support it, rather than 'LIKE' operations.\n"
    "Note that 'rowid' fields can only be used to JOIN a table with its FTS companion table.";

// The statements of the described objects as app.db holds them.
std::string schemaStatements(std::shared_ptr<mnemix::sql::DatabasePool> pool) {
    // Without the recorded database, a scratch one made by the same
    // migrations (memory databases cannot be in WAL mode, as pools are).
    QTemporaryDir folder;
    try {
        if (!pool && folder.isValid())
            pool = mnemix::DBStorage::open(folder.filePath("app.db").toStdString(), false);
        if (!pool) return {};
        return pool->read([](mnemix::sql::Database& db) {
            std::string out;
            for (const char* name : describedObjects) {
                auto statement = db.makeStatement(
                    "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND (name = ?1 OR (tbl_name = ?1 "
                    "AND "
                    "type IN ('index', 'trigger')) OR (type = 'table' AND name LIKE ?1 || '\\_%' ESCAPE '\\' "
                    "AND name IN (?1 || '_data', ?1 || '_idx', ?1 || '_content', ?1 || '_docsize', "
                    "?1 || '_config'))) ORDER BY name != ?1, type = 'trigger', rowid");
                statement.bind({std::string(name)});
                while (statement.step()) {
                    const auto value = statement.columnValue(0);
                    if (const std::string* text = value.asText()) out += *text + "\n";
                }
            }
            return out;
        });
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

const std::string& PlaygroundModel::databaseSchema(const WorkflowServices& services) {
    static const std::string text =
        "SQLite schema:\n\n" + schemaStatements(services.mainPool()) + "\n\n" + descriptions + "\n" + closing;
    return text;
}

}  // namespace tavrinox
