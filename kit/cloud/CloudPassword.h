#pragma once

#include <optional>
#include <string>

namespace mnemix::cloud {

// Which of the four rules a cloud password meets: 8 or more characters (as
// the user sees them), upper- and lower-case letters, a decimal digit of
// any script and one of "!@#$%^&*()_+-=[]{}|;:,.<>?".
struct CloudPasswordRules {
    bool length = false;
    bool letters = false;
    bool digit = false;
    bool symbol = false;
};
CloudPasswordRules cloudPasswordRules(const std::string& password);

// The rules every password that seals stored recordings meets before it
// seals anything. The message of the first rule broken, none when all are
// met.
std::optional<std::string> cloudPasswordProblem(const std::string& password);
// Then the confirmation, compared exactly: "Passwords do not match".
std::optional<std::string> cloudPasswordProblem(const std::string& password, const std::string& confirmation);

}  // namespace mnemix::cloud
