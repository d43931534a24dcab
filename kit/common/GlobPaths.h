#pragma once

#include <string>
#include <vector>

namespace mnemix {

// The paths matching a shell pattern ("*" within one component, "~" and
// braces expanded), folders with a trailing "/", sorted by name; empty when
// nothing matches or the folder is missing.
std::vector<std::string> globPaths(const std::string& pattern);
// The text with the pattern characters (* ? [ ] { } \ ~ at the start)
// escaped, so a folder path can be put in front of a pattern.
std::string globEscape(const std::string& text);

}  // namespace mnemix
