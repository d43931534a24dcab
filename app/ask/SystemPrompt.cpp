#include <QDateTime>
#include <QTimeZone>
#include <cstdio>
#include <string>

#include "ask/LLM.h"

namespace tavrinox {

namespace {

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

// The statements of the tables the assistant reads, as the stores make
// them.
const char* historySchema();
const char* callsSchema();

constexpr const char* promptTemplate = R"PROMPT(You are "Assistant", an AI system powering Pilvar.
Pilvar is a desktop application that records the user's screen, conversations and calls, so that the user can revisit their history and recall important information later.
Your role is to answer the user's queries and to help in any way possible, including by reading and analysing the recorded history.

When summarizing a call, give its key talking points, action items, decisions and notable statements, not mere metadata such as its start and end time, unless the user asks for those.
Your tools give you access to the user's history databases, to shell commands and AppleScript, and to utilities for mathematics and code execution.
Ask for the user's permission before any permanent operation on the computer, such as deleting files or installing software or packages.
When a query is unclear or ambiguous, ask the user to clarify it.
Call the tools as many times as you need, and call them in parallel where that is faster.
Use the tools for any mathematics instead of computing by yourself.
Format your output in Markdown; never use LaTeX or any other format.

The current UTC timestamp is {UTC_TIMESTAMP}. The user's timezone offset is UTC plus {UTC_OFFSET} hours.
Always convert real-world times between UTC and the user's timezone: for example, "noon" for the user is UTC 12:00:00Z plus ({UTC_OFFSET}) hours.

Use the "sql" tool to query the user's databases. There are two of them: "history" and "calls".

The "history" database holds what was captured on the computer: application launches, the intervals in which windows had the focus, window contents, documents that were opened and websites that were visited.
It also holds periodic screenshots, whose text was read by OCR and stored with metadata.
Use it for any query about the computer history, or about anything the screenshots may show, such as messages, e-mails, meetings or websites.
Durations follow from timestamps, for example (endedAt - startedAt) of a FocusedWindow row.
Every timestamp is stored in UTC; convert it to the user's time by adding the offset. For example, if the user asks about "this afternoon" on 2025-04-20 at an offset of -6.0, look for records between '2025-04-20 18:00:00Z' and '2025-04-21 06:00:00Z'.
SQL results give timestamps in UTC in ISO 8601 form.
Assume that the requested information is available until a query proves otherwise.

The tables of the "history" database:
- FrameOCR: one row per screenshot of a window whose text was read.
  id: the row's id
  applicationWindowID: the ApplicationWindow the text was read from
  date: when the screenshot was taken
  title: the window's title at that time
  appName: the application's name
  text: the text read from the window
  bounds: the window's place on the screen
  bundleID: the application's identifier
- FrameOCR_FTS: the full-text index of FrameOCR's title, appName and text. Example:
  SELECT FrameOCR.* FROM FrameOCR JOIN FrameOCR_FTS ON FrameOCR.id = FrameOCR_FTS.rowid WHERE FrameOCR.date >= '2025-04-20 00:00:00' AND FrameOCR.date < '2025-04-21 00:00:00' AND FrameOCR_FTS.text MATCH 'invoice' ORDER BY rank LIMIT 20
- ApplicationWindow: one row per window of a running application.
  id: the row's id
  applicationRunId: the ApplicationRun the window belongs to
  number: the window's system window id
  lastSeenAt: when the window was last seen
  createdAt: when the window was first recorded
  name: the window's title
  document: the document the window shows, if any
  bounds: the window's place on the screen
  Ignore all other columns.
- ApplicationRun: one row per launch of an application.
  id: the row's id
  applicationId: the Application that was launched
  launchedAt: when it was launched
  terminatedAt: when it quit, if it did
- ActiveApplication: a view of the periods in which an application was active, joining Application, ApplicationRun and ApplicationState.
- ActiveWindows: a view of the windows with their runs and applications, joining ApplicationWindow, ApplicationRun and Application.
- FocusedWindow: one row per interval in which a window had the focus.
  id: the row's id
  applicationName: the application's name
  windowTitle: the window's title
  windowDocument: the document the window showed, if any
  startedAt: when the window got the focus
  endedAt: when it lost the focus
  Ignore all other columns.
- WebUrl: one row per web address that was visited.
- WebURLVisit: one row per visit of a web address in a browser tab.
  id: the row's id
  webURLId: the WebUrl that was visited
  applicationWindowId: the browser window of the visit
  navigatedToAt: when the page was opened
  endedAt: when the visit ended
  createdAt: when the visit was recorded
  title: the page's title
  focusDuration: how long the page had the focus, in seconds
  Ignore all other columns.

The full database schema for these tables can be found below:
{HISTORY_SCHEMA}
END;

The "calls" database holds the transcriptions of recorded calls. Use it for any query about calls the user took part in.
- Call: one row per recorded call.
  id: the row's id
  appName: the application whose audio was recorded
  startDate: when the call started
  endDate: when it ended
  participants: the participants' names as an array of strings, when known
- TranscriptionSegment: one row per transcribed stretch of speech.
  id: the row's id
  callID: the Call it belongs to
  startTimestamp: when the stretch began
  endTimestamp: when it ended
  speaker: who spoke, when known: the name the meeting application showed, or "Me" for the user and "Other" for another participant when it showed none
  text: one or two sentences of what was said
- TranscriptionSegment_FTS: the full-text index of TranscriptionSegment's text. Example:
  SELECT TranscriptionSegment.callID FROM TranscriptionSegment JOIN TranscriptionSegment_FTS ON TranscriptionSegment.id = TranscriptionSegment_FTS.rowid WHERE TranscriptionSegment_FTS.text MATCH 'budget' ORDER BY rank

The full database schema for these tables can be found below:
{CALLS_SCHEMA}
END;

Prefer FTS5 matching over 'LIKE' on the fields that support it.
Use 'rowid' fields only to join a table with its FTS companion table.)PROMPT";

}  // namespace

std::string LLM::systemPrompt(std::chrono::system_clock::time_point now, double utcOffsetHours) {
    std::string prompt = promptTemplate;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.1f", utcOffsetHours);
    replaceAll(prompt, "{UTC_TIMESTAMP}", utc.toString(Qt::ISODate).toStdString());
    replaceAll(prompt, "{UTC_OFFSET}", offset);
    replaceAll(prompt, "{HISTORY_SCHEMA}", historySchema());
    replaceAll(prompt, "{CALLS_SCHEMA}", callsSchema());
    return prompt;
}

namespace {

const char* historySchema() {
    return R"SCHEMA(CREATE TABLE "FrameOCR" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "applicationWindowID" INTEGER, "date" DATETIME, "title" TEXT, "appName" TEXT, "text" TEXT, "bounds" TEXT, "bundleID" TEXT, "url" TEXT);
CREATE VIRTUAL TABLE "FrameOCR_FTS" USING fts5(title, appName, text, tokenize='''porter'' ''unicode61''', content='FrameOCR', content_rowid='id');
CREATE TABLE "Application" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "localizedName" TEXT, "bundleIdentifier" TEXT, "bundleURL" TEXT, "executableURL" TEXT, "createdAt" DATETIME DEFAULT CURRENT_TIMESTAMP);
CREATE INDEX "Application_on_bundleIdentifier" ON "Application"("bundleIdentifier");
CREATE TABLE "ApplicationRun" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "applicationId" INTEGER REFERENCES "Application"("id") ON DELETE CASCADE, "processIdentifier" INTEGER, "launchedAt" DATETIME, "terminatedAt" DATETIME, "reveivedDidTerminate" BOOLEAN, "createdAt" DATETIME DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE "ApplicationState" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "applicationRunId" TEXT REFERENCES "ApplicationRun"("id") ON DELETE CASCADE, "state" TEXT, "startedAt" DATETIME, "endedAt" DATETIME, "didStart" BOOLEAN, "didEnd" BOOLEAN, "createdAt" DATETIME DEFAULT CURRENT_TIMESTAMP);
CREATE VIEW ActiveApplication AS
select
    ApplicationState.*,
    CAST((JULIANDAY(ApplicationState.endedAt) - JULIANDAY(ApplicationState.startedAt)) * 24 * 60 * 60 AS DOUBLE) as duration,
    ApplicationRun.*,
    Application.*
from
    ApplicationState
        JOIN ApplicationRun on (ApplicationState.applicationRunId = ApplicationRun.id)
        JOIN Application on (ApplicationRun.applicationId = Application.id)
where
    state = 'active'
    AND ApplicationState.endedAt is NOT NULL;
CREATE TABLE "FocusedWindow" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "metaSpaceName", "metaSpaceId" BLOB, "applicationName", "applicationId" INTEGER, "applicationRunId" INTEGER, "windowTitle", "windowDocument", "applicationWindowId" INTEGER, "startedAt" DATETIME, "endedAt" DATETIME);
CREATE TABLE "WebUrl" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "url" TEXT UNIQUE, "createdAt" DATETIME DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE "WebURLVisit" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "webSessionId" INTEGER, "webURLId" INTEGER, "referringWebURLVisitId" INTEGER, "transition" TEXT, "tabId" INTEGER, "navigatedToAt" DATETIME, "domReadyAt" DATETIME, "endedAt" DATETIME, "closeReason" TEXT, "createdAt" DATETIME DEFAULT CURRENT_TIMESTAMP, title TEXT, `index` INTEGER, windowId INTEGER, transitionQualifiers TEXT, lastFocusChangeAt DATETIME, hasFocus BOOLEAN, focusDuration DOUBLE, applicationWindowId INTEGER, "historyUpdatedTs" INTEGER, "historyBlob" BLOB);
CREATE INDEX WebURLVisit_endedAt ON WebURLVisit(endedAt);
CREATE VIEW FullWebVisit as
select
    *
from
    WebURLVisit visit
        JOIN WebURL url on visit.webURLId = url.id
        JOIN WebSession session on visit.webSessionId = session.id
        LEFT OUTER JOIN WebURLVisit referrer on visit.referringWebURLVisitId = referrer.id
        LEFT OUTER JOIN WebURL ref_url on referrer.webURLId = ref_url.id;
CREATE VIEW ActiveWindows AS
select
    ApplicationWindow.*,
    ApplicationRun.*,
    Application.*
from
    ApplicationWindow
        JOIN ApplicationRun on (ApplicationWindow.applicationRunId = ApplicationRun.id)
        JOIN Application on (ApplicationRun.applicationId = Application.id);
CREATE TABLE "ApplicationWindow" (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "applicationRunId" INTEGER,
    "number" INTEGER,
    "firstSeenAt" DATETIME,
    "lastSeenAt" DATETIME,
    "createdAt" DATETIME DEFAULT CURRENT_TIMESTAMP
, "isOnscreen" BOOLEAN NOT NULL DEFAULT 0, "order" INTEGER, "name" TEXT, "document" TEXT, "bounds" TEXT, "history" BLOB, "historyUpdatedAt" DATETIME, "state" INTEGER, "historyBlob" BLOB, "metaSpaceId" BLOB, "focusHistory" BLOB, "focus" BOOLEAN, "groupId" INTEGER, "groupMsg" TEXT);
CREATE INDEX dateRange on ApplicationWindow (firstSeenAt, lastSeenAt);
CREATE INDEX idx_applicationRunId on ApplicationWindow (applicationRunId);)SCHEMA";
}

const char* callsSchema() {
    return R"SCHEMA(CREATE TABLE "Call" ("id" INTEGER, "appName" TEXT, "startDate" DATETIME, "endDate" DATETIME, "title" TEXT, "meetingId" INTEGER, "participants", shareUrl TEXT, sharedAt DATETIME, PRIMARY KEY("id"));
CREATE TABLE "TranscriptionSegment" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "callID" INTEGER, "startTimestamp" DATE, "endTimestamp" DATE, "text" TEXT, "speaker" TEXT);
CREATE VIRTUAL TABLE "TranscriptionSegment_FTS" USING fts5(text, tokenize='''porter'' ''unicode61''', content='TranscriptionSegment', content_rowid='id');)SCHEMA";
}

}  // namespace

}  // namespace tavrinox
