#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mnemix {

// What a browser's user-agent text says about the browser. Only the browser
// name and its version are read; the supported browsers match by name.
struct UserAgent {
    // "Chrome", "Firefox", "Safari", "Edge", "Opera", "Chromium"; none when
    // the text names no browser we know.
    std::optional<std::string> browserName;
    std::optional<std::string> browserVersion;

    // Chromium-based browsers carry "Chrome/" and "Safari/" too, so their own
    // tokens are looked at first, and "Safari/" counts only without "Chrome/".
    static UserAgent parse(std::string_view text);
};

}  // namespace mnemix
