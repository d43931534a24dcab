// test-labels:
#include <gtest/gtest.h>

#include "cloud/CloudPassword.h"

namespace {

TEST(CloudPasswordTest, TheFirstBrokenRuleIsTold) {
    const std::string length = "Password must be at least 8 characters";
    const std::string letters = "Password must contain both uppercase and lowercase letters";
    const std::string number = "Password must contain at least one number";
    const std::string symbol = "Password must contain at least one symbol";
    const struct {
        const char* password;
        std::optional<std::string> problem;
    } cases[] = {
        {"", length},
        {"Ab1!", length},
        // Seven characters as the user sees them, though more code points.
        {"Ab1!e\u0301e\u0301e\u0301", length},
        {"abcdefg1!", letters},
        {"ABCDEFG1!", letters},
        {"Abcdefgh!", number},
        {"Abcdefg1", symbol},
        {"Abcdefg1 ~/\\'\"`", symbol},
        {"Abcdefg1?", std::nullopt},
        {"Abcdefg1|", std::nullopt},
        // Digits and capitals of other scripts count.
        {"Abcdefg\u0663!", std::nullopt},
        {"\u00c9bcdefg1!", std::nullopt},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e91!", letters},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mnemix::cloud::cloudPasswordProblem(c.password), c.problem) << c.password;
}

TEST(CloudPasswordTest, TheConfirmationComesAfterTheRulesAndIsComparedExactly) {
    using mnemix::cloud::cloudPasswordProblem;
    EXPECT_EQ(cloudPasswordProblem("abc", "abd"), "Password must be at least 8 characters");
    EXPECT_EQ(cloudPasswordProblem("Abcdefg1!", "Abcdefg1! "), "Passwords do not match");
    EXPECT_EQ(cloudPasswordProblem("Abcdefg1! ", "Abcdefg1! "), std::nullopt);
    const auto rules = mnemix::cloud::cloudPasswordRules("abcdefgh1");
    EXPECT_TRUE(rules.length);
    EXPECT_FALSE(rules.letters);
    EXPECT_TRUE(rules.digit);
    EXPECT_FALSE(rules.symbol);
}

}  // namespace
