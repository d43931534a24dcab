#include "extensions/ExtensionVersions.h"

#include <cctype>
#include <vector>

namespace tavrinox::extensions {

namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // By value: leading zeros skipped, then the longer run is larger.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j)
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::optional<std::string> latestCompatibleVersion(const std::map<std::string, std::string>& versions,
                                                   const std::string& appVersion) {
    std::optional<std::string> best;
    for (const auto& [version, needs] : versions) {
        if (compareVersions(appVersion, needs) < 0) continue;
        if (!best || compareVersions(version, *best) > 0) best = version;
    }
    return best;
}

std::optional<std::string> publishVersionProblem(const std::string& version, const std::string& latest) {
    if (compareVersions(version, latest) > 0) return std::nullopt;
    return "The new extension version (" + version + ") must be greater than the current version (" + latest +
           "). Update version number before publishing.";
}

}  // namespace tavrinox::extensions
