// test-labels: threads
#include <gtest/gtest.h>
#include <time.h>

#include <QCoreApplication>
#include <QProcess>
#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ZoneChild.h"
#include "common/DateFormatting.h"
#include "common/MediaTime.h"

namespace mnemix {
// Readable failures: dates as seconds since 1970.
void PrintTo(const Date& d, std::ostream* os) {
    *os << std::setprecision(17) << d.timeIntervalSince1970();
}
}  // namespace mnemix

using namespace mnemix;

namespace {

using testsupport::runInChild;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

Date at1970(int64_t seconds, int32_t micros = 0) {
    return ExactDate{seconds, micros}.date();
}

// 2020-05-26T10:11:12.5Z
const Date kMay26 = at1970(1590487872, 500000);

}  // namespace

// ---- Texts in the process's time zone -------------------------------------

struct ZoneCase {
    const char* tz;
    const char* locale;
    int offsetSeconds;        // on 26 May 2020
    const char* fileName;     // fileCompatibleString of kMay26
    const char* dateTime;     // toDateTimeString(seconds: true)
    const char* earlyDay;     // isoDateString of 2020-05-26T01:00Z
    const char* lateDay;      // isoDateString of 2020-05-26T22:30Z
    const char* weekday;      // nameOfDay
    const char* freeText;     // toString(format:) "EEEE, d. MMMM yyyy HH:mm"
    const char* weekAndDay;   // localized from the template "EMMMMd"
    const char* monthAndDay;  // localized from the template "MMdd"
    const char* days;         // very short weekday symbols, Sunday first
    const char* monthOfMay;   // abbreviated and full month symbols
};

const ZoneCase kZoneCases[] = {
    {"UTC", "en_US.UTF-8", 0, "2020.05.26-10.11.12.5000", "05-26-2020 10:11:12", "2020-05-26", "2020-05-26",
     "Tuesday", "Tuesday, 26. May 2020 10:11", "Tue, May 26", "05/26", "SMTWTFS", "May May"},
    {"Asia/Dubai", "en_US.UTF-8", 4 * 3600, "2020.05.26-14.11.12.5000", "05-26-2020 14:11:12", "2020-05-26",
     "2020-05-27", "Tuesday", "Tuesday, 26. May 2020 14:11", "Tue, May 26", "05/26", "SMTWTFS", "May May"},
    {"America/St_Johns", "en_US.UTF-8", -(2 * 3600 + 1800), "2020.05.26-07.41.12.5000", "05-26-2020 07:41:12",
     "2020-05-25", "2020-05-26", "Tuesday", "Tuesday, 26. May 2020 07:41", "Tue, May 26", "05/26", "SMTWTFS",
     "May May"},
    {"Europe/Berlin", "de_DE.UTF-8", 2 * 3600, "2020.05.26-12.11.12.5000", "05-26-2020 12:11:12",
     "2020-05-26", "2020-05-27", "Dienstag", "Dienstag, 26. Mai 2020 12:11", "Di., 26. Mai", "26.05.",
     "SMDMDFS", "Mai Mai"},
};

TEST(DateTexts, FollowTheProcessZoneOnlyWhereTheyShould) {
    for (const ZoneCase& c : kZoneCases) EXPECT_TRUE(runInChild("ZoneChild.DISABLED_Texts", c.tz, c.locale));
}

TEST(ZoneChild, DISABLED_Texts) {
    const ZoneCase* found = nullptr;
    for (const ZoneCase& c : kZoneCases)
        if (env("TZ") == c.tz && env("LC_ALL") == c.locale) found = &c;
    ASSERT_NE(found, nullptr) << "no case for TZ=" << env("TZ");
    const ZoneCase& c = *found;

    // UTC forms never move.
    EXPECT_EQ(asSortableDate(kMay26), "2020.05.26-10.11.12.5000");
    EXPECT_EQ(asDate(kMay26), "26.05.2020 10:11:12.5000");
    EXPECT_EQ(CMTime::withSeconds(90061.5).asSeconds(), "1d01:01:01.5000");
    EXPECT_EQ(parsePts("1970.01.01-00.00.01.0000"), 600);
    EXPECT_EQ(fromISO8601("2020-05-26T12:11:12.500+02:00"), kMay26);

    // The file-compatible form is local, reads back, and is not the UTC form.
    EXPECT_EQ(fileCompatibleString(kMay26), c.fileName);
    EXPECT_EQ(fromFileCompatibleString(c.fileName), kMay26);
    EXPECT_EQ(fromFileCompatibleString(asSortableDate(kMay26))->timeIntervalSince(kMay26), -c.offsetSeconds);

    EXPECT_EQ(isoDateString(at1970(1590454800)), c.earlyDay);
    EXPECT_EQ(isoDateString(at1970(1590532200)), c.lateDay);
    EXPECT_EQ(toDateString(kMay26), "05-26-2020");
    EXPECT_EQ(toDateTimeString(kMay26), c.dateTime);
    EXPECT_EQ(toDateTimeString(kMay26, false), std::string(c.dateTime).substr(0, 16));
    EXPECT_EQ(fromDateTime(c.dateTime), at1970(1590487872));
    EXPECT_EQ(fromDateTimeNoSeconds(std::string(c.dateTime).substr(0, 16)), at1970(1590487860));
    EXPECT_EQ(nameOfDay(kMay26), c.weekday);
    EXPECT_EQ(toString(kMay26, "EEEE, d. MMMM yyyy HH:mm"), c.freeText);

    // Templates name fields; the locale orders them.
    EXPECT_EQ(toString(kMay26, localizedDateFormat("EMMMMd")), c.weekAndDay);
    EXPECT_EQ(toString(kMay26, localizedDateFormat("MMdd")), c.monthAndDay);
    // German hours read "09 Uhr".
    EXPECT_EQ(toString(kMay26, localizedDateFormat("HH")).substr(0, 2),
              std::string(c.dateTime).substr(11, 2));
    std::string days;
    for (const auto& d : weekdaySymbols(SymbolWidth::veryShort)) days += d;
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(weekdaySymbols(SymbolWidth::abbreviated).size(), 7u);
    EXPECT_EQ(monthSymbols(SymbolWidth::abbreviated)[4] + " " + monthSymbols(SymbolWidth::full)[4],
              c.monthOfMay);
    EXPECT_EQ(monthSymbols(SymbolWidth::full).size(), 12u);
}

TEST(DateTexts, BerlinClockChangesReadAsRealMoments) {
    EXPECT_TRUE(runInChild("ZoneChild.DISABLED_BerlinClockChanges", "Europe/Berlin", "de_DE.UTF-8"));
}

TEST(ZoneChild, DISABLED_BerlinClockChanges) {
    // 2020-03-29 02:00 CET jumps to 03:00 CEST; 2020-10-25 03:00 CEST back to 02:00 CET.
    EXPECT_EQ(fromDateTime("03-29-2020 01:59:59"), at1970(1585443599));
    EXPECT_EQ(fromDateTime("03-29-2020 03:00:00"), at1970(1585443600));
    // A wall time the clocks skip reads with the offset before the jump: 03:30 CEST.
    EXPECT_EQ(fromDateTime("03-29-2020 02:30:00"), at1970(1585445400));
    EXPECT_EQ(fileCompatibleString(at1970(1603584000)), "2020.10.25-02.00.00.0000");  // 00:00Z, CEST
    EXPECT_EQ(fileCompatibleString(at1970(1603591200)), "2020.10.25-03.00.00.0000");  // 02:00Z, CET
    EXPECT_EQ(toDateString(at1970(1585443600)), "03-29-2020");
}

// ---- Formatter patterns ----------------------------------------------------

TEST(DateFormatter, WritesFractionsTruncatedToTheirWidth) {
    const Date d = at1970(1590487872, 567891);
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"ss.SSSS", "12.5678"},
        {"ss.S", "12.5"},
        {"ss.SSS", "12.567"},
        {"ss.SSSSSSS", "12.5678910"},
        {"yyyy-MM-dd'T'HH:mm", "2020-05-26T10:11"},
        {"'o''clock' HH", "o'clock 10"},
        {"SS|SSSS", "56|5678"},
    };
    DateFormatter f;
    f.setTimeZone("UTC");
    f.setLocale("en_US_POSIX");
    for (const Case& c : cases) {
        f.setDateFormat(c.pattern);
        EXPECT_EQ(f.string(d), c.text) << c.pattern;
    }
    // A present-day double holding x.5 s is a hair off; it is still .5000.
    EXPECT_EQ(asSortableDate(Date::fromTimeIntervalSince1970(1590487872.5)), "2020.05.26-10.11.12.5000");
    // Before 1970 the fraction still counts forward from the whole second.
    EXPECT_EQ(asDate(at1970(-1, 250000)), "31.12.1969 23:59:59.2500");
    EXPECT_EQ(asDate(Date{std::nan("")}), "");
}

TEST(DateFormatter, ReadsOnlyWhatMatchesItsPattern) {
    struct Case {
        const char* text;
        std::optional<Date> date;
    } cases[] = {
        {"2020.05.26-10.11.12.5678", at1970(1590487872, 567800)},
        {"2020.02.29-00.00.00.0000", at1970(1582934400)},
        {"2019.02.29-00.00.00.0000", std::nullopt},
        {"2020.13.26-10.11.12.5000", std::nullopt},
        {"2020.05.26-24.00.00.0000", std::nullopt},
        {"2020.05.26-10.60.00.0000", std::nullopt},
        {"2020.05.26-10.11.12.500", std::nullopt},
        {"2020.05.26-10.11.12.50000", std::nullopt},
        {"2020.05.26-10.11.12.5000 ", std::nullopt},
        {"2020.5.26-10.11.12.5000", std::nullopt},
        {"2020-05-26-10.11.12.5000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CMTimeSortableDateFormatter().date(c.text), c.date) << c.text;
}

TEST(CachedDateFormatter, FormatsEachDateOnce) {
    CachedDateFormatter cached;
    cached.setTimeZone("UTC");
    cached.setLocale("en_US_POSIX");
    cached.setDateFormat("HH:mm:ss");
    const DateFormatter& plain = cached;  // code that sees the base type

    const Date first = at1970(1590487872, 100000);
    const Date sameText = at1970(1590487872, 900000);
    EXPECT_EQ(plain.string(first), "10:11:12");
    // Changing the pattern shows which dates are formatted again.
    cached.setDateFormat("HH.mm");
    EXPECT_EQ(plain.string(first), "10:11:12");
    EXPECT_EQ(cached.string(first), "10:11:12");
    EXPECT_EQ(cached.string(sameText), "10.11");
}

// ---- ISO 8601 --------------------------------------------------------------

TEST(ISO8601, NeedsFractionalSecondsAndAZone) {
    struct Case {
        const char* text;
        std::optional<Date> date;
    } cases[] = {
        {"2020-05-26T10:11:12.500Z", kMay26},
        {"2020-05-26T12:11:12.500+02:00", kMay26},
        {"2020-05-26T07:41:12.5-02:30", kMay26},
        {"2020-05-26T10:11:12.000Z", at1970(1590487872)},
        {"2020-05-26T10:11:12.123456789Z", at1970(1590487872, 123456)},
        {"2020-05-26T10:11:12Z", std::nullopt},
        {"2020-05-26T10:11:12.500", std::nullopt},
        {"2020-05-26T12:11:12.500+0200", std::nullopt},
        {"2020-05-26 10:11:12.500Z", std::nullopt},
        {"2020-02-30T10:11:12.500Z", std::nullopt},
        {"2020-05-26T10:11:12.500Zjunk", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fromISO8601(c.text), c.date) << c.text;
}

// ---- Boot time -------------------------------------------------------------

TEST(BootTime, ReadsTheKernelsBtime) {
    EXPECT_EQ(bootTimeFromProcStat("cpu  1 2 3\nintr 5\nbtime 1590487872\nprocesses 9\n"),
              at1970(1590487872));
    EXPECT_EQ(bootTimeFromProcStat("cpu  1 2 3\nbtime 1590487872"), at1970(1590487872));
    EXPECT_EQ(bootTimeFromProcStat("cpu  1 2 3\n"), std::nullopt);
    EXPECT_EQ(bootTimeFromProcStat("xbtime 5\nbtime x\n"), std::nullopt);

    timespec real{}, sinceBoot{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    const double expected = double(real.tv_sec - sinceBoot.tv_sec) + (real.tv_nsec - sinceBoot.tv_nsec) / 1e9;
    EXPECT_NEAR(bootTime().timeIntervalSince1970(), expected, 2.0);

    EXPECT_EQ(lastBootedAt(), bootTime());
    setLastBootedAt(kMay26);
    EXPECT_EQ(lastBootedAt(), kMay26);
}

TEST(SharedFormatters, GiveTheSameTextsOnManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                const int64_t n = int64_t(1590487872) * 600 + t * 1000 + i;
                const Date d = CMTime::make(n, 600).date();
                if (parsePts(asSortableDate(d)) != n) ++wrong;
                if (asDate(kMay26) != "26.05.2020 10:11:12.5000") ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
