#include "common/TextHelpers.h"

#include <pwd.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>
#include <QTextBoundaryFinder>
#include <QtGlobal>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace mnemix {
namespace {

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Process-wide cache of compiled patterns. Expressions are compiled and
// optimised before they are shared, so concurrent matching only reads them.
QRegularExpression compiledExpression(std::string_view pattern) {
    static std::mutex mutex;
    static std::unordered_map<std::string, QRegularExpression> cache;
    std::lock_guard lock(mutex);
    const auto found = cache.find(std::string(pattern));
    if (found != cache.end()) return found->second;

    QRegularExpression expression(qstring(pattern));
    if (!expression.isValid())
        qFatal("Invalid regular expression '%s': %s at offset %lld", std::string(pattern).c_str(),
               qPrintable(expression.errorString()), static_cast<long long>(expression.patternErrorOffset()));
    expression.optimize();
    cache.emplace(std::string(pattern), expression);
    return expression;
}

// Calls `each(start, length)` for every user-perceived character of `text`,
// in UTF-16 units.
template <typename Each>
void eachCharacter(const QString& text, Each each) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) each(start, end - start);
        start = end;
    }
}

// Each user-perceived character of texts, compared by canonical
// equivalence, as a number: one of a single UTF-16 unit is that unit, a
// longer one gets the next number above them. Comparing numbers, not the
// characters' strings, is what makes an edit distance of whole window
// texts cheap.
class CharacterCodes {
public:
    std::vector<std::uint32_t> of(const QString& text) {
        const QString normalized = text.normalized(QString::NormalizationForm_C);
        std::vector<std::uint32_t> out;
        out.reserve(static_cast<std::size_t>(normalized.size()));
        eachCharacter(normalized, [&](qsizetype start, qsizetype length) {
            if (length == 1) {
                out.push_back(normalized.at(start).unicode());
                return;
            }
            const auto found = longer_.try_emplace(
                std::u16string(reinterpret_cast<const char16_t*>(normalized.constData() + start),
                               static_cast<std::size_t>(length)),
                static_cast<std::uint32_t>(0x10000 + longer_.size()));
            out.push_back(found.first->second);
        });
        return out;
    }

private:
    std::unordered_map<std::u16string, std::uint32_t> longer_;
};

// Levenshtein distance of `a` (the shorter) and `b`, in 64 rows of the
// table at a time as bit vectors of its vertical and horizontal steps
// (Myers's bit-parallel algorithm, block by block): a window's text of thousands of
// characters against its last reading is a few hundred thousand word
// operations, not millions of cells.
std::size_t editDistance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    using Word = std::uint64_t;
    constexpr Word high = Word{1} << 63;
    const std::size_t m = a.size();
    if (m == 0) return b.size();
    const std::size_t blocks = (m + 63) / 64;
    // For each character of `a`, the rows of each block it stands in.
    std::unordered_map<std::uint32_t, std::vector<Word>> equal;
    for (std::size_t i = 0; i < m; ++i) {
        auto& rows = equal[a[i]];
        if (rows.empty()) rows.assign(blocks, 0);
        rows[i / 64] |= Word{1} << (i % 64);
    }
    // The first column steps down by one on every row; the last row's
    // value is followed through the bit of the last row of `a`.
    std::vector<Word> plus(blocks, ~Word{0}), minus(blocks, 0);
    const Word last = Word{1} << ((m - 1) % 64);
    std::size_t distance = m;
    for (const std::uint32_t c : b) {
        const auto found = equal.find(c);
        const Word* eq = found == equal.end() ? nullptr : found->second.data();
        int carry = 1;  // the first row steps right by one on every column
        for (std::size_t k = 0; k < blocks; ++k) {
            const Word pv = plus[k], mv = minus[k];
            const Word carriedDown = carry < 0 ? 1 : 0, carriedUp = carry > 0 ? 1 : 0;
            Word e = eq ? eq[k] : 0;
            const Word xv = e | mv;
            e |= carriedDown;
            const Word xh = (((e & pv) + pv) ^ pv) | e;
            Word ph = mv | ~(xh | pv);
            Word mh = pv & xh;
            if (k + 1 == blocks) {
                if (ph & last)
                    ++distance;
                else if (mh & last)
                    --distance;
            }
            carry = (ph & high) ? 1 : (mh & high) ? -1 : 0;
            ph = (ph << 1) | carriedUp;
            mh = (mh << 1) | carriedDown;
            plus[k] = mh | ~(xv | ph);
            minus[k] = ph & xv;
        }
    }
    return distance;
}

// The text cut into user-perceived characters.
std::vector<QString> characters(const QString& text) {
    std::vector<QString> out;
    eachCharacter(text, [&](qsizetype start, qsizetype length) { out.push_back(text.mid(start, length)); });
    return out;
}

// Characters compared by canonical equivalence.
std::vector<QString> comparableCharacters(const QString& text) {
    return characters(text.normalized(QString::NormalizationForm_C));
}

QString comparableCharacter(std::string_view character) {
    return qstring(character).normalized(QString::NormalizationForm_C);
}

std::string homeOf(const std::string& user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    const int rc = user.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result)
                                : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (rc != 0 || !result || !result->pw_dir) return {};
    return result->pw_dir;
}

std::vector<std::string> splitComponents(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        out.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::vector<std::string>>> matching(std::string_view text, std::string_view regex) {
    const QRegularExpression expression = compiledExpression(regex);
    std::vector<std::vector<std::string>> matches;
    auto iterator = expression.globalMatch(qstring(text));
    while (iterator.hasNext()) {
        const QRegularExpressionMatch match = iterator.next();
        std::vector<std::string> groups;
        groups.reserve(static_cast<std::size_t>(match.lastCapturedIndex() + 1));
        for (int i = 0; i <= expression.captureCount(); ++i) groups.push_back(utf8(match.captured(i)));
        matches.push_back(std::move(groups));
    }
    if (matches.empty()) return std::nullopt;
    return matches;
}

bool isValidEmail(std::string_view text) {
    // Anchored at the very start and end, so a trailing newline does not pass.
    return matching(text, R"(\A(?:[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,64})\z)").has_value();
}

std::string trunc(std::string_view text, std::size_t maximum, std::string_view trailing) {
    const auto chars = characters(qstring(text));
    if (maximum >= chars.size()) return std::string(text);
    QString head;
    for (std::size_t i = 0; i < maximum; ++i) head += chars[i];
    return utf8(head) + std::string(trailing);
}

std::string standardizingPath(std::string_view path) {
    std::string expanded(path);
    if (!expanded.empty() && expanded.front() == '~') {
        const std::size_t slash = expanded.find('/');
        const std::string user =
            expanded.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string home = homeOf(user);
        if (!home.empty())
            expanded = home + (slash == std::string::npos ? std::string() : expanded.substr(slash));
    }
    if (expanded.empty()) return expanded;

    const bool absolute = expanded.front() == '/';
    std::vector<std::string> kept;
    for (auto& component : splitComponents(expanded)) {
        if (component.empty() || component == ".") continue;
        if (component == ".." && absolute) {
            if (kept.empty()) continue;  // "/.." is "/"
            // The parent of a symbolic link is the parent of what it points to.
            std::string folder;
            for (auto& k : kept) folder += "/" + k;
            char resolved[PATH_MAX];
            if (::realpath(folder.c_str(), resolved)) {
                kept = splitComponents(resolved);
                std::erase(kept, std::string());
            }
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(component));
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
    if (out.empty()) return ".";
    return out;
}

std::string trimmingPrefix(std::string_view text, std::string_view character) {
    const QString needle = comparableCharacter(character);
    const auto chars = characters(qstring(text));
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].normalized(QString::NormalizationForm_C) != needle) continue;
        QString rest;
        for (std::size_t k = i; k < chars.size(); ++k) rest += chars[k];
        return utf8(rest);
    }
    return std::string(text);
}

std::string trimmingSuffix(std::string_view text, std::string_view character) {
    const QString needle = comparableCharacter(character);
    const auto chars = characters(qstring(text));
    for (std::size_t i = chars.size(); i-- > 0;) {
        if (chars[i].normalized(QString::NormalizationForm_C) != needle) continue;
        QString head;
        for (std::size_t k = 0; k <= i; ++k) head += chars[k];
        return utf8(head);
    }
    return std::string(text);
}

float levenshteinDistanceScore(std::string_view text, std::string_view to, bool ignoreCase,
                               bool trimWhiteSpacesAndNewLines) {
    QString first = qstring(text);
    QString second = qstring(to);
    if (ignoreCase) {
        first = first.toLower();
        second = second.toLower();
    }
    if (trimWhiteSpacesAndNewLines) {
        first = first.trimmed();
        second = second.trimmed();
    }
    CharacterCodes codes;
    std::vector<std::uint32_t> a = codes.of(first);
    std::vector<std::uint32_t> b = codes.of(second);
    const std::size_t longer = std::max(a.size(), b.size());
    if (longer == 0) return 1.0f;
    if (a.size() > b.size()) std::swap(a, b);
    return 1.0f - static_cast<float>(editDistance(a, b)) / static_cast<float>(longer);
}

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned char>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string keepingCharacters(std::string_view text, std::string_view set) {
    // One character per grapheme cluster, so a digit carrying a combining
    // mark is not a digit.
    const std::vector<QString> kept = comparableCharacters(qstring(set));
    QString result;
    for (const QString& character : characters(qstring(text)))
        if (std::find(kept.begin(), kept.end(), character.normalized(QString::NormalizationForm_C)) !=
            kept.end())
            result += character;
    return utf8(result);
}

std::vector<std::pair<qsizetype, qsizetype>> ranges(const QString& text, const QString& search,
                                                    Qt::CaseSensitivity options) {
    std::vector<std::pair<qsizetype, qsizetype>> found;
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype at = text.indexOf(search, position, options);
        if (at < 0) break;
        found.emplace_back(at, search.size());
        if (!search.isEmpty()) {
            position = at + search.size();
        } else {
            const bool pair =
                text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
            position = at + (pair ? 2 : 1);
        }
    }
    return found;
}

std::string loggableText(std::string_view text, std::size_t limit) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace mnemix
