#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace mnemix {

// A plain text thrown as an error; its description is the text itself.
class TextError : public std::runtime_error {
public:
    explicit TextError(const std::string& text) : std::runtime_error(text) {}
};

// Logs "breakpoint: <message> in '<file>:<line>'" at error level and returns;
// the program goes on.
void breakPoint(const std::string& message, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The error form: the error's description, or "nil" without one.
void breakPoint(const std::exception* error, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());

void logShouldNeverHappen(const std::string& message, const char* file, int line);

// Guard for cases that must not occur: when the condition holds it logs
// "!!! shouldNeverHappen <message> " and returns true so the caller takes its
// recovery path. The message is built only when needed.
template <class Message>
bool shouldNeverHappen(bool condition, Message&& message, const char* file = __builtin_FILE(),
                       int line = __builtin_LINE()) {
    if (!condition) return false;
    if constexpr (std::is_invocable_v<Message>)
        logShouldNeverHappen(std::string(std::forward<Message>(message)()), file, line);
    else
        logShouldNeverHappen(std::string(std::forward<Message>(message)), file, line);
    return true;
}

}  // namespace mnemix
