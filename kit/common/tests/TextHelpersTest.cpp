// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "common/TextHelpers.h"

using namespace mnemix;
using Matches = std::vector<std::vector<std::string>>;

TEST(TextHelpers, MatchingListsEveryMatchWithItsGroups) {
    EXPECT_EQ(matching("no digits here", R"((\d+)([a-z]*))"), std::nullopt) << "none, not an empty list";
    EXPECT_EQ(matching("10gb and 20", R"((\d+)([a-z]*))"), (Matches{{"10gb", "10", "gb"}, {"20", "20", ""}}));
    // A group that took no part gives an empty text.
    EXPECT_EQ(matching("ac", "a(b)?c"), (Matches{{"ac", ""}}));
    // Unanchored, and over non-ASCII text.
    EXPECT_EQ(matching("Grüße aus Köln", "ö(l)"), (Matches{{"öl", "l"}}));
    EXPECT_EQ(matching("movie.mov-unreadable", ".*-unread[a]?ble$"), (Matches{{"movie.mov-unreadable"}}));
    EXPECT_EQ(matching("movie.mov-unreadble", ".*-unread[a]?ble$"), (Matches{{"movie.mov-unreadble"}}));
}

TEST(TextHelpers, MatchingIsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Fresh patterns race to fill the cache while others match.
                const std::string pattern = "x(" + std::to_string(i % 50) + ")";
                const auto m = matching("ax" + std::to_string(i % 50) + "b", pattern);
                if (!m || (*m)[0][1] != std::to_string(i % 50)) wrong.fetch_add(1);
                if (t % 2 && !matching("5 GB", R"(([\d\.,]+)\s*([a-zA-Z%]+))")) wrong.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TextHelpersDeathTest, AnInvalidPatternStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(matching("text", "(unclosed"), "Invalid regular expression");
}

TEST(TextHelpers, EmailCheckMatchesTheWholeText) {
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{{"someone@example.com", true},
                                           {"a.b+c%d_e-f@sub.example.co", true},
                                           {"someone@example", false},
                                           {"someone@example.c", false},
                                           {"mail someone@example.com", false},
                                           {"someone@example.com\n", false},
                                           {"someone@example.com x", false},
                                           {"", false}})
        EXPECT_EQ(isValidEmail(c.text), c.valid) << c.text;
}

TEST(TextHelpers, TruncCountsCharacters) {
    EXPECT_EQ(trunc("abc", 3, "…"), "abc");
    EXPECT_EQ(trunc("abc", 2, "…"), "ab…");
    EXPECT_EQ(trunc("abc", 0, "…"), "…");
    EXPECT_EQ(trunc("", 0, "…"), "");
    // A flag and an accented letter built from two code points are one character each.
    EXPECT_EQ(trunc("\U0001F1E9\U0001F1EAe\u0301xyz", 2, "."), "\U0001F1E9\U0001F1EAe\u0301.");
}

TEST(TextHelpers, TrimmingAtACharacter) {
    EXPECT_EQ(trimmingPrefix("a/b/c", "/"), "/b/c");
    EXPECT_EQ(trimmingPrefix("/b/c", "/"), "/b/c");
    EXPECT_EQ(trimmingPrefix("abc", "/"), "abc");
    EXPECT_EQ(trimmingSuffix("a/b/c", "/"), "a/b/");
    EXPECT_EQ(trimmingSuffix("a/b/", "/"), "a/b/");
    EXPECT_EQ(trimmingSuffix("abc", "/"), "abc");
    EXPECT_EQ(trimmingSuffix("", "/"), "");
    // "e" is not the character "é", even when "é" is written as e + accent.
    EXPECT_EQ(trimmingPrefix("xe\u0301ye", "e"), "e");
    EXPECT_EQ(trimmingPrefix("xe\u0301y", "\u00e9"), "e\u0301y");
}

TEST(TextHelpers, LevenshteinScore) {
    struct Case {
        const char* a;
        const char* b;
        bool ignoreCase;
        bool trim;
        float score;
    };
    const std::vector<Case> cases = {
        {"Hello", " hello ", true, true, 1.0f},
        {"Hello", " hello ", false, false, 1.0f - 3.0f / 7.0f},
        {"flaw", "lawn", false, false, 0.5f},
        {"abc", "", false, false, 0.0f},
        {"", "abc", false, false, 0.0f},
        {"abc", "xyz", false, false, 0.0f},
        {"kitten", "sitting", false, false, 1.0f - 3.0f / 7.0f},
        {"caf\u00e9", "cafe\u0301", false, false, 1.0f},
        {"", "", false, false, 1.0f},
        {"  ", "\n", false, true, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(levenshteinDistanceScore(c.a, c.b, c.ignoreCase, c.trim), c.score)
            << "'" << c.a << "' / '" << c.b << "'";
}

// The distance is worked out 64 rows at a time: texts on both sides of a
// block's edge, against the plain table, with characters of more than one
// code unit (an accent, a flag) among them.
TEST(TextHelpers, LevenshteinScoreMatchesThePlainTableAtEveryLength) {
    const std::vector<std::string> alphabet = {"a", "b", "c", " ", "e\u0301", "\U0001F1E9\U0001F1EA"};
    const auto plainScore = [&](const std::vector<int>& a, const std::vector<int>& b) {
        std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
        for (std::size_t i = 0; i < a.size(); ++i) {
            current[0] = i + 1;
            for (std::size_t j = 0; j < b.size(); ++j)
                current[j + 1] =
                    a[i] == b[j] ? previous[j] : 1 + std::min({previous[j], previous[j + 1], current[j]});
            std::swap(previous, current);
        }
        const std::size_t longer = std::max(a.size(), b.size());
        return longer ? 1.0f - static_cast<float>(previous[b.size()]) / static_cast<float>(longer) : 1.0f;
    };
    std::mt19937 random(7);
    const auto text = [&](std::size_t length, std::size_t letters) {
        std::vector<int> symbols(length);
        for (auto& s : symbols) s = static_cast<int>(random() % letters);
        return symbols;
    };
    const auto spelled = [&](const std::vector<int>& symbols) {
        std::string out = "x";  // not trimmed away
        for (const int s : symbols) out += alphabet[static_cast<std::size_t>(s)];
        return out + "x";
    };
    const auto framed = [](std::vector<int> symbols) {
        symbols.insert(symbols.begin(), -1);
        symbols.push_back(-1);
        return symbols;
    };
    for (const std::size_t first : {0, 1, 61, 62, 63, 64, 126, 127, 200})
        for (const std::size_t second : {0, 5, 62, 63, 64, 65, 190})
            for (const std::size_t letters : {2, 6}) {
                const auto a = text(first, letters);
                auto b = text(second, letters);
                // Mostly alike, as a window's readings are.
                for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
                    if (random() % 4) b[i] = a[i];
                SCOPED_TRACE(std::to_string(first) + " / " + std::to_string(second) + " of " +
                             std::to_string(letters));
                EXPECT_FLOAT_EQ(levenshteinDistanceScore(spelled(a), spelled(b), false, true),
                                plainScore(framed(a), framed(b)));
                EXPECT_FLOAT_EQ(levenshteinDistanceScore(spelled(b), spelled(a), false, true),
                                plainScore(framed(b), framed(a)));
            }
}

TEST(TextHelpers, StandardizingPath) {
    QTemporaryDir dir;
    const std::string root = std::filesystem::canonical(dir.path().toStdString()).string();
    std::filesystem::create_directories(root + "/real/inner");
    std::filesystem::create_directory_symlink(root + "/real/inner", root + "/link");

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"~", home},
        {"~/notes/./a.txt", std::string(home) + "/notes/a.txt"},
        {"/a//b/./c/", "/a/b/c"},
        {"/a/b/../c", "/a/c"},
        {"/..", "/"},
        {"/", "/"},
        {"a/../b/", "a/../b"},
        {"./a", "a"},
        {"", ""},
        // ".." after a symbolic link leads to the parent of its target.
        {root + "/link/../x", root + "/real/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(standardizingPath(c.path), c.expected) << c.path;
}

TEST(TextHelpers, RangesFindEveryOccurrenceWithoutOverlap) {
    using Ranges = std::vector<std::pair<qsizetype, qsizetype>>;
    struct Case {
        const char* text;
        const char* search;
        Qt::CaseSensitivity options;
        Ranges expected;
    };
    const Case cases[] = {
        {"Ab xAB ab", "ab", Qt::CaseInsensitive, {{0, 2}, {4, 2}, {7, 2}}},
        {"Ab xAB ab", "ab", Qt::CaseSensitive, {{7, 2}}},
        {"aaaa", "aa", Qt::CaseSensitive, {{0, 2}, {2, 2}}},
        {"aaaaa", "aa", Qt::CaseSensitive, {{0, 2}, {2, 2}}},
        {"Grüße, GRÜSSE", "grü", Qt::CaseInsensitive, {{0, 3}, {7, 3}}},
        {"about", "xyz", Qt::CaseInsensitive, {}},
        {"", "a", Qt::CaseInsensitive, {}},
        {"", "", Qt::CaseInsensitive, {}},
        // An empty match moves on by one scalar: the emoji's two units at once.
        {"a\U0001F600b", "", Qt::CaseSensitive, {{0, 0}, {1, 0}, {3, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ranges(QString::fromUtf8(c.text), QString::fromUtf8(c.search), c.options), c.expected)
            << c.text << " / " << c.search;
}

TEST(TextHelpers, KeepingCharactersComparesWholeCharacters) {
    const std::string acute = "e\u0301";  // e and a combining acute: one character
    struct Case {
        std::string text, set, expected;
    };
    const Case cases[] = {
        {"12 items, 3 left", "0123456789", "123"},
        {"no digits", "0123456789", ""},
        {"", "0123456789", ""},
        {"banana", "an", "anana"},
        {"Step 2" + std::string("\u0301") + "4", "0123456789", "4"},
        {"caf" + acute + " e", "e", "e"},
        {"caf" + acute + " e", acute, acute},
        // Canonically equal: the precomposed letter keeps the text's own form.
        {"caf" + acute, "\u00e9", acute},
        {"caf\u00e9", acute, "\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(keepingCharacters(c.text, c.set), c.expected) << c.text;
}
