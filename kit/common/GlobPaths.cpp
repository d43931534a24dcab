#include "common/GlobPaths.h"

#include <glob.h>

#include <algorithm>

namespace mnemix {

std::vector<std::string> globPaths(const std::string& pattern) {
    glob_t found{};
    struct Free {
        glob_t& g;
        ~Free() { globfree(&g); }
    } release{found};
    if (::glob(pattern.c_str(), GLOB_TILDE | GLOB_BRACE | GLOB_MARK, nullptr, &found) != 0) return {};
    std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    // glob(3) sorts by the locale's collation; names sort by their bytes.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string globEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\' ||
            (c == '~' && i == 0))
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace mnemix
