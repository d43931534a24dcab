#include <gtest/gtest.h>

#include "framekit/Recording.h"

using namespace mnemix;

TEST(RecordingBracket, CutsTheLocalDateTextToTheBracketLength) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> stored;
        int length;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, 10}, {"zero", 0, 10}, {"negative", -3, 10}, {"a month", 7, 7}, {"one", 1, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Recording::bracketLength(c.stored), c.length) << c.name;

    // Noon UTC is 4 May in every zone of the rig.
    const Date noon = Date::fromTimeIntervalSince1970(1683201600.25);
    const std::string full = Recording::bracket(noon, 100);
    ASSERT_EQ(full.size(), 24u);
    EXPECT_EQ(full.substr(0, 10), "2023.05.04");
    EXPECT_EQ(Recording::bracket(noon, 10), "2023.05.04");
    EXPECT_EQ(Recording::bracket(noon, 7), "2023.05");
    EXPECT_EQ(Recording::bracket(noon), "2023.05.04");  // nothing stored in the rig's defaults
    EXPECT_EQ(Recording::bracket(Date::fromTimeIntervalSince1970(1683201600.0 + 3600)), "2023.05.04");
}
