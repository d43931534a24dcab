#include "browser/link/UserAgent.h"

#include <array>
#include <cctype>

namespace mnemix {
namespace {

struct Token {
    const char* marker;  // "Name/" as it appears in the text
    const char* name;    // the browser name we report
};

// Checked in this order; the first marker found wins.
constexpr std::array<Token, 9> tokens{{
    {"Edg/", "Edge"},
    {"EdgA/", "Edge"},
    {"EdgiOS/", "Edge"},
    {"OPR/", "Opera"},
    {"Firefox/", "Firefox"},
    {"FxiOS/", "Firefox"},
    {"Chromium/", "Chromium"},
    {"Chrome/", "Chrome"},
    {"CriOS/", "Chrome"},
}};

// The version after a marker: digits and dots.
std::string versionAfter(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    return std::string(text.substr(start, end - start));
}

// A marker counts only at the start of a product token, so "XFirefox/" or
// "NotChrome/" are not read as the real ones.
std::optional<std::size_t> findToken(std::string_view text, std::string_view marker) {
    std::size_t from = 0;
    while (true) {
        const auto at = text.find(marker, from);
        if (at == std::string_view::npos) return std::nullopt;
        if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '(' || text[at - 1] == ';') return at;
        from = at + 1;
    }
}

}  // namespace

UserAgent UserAgent::parse(std::string_view text) {
    UserAgent ua;
    for (const Token& t : tokens) {
        if (auto at = findToken(text, t.marker)) {
            ua.browserName = t.name;
            ua.browserVersion = versionAfter(text, *at + std::string_view(t.marker).size());
            return ua;
        }
    }
    // Safari proper: its own "Version/" token holds the version.
    if (findToken(text, "Safari/")) {
        ua.browserName = "Safari";
        if (auto at = findToken(text, "Version/")) ua.browserVersion = versionAfter(text, *at + 8);
        return ua;
    }
    return ua;
}

}  // namespace mnemix
