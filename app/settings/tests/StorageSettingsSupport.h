#pragma once

// The storage settings under the rig: a configuration and figures of the
// test's own, the storage session over the loopback backend with its
// configurations in the Secret Service, the settings window over both,
// and real clicks and typing into it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include "EventLoop.h"
#include "LoopbackBackendControl.h"
#include "NamedChild.h"
#include "S3Rig.h"
#include "Screenshots.h"
#include "account/backend/HttpBackend.h"
#include "alerts/Alert.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/OpTask.h"
#include "config/AppConfig.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "settings/SettingsStoragePage.h"
#include "settings/views/SettingsView.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLocationManager.h"

namespace storagesettingstest {

using mnemix::cloud::DozaDidIzaduva;
using testsupport::spinUntil;

inline std::string keychainService() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("pilvar-storage-settings-") + test->test_suite_name() + "-" + test->name();
}

inline void configureHttpBackend() {
    ASSERT_TRUE(testsupport::loopbackBackendURL()) << "the rig started no loopback backend";
    if (mnemix::backend::configuredBackend().account) return;
    mnemix::backend::configureBackend(
        mnemix::backend::makeHttpBackend({*testsupport::loopbackBackendURL(), testsupport::hangGuard.count()},
                                         platform::makeSystemSecretStore("pilvar-storage-settings-test")));
}

// The widget of that name in the open settings window, or any top-level one.
template <class W = QWidget>
W* find(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            for (W* w : top->findChildren<W*>(QString::fromUtf8(name)))
                if (w->isVisible()) return w;
    return nullptr;
}

inline void click(QWidget* widget) {
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    testsupport::spin(20);
}

inline void click(const char* name) {
    auto* widget = find<QWidget>(name);
    ASSERT_TRUE(widget) << name;
    click(widget);
}

// Clears the field, then types the text key by key.
inline void type(const char* name, const QString& text) {
    auto* field = find<QLineEdit>(name);
    ASSERT_TRUE(field) << name;
    click(field);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    // QTest knows keys of ASCII only; other characters come as their text.
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    testsupport::spin(10);
}

inline QString textOf(const char* name) {
    if (auto* label = find<QLabel>(name)) return label->text();
    if (auto* button = find<QAbstractButton>(name)) return button->text();
    return QStringLiteral("(hidden)");
}

// The alert panel's view in a top-level window (it has no meta-object of
// its own, so findChild cannot tell it).
inline tavrinox::AlertView* alertViewIn(QWidget* top) {
    for (QWidget* w : top->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<tavrinox::AlertView*>(w)) return view;
    return nullptr;
}

// The shown "Encrypted Storage Error" panel's message, or none.
inline std::optional<QString> storageErrorShown() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        auto* view = alertViewIn(top);
        if (view && view->titleLabel()->text() == "Encrypted Storage Error") return view->infoLabel()->text();
    }
    return std::nullopt;
}

// The shown "Encrypted Storage Error" panel lies over none of the settings
// window's shown text fields.
inline void expectStorageErrorClearOfFields() {
    QWidget* panel = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* view = top->isVisible() ? alertViewIn(top) : nullptr;
        if (view && view->titleLabel()->text() == "Encrypted Storage Error") panel = top;
    }
    ASSERT_TRUE(panel);
    auto* window = tavrinox::SettingsController::shared().window();
    ASSERT_TRUE(window);
    // Placed again once the window manager has mapped it: within a second.
    const auto overlaps = [&] {
        const QRect box(panel->mapToGlobal(QPoint(0, 0)), panel->size());
        for (QLineEdit* field : window->findChildren<QLineEdit*>())
            if (field->isVisible() && box.intersects(QRect(field->mapToGlobal(QPoint(0, 0)), field->size())))
                return true;
        return false;
    };
    testsupport::spinUntil([&] { return !overlaps(); }, testsupport::hangGuard);
    const QRect box(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    int fields = 0;
    for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
        if (!field->isVisible()) continue;
        ++fields;
        EXPECT_FALSE(box.intersects(QRect(field->mapToGlobal(QPoint(0, 0)), field->size())))
            << field->objectName().toStdString();
    }
    EXPECT_GT(fields, 0);
}

// Presses the panel's "Okay".
inline void dismissStorageError() {
    QPushButton* okay = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (auto* view = alertViewIn(top))
            for (QPushButton* button : testsupport::namedChildren<QPushButton>(*view, "alertButton"))
                if (button->text() == "Okay") okay = button;
    }
    click(okay);
    ASSERT_TRUE(spinUntil([] { return !storageErrorShown(); }));
}

struct StorageSettingsRig {
    StorageSettingsRig()
        : recordings(std::filesystem::path(dir.path().toStdString()) / "recordings"),
          defaults("storage.settings.test", dir.path().toStdString() + "/prefs") {
        std::filesystem::create_directories(recordings);
        tavrinox::AppConfigEnvironment env;
        env.defaults = &defaults;
        env.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
        env.sendStoragePrefs = [this](auto minimum, auto required, auto maximum) {
            sentLimits.push_back({minimum, required, maximum});
        };
        config = std::make_unique<tavrinox::AppConfig>(env);
        tavrinox::StorageStatsEnvironment statsEnvironment;
        statsEnvironment.defaults = &defaults;
        statsEnvironment.baseFolder = [this] { return config->baseURL(); };
        statsEnvironment.activeSession = [] { return nullptr; };
        stats = std::make_unique<tavrinox::StorageStatsManager>(statsEnvironment);
        services.storage.stats = [this] { return stats.get(); };
        services.storage.setCloudSyncing = [this](bool on) {
            ++toggles;
            tavrinox::setCloudSyncing(*config, on);
        };
    }
    ~StorageSettingsRig() {
        closeWindow();
        DozaDidIzaduva::setActive(nullptr);
    }
    // The session over the loopback backend, active for the settings.
    void startSession() {
        locations =
            std::make_unique<mnemix::StorageLocationManager>(mnemix::ConfigStore::create(keychainService()));
        session = std::make_unique<DozaDidIzaduva>(recordings, mnemix::cloud::CloudSession::live(),
                                                   locations.get());
        DozaDidIzaduva::setActive(session.get());
    }
    void signIn(const std::string& email = "ada@example.org") {
        session->login(email, "secret1");
        ASSERT_TRUE(spinUntil([&] { return session->user() && session->storageState().has_value(); }));
    }
    // The recordings connected to a folder of the test's: a running manager.
    void connectFolder(const std::string& id = "FolderForTest") {
        const auto folder = dir.path().toStdString() + "/destination";
        std::filesystem::create_directories(folder);
        const auto connected = session->connectRecordings(std::make_shared<mnemix::LocalStorage>(id, folder),
                                                          std::string("Corr3ct-Horse!"));
        ASSERT_TRUE(spinUntil([&] { return !connected.isPending(); }, testsupport::hangGuard));
        ASSERT_TRUE(connected.isFulfilled()) << mnemix::errorText(connected.error());
        ASSERT_TRUE(spinUntil([&] { return session->movieOfflineManager() != nullptr; }));
    }
    QWidget* openWindow(tavrinox::SettingsGroup::ID group) {
        auto& controller = tavrinox::SettingsController::shared();
        controller.setConfig(config.get());
        controller.setServices(services);
        controller.setDockRetain([](bool) {});
        controller.show(group);
        QWidget* window = controller.window();
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
        return window;
    }
    void closeWindow() {
        auto& controller = tavrinox::SettingsController::shared();
        if (auto* w = controller.window()) w->close();
        testsupport::spin(50);
        controller.setConfig(nullptr);
        controller.setServices({});
        controller.setDockRetain({});
    }
    void shot(const std::string& name) {
        if (auto* w = tavrinox::SettingsController::shared().window()) {
            testsupport::spin(100);
            testsupport::saveScreenshot(*w, "StorageSettings-" + name);
        }
    }

    struct Limits {
        std::optional<std::string> minimum, required, maximum;
    };
    QTemporaryDir dir;
    std::filesystem::path recordings;
    platform::UserDefaults defaults;
    std::unique_ptr<tavrinox::AppConfig> config;
    std::unique_ptr<tavrinox::StorageStatsManager> stats;
    tavrinox::SettingsServices services;
    std::unique_ptr<mnemix::StorageLocationManager> locations;
    std::unique_ptr<DozaDidIzaduva> session;
    std::vector<Limits> sentLimits;
    int toggles = 0;
};

}  // namespace storagesettingstest
