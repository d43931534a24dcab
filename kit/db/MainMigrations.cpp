#include "db/MainMigrations.h"

#include <algorithm>

#include "common/Failure.h"

namespace mnemix {

const std::vector<std::string>& MainMigrations::identifiers() {
    static const std::vector<std::string> list = {
        "App1",
        "App2",
        "App3",
        "App4",
        "App5",
        "App6",
        "App7",
        "ScreenSetup0",
        "TZInfo0",
        "FocusedWindow0",
        "FocusedWindow2",
        "HIDEvent0",
        "HIDEvent1",
        "SystemNotification0",
        "BrowserURLVisitedDetail0",
        "BrowserContextSwitch0",
        "Location0",
        "UserInputActivityInfo0",
        "UserInputActivityInfo1.1",
        "WebSession0",
        "WebSession1",
        "WebSession2",
        "WebSession3",
        "WebSession4",
        "WebUrl0",
        "WebUrl1",
        "WebURLVisit0",
        "WebURLVisit1",
        "WebURLVisit2",
        "WebURLVisit_endedAt_Index",
        "WebView3",
        "WebView4",
        "WebUrlVisitExpansion",
        "WebUrlVisitAutoHistorize",
        "WebUrlVisitExpansion2",
        "WebUrlVisitlastFocusChangeAt",
        "WebUrlVisiFocusDuration",
        "WebUrlVisitApplicationWindowId",
        "WebUrlVisitNewHistory",
        "WebView5",
        "UpdateEmptyUrl",
        "HistorizedValue1.2",
        "HistorizedValue_Indices",
        "ApplicationWindow0",
        "ApplicationWindow1",
        "ApplicationWindow2",
        "ApplicationWindowNewData",
        "ApplicationWindowNewData2",
        "ApplicationWindowNewDataMigrate",
        "ApplicationWindowNewDataMigrateReal",
        "ApplicationWindowDateRangeIndex",
        "ApplicationWindowUpdateOrderAgain",
        "ApplicationWindowUpdateToBinary",
        "ApplicationWindowAddMetaSpace",
        "ApplicationWindowAddFocus",
        "ApplicationWindowAdd_groupId",
        "ApplicationWindow_index_runId",
        "ApplicationWindowAdd_groupMsg",
        "redo_groups20210331",
        "TaggedMoment0",
        "TaggedMoment.folderID",
        "TaggedMomentAddWindowTitles",
        "BrowserThread_AddTable",
        "BrowserThread_AddTabCount",
        "BrowserThread_AddDateUpdated",
        "Folder.Table",
        "FrameOCR_AddTable",
        "FrameOCR_AddBounds",
        "FrameOCR_FTS",
        "FrameOCR_AddBundleID",
        "OCRText_AddTable",
        "OCRText_FTS",
        "FrameOCR_AddURL",
        "FrameOCR_AddAppNameIndex",
        "FrameOCR_AddDateIndex",
    };
    return list;
}

void MainMigrations::add(const std::string& identifier, Body body) {
    const auto& list = identifiers();
    const bool known = std::find(list.begin(), list.end(), identifier) != list.end();
    if (shouldNeverHappen(!known, [&] { return "unknown app.db migration: " + identifier; })) return;
    if (shouldNeverHappen(has(identifier), [&] { return "app.db migration added twice: " + identifier; }))
        return;
    bodies_.emplace(identifier, std::move(body));
}

sql::DatabaseMigrator MainMigrations::migrator() const {
    sql::DatabaseMigrator migrator;
    for (const auto& identifier : identifiers())
        if (auto it = bodies_.find(identifier); it != bodies_.end())
            migrator.registerMigration(identifier, it->second);
    return migrator;
}

}  // namespace mnemix
