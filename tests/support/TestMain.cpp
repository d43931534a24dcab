#include "platform/Logging.h"

#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

// Tests that run under the rig's display get a full widget application,
// the others a core one, so both kinds can use the Qt event loop.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariable("PILVAR_TEST_DISPLAY") == "1")
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    platform::installLogHandler();
    return RUN_ALL_TESTS();
}
