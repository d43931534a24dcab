#pragma once

#include <string>
#include <string_view>

// Text rules of the visit search and the thread search. Texts are UTF-8.
namespace mnemix::browser {

// The full Unicode lower-case mapping (one letter may become two).
std::string lowercased(std::string_view text);

// Whether `text` starts with `prefix`, compared user-perceived character by
// character with canonically equivalent characters equal; a text is a prefix
// of itself, and the empty text of every text.
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);

}  // namespace mnemix::browser
