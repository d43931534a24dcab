// test-labels: threads
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Path.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

class PathTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pathtest.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The resolved form, so expanded() results compare directly.
        dir = fs::canonical(pattern).string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string errorText(const std::function<void()>& f) {
        try {
            f();
        } catch (const TextError& e) {
            return e.what();
        }
        return "<no error>";
    }

    std::string dir;
};

}  // namespace

TEST(PathNames, WithoutPrefixComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* prefix;
        const char* result;  // nullptr: refused
    } cases[] = {
        {"/a/b/c", "/a", "b/c"},    {"/a/b/c", "/a/b/c", "."}, {"/a/b/c", "/", "a/b/c"},
        {"/a/b/c", "/a/", nullptr},  // a trailing "/" is a component of its own
        {"a/b", "a", "b"},          {"/a/b/c", "/x", nullptr}, {"/a/bc", "/a/b", nullptr},
        {"/a", "/a/b", nullptr},    {"a/b", "/a", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " - " + c.prefix);
        if (c.result) {
            EXPECT_EQ(Path(c.path).withoutPrefix(Path(c.prefix)).string(), c.result);
        } else {
            try {
                Path(c.path).withoutPrefix(Path(c.prefix));
                ADD_FAILURE() << "not refused";
            } catch (const TextError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("withoutPrefix ") + c.path + " not in " + c.prefix);
            }
        }
    }
}

TEST(PathNames, ComponentsDirnameAndFilename) {
    EXPECT_EQ(Path::components("/a/b/"), (std::vector<std::string>{"/", "a", "b", "/"}));
    EXPECT_EQ(Path::components("a//b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Path::components("/"), (std::vector<std::string>{"/"}));
    EXPECT_TRUE(Path::components("").empty());

    struct Case {
        const char* path;
        const char* dirname;
        const char* filename;
    } cases[] = {
        {"/a/b/c", "/a/b", "c"}, {"/a/b/c/", "/a/b", "c"}, {"/a", "/", "a"},
        {"/", "/", "/"},         {"/a//b", "/a", "b"},     {"/a/b.mov", "/a", "b.mov"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Path(c.path).dirname().string(), c.dirname) << c.path;
        EXPECT_EQ(Path(c.path).filename().string(), c.filename) << c.path;
    }
    // A relative path counts from the current directory.
    EXPECT_EQ(Path("x/y").dirname().string(), Path::currentDirectory() + "/x");
    EXPECT_EQ(Path("y").dirname().string(), Path::currentDirectory());
}

TEST(PathNames, MatchesFindsThePatternAnywhere) {
    EXPECT_TRUE(Path("/rec/2021.03.31-10.00.00.0000/chunk.mov").matches(R"(\.mov$)"));
    EXPECT_TRUE(Path("/rec/chunk.mov").matches("rec"));
    EXPECT_FALSE(Path("/rec/chunk.mp4").matches(R"(\.mov$)"));
}

TEST_F(PathTest, CreateMakesAnEmptyFileAndEmptiesAnExistingOne) {
    const Path file(dir + "/new.txt");
    file.create();
    EXPECT_TRUE(fs::is_regular_file(file.string()));
    EXPECT_EQ(file.size(), 0u);

    std::ofstream(file.string()) << "content";
    EXPECT_EQ(file.size(), 7u);
    file.create();
    EXPECT_EQ(file.size(), 0u);

    const Path inMissing(dir + "/missing/x.txt");
    EXPECT_EQ(errorText([&] { inMissing.create(); }), "create(" + inMissing.string() + ") failed");
}

TEST_F(PathTest, AttributesOfAFileAndOfAMissingItem) {
    const Path file(dir + "/five.bin");
    std::ofstream(file.string()) << "12345";
    struct stat st {};
    ASSERT_EQ(::stat(file.string().c_str(), &st), 0);
    EXPECT_EQ(file.size(), 5u);
    EXPECT_EQ(file.systemFileNumber(), static_cast<std::uint64_t>(st.st_ino));
    const auto attributes = file.attributes();
    EXPECT_EQ(std::get<std::string>(attributes.at(FileAttributeKey::type)), "NSFileTypeRegular");
    EXPECT_EQ(std::get<std::uint64_t>(attributes.at(FileAttributeKey::systemNumber)),
              static_cast<std::uint64_t>(st.st_dev));
    EXPECT_NEAR(std::get<Date>(attributes.at(FileAttributeKey::modificationDate)).timeIntervalSince1970(),
                static_cast<double>(st.st_mtim.tv_sec), 1.0);

    const Path missing(dir + "/nothing");
    EXPECT_TRUE(missing.attributes().empty());
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(missing.systemFileNumber(), 0u);
}

TEST_F(PathTest, ChdirRunsTheClosureThereAndAlwaysChangesBack) {
    const std::string before = Path::currentDirectory();
    fs::create_directory(dir + "/b");
    const Path b(dir + "/b");
    EXPECT_EQ(b.chdir([&] {
        EXPECT_EQ(Path(dir + "/b/c").relative(), "/c");
        EXPECT_EQ(Path("/elsewhere/c").relative(), "/elsewhere/c");
        return Path::currentDirectory();
    }),
              b.string());
    EXPECT_EQ(Path::currentDirectory(), before);

    EXPECT_THROW(b.chdir([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
    EXPECT_EQ(Path::currentDirectory(), before);

    bool ran = false;
    const Path missing(dir + "/missing");
    EXPECT_EQ(errorText([&] { missing.chdir([&] { ran = true; }); }),
              "chdir to " + missing.string() + " failed");
    EXPECT_FALSE(ran);
    EXPECT_EQ(Path::currentDirectory(), before);
}

TEST_F(PathTest, ExpandedResolvesLinksAndDotsWithoutTouchingTheWorkingDirectory) {
    fs::create_directories(dir + "/real/sub");
    fs::create_directory_symlink(dir + "/real", dir + "/link");
    struct Case {
        std::string path;
        std::string expanded;
    } cases[] = {
        {dir + "/link", dir + "/real"},
        {dir + "/link/sub/../sub", dir + "/real/sub"},
        {dir + "/link/file.txt", dir + "/real/file.txt"},  // need not exist
        {dir + "/link/sub/", dir + "/real/sub"},
    };
    for (auto& c : cases) EXPECT_EQ(Path(c.path).expanded().string(), c.expanded) << c.path;

    const Path inMissing(dir + "/missing/file.txt");
    EXPECT_EQ(errorText([&] { inMissing.expanded(); }), "chdir to " + dir + "/missing failed");

    // Other threads resolving paths never see the working directory move.
    const std::string cwd = Path::currentDirectory();
    std::atomic<bool> stop{false};
    std::atomic<int> moved{0};
    std::thread watcher([&] {
        while (!stop)
            if (Path::currentDirectory() != cwd) ++moved;
    });
    std::vector<std::thread> resolvers;
    for (int t = 0; t < 2; ++t)
        resolvers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) Path(dir + "/link/sub").expanded();
        });
    for (auto& r : resolvers) r.join();
    stop = true;
    watcher.join();
    EXPECT_EQ(moved.load(), 0);
}
