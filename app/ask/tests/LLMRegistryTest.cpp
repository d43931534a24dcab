// test-labels: keyring display
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <fstream>

#include "../../ui/tests/UiTestSupport.h"
#include "EventLoop.h"
#include "FifoRelease.h"
#include "LogCapture.h"
#include "alerts/ModalAlert.h"
#include "ask/LLMModel.h"
#include "ask/LLMRegistry.h"
#include "platform/Keychain.h"

using namespace tavrinox;
using nlohmann::json;
using testsupport::spinUntil;

namespace {

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> storedKey(platform::SecretStore& store, const std::string& id) {
    bool done = false;
    std::optional<std::string> value;
    store.read(id, [&](std::optional<std::string> v, std::string) {
        value = std::move(v);
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }));
    return value;
}

json custom(const std::string& id, const std::string& host = "127.0.0.1", const std::string& apiName = "m1") {
    return {
        {"id", id},
        {"name", "Box " + id},
        {"scheme", "http"},
        {"host", host},
        {"path", "/v1"},
        {"port", 1234},
        {"key", ""},
        {"supportedModels",
         {{{"_displayName", "M1"}, {"_apiName", apiName}, {"_backendID", id}, {"_reasoningEffort", "low"}}}}};
}

TEST(ModelEntries, BuiltInListIdentityEqualityAndFileForm) {
    const auto a = LLMModelNew::builtInModels("openrouter");
    const auto b = LLMModelNew::builtInModels("openrouter");
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[0]->displayName(), "GPT-5.1");
    EXPECT_EQ(a[0]->id(), "openrouteropenai/gpt-5.1");
    EXPECT_EQ(a[0]->reasoningEffort(), ReasoningEffort::none);
    for (std::size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i]->reasoningEffort(), ReasoningEffort::minimal);
    EXPECT_EQ(a[10]->apiName(), "google/gemini-2.5-flash");
    EXPECT_TRUE(sameModels(a, b));
    a[0]->setDisplayName("changed");
    EXPECT_EQ(b[0]->displayName(), "GPT-5.1");
    EXPECT_FALSE(sameModels(a, b));

    LLMModelNew entry("", "", "box", ReasoningEffort::minimal);
    EXPECT_EQ(entry.id(), "box");
    int changes = 0;
    QObject::connect(&entry, &LLMModelNew::changed, [&] { ++changes; });
    entry.setDisplayName("Name");
    entry.setDisplayName("Name");
    EXPECT_EQ(changes, 1);
    LLMModelNew other("Name", "", "box", ReasoningEffort::low);
    EXPECT_FALSE(entry.sameAs(other));
    other.setReasoningEffort(ReasoningEffort::minimal);
    EXPECT_TRUE(entry.sameAs(other));

    EXPECT_EQ(
        entry.toJSON().dump(),
        R"({"_displayName":"Name","_apiName":"","_backendID":"box","_reasoningEffort":"minimal","_$observationRegistrar":{}})");
    EXPECT_TRUE(
        LLMModelNew::fromJSON(
            json::parse(R"({"_displayName":"d","_apiName":"a","_backendID":"b","_reasoningEffort":"high"})"))
            ->sameAs(LLMModelNew("d", "a", "b", ReasoningEffort::high)));
    EXPECT_ANY_THROW(LLMModelNew::fromJSON(
        json::parse(R"({"_displayName":"d","_apiName":"a","_backendID":"b","_reasoningEffort":"max"})")));
    EXPECT_ANY_THROW(LLMModelNew::fromJSON(
        json::parse(R"({"_displayName":"d","_apiName":"a","_reasoningEffort":"low"})")));
}

TEST(ModelDescriptor, IdentityFileFormAndCost) {
    const QUuid id = QUuid::createUuid();
    LLMModel model(id, "openrouter", "GPT-5", "openai/gpt-5", 400000,
                   [](std::int64_t in, std::int64_t out) { return in * 0.5 + out * 2.0; });
    EXPECT_EQ(model.computeCost(10, 3), 11.0);
    int changes = 0;
    QObject::connect(&model, &LLMModel::changed, [&] { ++changes; });
    model.setDisplayName("GPT-5");
    model.setTokenLimit(400000);
    EXPECT_EQ(changes, 0) << "equal values notify nobody";
    model.setDisplayName("GPT five");
    model.setApiName("openai/gpt-5.1");
    model.setTokenLimit(128000);
    EXPECT_EQ(changes, 3);

    const auto file = model.toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "backendID", "displayName", "apiName", "tokenLimit"}));
    const auto read = LLMModel::fromJSON(json(file));
    EXPECT_EQ(read->id(), id);
    EXPECT_EQ(read->displayName(), "GPT five");
    EXPECT_EQ(read->tokenLimit(), 128000);
    EXPECT_EQ(read->computeCost(1000, 1000), 0.0) << "the cost is not in the file";
    const LLMModel renamed(id, "other", "Another name", "x", 1);
    EXPECT_TRUE(renamed == model) << "one id, one descriptor";
    EXPECT_FALSE(LLMModel(QUuid::createUuid(), "openrouter", "GPT five", "openai/gpt-5.1", 128000) == model);

    for (const char* missing : {"id", "backendID", "displayName", "apiName", "tokenLimit"}) {
        json wrong = json(file);
        wrong.erase(missing);
        EXPECT_THROW(LLMModel::fromJSON(wrong), json::exception) << missing;
    }
    json badId = json(file);
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(LLMModel::fromJSON(badId), json::exception);
}

TEST(Backends, FixedValuesAndFileForms) {
    CustomLLMBackend fresh("new");
    EXPECT_EQ(fresh.scheme(), "http");
    EXPECT_EQ(fresh.host(), "127.0.0.1");
    EXPECT_EQ(fresh.port(), 1234);
    EXPECT_EQ(fresh.path(), "/v1");
    EXPECT_TRUE(fresh.key().empty());
    EXPECT_TRUE(fresh.supportedModels().empty());
    auto read = CustomLLMBackend::fromJSON(custom("c1"));
    read->setKey("secret");
    const auto written = read->toJSON();
    EXPECT_EQ(written["key"], "");
    std::vector<std::string> members;
    for (const auto& [k, v] : written.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "name", "scheme", "host", "path", "port", "key",
                                                 "supportedModels"}));
    json noPort = custom("c1");
    noPort.erase("port");
    EXPECT_ANY_THROW(CustomLLMBackend::fromJSON(noPort));

    const auto openRouter = OpenRouterBackend::fromJSON(json{{"key", "k"}, {"name", "ignored"}, {"port", 1}});
    EXPECT_EQ(openRouter->name(), "OpenRouter");
    EXPECT_EQ(openRouter->path(), "/api/v1");
    EXPECT_EQ(openRouter->port(), 443);
    EXPECT_EQ(openRouter->supportedModels().size(), 11u);
    EXPECT_EQ(openRouter->supportedModels()[3]->backendID(), "openrouter");
    PilvarBackend vendor;
    try {
        vendor.toJSON();
        ADD_FAILURE();
    } catch (const LLMError& e) {
        EXPECT_EQ(std::string(e.what()), "JSON encoding not supported for PilvarBackend");
    }
}

class RegistryFileTest : public ::testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(file) << text; }
    std::vector<std::string> ids(const LLMRegistry& registry) {
        std::vector<std::string> out;
        for (const auto& b : registry.allBackends()) out.push_back(b->id());
        return out;
    }
    QTemporaryDir dir;
    std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "llms.json";
    std::shared_ptr<platform::SecretStore> keys = platform::makeSystemSecretStore("pilvar-registry-test");
};

TEST_F(RegistryFileTest, WhatTheFileHoldsAndWhatIsUsable) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::vector<std::string> backends;
        std::size_t models;
        bool keptAside;
    };
    json mixed = {{"openRouterBackend", {{"key", ""}}},
                  {"customBackends",
                   {custom("good"), custom("nohost", ""), custom("noapi", "127.0.0.1", ""),
                    custom("good", "10.0.0.1"), custom("openrouter")}}};
    json noPort = {{"openRouterBackend", {{"key", ""}}}, {"customBackends", {custom("x")}}};
    noPort["customBackends"][0].erase("port");
    const Case cases[] = {
        {"no file", std::nullopt, {"pilvar", "openrouter"}, 22, false},
        {"empty file", "", {"pilvar", "openrouter"}, 22, false},
        {"only OpenRouter", R"({"openRouterBackend": {"key": ""}})", {"pilvar", "openrouter"}, 22, false},
        {"OpenRouter missing",
         json{{"customBackends", {custom("good")}}}.dump(),
         {"pilvar", "openrouter"},
         22,
         true},
        {"a custom backend without port", noPort.dump(), {"pilvar", "openrouter"}, 22, true},
        {"not JSON", "{oops", {"pilvar", "openrouter"}, 22, true},
        {"the README's local server",
         R"({"openRouterBackend": {"key": ""}, "customBackends": [{"id": "local", "name": "Local server",
             "scheme": "http", "host": "127.0.0.1", "path": "/v1", "port": 8080, "key": "",
             "supportedModels": [{"_displayName": "Local model", "_apiName": "model.gguf",
                                  "_backendID": "local", "_reasoningEffort": "minimal"}]}]})",
         {"pilvar", "openrouter", "local"},
         23,
         false},
        {"usable and unusable customs",
         mixed.dump(),
         {"pilvar", "openrouter", "good", "good", "openrouter"},
         25,
         false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
            std::filesystem::remove(e);
        if (c.text) write(*c.text);
        LLMRegistry registry(nullptr);
        std::vector<std::string> alerts;
        const auto previous =
            setModalAlertRunner([&](const std::string& message, const std::vector<std::string>&) {
                alerts.push_back(message);
                return firstButtonReturn;
            });
        testsupport::LogCapture log;
        testing::internal::CaptureStdout();
        registry.load(file);
        const std::string printed = testing::internal::GetCapturedStdout();
        setModalAlertRunner(previous);
        EXPECT_EQ(ids(registry), c.backends) << c.name;
        EXPECT_EQ(registry.allModels().size(), c.models) << c.name;
        bool aside = false;
        for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
            aside = aside || e.path().filename().string().rfind("llms.json.bad-", 0) == 0;
        EXPECT_EQ(aside, c.keptAside) << c.name;
        if (c.keptAside) {
            EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
            // The refusal names the file and its reason where a desktop user
            // sees it: the log and an alert, not only standard output.
            const std::string reason = printed.substr(0, printed.find('\n'));
            ASSERT_FALSE(reason.empty()) << c.name;
            bool logged = false;
            for (const auto& r : log.records())
                logged =
                    logged || (r.type == QtWarningMsg && r.message.find(file.string()) != std::string::npos &&
                               r.message.find(reason) != std::string::npos);
            EXPECT_TRUE(logged) << c.name;
            ASSERT_EQ(alerts.size(), 1u) << c.name;
            EXPECT_NE(alerts[0].find(file.string()), std::string::npos) << c.name;
            EXPECT_NE(alerts[0].find(reason), std::string::npos) << c.name;
            EXPECT_NE(alerts[0].find("llms.json.bad-"), std::string::npos) << c.name;
        } else {
            EXPECT_TRUE(alerts.empty()) << c.name;
        }
        if (std::string(c.name) == "usable and unusable customs") {
            EXPECT_EQ(registry.customBackends().size(), 5u);
            // The first of two with one id; the built-in one before a custom "openrouter".
            EXPECT_EQ(registry.backendWithID("good")->host(), "127.0.0.1");
            EXPECT_EQ(registry.backendWithID("openrouter"), registry.openRouterBackend());
            EXPECT_EQ(registry.backendWithID("pilvar"), registry.pilvarBackend());
            EXPECT_EQ(registry.backendWithID("nohost"), nullptr);
            EXPECT_EQ(registry.backendWithID("Good"), nullptr);
        }
    }
}

// What a desktop user sees of a refused file: an alert naming it and why.
TEST_F(RegistryFileTest, ARefusedFileShowsAnAlertWithItsReason) {
    write(json{{"customBackends", {custom("good")}}}.dump());
    LLMRegistry registry(nullptr);
    testing::internal::CaptureStdout();
    registry.load(file);
    testing::internal::GetCapturedStdout();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
        return alert != nullptr;
    }));
    EXPECT_TRUE(alert->text().contains(QString::fromStdString(file.string()))) << alert->text().toStdString();
    EXPECT_TRUE(alert->text().contains("openRouterBackend")) << alert->text().toStdString();
    testsupport::spin(300);
    uitest::shot(*alert, "LLMRegistryTest/refused-llms-json");
    QPointer<QMessageBox> open(alert);
    uitest::click(*alert->buttons().front());
    EXPECT_TRUE(spinUntil([&] { return !open || !open->isVisible(); }));
}

// A FIFO or a folder in the file's place is refused at once and said so,
// and the built-in models stay; the start never waits on it.
TEST_F(RegistryFileTest, SomethingElseThanAFileIsRefusedWithoutWaiting) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        std::filesystem::remove_all(file);
        ASSERT_EQ(fifo ? ::mkfifo(file.c_str(), 0600) : ::mkdir(file.c_str(), 0700), 0);
        LLMRegistry registry(nullptr);
        const auto builtIn = ids(registry);
        testsupport::LogCapture log;
        {
            const testsupport::FifoRelease release(file);
            registry.load(file);
        }
        EXPECT_TRUE(log.contains("llms.json is not a regular file"))
            << testing::PrintToString(log.messages());
        EXPECT_EQ(ids(registry), builtIn);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
}

TEST_F(RegistryFileTest, KeysMoveIntoTheSecretServiceAndTheFileKeepsNone) {
    write(json{{"openRouterBackend", {{"key", "sk-x"}}}, {"customBackends", {custom("box")}}}.dump());
    LLMRegistry registry(keys);
    const auto before = registry.openRouterBackend();
    registry.load(file);
    EXPECT_NE(registry.openRouterBackend(), before);  // replaced as a whole
    EXPECT_EQ(registry.openRouterBackend()->key(), "sk-x");
    ASSERT_TRUE(spinUntil([&] { return read(file).find("sk-x") == std::string::npos; }));
    EXPECT_EQ(storedKey(*keys, "openrouter"), "sk-x");
    const json rewritten = json::parse(read(file));
    EXPECT_EQ(rewritten["openRouterBackend"]["key"], "");
    EXPECT_EQ(rewritten["customBackends"][0]["id"], "box");
    EXPECT_NE(read(file).find("\n  \"customBackends\""), std::string::npos);  // pretty-printed
    EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::group_all),
              std::filesystem::perms::none);

    // The next start reads the key back from the store.
    bool stored = false;
    keys->write("box", "sk-box", [&](std::string error) { stored = error.empty(); });
    ASSERT_TRUE(spinUntil([&] { return stored; }));
    LLMRegistry restarted(keys);
    restarted.load(file);
    EXPECT_TRUE(spinUntil([&] {
        return restarted.openRouterBackend()->key() == "sk-x" &&
               restarted.customBackends()[0]->key() == "sk-box";
    }));
}

}  // namespace
