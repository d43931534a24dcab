#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "offline/RecordingFiles.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

// Sets the process's time zone for one scope.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// The local start of a calendar day, as seconds since 1970.
double localMidnight(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return static_cast<double>(std::mktime(&t));
}

TEST(RecordingFilesTest, RecordingDayInThreeTimeZones) {
    struct Case {
        const char* zone;
        int expectedDay;  // of March 2024
    };
    const Case zones[] = {{"UTC", 17}, {"America/New_York", 16}, {"Asia/Tokyo", 17}};
    struct Where {
        const char* movie;
        bool hasDay;
    };
    const Where paths[] = {
        {"/rec/2024.03.17-10.00.00/movie-high-1-2.mov", true},
        {"/rec/2024.03.17-10.00.00/a/b/movie.mov", true},
        {"/rec/2024.03.17-10.00.00/a/b/c/movie.mov", false},
        {"/rec/2024.13.45-10.00.00/movie.mov", false},
        {"/rec/x2024.03.17-10/movie.mov", false},
        {"/rec/2024.03.17/movie.mov", false},
    };
    for (const Case& c : zones) {
        TimeZone zone(c.zone);
        for (const Where& w : paths) {
            const auto day = Movie{Path(w.movie)}.recordingDay();
            ASSERT_EQ(day.has_value(), w.hasDay) << c.zone << " " << w.movie;
            if (day) {
                EXPECT_EQ(day->timeIntervalSince1970(), localMidnight(2024, 3, c.expectedDay))
                    << c.zone << " " << w.movie;
            }
        }
    }
    // The deepest dated component decides.
    TimeZone zone("UTC");
    EXPECT_EQ(Movie{Path("/2024.01.01-a/2024.03.17-b/movie.mov")}.recordingDay()->timeIntervalSince1970(),
              localMidnight(2024, 3, 17));
}

TEST(RecordingFilesTest, MarkersAreReadOnEveryCall) {
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "2024.03.17-10.00.00";
    fs::create_directories(folder);
    const Movie movie{Path((folder / "movie-high-1-2.mov").string())};
    EXPECT_FALSE(movie.checked());
    EXPECT_FALSE(movie.convertedToHls());
    std::ofstream(folder / "checked").put('x');
    EXPECT_TRUE(movie.checked());
    EXPECT_FALSE(movie.convertedToHls());
    std::ofstream(folder / "converted_to_hls");
    EXPECT_TRUE(movie.convertedToHls());
}

TEST(RecordingFilesTest, FileAttributes) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "f";
    std::ofstream(file) << "12345";
    ::chmod(file.c_str(), 04640);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const FileAttributes a(file.string());
    EXPECT_EQ(a.size, 5u);
    EXPECT_EQ(a.systemFileNumber, st.st_ino);
    EXPECT_EQ(a.systemNumber, FileAttributes(dir.path().toStdString()).systemNumber);
    EXPECT_EQ(a.permissions, 04640);
    EXPECT_NEAR(a.mtime.timeIntervalSince1970(), st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9, 1e-6);
    EXPECT_THROW(FileAttributes((fs::path(dir.path().toStdString()) / "missing").string()),
                 std::system_error);
}

TEST(RecordingFilesTest, GlobEscapesTheRecordingsPath) {
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "rec[1]{a,b}*?";
    for (const char* f : {"2024.03.17-1/movie-high-1-2.mov", "2024.03.17-1/movie-half-1-2.mov",
                          "2024.03.18-2/movie-small-1-2.mov", "2024.03.18-2/other.txt"}) {
        fs::create_directories((root / f).parent_path());
        std::ofstream(root / f);
    }
    // A sibling the unescaped pattern would match.
    fs::create_directories(fs::path(dir.path().toStdString()) / "rec1a" / "2024.03.17-1");
    std::ofstream(fs::path(dir.path().toStdString()) / "rec1a" / "2024.03.17-1" / "movie-high-1-2.mov");

    const auto found = globBelow(Path(root.string()), "/*/movie-{high,half}-*.mov");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].string(), (root / "2024.03.17-1/movie-half-1-2.mov").string());
    EXPECT_EQ(found[1].string(), (root / "2024.03.17-1/movie-high-1-2.mov").string());
    EXPECT_EQ(globBelow(Path(root.string()), "/*").size(), 2u);
    EXPECT_EQ(globBelow(Path(root.string()), "/*")[0].string(), (root / "2024.03.17-1").string());
}

}  // namespace
}  // namespace mnemix::offline
