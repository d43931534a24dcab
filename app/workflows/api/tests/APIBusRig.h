#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../../../extensions/tests/ExtensionTestFiles.h"
#include "EventLoop.h"
#include "Screenshots.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionProcess.h"
#include "workflows/api/ExtensionAPI.h"

namespace apitest {

inline constexpr const char* privateID = "EXT-PRIVATE";
inline constexpr const char* builtInID = "EXT-BUILTIN";

// This run's bus and host with one private and one built-in extension, the
// extension API installed, and a Python extension that sends requests.
class APIBusRig {
public:
    // `fixtures`: this folder's fixtures (the test's PILVAR_TEST_FIXTURES).
    APIBusRig(std::filesystem::path fixtures, tavrinox::extensionapi::ExtensionAPI::Services services = {})
        : fixtures_(fixtures.lexically_normal()) {
        namespace fs = std::filesystem;
        root = dir.path().toStdString();
        const fs::path resources = root / "resources";
        extensiontest::makeResources(
            resources,
            (fixtures_ / ".." / ".." / ".." / ".." / "extensions" / "tests" / "fixtures").lexically_normal());
        extensions = root / "Extensions";
        writeExtension(extensions / "mine", privateID);
        writeExtension(extensions / ".pilvar" / "ours", builtInID);
        tavrinox::extensions::ExtensionManager::Configuration c;
        c.resources = resources;
        c.extensionsFolder = [this] { return extensions; };
        c.signedIn = [] { return true; };
        manager = std::make_unique<tavrinox::extensions::ExtensionManager>(c);
        api = std::make_unique<tavrinox::extensionapi::ExtensionAPI>(*manager, std::move(services));
        api->install();
        manager->start();
        testsupport::spinUntil([&] { return manager->didLoadExtensions(); });
    }
    ~APIBusRig() {
        // Requests still waiting give up first; then the handler goes.
        manager->shutdown();
        api.reset();
    }

    std::shared_ptr<tavrinox::extensions::Extension> extension(const std::string& id) const {
        return manager->extensionWithId(id);
    }

    // Runs the fixture extension on `requests` (see api_requests.py) while
    // this thread serves the main thread's work; its printed results.
    nlohmann::json send(const nlohmann::json& requests) {
        namespace fs = std::filesystem;
        const fs::path folder = extensions / "mine";
        std::ofstream(folder / "requests.json") << requests.dump();
        fs::copy_file(fixtures_ / "api_requests.py", folder / "main.py",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(root / "resources" / "pilvar.py", folder / "pilvar.py",
                      fs::copy_options::overwrite_existing);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        EXPECT_TRUE(tavrinox::extensions::startInterpreter(
            process, manager->interpreterPath(), folder / "main.py", privateID, *manager->busAddress()));
        testsupport::spinUntil([&] { return process.state() == QProcess::NotRunning; },
                               std::chrono::seconds(90));
        const QByteArray output = process.readAll().trimmed();
        const auto lines = output.split('\n');
        const nlohmann::json results = nlohmann::json::parse(lines.last().toStdString(), nullptr, false);
        EXPECT_TRUE(results.is_object()) << output.toStdString();
        return results;
    }

    QTemporaryDir dir;
    std::filesystem::path root;
    std::filesystem::path extensions;
    std::unique_ptr<tavrinox::extensions::ExtensionManager> manager;
    std::unique_ptr<tavrinox::extensionapi::ExtensionAPI> api;

private:
    std::filesystem::path fixtures_;
    static void writeExtension(const std::filesystem::path& folder, const std::string& id) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "manifest.json")
            << nlohmann::json{{"id", id}, {"name", id}, {"description", ""}, {"version", "1"}}.dump();
    }
};

// Answers the alerts as they appear, the n-th with answers[n], by a click on
// that button once it shows; keeps their texts and saves a screenshot of each
// under `screenshots` + its number.
struct AlertClicker {
    explicit AlertClicker(std::string screenshots) : screenshots(std::move(screenshots)) {}
    std::string screenshots;
    std::vector<std::string> messages;
    QTimer timer;
    std::vector<QString> answers;
    bool busy = false;
    void start() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
                if (messages.size() >= answers.size()) return;
                // Painted on the screen before it is photographed and clicked.
                if (!box->property("seen").toBool()) {
                    box->setProperty("seen", true);
                    return;
                }
                if (busy) return;
                busy = true;
                const bool exposed = QTest::qWaitForWindowExposed(box, testsupport::hangGuardMs);
                QTest::qWait(200);
                busy = false;
                if (!exposed) return;
                const QString answer = answers[messages.size()];
                messages.push_back(box->text().toStdString());
                testsupport::saveScreenshot(*box, screenshots + std::to_string(messages.size()));
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == answer) {
                        box->setProperty("answered", true);
                        QTest::mouseClick(button, Qt::LeftButton);
                        return;
                    }
                }
            }
        });
        timer.start(50);
    }
};

}  // namespace apitest
