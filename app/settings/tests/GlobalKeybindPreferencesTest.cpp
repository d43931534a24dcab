// test-labels:
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "LogCapture.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"

namespace {

using json = nlohmann::json;
using tavrinox::CustomKeybind;
using tavrinox::GlobalKeybindPreferences;
using K = GlobalKeybindPreferences;

GlobalKeybindPreferences keys(bool control, bool option, bool command, bool shift,
                              std::optional<std::string> chars) {
    K k;
    k.control = control;
    k.option = option;
    k.command = command;
    k.shift = shift;
    k.characters = std::move(chars);
    k.carbonFlags = (control ? K::controlKey : 0) | (option ? K::optionKey : 0) | (command ? K::cmdKey : 0) |
                    (shift ? K::shiftKey : 0);
    return k;
}

}  // namespace

TEST(GlobalKeybindPreferencesForms, TheDefaultSearchCombinationAsJSON) {
    K search = keys(true, false, false, false, " ");
    search.keyCode = 49;
    const json expected = {{"function", false},   {"control", true},   {"command", false},
                           {"shift", false},      {"option", false},   {"capsLock", false},
                           {"carbonFlags", 4096}, {"characters", " "}, {"keyCode", 49},
                           {"isDoubleTap", false}};
    EXPECT_EQ(search.toJSON(), expected);
    json withoutCharacters = expected;
    withoutCharacters.erase("characters");
    const auto decoded = K::fromJSON(withoutCharacters);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->characters);
    EXPECT_EQ(decoded->carbonFlags, 4096u);
    EXPECT_TRUE(decoded->control);
}

TEST(GlobalKeybindPreferencesForms, DescriptionsAndModifierFlags) {
    struct Case {
        GlobalKeybindPreferences keys;
        const char* description;
        std::uint32_t modifierFlags;
    };
    K everything = keys(true, true, true, true, "a");
    everything.function = true;
    everything.capsLock = true;
    const std::vector<Case> cases = {
        {keys(true, false, false, false, " "), "Super+Space", 0x40000},
        {keys(false, true, true, false, "r"), "Ctrl+Alt+R", 0x180000},
        {keys(true, false, false, true, "\t"), "Shift+Super+Tab", 0x60000},
        {keys(false, true, false, true, "w"), "Alt+Shift+W", 0xA0000},
        {keys(false, false, false, false, std::nullopt), "", 0},
        {everything, "Ctrl+Alt+Shift+Super+Fn+CapsLock+A", 0x9F0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.keys.description(), c.description);
        EXPECT_EQ(c.keys.modifierFlags(), c.modifierFlags) << c.description;
    }
}

TEST(GlobalKeybindPreferencesForms, ABindingThatDoesNotDecodeSaysWhy) {
    const json shortcut = keys(true, false, false, false, " ").toJSON();
    struct Case {
        json action;
        const char* input;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{{"script", {{"id", "A"}}}, {"function", {{"id", "B"}, {"name", "n"}}}},
         "none",
         "Invalid number of keys found, expected one."},
        {json::object(), "none", "Invalid number of keys found, expected one."},
        {{{"script", {{"id", "A"}}}}, "Call", "Unknown input \"Call\"."},
        {{{"macro", {{"id", "A"}}}}, "none", "Unknown action \"macro\"."},
        {{{"function", {{"id", "A"}}}}, "none", "A function action needs \"id\" and \"name\"."},
    };
    for (const auto& c : cases) {
        const json binding = {{"action", c.action}, {"input", c.input}, {"shortcut", shortcut}};
        try {
            CustomKeybind::decode(binding);
            ADD_FAILURE() << "decoded: " << binding.dump();
        } catch (const tavrinox::CustomKeybindDecodingError& error) {
            EXPECT_STREQ(error.what(), c.reason);
        }
    }
}

// One binding with an unknown input makes the whole stored list read as
// empty.
TEST(GlobalKeybindPreferencesForms, OneBadBindingEmptiesTheStoredList) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    platform::UserDefaults defaults("keybinds.test", root + "/config");
    const json good = {{"action", {{"script", {{"id", "A"}}}}},
                       {"input", "clipboard"},
                       {"shortcut", keys(true, false, false, false, " ").toJSON()}};
    json bad = good;
    bad["input"] = "selection";
    const std::string text = json::array({good, bad}).dump();
    ASSERT_TRUE(defaults.set("customShortcuts", platform::DefaultsData(text.begin(), text.end())));

    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"HOME", root + "/home"}, {"XDG_CONFIG_HOME", root + "/xdg"}};
    environment.executablePath = "/opt/pilvar/Tavrinox";
    environment.sendStoragePrefs = [](auto, auto, auto) {};
    testsupport::LogCapture log;
    tavrinox::AppConfig config(std::move(environment));
    EXPECT_TRUE(config.customShortcuts().empty());
    EXPECT_TRUE(log.contains("customShortcuts: Unknown input \"selection\"."));
}
