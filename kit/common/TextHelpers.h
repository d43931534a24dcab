#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Text helpers. Texts are UTF-8; a "character" is a user-perceived character
// (grapheme cluster), and two characters are equal when they are canonically
// equivalent.

namespace mnemix {

// Every match of the regular expression `regex` in `text`, in text order, each
// as the whole match followed by each capture group (a group that took no part
// gives an empty text). None, not an empty list, when nothing matches.
// Patterns are Perl-compatible (QRegularExpression), compiled once per process
// and cached. Patterns are constants of the program: one that does not compile
// stops the program.
std::optional<std::vector<std::vector<std::string>>> matching(std::string_view text, std::string_view regex);

// True when the whole text looks like an e-mail address.
bool isValidEmail(std::string_view text);

// The text itself when it has at most `maximum` characters, else its first
// `maximum` characters followed by `trailing`.
std::string trunc(std::string_view text, std::size_t maximum, std::string_view trailing);

// A leading "~" or "~user" expanded; empty and "." components and a trailing
// "/" removed; in absolute paths ".." resolved (through symbolic links where
// the folder exists). Relative ".." components stay.
std::string standardizingPath(std::string_view path);

// From the first occurrence of `character` to the end, the character kept
// ("a/b/c", "/" -> "/b/c"); the text unchanged when it does not occur.
std::string trimmingPrefix(std::string_view text, std::string_view character);

// From the start through the last occurrence of `character`
// ("a/b/c", "/" -> "a/b/"); the text unchanged when it does not occur.
std::string trimmingSuffix(std::string_view text, std::string_view character);

// 1 - (Levenshtein distance over characters) / (the longer character count),
// in single precision: 1 for equal texts, 0 when all differ. Two texts that
// are both empty after the preparation are equal and score 1.
float levenshteinDistanceScore(std::string_view text, std::string_view to, bool ignoreCase,
                               bool trimWhiteSpacesAndNewLines);

// The text in double quotes with quotes, backslashes, newlines, returns and
// tabs escaped and other control characters as \u{x}, as descriptions print
// a string.
std::string quotedText(std::string_view text);

// The characters of `text` that also occur in `characters`, in their order,
// repeats kept ("12 items, 3 left", "0123456789" -> "123").
std::string keepingCharacters(std::string_view text, std::string_view characters);

// Every occurrence of `search` in `text`, from the start and without
// overlaps ("aa" in "aaaa" at 0 and 2), as (start, length) in UTF-16 units.
// An empty match moves the search on by one Unicode scalar.
std::vector<std::pair<qsizetype, qsizetype>> ranges(const QString& text, const QString& search,
                                                    Qt::CaseSensitivity options = Qt::CaseSensitive);

// Outside input made safe for a log line: printable ASCII stays, a backslash
// doubles and every other byte becomes \xNN, so the log stays one text file
// a line per entry; more than `limit` bytes are cut, with the full length.
std::string loggableText(std::string_view text, std::size_t limit = 256);

}  // namespace mnemix
