// test-labels: display threads
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "../../ui/tests/UiTestSupport.h"
#include "FakeChatServer.h"
#include "NamedChild.h"
#include "ask/AIChatModel.h"
#include "ask/ChatWindow.h"
#include "ask/LLMRegistry.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"
#include "ui/AlertMessage.h"

using namespace tavrinox;
using nlohmann::json;
using testsupport::FakeChatServer;
using testsupport::spinUntil;

namespace {

AIChatMessage message(std::int64_t id, const char* role, const char* type, const char* text,
                      std::optional<std::string> tool = std::nullopt) {
    AIChatMessage m;
    m.id = id;
    m.roleStr = role;
    m.messageTypeStr = type;
    m.text = text;
    m.toolName = std::move(tool);
    return m;
}

// The message alert on screen, if any.
QMessageBox* shownAlert() {
    return qobject_cast<QMessageBox*>(testsupport::shownWindow("messageAlert"));
}

TEST(ChatRows, GroupsOfTextsAndRunsOfToolCalls) {
    const std::vector<AIChatMessage> history = {
        message(1, "assistant", "greeting", "hi"),
        message(2, "user", "text", "q"),
        message(3, "assistant", "toolCall", "{}", "sql"),
        message(4, "assistant", "toolCall", "{}", "sql"),
        message(5, "assistant", "text", "a"),
        message(6, "user", "text", "q2"),
        message(7, "assistant", "toolCall", "{}", "http"),
    };
    const auto groups = messageGroups(history);
    std::vector<std::size_t> sizes;
    for (const auto& g : groups) sizes.push_back(g.messages.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 2, 1, 1, 1}));
    EXPECT_EQ(groups[2].id(), 3);
    EXPECT_EQ(toolCallCountText(2), "2 tool calls");
    EXPECT_EQ(toolCallCountText(1), "1 tool call");
    // A tool call without its tool's name is a text row of its own.
    const auto odd = messageGroups(
        {message(1, "assistant", "toolCall", "x"), message(2, "assistant", "toolCall", "{}", "sql")});
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0].kind(), MessageKind::text);

    const int screens[][3] = {{0, 1440, 32}, {0, 1920, 476}, {0, 2560, 830}, {1920, 1920, 2396}};
    for (const auto& s : screens) EXPECT_EQ(chatWindowX(s[0], s[1], 900), s[2]) << s[1];
    for (const char* link : {"https://example.org/a", "http://example.org"})
        EXPECT_TRUE(isOpenableLink(link)) << link;
    for (const char* link :
         {"pilvar://chat", "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "ftp://x/y"})
        EXPECT_FALSE(isOpenableLink(link)) << link;

    const auto now = std::chrono::system_clock::now();
    const auto ms = [&](std::chrono::seconds ago) {
        return std::chrono::duration_cast<std::chrono::milliseconds>((now - ago).time_since_epoch()).count();
    };
    const QString minute = relativeMessageTime(ms(std::chrono::seconds(60)), now);
    EXPECT_FALSE(minute.isEmpty());
    EXPECT_EQ(relativeMessageTime(ms(std::chrono::seconds(10)), now), minute);
    EXPECT_NE(relativeMessageTime(ms(std::chrono::hours(3)), now), minute);
}

// The window over a conversation of its own, a registry whose custom backend
// is the fake server, and app.db with two recorded frames.
class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path root = dir.path().toStdString();
        auto writer = mnemix::DBStorage::open(root / "app.db", false);
        ASSERT_TRUE(writer);
        writer->write([](mnemix::sql::Database& db) {
            mnemix::FrameOCR(1, mnemix::Date::fromTimeIntervalSince1970(1745172000), "Budget 2025", "Editor",
                             std::nullopt, std::nullopt, std::nullopt, "the budget is late")
                .insert(db);
            mnemix::FrameOCR(1, mnemix::Date::fromTimeIntervalSince1970(1745172600), "Inbox", "Mail",
                             std::nullopt, std::nullopt, std::nullopt, "lunch on friday")
                .insert(db);
        });
        writer.reset();
        history = mnemix::DBStorage::open(root / "app.db", true);
        store.loadPersistentStore(root / "CoreData" / "Pilvar.sqlite");
        auto box = std::make_shared<CustomLLMBackend>("box");
        box->setName("Local box");
        box->setPort(server.port());
        box->setSupportedModels(
            {std::make_shared<LLMModelNew>("Box model", "box/m", "box", ReasoningEffort::low)});
        registry.setCustomBackends({box});
    }
    void TearDown() override { window.reset(); }

    AIChatModelNew& makeModel() {
        AIChatModelNew::Services s;
        s.registry = &registry;
        s.store = &store;
        s.llm.defaults = &defaults;
        s.tools.historyDb = [this] { return history; };
        s.tools.approve = askToRunTool;
        model = std::make_unique<AIChatModelNew>(std::move(s));
        return *model;
    }
    ChatViewNew& present() {
        window = std::make_unique<ChatWindow>(*model, registry);
        EXPECT_TRUE(uitest::showAndWait(*window));
        EXPECT_TRUE(uitest::activate(*window));
        return *window->view();
    }
    void pickLocalModel(ChatViewNew& view) {
        uitest::click(*view.modelPicker());
        ASSERT_TRUE(spinUntil([&] { return view.modelPicker()->view()->isVisible(); }));
        uitest::type("Box");
        uitest::key("Return");
        ASSERT_TRUE(spinUntil([&] { return !view.modelPicker()->view()->isVisible(); }));
        ASSERT_EQ(model->selectedModel()->backendID(), "box");
    }
    void ask(ChatViewNew& view, const QString& question) {
        uitest::click(*testsupport::namedChild<ChatInputField>(view, "inputField"));
        ASSERT_TRUE(spinUntil(
            [&] { return testsupport::namedChild<ChatInputField>(view, "inputField")->hasFocus(); }));
        uitest::type(question);
        ASSERT_TRUE(spinUntil([&] {
            return testsupport::namedChild<ChatInputField>(view, "inputField")->toPlainText() == question;
        }));
        uitest::key("Return");
    }
    static QMessageBox* shownBox() {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
        return nullptr;
    }
    std::vector<std::string> storedTexts() {
        std::vector<std::string> out;
        for (const auto& m : store.fetch({})) out.push_back(m.messageTypeStr + ":" + m.text);
        return out;
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"chat-window-test", dir.path().toStdString()};
    std::shared_ptr<mnemix::sql::DatabasePool> history;
    PersistentContainer store{"Pilvar"};
    LLMRegistry registry{nullptr};
    FakeChatServer server;
    std::unique_ptr<AIChatModelNew> model;
    std::unique_ptr<ChatWindow> window;
};

TEST_F(ChatWindowTest, AQuestionRunsThroughTheToolsAndTheAnswerStreamsIn) {
    makeModel();
    ChatViewNew& view = present();
    EXPECT_EQ(window->windowTitle(), "Ask");
    // On the rig's 1920 wide screen: right edge 544 from the screen's end
    // (the window manager's border may shift it by a pixel or two).
    EXPECT_TRUE(spinUntil([&] { return std::abs(window->frameGeometry().x() - 476) <= 3; }))
        << window->frameGeometry().x();
    ASSERT_EQ(view.rows().size(), 1u);  // the greeting
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(view, "sendButton")->isEnabled());
    // The picker lists the built-in models of both services and the box's.
    EXPECT_EQ(view.modelPicker()->itemText(0), "GPT-5.1 (Pilvar)");
    EXPECT_EQ(view.modelPicker()->itemText(12), "GPT-5.1 (OpenRouter)");
    // No account signs the vendor's requests here: the box's model, the
    // first that can answer, is the one Ask starts on.
    EXPECT_EQ(view.modelPicker()->currentText(), "Box model (Local box)");
    testsupport::spin(100);
    uitest::shot(*window, "ChatWindowTest/greeting");
    pickLocalModel(view);
    EXPECT_EQ(view.modelPicker()->currentText(), "Box model (Local box)");

    FakeChatServer::Answer tools;
    tools.events = {
        FakeChatServer::toolCall("r1", 0, "c1", "arithmetic", R"({"a":2,"b":10,"operation":"power"})"),
        FakeChatServer::toolCall(
            "r1", 1, "c2", "sql",
            R"({"db":"history","sql":"select appName, title from FrameOCR where text like '%budget%'"})"),
        FakeChatServer::finish("r1", "tool_calls")};
    server.answers.push_back(tools);
    const std::vector<std::string> pieces = {"The budget ", "note was open in **Editor**, ",
                                             "titled *Budget 2025*. ", "And 2^10 is 1024."};
    server.answers.push_back(FakeChatServer::textAnswer("r2", pieces, 700));
    ask(view, "Where did I see the budget?");
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<ChatInputField>(view, "inputField")->toPlainText().isEmpty();
    }));
    // Both tools ran and their results went back to the model.
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 2; }));
    const json followUp = server.requests[1].json()["messages"];
    EXPECT_EQ(followUp[3]["content"], "1024.0");
    EXPECT_EQ(followUp[5]["content"], R"([{"appName":"Editor","title":"Budget 2025"}])");
    // Mid-stream: the bubble shows what came so far, plain.
    ASSERT_TRUE(spinUntil([&] {
        const QString shown = testsupport::namedChild<QLabel>(view, "streamBubble")->text();
        return testsupport::namedChild<QLabel>(view, "streamBubble")->isVisible() &&
               shown.startsWith("The budget note") && shown.size() < 60;
    }));
    EXPECT_FALSE(testsupport::namedChild<LoadingView>(view, "loadingView")->isVisible());
    EXPECT_FALSE(
        testsupport::namedChild<QPushButton>(view, "sendButton")->isEnabled());  // one question at a time
    uitest::shot(*window, "ChatWindowTest/streaming");
    ASSERT_TRUE(spinUntil([&] { return !model->isLoading(); }));
    EXPECT_FALSE(testsupport::namedChild<QLabel>(view, "streamBubble")->isVisible());
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 4u);  // greeting, question, 2 tool calls, answer
    ASSERT_TRUE(testsupport::namedChild<QPushButton>(rows[2], "toolCallHeader"));
    EXPECT_TRUE(
        testsupport::namedChild<QPushButton>(rows[2], "toolCallHeader")->text().endsWith("2 tool calls"));
    EXPECT_EQ(testsupport::namedChild<QLabel>(rows[3], "bubble")->textFormat(), Qt::MarkdownText);
    EXPECT_EQ(storedTexts().front(),
              "text:The budget note was open in **Editor**, titled *Budget 2025*. And 2^10 is 1024.");
    EXPECT_EQ(storedTexts().size(), 4u);

    uitest::click(*testsupport::namedChild<QPushButton>(rows[2], "toolCallHeader"));
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChildren<QWidget>(*rows[2], "toolCallLine").value(1) &&
               testsupport::namedChildren<QWidget>(*rows[2], "toolCallLine").value(1)->isVisible();
    }));
    // Tagged with the run's tool; the model's own calls carry no "Response:".
    EXPECT_EQ(testsupport::namedChildren<QLabel>(*rows[2], "toolCallTag").value(0)->text(), "arithmetic");
    // Hovering a row shows its time without moving its bubble.
    const QPoint before = testsupport::namedChild<QLabel>(rows[3], "bubble")->mapTo(window.get(), QPoint());
    ASSERT_TRUE(uitest::hoverUntil(*testsupport::namedChild<QLabel>(rows[3], "bubble"), [&] {
        return testsupport::namedChild<QLabel>(rows[3], "timeStamp")->isVisible();
    }));
    EXPECT_EQ(testsupport::namedChild<QLabel>(rows[3], "bubble")->mapTo(window.get(), QPoint()), before);
    testsupport::spin(150);
    uitest::shot(*window, "ChatWindowTest/answered");
    uitest::pointerAway();
    ASSERT_TRUE(
        spinUntil([&] { return !testsupport::namedChild<QLabel>(rows[3], "timeStamp")->isVisible(); }));
}

TEST_F(ChatWindowTest, TypingRulesFailuresScriptsAsked) {
    makeModel();
    ChatViewNew& view = present();
    pickLocalModel(view);
    uitest::click(*testsupport::namedChild<ChatInputField>(view, "inputField"));
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<ChatInputField>(view, "inputField")->hasFocus(); }));
    // Blank: Return keeps its line break and sends nothing.
    uitest::type("   ");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<ChatInputField>(view, "inputField")->toPlainText() == "   \n";
    }));
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(view, "sendButton")->isEnabled());
    uitest::key("ctrl+a");
    uitest::type("two");
    uitest::key("shift+Return");
    uitest::type("lines");
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<ChatInputField>(view, "inputField")->toPlainText() == "two\nlines";
    }));
    EXPECT_TRUE(testsupport::namedChild<QPushButton>(view, "sendButton")->isEnabled());
    EXPECT_TRUE(server.requests.empty());

    // A failing request: the alert with the error's text.
    FakeChatServer::Answer failed;
    failed.status = 500;
    failed.body = "the model is down";
    server.answers.push_back(failed);
    uitest::click(*testsupport::namedChild<QPushButton>(view, "sendButton"));
    ASSERT_TRUE(spinUntil([&] { return shownAlert() && shownAlert()->isVisible(); }));
    EXPECT_EQ(shownAlert()->text(), "Error Sending Query");
    EXPECT_EQ(shownAlert()->informativeText(), "HTTP status 500: the model is down");
    EXPECT_TRUE(testsupport::namedChild<ChatInputField>(view, "inputField")->toPlainText().isEmpty());
    testsupport::spin(150);
    uitest::screenShot("ChatWindowTest/failure_alert");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return !view.alert().isPresented(); }));
    EXPECT_EQ(storedTexts(), (std::vector<std::string>{"text:two\nlines"}));

    // A script is shown to the user first; refused, it does not run.
    FakeChatServer::Answer script;
    script.events = {FakeChatServer::toolCall("r1", 0, "c1", "shell", R"({"script":"touch ran"})"),
                     FakeChatServer::finish("r1", "tool_calls")};
    server.answers.push_back(script);
    server.answers.push_back(FakeChatServer::textAnswer("r2", {"I was not allowed to."}));
    ask(view, "Make a file");
    QMessageBox* box = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (box = shownBox()) != nullptr; }));
    EXPECT_TRUE(box->informativeText().contains("touch ran"));
    testsupport::spin(150);
    uitest::screenShot("ChatWindowTest/script_asked");
    QAbstractButton* dontRun = nullptr;
    for (auto* b : box->buttons())
        if (b->text() == "Don't Run") dontRun = b;
    ASSERT_TRUE(dontRun);
    uitest::click(*dontRun);
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 3 && !model->isLoading(); }));
    EXPECT_EQ(server.requests[2].json()["messages"][3]["content"],
              "Error: The user did not allow this script to run.");
    EXPECT_FALSE(QFile::exists("ran"));
}

TEST_F(ChatWindowTest, SearchAndOlderMessages) {
    std::vector<AIChatMessage> old;
    const std::int64_t start = 1'700'000'000'000;
    for (int i = 0; i < 14; ++i)
        old.push_back(message(start + i * 60000, i % 2 ? "assistant" : "user", "text",
                              i % 2 ? "Here is what I found." : "Question about the *budget*?"));
    old.push_back(message(start + 20 * 60000, "user", "text", "Where is my café receipt?"));
    ASSERT_TRUE(store.save(old));
    makeModel();
    ChatViewNew& view = present();

    uitest::key("ctrl+f");
    ASSERT_TRUE(spinUntil([&] { return view.searchField()->hasFocus(); }));
    uitest::type("CAFE");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return model->isSearching() && view.rows().size() == 1; }));
    EXPECT_EQ(testsupport::namedChild<QLabel>(view.rows()[0], "bubble")->text(), "Where is my café receipt?");
    testsupport::spin(150);
    uitest::shot(*window, "ChatWindowTest/search");
    uitest::key("ctrl+a");
    uitest::key("BackSpace");
    ASSERT_TRUE(spinUntil([&] { return !model->isSearching() && view.rows().size() == 1; }));
    EXPECT_EQ(view.rows()[0]->group().messages[0].messageTypeStr, "greeting");

    uitest::click(*testsupport::namedChild<QPushButton>(view, "olderButton"));
    ASSERT_TRUE(spinUntil([&] { return view.rows().size() == 10; }));
    EXPECT_EQ(testsupport::namedChild<QLabel>(view.rows().back(), "bubble")->text(),
              "Where is my café receipt?");
    // The page scrolls to its newest row: the wheel brings the button back.
    uitest::pointerInto(*testsupport::namedChild<QScrollArea>(view, "scrollArea")->viewport());
    ASSERT_TRUE(spinUntil([&] {
        uitest::xdotool({"click", "4"});
        return testsupport::namedChild<QScrollArea>(view, "scrollArea")->verticalScrollBar()->value() == 0;
    }));
    uitest::click(*testsupport::namedChild<QPushButton>(view, "olderButton"));
    ASSERT_TRUE(spinUntil([&] { return view.rows().size() == 15; }));
    testsupport::spin(300);  // the view has scrolled to the newest row
    ASSERT_TRUE(spinUntil([&] {
        uitest::xdotool({"click", "4"});
        return testsupport::namedChild<QScrollArea>(view, "scrollArea")->verticalScrollBar()->value() == 0;
    }));
    testsupport::spin(200);
    uitest::shot(*window, "ChatWindowTest/older");
}

}  // namespace
