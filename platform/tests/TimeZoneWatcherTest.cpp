#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "EventLoop.h"
#include "platform/TimeZoneWatcher.h"

using platform::TimeZoneWatcher;

namespace {

// A folder standing in for /etc and one for the zone files it points at.
class TimeZoneWatcherTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("etc"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("zoneinfo"));
        write("zoneinfo/Berlin", "CET");
        write("zoneinfo/Tokyo", "JST");
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString zoneFile() const { return path("etc/localtime"); }
    void write(const QString& name, const QByteArray& contents) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }
    void link(const QString& zone, const QString& name) {
        ASSERT_EQ(::symlink(QFile::encodeName(path("zoneinfo/" + zone)).constData(),
                            QFile::encodeName(path(name)).constData()),
                  0);
    }
    // As timedatectl does: a new link beside the old one, renamed over it.
    void replaceLinkAtomically(const QString& zone) {
        link(zone, "etc/localtime.new");
        ASSERT_EQ(::rename(QFile::encodeName(path("etc/localtime.new")).constData(),
                           QFile::encodeName(zoneFile()).constData()),
                  0);
    }
    // As `ln -sf` does: unlink, then link.
    void replaceLinkInTwoSteps(const QString& zone) {
        ASSERT_TRUE(QFile::remove(zoneFile()));
        link(zone, "etc/localtime");
    }

    QTemporaryDir dir;
};

TEST_F(TimeZoneWatcherTest, EachWayOfChangingTheZoneFileIsReported) {
    struct Case {
        const char* name;
        std::function<void(TimeZoneWatcherTest&)> change;
    };
    const Case cases[] = {
        {"link renamed over the old one", [](TimeZoneWatcherTest& t) { t.replaceLinkAtomically("Tokyo"); }},
        {"link removed and made again", [](TimeZoneWatcherTest& t) { t.replaceLinkInTwoSteps("Tokyo"); }},
        // Only the watch on the file itself sees this: the folder of the
        // zone files is not watched.
        {"linked file rewritten in place",
         [](TimeZoneWatcherTest& t) { t.write("zoneinfo/Berlin", "CET-1CEST"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(zoneFile());
        write("zoneinfo/Berlin", "CET");
        link("Berlin", "etc/localtime");
        TimeZoneWatcher watcher(zoneFile());
        ASSERT_TRUE(watcher.isWatching());
        int changes = 0;
        QObject::connect(&watcher, &TimeZoneWatcher::changed, [&] { ++changes; });
        c.change(*this);
        EXPECT_TRUE(testsupport::spinUntil([&] { return changes > 0; }));
    }
}

TEST_F(TimeZoneWatcherTest, TheNewZoneFileIsWatchedAfterAReplace) {
    link("Berlin", "etc/localtime");
    TimeZoneWatcher watcher(zoneFile());
    int changes = 0;
    QObject::connect(&watcher, &TimeZoneWatcher::changed, [&] { ++changes; });

    replaceLinkAtomically("Tokyo");
    ASSERT_TRUE(testsupport::spinUntil([&] { return changes == 1; }));
    write("zoneinfo/Tokyo", "JST-9");
    EXPECT_TRUE(testsupport::spinUntil([&] { return changes == 2; }));
}

TEST_F(TimeZoneWatcherTest, OtherFilesOfTheFolderAreNotAChange) {
    link("Berlin", "etc/localtime");
    TimeZoneWatcher watcher(zoneFile());
    int changes = 0;
    QObject::connect(&watcher, &TimeZoneWatcher::changed, [&] { ++changes; });

    write("etc/hostname", "desk");
    write("etc/resolv.conf", "nameserver 127.0.0.1");
    QFile::remove(path("etc/hostname"));
    // Well past the settle time, nothing: the zone file is what it was.
    EXPECT_FALSE(testsupport::spinUntil([&] { return changes > 0; },
                                        std::chrono::milliseconds(10 * TimeZoneWatcher::settleMilliseconds)));
    replaceLinkAtomically("Tokyo");
    EXPECT_TRUE(testsupport::spinUntil([&] { return changes == 1; }));
}

TEST_F(TimeZoneWatcherTest, AZoneFileThatAppearsLaterIsAChange) {
    TimeZoneWatcher watcher(zoneFile());
    ASSERT_TRUE(watcher.isWatching()) << "the folder is watched while the file is missing";
    int changes = 0;
    QObject::connect(&watcher, &TimeZoneWatcher::changed, [&] { ++changes; });
    link("Tokyo", "etc/localtime");
    EXPECT_TRUE(testsupport::spinUntil([&] { return changes > 0; }));
}

}  // namespace
