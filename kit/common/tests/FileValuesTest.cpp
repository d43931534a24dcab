// test-labels: threads
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "HangGuard.h"
#include "common/FileValues.h"
#include "common/MutexedObject.h"
#include "common/Sysctl.h"
#include "common/URLExtensions.h"

using namespace mnemix;

class FileValues : public ::testing::Test {
protected:
    std::string path(const char* name) { return (dir.path() + "/" + name).toStdString(); }
    QUrl url(const char* name) { return QUrl::fromLocalFile(QString::fromStdString(path(name))); }
    QUrl file(const char* name, const std::string& content) {
        std::ofstream(path(name), std::ios::binary) << content;
        return url(name);
    }
    QTemporaryDir dir;
};

TEST_F(FileValues, SizeAndDatesOfAFile) {
    const QUrl f = file("a.bin", std::string(1234, 'x'));
    EXPECT_EQ(fileSize(f), 1234u);
    auto modified = modificationDate(f);
    ASSERT_TRUE(modified);
    EXPECT_NEAR(modified->timeIntervalSince1970(), double(time(nullptr)), 60);
    // Birth times exist only on file systems that keep them.
    if (auto created = creationDate(f)) {
        EXPECT_LE(created->sinceReference, modified->sinceReference + 1);
    }
}

TEST_F(FileValues, UnreadableAttributesPrintOneLineEachAndGiveZeroOrNone) {
    const QUrl missing = url("missing");
    ::testing::internal::CaptureStdout();
    const auto size = fileSize(missing);
    const auto modified = modificationDate(missing);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(modified);
    EXPECT_EQ(out.rfind("FileAttribute error: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(FileValues, IsDirectoryFollowsLinks) {
    file("plain", "x");
    ASSERT_EQ(::symlink(dir.path().toStdString().c_str(), path("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(path("plain").c_str(), path("filelink").c_str()), 0);
    EXPECT_TRUE(isDirectory(QUrl::fromLocalFile(dir.path())));
    EXPECT_TRUE(isDirectory(url("dirlink")));
    EXPECT_FALSE(isDirectory(url("plain")));
    EXPECT_FALSE(isDirectory(url("filelink")));
    EXPECT_FALSE(isDirectory(url("missing")));
}

TEST_F(FileValues, ExtendedAttributesSetGetAndMissing) {
    const QUrl f = file("x.mov", "movie");
    const std::string value("\x01\x00\x02zz", 5);
    if (::setxattr(path("x.mov").c_str(), "user.ai.t52.tag", value.data(), value.size(), 0) != 0) {
        if (errno == ENOTSUP) GTEST_SKIP() << "no user extended attributes on this file system";
        FAIL() << std::strerror(errno);
    }
    ASSERT_EQ(::setxattr(path("x.mov").c_str(), "user.empty", "", 0, 0), 0);
    ASSERT_EQ(::symlink(path("x.mov").c_str(), path("link").c_str()), 0);

    EXPECT_EQ(extendedAttribute(f, "ai.t52.tag"), Data(value.begin(), value.end()));
    EXPECT_EQ(extendedAttribute(f, "user.ai.t52.tag"), Data(value.begin(), value.end()));
    EXPECT_EQ(extendedAttribute(url("link"), "ai.t52.tag"), Data(value.begin(), value.end()));
    EXPECT_EQ(extendedAttribute(f, "empty"), Data{});

    struct Case {
        const char* what;
        QUrl where;
        const char* name;
        int code;
    };
    const Case failures[] = {
        {"missing attribute", f, "nothing", ENODATA},
        {"missing file", url("missing"), "ai.t52.tag", ENOENT},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        try {
            extendedAttribute(c.where, c.name);
            ADD_FAILURE() << "no error";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), DomainError::posixDomain);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.localizedDescription(), std::strerror(c.code));
        }
    }
}

TEST(FrameStamps, ConvertAtTimescale600AndTruncate) {
    EXPECT_EQ(asTs(Date::fromTimeIntervalSince1970(1.0)), 600);
    EXPECT_EQ(asDate(600).timeIntervalSince1970(), 1.0);
    EXPECT_EQ(asTs(Date::fromTimeIntervalSince1970(1.9999 / 600)), 1);
    EXPECT_EQ(asTs(Date::fromTimeIntervalSince1970(-1.5 / 600)), -1);
    EXPECT_EQ(asTs(Date::fromTimeIntervalSince1970(1590487872.5)), 954292723500);
    EXPECT_EQ(asTs(asDate(954292723500)), 954292723500);
    EXPECT_EQ(asTs(Date::fromTimeIntervalSince1970(1e300)), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(asTs(Date::fromTimeIntervalSince1970(-1e300)), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(asTs(Date::fromTimeIntervalSince1970(std::nan(""))), 0);
}

TEST(Sysctl, ReadsKernelSettingsAsText) {
    utsname uts{};
    ASSERT_EQ(uname(&uts), 0);
    EXPECT_EQ(Sysctl::byname("kernel.ostype"), std::optional<std::string>(uts.sysname));
    EXPECT_EQ(Sysctl::byname("kern.ostype"), std::optional<std::string>(uts.sysname));
    EXPECT_EQ(Sysctl::byname("kern.osrelease"), std::optional<std::string>(uts.release));
    auto boot = Sysctl::byname("kern.bootsessionuuid");
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->size(), 36u);
    // A numeric setting gives its decimal text.
    auto pidMax = Sysctl::byname("kernel.pid_max");
    ASSERT_TRUE(pidMax);
    EXPECT_GT(std::stoll(*pidMax), 0);

    for (const char* bad : {"kern.nosuchthing", "", "kernel", "kernel..ostype", "kernel.ostype.",
                            ".kernel.ostype", "kernel/ostype", "..", "...etc.passwd"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Sysctl::byname(bad), std::nullopt);
    }
}

TEST(MutexedObject, ConcurrentSetsNeverTearAndModifyIsOneStep) {
    MutexedObject<std::string> box("start");
    const std::string a(1000, 'a'), b(1000, 'b');
    std::thread t1([&] {
        for (int i = 0; i < 1000; ++i) box.setV(a);
    });
    std::thread t2([&] {
        for (int i = 0; i < 1000; ++i) box.setV(b);
    });
    t1.join();
    t2.join();
    const std::string last = box.v();
    EXPECT_TRUE(last == a || last == b);

    MutexedObject<std::vector<int>> list(std::vector<int>{});
    std::vector<std::thread> appenders;
    for (int t = 0; t < 4; ++t)
        appenders.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) list.modify([](std::vector<int>& v) { v.push_back(1); });
        });
    for (auto& t : appenders) t.join();
    EXPECT_EQ(list.v().size(), 4000u);
    // The lock is recursive: a change may read the box again.
    EXPECT_EQ(list.modify([&](std::vector<int>& v) { return v.size() == list.v().size(); }), true);
}

// The app's small files are read only when they are regular files (a link
// to one too), up to the bound; anything else in their place is refused at
// once with its reason, never waited on.
TEST(ReadFileUpTo, ReadsRegularFilesAndRefusesTheRestWithoutWaiting) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::ofstream(root + "/small") << "{\"a\":1}";
    std::ofstream(root + "/large") << std::string(65, 'x');
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((root + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("missing", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("small", (root + "/link").c_str()), 0);
    struct Case {
        std::string path;
        std::optional<std::string> bytes;
        std::string error;
    };
    const Case cases[] = {
        {root + "/small", "{\"a\":1}", ""},
        {root + "/link", "{\"a\":1}", ""},
        {root + "/large", std::nullopt, "is too large (over 64 bytes)"},
        {root + "/fifo", std::nullopt, "is not a regular file"},
        {"/dev/zero", std::nullopt, "is not a regular file"},
        {root + "/folder", std::nullopt, "is not a regular file"},
        {root + "/dangling", std::nullopt, "cannot be read: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = std::async(std::launch::async, [&c] {
            std::string error;
            const auto bytes = readFileUpTo(QString::fromStdString(c.path), 64, error);
            return std::pair(bytes ? std::optional(bytes->toStdString()) : std::nullopt, error);
        });
        if (read.wait_for(testsupport::hangGuard) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            // A writer lets a read blocked on the FIFO go.
            ::close(::open((root + "/fifo").c_str(), O_WRONLY | O_NONBLOCK));
            continue;
        }
        const auto [bytes, error] = read.get();
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(error, c.error);
    }
}
