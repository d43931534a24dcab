// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>

#include "APIBusRig.h"
#include "FocusedKeyWindow.h"

using nlohmann::json;

namespace {

json request(const std::string& name, const std::string& method) {
    return {{"name", name}, {"method", method}};
}

TEST(SystemAPITest, LocaleRunningAppsAndExactNames) {
    ::setenv("LANGUAGE", "pt_BR:de", 1);
    // This test is the fixture X client: a window of its own, in front.
    testsupport::FocusedKeyWindow window;
    ASSERT_TRUE(window.takeFocus());
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES);
    json group = json::array({request("locale", "system.getLocale"), request("apps", "system.getRunningApps"),
                              request("bare", "system."), request("upper", "system.GetLocale"),
                              request("trailing", "system.getRunningApps ")});
    group.push_back({{"name", "withData"}, {"method", "system.getLocale"}, {"data", {{"ignored", true}}}});
    const json results = rig.send({{"groups", {group}}});

    EXPECT_EQ(results["locale"], json({"pt_BR", "de"}));
    EXPECT_EQ(results["withData"], json({"pt_BR", "de"}));
    for (const char* name : {"bare", "upper", "trailing"})
        EXPECT_EQ(results[name], json({{"error", "unsupported"}})) << name;

    const json& apps = results["apps"]["runningApps"];
    ASSERT_TRUE(apps.is_array()) << results["apps"];
    json self;
    for (const auto& app : apps) {
        for (const auto& [key, value] : app.items()) EXPECT_FALSE(value.is_null()) << key;
        if (app["pid"] == getpid()) self = app;
    }
    ASSERT_TRUE(self.is_object()) << apps;
    EXPECT_EQ(self["isActive"], true);
    // No desktop entry: no identifier and no bundle.
    EXPECT_FALSE(self.contains("bundleID")) << self;
    EXPECT_FALSE(self.contains("bundleURL")) << self;
    EXPECT_EQ(self["executableURL"].get<std::string>().rfind("file:///", 0), 0u);
    EXPECT_GT(self["launchDate"].get<double>(), 1.6e9);
    ::unsetenv("LANGUAGE");
}

}  // namespace
