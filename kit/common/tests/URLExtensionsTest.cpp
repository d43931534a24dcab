#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>

#include "common/URLExtensions.h"

using namespace mnemix;

TEST(URLExtensions, ValueOfTakesTheFirstItemWithTheExactName) {
    struct Case {
        const char* url;
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://h/p?id=5&id=6", "id", "5"},
        {"https://h/p?x=1&id", "id", std::nullopt},
        {"https://h/p?id=", "id", ""},
        {"https://h/p", "id", std::nullopt},
        {"https://h/p?", "id", std::nullopt},
        {"https://h/p?ID=1", "id", std::nullopt},
        {"https://h/p?a=b%20c&id=x%26y", "id", "x&y"},
        {"https://h/p?a=b%20c", "a", "b c"},
        {"https://h/p?q=a=b", "q", "a=b"},
        {"file:///tmp/x.mov?t=600#frag", "t", "600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(valueOf(QUrl(c.url), c.name), c.expected);
    }
}

TEST(URLExtensions, WithExtensionReplacesTheExtensionWithoutAddingADot) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"/rec/a.mov", ".json", "/rec/a.json"},
        {"/rec/a.mov", "-small.mov", "/rec/a-small.mov"},
        {"/rec/movie-high.mov", ".pts", "/rec/movie-high.pts"},
        {"/rec/noext", ".pts", "/rec/noext.pts"},
        {"/rec/a.tar.gz", ".zip", "/rec/a.tar.zip"},
        {"/rec/.hidden", ".x", "/rec/.hidden.x"},
        {"/rec dir/a b.mov", ".json", "/rec dir/a b.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QUrl result = withExtension(QUrl::fromLocalFile(c.path), c.suffix);
        EXPECT_TRUE(result.isLocalFile());
        EXPECT_EQ(result.toLocalFile().toStdString(), c.expected);
    }
}

TEST(URLExtensions, ShortendPathJoinsTheLastComponents) {
    const QUrl url = QUrl::fromLocalFile("/a/b");
    const std::pair<int, const char*> cases[] = {{0, ""},      {1, "b"},     {2, "a/b"},
                                                 {3, "//a/b"}, {4, "//a/b"}, {-1, ""}};
    for (auto [n, expected] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(shortendPath(url, n), expected);
    }
    EXPECT_EQ(shortendPath(QUrl::fromLocalFile("/rec/2020/x.mov"), 2), "2020/x.mov");
}

class TailLines : public ::testing::Test {
protected:
    QUrl write(const std::string& name, const std::string& content) {
        const std::string path = QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return QUrl::fromLocalFile(QString::fromStdString(path));
    }
    QTemporaryDir dir;
};

TEST_F(TailLines, GivesTheLastLinesOldestFirst) {
    struct Case {
        const char* what;
        std::string content;
        int count;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"final line feed", "1\n2\n3\n4\n5\n", 3, {"3", "4", "5"}},
        {"no final line feed", "1\n2\n3\n4\n5", 3, {"3", "4", "5"}},
        {"carriage returns kept", "a\r\nb\r\nc\r\n", 2, {"b\r", "c\r"}},
        {"fewer lines than asked", "only\n", 10, {"only"}},
        {"empty lines kept", "x\n\n\ny\n", 3, {"", "", "y"}},
        {"empty file", "", 3, {}},
        {"not UTF-8", "ok\n\xff\xfe\n", 2, {}},
        {"UTF-8 kept", "gr\xc3\xbc\xc3\x9f\n", 1, {"gr\xc3\xbc\xc3\x9f"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tailLinesSync(write("f" + std::to_string(i++) + ".log", c.content), c.count), c.expected);
    }
}

TEST_F(TailLines, OddPathsAndMissingFiles) {
    EXPECT_EQ(tailLinesSync(QUrl::fromLocalFile(dir.path() + "/missing.log"), 3), std::vector<std::string>{});
    // Names that look like options or shell syntax are plain file names.
    EXPECT_EQ(tailLinesSync(write("-f; echo x $(id)", "a\nb\n"), 1), std::vector<std::string>{"b"});
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    write("-n", "x\ny\n");
    QUrl relative;
    relative.setScheme("file");
    relative.setPath("-n");
    EXPECT_EQ(tailLinesSync(relative, 1), std::vector<std::string>{"y"});
    QDir::setCurrent(cwd);
}

TEST_F(TailLines, ANonFileUrlThrowsCodeOne) {
    try {
        tailLinesSync(QUrl("https://example.com/x.log"), 3);
        FAIL() << "no error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "URLExtension");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.localizedDescription(), "URL is not a file URL");
    }
    EXPECT_THROW(tailLines(QUrl("https://example.com/x.log"), 3).get(), DomainError);
}

TEST_F(TailLines, AsynchronousFormGivesTheSameLines) {
    const QUrl url = write("async.log", "1\n2\n3\n");
    auto a = tailLines(url, 2);
    auto b = tailLines(url, 1);
    EXPECT_EQ(a.get(), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(b.get(), std::vector<std::string>{"3"});
}
