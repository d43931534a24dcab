#include "LibraryHooks.h"

// PILVAR_TEST_HOOKS: 0 for the platform and the communicator (none), 1 for
// the kit, 2 for the app (the kit's too).
#if PILVAR_TEST_HOOKS >= 1
#include "browser/BrowserThread.h"
#include "browser/link/BrowserWindowState.h"
#include "db/ApplicationWindowTable.h"
#include "ocr/TaggedMoment.h"
#endif
#if PILVAR_TEST_HOOKS >= 2
#include "extensions/PlatformHooks.h"
#include "tour/TourHooks.h"
#include "workflows/EmbeddedWorkflows.h"
#endif

void installLibraryHooks() {
#if PILVAR_TEST_HOOKS >= 1
    mnemix::addBrowserThreadMigrations();
    mnemix::addTaggedMomentMigrations();
    mnemix::installActiveTabURLs();
    mnemix::installLiveWindowsSource();
#endif
#if PILVAR_TEST_HOOKS >= 2
    tavrinox::extensions::installExtensionPlatformHooks();
    tavrinox::installTourHooks();
    tavrinox::installEmbeddedWorkflows();
#endif
}
