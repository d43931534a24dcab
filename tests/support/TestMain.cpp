#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "LibraryHooks.h"
#include "platform/Logging.h"

// Tests that run under the rig's display get a full widget application,
// the others a core one, so both kinds can use the Qt event loop.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A test program run by hand, outside the rig, would otherwise reach the
    // user's own runtime folder: the running app's bus and its lock.
    std::filesystem::path runtime;
    if (!std::getenv("PILVAR_TEST_WORLD")) {
        char folder[] = "/tmp/pilvar-test-run.XXXXXX";
        if (::mkdtemp(folder)) {
            runtime = folder;
            ::setenv("XDG_RUNTIME_DIR", folder, 1);
        }
    }
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariable("PILVAR_TEST_DISPLAY") == "1")
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    platform::installLogHandler();
    installLibraryHooks();
    const int status = RUN_ALL_TESTS();
    if (!runtime.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
    }
    return status;
}
