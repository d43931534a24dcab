#pragma once

#include <optional>
#include <string>

namespace mnemix::cloud {

// The four rules a cloud password meets before it seals anything: 8 or
// more characters (as the user sees them), upper- and lower-case letters, a
// decimal digit of any script and one of "!@#$%^&*()_+-=[]{}|;:,.<>?".
// The message of the first rule broken, none when all are met.
std::optional<std::string> cloudPasswordProblem(const std::string& password);

}  // namespace mnemix::cloud
