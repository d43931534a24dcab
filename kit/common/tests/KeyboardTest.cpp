// test-labels: display
#include <gtest/gtest.h>

#include <QProcess>

#include "common/EventExtensions.h"
#include "platform/x11/Keyboard.h"

using namespace mnemix;

namespace {

void xdotool(const char* action, const char* key) {
    ASSERT_EQ(QProcess::execute("xdotool", {action, key}), 0) << action << " " << key;
}

class OptionKey : public testing::Test {
protected:
    void TearDown() override {
        QProcess::execute("xdotool", {"keyup", "Alt_L"});
        QProcess::execute("xdotool", {"keyup", "Alt_R"});
    }
};

}  // namespace

TEST_F(OptionKey, UpWhenNothingIsHeld) {
    platform::Keyboard keyboard;
    ASSERT_TRUE(keyboard.isConnected());
    EXPECT_FALSE(optionKeyPressed());
}

TEST_F(OptionKey, EitherAltKeyCounts) {
    for (const char* key : {"Alt_L", "Alt_R"}) {
        SCOPED_TRACE(key);
        xdotool("keydown", key);
        EXPECT_TRUE(optionKeyPressed());
        xdotool("keyup", key);
        EXPECT_FALSE(optionKeyPressed());
    }
}

TEST_F(OptionKey, OtherKeysDoNotCount) {
    xdotool("keydown", "Control_L");
    EXPECT_FALSE(optionKeyPressed());
    platform::Keyboard keyboard;
    EXPECT_TRUE(keyboard.isMacKeyDown(55));  // Command stands for Control
    xdotool("keyup", "Control_L");
    EXPECT_FALSE(keyboard.isMacKeyDown(55));
}

TEST(Keyboard, MacKeyCodeTable) {
    EXPECT_EQ(platform::Keyboard::keysymForMacKeyCode(58), 0xffe9u);  // Alt_L
    EXPECT_EQ(platform::Keyboard::keysymForMacKeyCode(61), 0xffeau);  // Alt_R
    EXPECT_EQ(platform::Keyboard::keysymForMacKeyCode(10), 0u);  // the ISO section key
    platform::Keyboard keyboard;
    EXPECT_FALSE(keyboard.isMacKeyDown(10));  // no stand-in: up
}

TEST(Keyboard, WithoutDisplayEveryKeyIsUp) {
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":9999");
    platform::Keyboard keyboard;
    EXPECT_FALSE(keyboard.isConnected());
    EXPECT_FALSE(keyboard.isMacKeyDown(58));
    EXPECT_FALSE(optionKeyPressed());
    qputenv("DISPLAY", saved);
}
