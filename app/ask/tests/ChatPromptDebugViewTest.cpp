// test-labels: display
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../../ui/tests/UiTestSupport.h"
#include "NamedChild.h"
#include "ask/ChatPromptDebugView.h"
#include "ask/LLM.h"
#include "ask/LLMBackend.h"
#include "platform/UserDefaults.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

TEST(ChatPromptDebugView, EditsWriteThroughAndTheButtonsSetOrClearThePrompt) {
    QTemporaryDir dir;
    platform::UserDefaults defaults("prompt-debug-test", dir.path().toStdString());
    ChatPromptDebugView view(mnemix::StringDefaultBinding(defaults, "chatDebugInstructions"));
    view.resize(640, 420);
    view.move(100, 100);
    ASSERT_TRUE(uitest::showAndWait(view));
    ASSERT_TRUE(uitest::activate(view));
    LLM llm(std::make_shared<CustomLLMBackend>("box"), {&defaults, {}});
    const auto setting = [&] { return defaults.stringValue("chatDebugInstructions").value_or(""); };

    uitest::click(*testsupport::namedChild<QPushButton>(view, "resetButton"));
    ASSERT_TRUE(spinUntil([&] { return setting().rfind("You are \"Assistant\"", 0) == 0; }));
    EXPECT_EQ(testsupport::namedChild<QPlainTextEdit>(view, "editor")->toPlainText().toStdString(),
              setting());
    testsupport::spin(100);
    uitest::shot(view, "ChatPromptDebugViewTest/default");

    // An edit of the default prompt is stored as typed and replaces it.
    uitest::click(*testsupport::namedChild<QPlainTextEdit>(view, "editor")->viewport(), QPoint(20, 20));
    uitest::key("ctrl+Home");
    uitest::type("X ");
    ASSERT_TRUE(spinUntil([&] { return setting().rfind("X You are", 0) == 0; }));
    testing::internal::CaptureStdout();
    EXPECT_EQ(llm.defaultInstructions(), setting());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Using custom instructions\n");

    // Blanks alone count as instructions; Clear brings the built-in prompt back.
    uitest::key("ctrl+a");
    uitest::type("   ");
    ASSERT_TRUE(spinUntil([&] { return setting() == "   "; }));
    EXPECT_EQ(llm.defaultInstructions(), "   ");
    uitest::click(*view.clearButton());
    ASSERT_TRUE(spinUntil([&] {
        return setting().empty() &&
               testsupport::namedChild<QPlainTextEdit>(view, "editor")->toPlainText().isEmpty();
    }));
    EXPECT_EQ(llm.defaultInstructions().rfind("You are \"Assistant\"", 0), 0u);
}

}  // namespace
