#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mnemix {

// Indented JSON for log lines; "-" when the value can't be written (invalid
// UTF-8 in a string), so a bad argument never costs the line itself.
inline std::string prettyJSON(const nlohmann::json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception&) {
        return "-";
    }
}

}  // namespace mnemix
