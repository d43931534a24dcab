// test-labels: display dbus keyring
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "EventLoop.h"
#include "FakeChatServer.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "ask/AIChatModel.h"
#include "ask/ChatWindow.h"
#include "ask/CoreDataController.h"
#include "ask/LLMRegistry.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "settings/SettingsIntegrations.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsIntegrationsView.h"
#include "settings/views/SettingsView.h"
#include "ui/Buttons.h"

namespace tavrinox {
namespace {

using testsupport::spinUntil;

class IntegrationsSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>("integrations.test",
                                                            dir.path().toStdString() + "/prefs");
        config = settingstest::windowTestConfig(*defaults, dir.path());
        SettingsServices services;
        services.llmRegistry = &registry;
        services.llmsFile = [file = file] { return file; };
        controller().setConfig(config.get());
        controller().setServices(services);
        controller().setDockRetain([](bool) {});
    }
    void TearDown() override {
        if (auto* w = controller().window()) w->close();
        testsupport::spin(50);
        // The window's model holds the registry: it goes before the registry.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        controller().setConfig(nullptr);
        controller().setServices({});
        controller().setDockRetain({});
    }
    static SettingsController& controller() { return SettingsController::shared(); }
    SettingsIntegrationsView* openPage() {
        controller().show(SettingsGroup::ID::integrations);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller().window(), testsupport::hangGuardMs));
        testsupport::spin(100);
        return testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
            ->content()
            ->widget()
            ->findChild<SettingsIntegrationsView*>();
    }
    template <class T = QWidget>
    static T* visible(QWidget* in, const char* name) {
        for (auto* w : in->findChildren<T*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    static void retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    std::optional<std::string> storedKey(const std::string& id) {
        std::optional<std::string> value;
        bool done = false;
        keys->read(id, [&](std::optional<std::string> v, std::string) {
            value = std::move(v);
            done = true;
        });
        spinUntil([&] { return done; });
        return value;
    }
    std::string fileText() const {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    std::shared_ptr<platform::SecretStore> keys = platform::makeSystemSecretStore("pilvar.integrations.test");
    LLMRegistry registry{keys};
    std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "llms.json";
};

TEST_F(IntegrationsSettingsTest, AddressesOfTheModelList) {
    CustomLLMBackend backend("ID");
    EXPECT_EQ(SettingsIntegrationsContent::modelsAddress(backend), "http://127.0.0.1:1234/v1/models");
    backend.setHost("localhost");
    backend.setPort(8080);
    backend.setPath("");
    EXPECT_EQ(SettingsIntegrationsContent::modelsAddress(backend), "http://localhost:8080/models");
    backend.setPath("api");
    EXPECT_EQ(SettingsIntegrationsContent::modelsAddress(backend), "http://localhost:8080api/models");
}

TEST_F(IntegrationsSettingsTest, NewBackendFetchesItsModelsAndKeysStayInTheKeyring) {
    auto* page = openPage();
    ASSERT_TRUE(page);
    QTest::mouseClick(visible<QAbstractButton>(page, "integrationsAdd"), Qt::LeftButton);
    testsupport::spin(50);
    ASSERT_EQ(registry.customBackends().size(), 1u);
    auto backend = registry.customBackends()[0];
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(QString::fromStdString(backend->id()))
                    .hasMatch())
        << backend->id();
    EXPECT_EQ(backend->scheme(), "http");
    EXPECT_EQ(backend->host(), "127.0.0.1");
    EXPECT_EQ(backend->path(), "/v1");
    EXPECT_EQ(backend->port(), 1234);
    EXPECT_EQ(backend->key(), "");
    ASSERT_EQ(backend->supportedModels().size(), 1u);
    EXPECT_EQ(backend->supportedModels()[0]->apiName(), "");
    EXPECT_EQ(backend->supportedModels()[0]->backendID(), backend->id());
    EXPECT_EQ(backend->supportedModels()[0]->reasoningEffort(), ReasoningEffort::minimal);

    // Point it at a loopback server by typing, with a key.
    testsupport::FakeChatServer server;
    auto* api = visible(page, "customAPI");
    ASSERT_TRUE(api);
    retype(visible<QLineEdit>(api, "customAPIPort"), QString::number(server.port()));
    retype(visible<QLineEdit>(api, "customAPIPath"), "");
    retype(visible<QLineEdit>(api, "customAPIKey"), "sk-custom");
    EXPECT_EQ(backend->port(), server.port());
    EXPECT_EQ(backend->key(), "sk-custom");
    EXPECT_FALSE(visible(api, "customAPIWarning"));

    const auto reply = [](const QByteArray& body) {
        testsupport::FakeChatServer::Answer answer;
        answer.plainBody = body;
        return answer;
    };
    const auto fetch = [&] {
        const auto before = server.requests.size();
        QTest::mouseClick(visible<QAbstractButton>(visible(page, "customAPI"), "customAPIFetch"),
                          Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return server.requests.size() > before; }));
        testsupport::spin(200);
    };
    server.answers.push_back(reply(R"({"data":[{"id":"a","object":"model"},{"id":"b","object":"model"}]})"));
    fetch();
    ASSERT_EQ(backend->supportedModels().size(), 2u);
    EXPECT_EQ(backend->supportedModels()[0]->displayName(), "a");
    EXPECT_EQ(backend->supportedModels()[1]->apiName(), "b");
    EXPECT_EQ(server.requests.back().target, "/models");
    EXPECT_EQ(server.requests.back().method, "GET");
    EXPECT_TRUE(server.requests.back().header("Authorization").isEmpty());
    testsupport::saveScreenshot(*controller().window(), "Integrations-models");
    for (const QByteArray& body :
         {QByteArray("not json"), QByteArray(R"({"data":[{"id":"c"}]})"), QByteArray("{}")}) {
        server.answers.push_back(reply(body));
        fetch();
        EXPECT_EQ(backend->supportedModels().size(), 2u) << body.toStdString();
    }
    server.answers.push_back(reply(R"({"data":[]})"));
    fetch();
    EXPECT_TRUE(backend->supportedModels().empty());

    // The OpenRouter key writes through at once, into the keyring.
    retype(visible<QLineEdit>(page, "openRouterKey"), "sk-router");
    EXPECT_EQ(registry.openRouterBackend()->key(), "sk-router");
    EXPECT_EQ(storedKey(registry.openRouterBackend()->id()), "sk-router");
    EXPECT_EQ(storedKey(backend->id()), "sk-custom");

    // Plain http to another computer: warned.
    retype(visible<QLineEdit>(visible(page, "customAPI"), "customAPIHost"), "models.example.org");
    EXPECT_TRUE(visible(visible(page, "customAPI"), "customAPIWarning"));
    testsupport::saveScreenshot(*controller().window(), "Integrations-warning");

    // Leaving the page writes the file, owner only, without the keys.
    controller().show(SettingsGroup::ID::general);
    testsupport::spin(100);
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = fileText();
    EXPECT_EQ(text.find("sk-router"), std::string::npos);
    EXPECT_EQ(text.find("sk-custom"), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    ASSERT_EQ(json.at("customBackends").size(), 1u);
    EXPECT_EQ(json["customBackends"][0]["host"], "models.example.org");
}

// A server added here shows in the open Ask window's model list as soon
// as its model is named, and Ask can start on it: no restart.
TEST_F(IntegrationsSettingsTest, AServerAddedHereShowsInAsksModelListAtOnce) {
    PersistentContainer store{"Pilvar"};
    store.loadPersistentStore(std::filesystem::path(dir.path().toStdString()) / "CoreData" / "Pilvar.sqlite");
    AIChatModelNew::Services services;
    services.registry = &registry;
    services.store = &store;
    services.llm.defaults = defaults.get();
    AIChatModelNew chat(std::move(services));
    ChatWindow ask(chat, registry);
    ask.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ask, testsupport::hangGuardMs));
    QComboBox* picker = ask.view()->modelPicker();
    const auto listed = [&](const QString& text) { return picker->findText(text) >= 0; };

    auto* page = openPage();
    ASSERT_TRUE(page);
    QTest::mouseClick(visible<QAbstractButton>(page, "integrationsAdd"), Qt::LeftButton);
    testsupport::spin(50);
    auto* api = visible(page, "customAPI");
    ASSERT_TRUE(api);
    retype(visible<QLineEdit>(api, "customAPIName"), "Box");
    retype(visible<QLineEdit>(api, "customAPIModelDisplayName"), "Box model");
    EXPECT_FALSE(listed("Box model (Box)")) << "a model without its API name cannot answer";
    retype(visible<QLineEdit>(api, "customAPIModelApiName"), "box/m");
    ASSERT_TRUE(spinUntil([&] { return listed("Box model (Box)"); }, testsupport::hangGuard));
    // Nothing else could answer here: Ask starts on it.
    EXPECT_EQ(chat.selectedModel()->apiName(), "box/m");
    EXPECT_EQ(picker->currentText(), "Box model (Box)");
    // The page kept its fields while it was typed into.
    EXPECT_EQ(visible<QLineEdit>(api, "customAPIName")->text(), "Box");
    testsupport::spin(200);
    testsupport::saveScreenshot(*controller().window(), "Integrations-new-server");
    ask.raise();
    ask.activateWindow();
    testsupport::spin(300);
    testsupport::saveScreenshot(ask, "Integrations-ask-lists-the-new-server");
    ask.close();
}

TEST_F(IntegrationsSettingsTest, EditsOfAnOpenPageAreWrittenWhenItsWindowGoes) {
    auto* page = openPage();
    ASSERT_TRUE(page);
    QTest::mouseClick(visible<QAbstractButton>(page, "integrationsAdd"), Qt::LeftButton);
    testsupport::spin(50);
    retype(visible<QLineEdit>(visible(page, "customAPI"), "customAPIName"), "Local");
    std::filesystem::remove(file);
    // The window and its model go, as at quit.
    controller().window()->close();
    testsupport::spin(100);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(nlohmann::json::parse(fileText())["customBackends"][0]["name"], "Local");
}

}  // namespace
}  // namespace tavrinox
