// test-labels:
#include <gtest/gtest.h>

#include "extensions/ExtensionVersions.h"

using namespace tavrinox::extensions;

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(ExtensionVersions, CompareByTheValueOfDigitRuns) {
    const struct {
        const char *a, *b;
        int order;
    } cases[] = {
        {"1.10", "1.9", 1},  {"2.0", "1.99.9", 1}, {"2.0", "1.99", 1},           {"1.01", "1.1", 0},
        {"1.0", "1.0", 0},   {"1.0", "1.0.1", -1}, {"1.2.8291", "1.2.8378", -1}, {"", "1.0", -1},
        {"1.0b", "1.0a", 1}, {"10", "9", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compareVersions(c.a, c.b)), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(compareVersions(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(ExtensionVersions, LatestCompatibleIsTheHighestTheAppMeets) {
    const std::map<std::string, std::string> versions{{"1.0", "1.0"}, {"1.10", "9.0"}, {"1.9", "1.0"}};
    EXPECT_EQ(latestCompatibleVersion(versions, "2.0"), "1.9");
    EXPECT_EQ(latestCompatibleVersion(versions, "9.0"), "1.10");
    EXPECT_EQ(latestCompatibleVersion(versions, "10.0"), "1.10");
    EXPECT_EQ(latestCompatibleVersion(versions, "0.9"), std::nullopt);
    EXPECT_EQ(latestCompatibleVersion({}, "2.0"), std::nullopt);
    // A missing app version meets only versions that need nothing.
    EXPECT_EQ(latestCompatibleVersion({{"1.0", ""}, {"2.0", "1.0"}}, ""), "1.0");
}

TEST(ExtensionVersions, PublishingNeedsAHigherVersion) {
    EXPECT_EQ(publishVersionProblem("1.10", "1.9"), std::nullopt);
    EXPECT_EQ(
        publishVersionProblem("1.9", "1.9"),
        "The new extension version (1.9) must be greater than the current version (1.9). Update version "
        "number before publishing.");
    EXPECT_EQ(
        publishVersionProblem("1.8", "1.10"),
        "The new extension version (1.8) must be greater than the current version (1.10). Update version "
        "number before publishing.");
}

}  // namespace
