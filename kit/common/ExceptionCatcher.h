#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mnemix {

// An exception raised by a library or the standard library, caught and
// turned into an error: domain = the exception's type name, code 0,
// description = its what().
class CaughtException : public std::runtime_error {
public:
    CaughtException(std::string domain, std::string description, std::exception_ptr underlying)
        : std::runtime_error(description), domain_(std::move(domain)), underlying_(std::move(underlying)) {}

    const std::string& domain() const { return domain_; }
    int code() const { return 0; }
    std::string localizedDescription() const { return what(); }
    // The original exception.
    const std::exception_ptr& underlying() const { return underlying_; }
    // C++ exceptions carry no call stack; always empty.
    const std::vector<std::string>& callStackSymbols() const { return callStackSymbols_; }

private:
    std::string domain_;
    std::exception_ptr underlying_;
    std::vector<std::string> callStackSymbols_;
};

// Runs a block and catches what it raises. Our own error types (types of the
// mnemix, tavrinox, ostrivan and platform namespaces) and exceptions not
// derived from std::exception are not raised faults: they pass on unchanged.
class ExceptionTrap {
public:
    // True when the block returned normally (error untouched); false with
    // the error stored when a foreign std::exception was caught.
    static bool catchException(const std::function<void()>& block, std::optional<CaughtException>& error);
};

class ExceptionCatcher {
public:
    // Runs `callback` and returns its value. A foreign exception comes out as
    // CaughtException; our own errors are rethrown as they are.
    template <class Callback>
    static auto catch_(Callback&& callback) -> std::remove_cvref_t<std::invoke_result_t<Callback>> {
        using T = std::remove_cvref_t<std::invoke_result_t<Callback>>;
        std::optional<CaughtException> error;
        if constexpr (std::is_void_v<T>) {
            if (!ExceptionTrap::catchException([&] { std::forward<Callback>(callback)(); }, error))
                throw *error;
        } else {
            std::optional<T> result;
            if (!ExceptionTrap::catchException([&] { result.emplace(std::forward<Callback>(callback)()); },
                                               error))
                throw *error;
            return std::move(*result);
        }
    }
};

}  // namespace mnemix
