#pragma once

namespace mnemix {

class MainMigrations;

// The app.db tables of the browser's smaller records: visit events
// ("BrowserURLVisitedDetail0"), context switches ("BrowserContextSwitch0")
// and threads ("BrowserThread_AddTable", "BrowserThread_AddTabCount",
// "BrowserThread_AddDateUpdated"). Every app.db gets them at their fixed
// places, whether or not this build reads or writes their rows yet.
void registerBrowserRecordTableMigrations(MainMigrations& migrations);

}  // namespace mnemix
