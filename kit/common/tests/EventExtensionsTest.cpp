#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "common/EventExtensions.h"

using namespace mnemix;

TEST(EventTypeName, Table) {
    const std::vector<std::pair<std::uint32_t, const char*>> cases = {
        {1, "leftMouseDown"},
        {2, "leftMouseUp"},
        {3, "rightMouseDown"},
        {4, "rightMouseUp"},
        {5, "mouseMoved"},
        {6, "leftMouseDragged"},
        {7, "rightMouseDragged"},
        {8, "mouseEntered"},
        {9, "mouseExited"},
        {10, "keyDown"},
        {11, "keyUp"},
        {12, "flagsChanged"},
        {13, "appKitDefined"},
        {14, "systemDefined"},
        {15, "applicationDefined"},
        {16, "periodic"},
        {17, "cursorUpdate"},
        {18, "rotate"},
        {19, "beginGesture"},
        {20, "endGesture"},
        {22, "scrollWheel"},
        {23, "tabletPoint"},
        {24, "tabletProximity"},
        {25, "otherMouseDown"},
        {26, "otherMouseUp"},
        {27, "otherMouseDragged"},
        {29, "gesture"},
        {30, "magnify"},
        {31, "swipe"},
        {32, "smartMagnify"},
        {33, "quickLook"},
        {34, "pressure"},
        {37, "directTouch"},
    };
    std::set<std::string> names;
    for (const auto& [raw, name] : cases) {
        EXPECT_EQ(EventType{raw}.name(), name) << raw;
        names.insert(name);
    }
    for (std::uint32_t raw : {0u, 21u, 28u, 35u, 36u, 38u, 1000u}) {
        const std::string name = EventType{raw}.name();
        EXPECT_FALSE(name.empty()) << raw;
        EXPECT_EQ(names.count(name), 0u) << raw;
        EXPECT_NE(name.find(std::to_string(raw)), std::string::npos) << raw;
    }
}

TEST(CleanedDescription, DropsKeysAndZeroPieces) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"NSEvent: type=KeyDown loc=(0,0) time=1234.5 flags=0x100 win=0x0 winNum=0 ctxt=0x0 chars=\"a\" "
         "unmodchars=\"a\" repeat=0 keyCode=0",
         "loc=(0,0) flags=0x100"},
        {"NSEvent: type=ScrollWheel loc=(3,4) time=1.0 flags=0 win=0x0 winNum=7 ctxt=0x0 deltaX=0.000000 "
         "deltaY=-1.500000 count:0",
         "loc=(3,4) winNum=7 deltaY=-1.500000"},
        {"  a==b   c=  = === repeat=1 ", "a=b c repeat=1"},  // "=" only pieces are dropped
        // Typed text with blanks goes whole, however it is split.
        {"NSEvent: chars=\" \" unmodchars=\"x y z\" keyCode=49 flags=0x20", "flags=0x20"},
        {"chars=\"\" loc=(1,1)", "loc=(1,1)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanedDescription(c.in), c.out) << c.in;
}

namespace {

InputEvent keyEvent(std::uint16_t keyCode, std::uint32_t keysym, std::string chars) {
    InputEvent e;
    e.type = EventType{EventType::keyDown};
    e.timestamp = 4242.25;
    e.location = QPointF(0, 0);
    e.windowNumber = 0;
    e.keyCode = keyCode;
    e.keysym = keysym;
    e.characters = chars;
    e.charactersIgnoringModifiers = chars;
    return e;
}

}  // namespace

TEST(InputEvent, DescriptionsNeverCarryWhatWasTyped) {
    // Generated key events: the texts must not change with the key data and
    // must not contain it.
    std::mt19937 rng(7);
    const std::vector<std::string> samples = {"ж", "€", "Ω", "ß", "漢", "🙂", "é"};
    const InputEvent reference = keyEvent(0, 0, "");
    for (int i = 0; i < 500; ++i) {
        const auto keyCode = std::uint16_t(rng() % 256);
        const auto keysym = std::uint32_t(0x1000000 + rng() % 0x10000);  // Unicode keysyms
        const std::string chars = samples[rng() % samples.size()] + samples[rng() % samples.size()];
        for (std::uint64_t flags : {std::uint64_t(0), ModifierFlags::shift | ModifierFlags::option}) {
            for (bool repeat : {false, true}) {
                InputEvent e = keyEvent(keyCode, keysym, chars);
                e.modifierFlags = flags;
                e.isARepeat = repeat;
                InputEvent same = reference;
                same.modifierFlags = flags;
                same.isARepeat = repeat;
                ASSERT_EQ(e.debugDescription(), same.debugDescription());
                const std::string cleaned = e.cleanedDescription();
                ASSERT_EQ(cleaned.find(chars), std::string::npos);
                ASSERT_EQ(cleaned.find("keyCode"), std::string::npos);
                ASSERT_EQ(cleaned.find("chars"), std::string::npos);
                ASSERT_NE(cleaned.rfind("NSEvent:", 0), 0u);
                std::ostringstream hex;
                hex << std::hex << keysym;
                ASSERT_EQ(e.debugDescription().find(std::to_string(keysym)), std::string::npos);
                ASSERT_EQ(e.debugDescription().find(hex.str()), std::string::npos);
            }
        }
    }
}

TEST(InputEvent, ZeroFlagsAreDroppedOthersKept) {
    InputEvent e;
    e.type = EventType{EventType::leftMouseDown};
    e.location = QPointF(12.5, 300);
    e.windowNumber = 0x2a00007;
    e.clickCount = 2;
    e.buttonNumber = 0;
    EXPECT_EQ(e.cleanedDescription(), "loc=(12.5,300) winNum=44040199 evNum=0 click=2 buttonNumber=0");
    e.modifierFlags = ModifierFlags::command;
    EXPECT_EQ(e.cleanedDescription(),
              "loc=(12.5,300) flags=0x100000 winNum=44040199 evNum=0 click=2 buttonNumber=0");
    EXPECT_NE(e.debugDescription().find("type=leftMouseDown"), std::string::npos);
}

TEST(InputEvent, DateIsNowMovedBackByTheEventsAge) {
    InputEvent e;
    e.timestamp = systemUptime() - 5.0;
    const double age = Date::now().timeIntervalSince(e.date());
    EXPECT_NEAR(age, 5.0, 0.5);

    // Server times are the low 32 bits of the monotonic clock in milliseconds.
    const double now = systemUptime();
    const auto nowMs = std::uint32_t(std::uint64_t(now * 1000.0));
    EXPECT_NEAR(InputEvent::timestampFromServerTime(nowMs - 2000), now - 2.0, 0.5);
    // A stamp just ahead of our clock is not read as one from 49 days ago.
    EXPECT_NEAR(InputEvent::timestampFromServerTime(nowMs + 1000), now + 1.0, 0.5);
}

TEST(RunningApplicationOfNotification, OnlyATypedEntryCounts) {
    RunningApplication app{1234, "org.example.editor", "Editor",
                           "/usr/share/applications/org.example.editor.desktop"};
    struct Case {
        const char* name;
        Notification notification;
        bool found;
    };
    const std::vector<Case> cases = {
        {"no user info", {"didActivate", std::nullopt}, false},
        {"empty user info", {"didActivate", std::map<std::string, std::any>{}}, false},
        {"other key", {"didActivate", std::map<std::string, std::any>{{"other", app}}}, false},
        {"value of another type",
         {"didActivate", std::map<std::string, std::any>{{NSWorkspaceApplicationKey, 5}}},
         false},
        {"application",
         {"didActivate", std::map<std::string, std::any>{{NSWorkspaceApplicationKey, app}}},
         true},
    };
    for (const auto& c : cases) {
        auto result = runningApplication(c.notification);
        EXPECT_EQ(result.has_value(), c.found) << c.name;
        if (result) {
            EXPECT_EQ(result->processIdentifier, 1234);
            EXPECT_EQ(result->bundleIdentifier, "org.example.editor");
        }
    }
}
