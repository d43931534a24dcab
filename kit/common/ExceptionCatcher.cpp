#include "common/ExceptionCatcher.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace mnemix {
namespace {

std::string demangled(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

bool isOwnError(const std::string& typeName) {
    for (const char* ns : {"mnemix::", "tavrinox::", "ostrivan::", "platform::"})
        if (typeName.rfind(ns, 0) == 0) return true;
    return false;
}

}  // namespace

bool ExceptionTrap::catchException(const std::function<void()>& block,
                                   std::optional<CaughtException>& error) {
    try {
        block();
        return true;
    } catch (const std::exception& e) {
        const std::string typeName = demangled(typeid(e));
        if (isOwnError(typeName)) throw;
        error.emplace(typeName, e.what(), std::current_exception());
        return false;
    }
}

}  // namespace mnemix
