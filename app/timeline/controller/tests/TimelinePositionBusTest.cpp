// test-labels: display
// The timeline tells the extensions where it is: once the user rests on a
// frame, an extension on the app's real bus hears "positionDidChange" on
// "ui" with that frame's time.

#include <QProcess>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "../../../extensions/tests/ExtensionTestFiles.h"
#include "ControllerFixture.h"
#include "HangGuard.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionProcess.h"

namespace {

using namespace controllertest;
namespace fs = std::filesystem;
using tavrinox::extensions::ExtensionManager;

class TimelinePositionBusTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        // The app's own extension host, on resources made here.
        resources = fs::path(path("resources"));
        extensiontest::makeResources(resources, fs::path(PILVAR_TEST_FIXTURES) / ".." / ".." / ".." / ".." /
                                                    "extensions" / "tests" / "fixtures");
        ::setenv("PILVAR_RESOURCES", resources.c_str(), 1);
        ExtensionManager::shared().start();
        customize = [](MnemixModeServices& services) {
            services.now = noon;
            services.player.makeDisplay = acceptingDisplays();
        };
    }
    void TearDown() override {
        extension.kill();
        extension.waitForFinished(testsupport::hangGuardMs);
        MnemixModeControllerTest::TearDown();
        ExtensionManager::shared().shutdown();
    }

    // The "positionDidChange" messages the extension printed so far.
    std::vector<nlohmann::json> heard() {
        output += extension.readAllStandardOutput();
        std::vector<nlohmann::json> messages;
        for (const QByteArray& line : output.split('\n')) {
            const auto message = nlohmann::json::parse(line.toStdString(), nullptr, false);
            if (message.is_object()) messages.push_back(message);
        }
        return messages;
    }

    fs::path resources;
    QProcess extension;
    QByteArray output;
};

TEST_F(TimelinePositionBusTest, AnExtensionHearsTheFrameTheUserRestsOn) {
    const fs::path folder = fs::path(path("ext"));
    fs::create_directories(folder);
    fs::copy_file(fs::path(PILVAR_TEST_FIXTURES) / "hears_position.py", folder / "main.py");
    fs::copy_file(resources / "pilvar.py", folder / "pilvar.py");
    extension.setProcessChannelMode(QProcess::SeparateChannels);
    auto& manager = ExtensionManager::shared();
    ASSERT_TRUE(manager.busAddress());
    ASSERT_TRUE(tavrinox::extensions::startInterpreter(
        extension, manager.interpreterPath(), folder / "main.py", "EXT-POSITION", *manager.busAddress()))
        << extension.errorString().toStdString();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            extension.waitForReadyRead(50);
            output += extension.readAllStandardOutput();
            return output.split('\n').contains("ready");
        },
        testsupport::hangGuard))
        << output.toStdString() << extension.readAllStandardError().toStdString();

    recordFrames(10, noon());
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    auto* player = controller->framePlayer();
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameCount() == 10; }));
    player->pauseAndSeek(3);
    controller->updateOnTimer();
    timers.advance(1);
    const std::int64_t shown = *player->currentFrame();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            extension.waitForReadyRead(50);
            for (const auto& message : heard())
                if (message["data"].value("position", std::int64_t(0)) == shown) return true;
            return false;
        },
        testsupport::hangGuard))
        << output.toStdString() << extension.readAllStandardError().toStdString();
    const auto messages = heard();
    const auto& last = messages.back();
    EXPECT_EQ(last["event"], "positionDidChange");
    EXPECT_EQ(last["origin"], "app");
    EXPECT_DOUBLE_EQ(last["data"]["timestamp"].get<double>(), static_cast<double>(shown) / 600.0);
}

}  // namespace
