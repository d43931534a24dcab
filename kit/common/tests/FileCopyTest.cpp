// test-labels:
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HangGuard.h"
#include "OtherUser.h"
#include "common/FileCopy.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string url(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

// Every name in `folder`, so no temporary can hide.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Copied {
    bool result;
    std::string printed;
};

Copied copyItem(const fs::path& source, const fs::path& destination,
                const mnemix::FileCopyFaults& faults = {}) {
    testing::internal::CaptureStdout();
    const bool result = mnemix::copyItemReplacingExisting(source, destination, faults);
    return {result, testing::internal::GetCapturedStdout()};
}

class FileCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        writeFile(source, "new audio");
        ::chmod(source.c_str(), 0640);
    }
    fs::path root() const { return dir.path().toStdString(); }

    QTemporaryDir dir;
    const fs::path source = root() / "in" / "a.m4a";
};

TEST_F(FileCopy, CopyTable) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& out)> prepare;
        std::string destination;  // below <root>/out
        bool copies;
        std::string target;                            // where the copy lands, below <root>/out
        std::optional<std::string> error;              // the printed line's error text
        std::map<std::string, std::string> untouched;  // files that keep their text
    };
    const auto nothing = [](const fs::path&) {};
    const std::vector<Case> cases = {
        {"into an existing folder",
         [](const fs::path& out) { fs::create_directories(out); },
         "",
         true,
         "a.m4a",
         std::nullopt,
         {}},
        {"to a new name whose folder exists",
         [](const fs::path& out) { fs::create_directories(out); },
         "b.m4a",
         true,
         "b.m4a",
         std::nullopt,
         {}},
        {"over an existing file",
         [](const fs::path& out) { writeFile(out / "b.m4a", "old audio"); },
         "b.m4a",
         true,
         "b.m4a",
         std::nullopt,
         {}},
        {"over the same name in a folder",
         [](const fs::path& out) { writeFile(out / "a.m4a", "old audio"); },
         "",
         true,
         "a.m4a",
         std::nullopt,
         {}},
        {"a same-named folder of the user is kept",
         [](const fs::path& out) { writeFile(out / "a.m4a" / "notes.txt", "the user's notes"); },
         "",
         false,
         "",
         "Is a directory",
         {{"a.m4a/notes.txt", "the user's notes"}}},
        {"a missing parent folder", nothing, "missing/b.m4a", false, "", "No such file or directory", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = root() / "out";
        fs::remove_all(out);
        c.prepare(out);
        const fs::path destination = c.destination.empty() ? out : out / c.destination;
        const auto copied = copyItem(source, destination);
        EXPECT_EQ(copied.result, c.copies);
        if (c.copies) {
            EXPECT_EQ(copied.printed, "");
            EXPECT_EQ(readFile(out / c.target), "new audio");
            EXPECT_EQ(fs::status(out / c.target).permissions() & fs::perms::all, fs::perms(0640));
            // Again: replaced once more.
            writeFile(source, "newer audio");
            EXPECT_TRUE(copyItem(source, destination).result);
            EXPECT_EQ(readFile(out / c.target), "newer audio");
            writeFile(source, "new audio");
        } else {
            // The line names the destination as passed, not the target.
            EXPECT_EQ(copied.printed, "Cannot copy item at " + url(source) + " to " + url(destination) +
                                          ": " + *c.error + "\n");
        }
        for (const auto& [file, text] : c.untouched) EXPECT_EQ(readFile(out / file), text) << file;
        if (fs::exists(out)) {
            for (const auto& name : names(out)) EXPECT_NE(name.front(), '.') << "temporary left: " << name;
        }
    }
}

TEST_F(FileCopy, AFolderAsSourceCopiesNothingAndSaysNothing) {
    writeFile(root() / "out" / "keep.txt", "kept");
    const auto copied = copyItem(root() / "in", root() / "out");
    EXPECT_FALSE(copied.result);
    EXPECT_EQ(copied.printed, "");
    EXPECT_EQ(names(root() / "out"), std::vector<std::string>{"keep.txt"});
}

TEST_F(FileCopy, AMissingSourceLeavesTheOldTarget) {
    writeFile(root() / "out" / "b.m4a", "old audio");
    const auto copied = copyItem(root() / "in" / "gone.m4a", root() / "out" / "b.m4a");
    EXPECT_FALSE(copied.result);
    EXPECT_EQ(copied.printed, "Cannot copy item at " + url(root() / "in" / "gone.m4a") + " to " +
                                  url(root() / "out" / "b.m4a") + ": No such file or directory\n");
    EXPECT_EQ(readFile(root() / "out" / "b.m4a"), "old audio");
}

// The disk fills up half-way through a large file: the old file is still
// whole and no part of the new one is left beside it.
TEST_F(FileCopy, AFailureMidCopyKeepsTheOldTarget) {
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    writeFile(source, big);
    writeFile(root() / "out" / "a.m4a", "old audio");
    std::vector<std::uint64_t> progress;
    mnemix::FileCopyFaults faults;
    faults.afterWrite = [&](std::uint64_t written) {
        progress.push_back(written);
        return written > 1024 * 1024 ? ENOSPC : 0;
    };
    const auto copied = copyItem(source, root() / "out", faults);
    EXPECT_FALSE(copied.result);
    EXPECT_GE(progress.size(), 2u) << "the fault came before any data was written";
    EXPECT_EQ(copied.printed, "Cannot copy item at " + url(source) + " to " + url(root() / "out") +
                                  ": No space left on device\n");
    EXPECT_EQ(readFile(root() / "out" / "a.m4a"), "old audio");
    EXPECT_EQ(names(root() / "out"), std::vector<std::string>{"a.m4a"});

    // Without the fault the same copy goes through whole.
    EXPECT_TRUE(copyItem(source, root() / "out").result);
    EXPECT_EQ(readFile(root() / "out" / "a.m4a"), big);
}

// As another user, into a folder that user may not write.
TEST(FileCopyChild, DISABLED_CopyIntoReadOnlyFolder) {
    const fs::path folder = std::getenv("COPY_TEST_FOLDER");
    testing::internal::CaptureStdout();
    const bool result = mnemix::copyItemReplacingExisting(folder / "a.m4a", folder / "locked" / "a.m4a");
    const std::string printed = testing::internal::GetCapturedStdout();
    std::printf("<<<copy\n%d %s\ncopy>>>\n", result ? 1 : 0, printed.c_str());
}

TEST(FileCopyOfAnotherUser, AReadOnlyDestinationKeepsItsFile) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root and runuser";
    QProcess probe;
    probe.start("/usr/sbin/runuser",
                {"-u", "nobody", "--", "/usr/bin/test", "-x", QCoreApplication::applicationFilePath()});
    if (!probe.waitForFinished(testsupport::hangGuardMs) || probe.exitCode() != 0)
        GTEST_SKIP() << "nobody may not run this program";
    char name[] = "/tmp/pilvar-copy.XXXXXX";
    ASSERT_TRUE(::mkdtemp(name));
    const fs::path folder(name);
    ::chmod(folder.c_str(), 0755);
    writeFile(folder / "a.m4a", "new audio");
    ::chmod((folder / "a.m4a").c_str(), 0644);
    writeFile(folder / "locked" / "a.m4a", "old audio");  // root's folder, 0755
    ::chmod((folder / "locked" / "a.m4a").c_str(),
            0666);  // the file itself writable: only the folder says no

    QProcess child;
    child.setWorkingDirectory("/");
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        "/usr/sbin/runuser",
        {"-u", "nobody", "--", "/usr/bin/env", QString::fromStdString("COPY_TEST_FOLDER=" + folder.string()),
         QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=FileCopyChild.DISABLED_CopyIntoReadOnlyFolder"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string output = child.readAll().toStdString();
    const std::string expected = "<<<copy\n0 Cannot copy item at " + url(folder / "a.m4a") + " to " +
                                 url(folder / "locked" / "a.m4a") + ": Permission denied\n\ncopy>>>";
    EXPECT_NE(output.find(expected), std::string::npos) << output;
    EXPECT_EQ(readFile(folder / "locked" / "a.m4a"), "old audio");
    EXPECT_EQ(names(folder / "locked"), std::vector<std::string>{"a.m4a"});
    fs::remove_all(folder);
}

}  // namespace
