// The tag browser's text search over 50,000 tagged moments: the time from
// the search text settling (after the 0.3 s quiet period of typing) to the
// list being assigned on the main loop, beside the sqlite3 program running
// the same query over the same app.db in the same run (its process start
// included). Last, the list after a change of the database, which reads
// every moment anew.
//
// Targets: each search's p95 under 50 ms and at most 1.5 times sqlite3's;
// the list after a change at most sqlite3's time (median and p95). Each is
// judged met or missed; the exit status is non-zero on a miss, a wait that
// ran out or a database that could not be made.
// Run: build/<flavour>/bench/bench_TagSearchBench [rounds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "LibraryHooks.h"
#include "common/NotificationCenter.h"
#include "db/DBStorage.h"
#include "ocr/TaggedMoment.h"
#include "sql/DatabasePool.h"
#include "tags/browser/TagBrowserState.h"

namespace {

constexpr int momentCount = 50000;
constexpr double kSearchP95TargetMs = 50;
constexpr double kSearchRatioTarget = 1.5;

const char* const kinds[] = {"tag:tag", "tag:like", "tag:todo", "tag:shopping", "tag:moment", "tag:call"};
// Words as a user types them: each in about one moment of a hundred.
const std::vector<std::string> narrow = {"recipe", "flight", "garden", "concert", "lecture",
                                         "hotel",  "server", "novel",  "tennis",  "dentist"};
// And two in a half and in a quarter of them.
const std::vector<std::string> broad = {"invoice", "budget"};

std::string notes(int i) {
    std::string text = "Moment " + std::to_string(i);
    if (i % 101 < static_cast<int>(narrow.size())) text += " " + narrow[static_cast<std::size_t>(i % 101)];
    if (i % 2 == 0) text += " " + broad[0];
    if (i % 4 == 1) text += " " + broad[1];
    return text;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The hooks the app's main() fills.
    installLibraryHooks();
    QTemporaryDir home;
    // The frame reader of the state opens the recordings of its home.
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40;

    const std::string file = home.filePath("app.db").toStdString();
    {
        auto writer = mnemix::DBStorage::open(file, false);
        if (!writer) {
            std::fprintf(stderr, "app.db cannot be made\n");
            benchverdict::waitRanOut();
            return benchverdict::exitStatus();
        }
        writer->write([&](mnemix::sql::Database& db) {
            for (int i = 0; i < momentCount; ++i)
                mnemix::TaggedMoment(
                    mnemix::Date::fromTimeIntervalSince1970(1700000000.0 + i), kinds[i % std::size(kinds)],
                    std::nullopt,
                    mnemix::TaggedMoment::DataMap{{"title", "Window " + std::to_string(i % 97)},
                                                  {"notes", notes(i)},
                                                  {"cropRectX", "10.5"},
                                                  {"screen", "0"}})
                    .insert(db);
        });
    }
    auto reader = mnemix::DBStorage::open(file, true);

    tavrinox::TagBrowserServices services;
    services.db = [reader] { return reader; };
    services.foldersMap = [] { return std::map<QUuid, mnemix::Folder>(); };
    services.screenshots = [] {
        return std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>();
    };
    tavrinox::TagBrowserState state(services);
    int lists = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 settledAt = 0, assignedAt = 0;
    QObject::connect(&state, &tavrinox::TagBrowserState::searchTextChanged,
                     [&] { settledAt = clock.nsecsElapsed(); });
    QObject::connect(&state, &tavrinox::TagBrowserState::filteredTagsChanged, [&] {
        assignedAt = clock.nsecsElapsed();
        ++lists;
    });
    // A wait that ran out ends the run as missed.
    const auto ranOut = [](const char* what) {
        std::fprintf(stderr, "%s within a minute\n", what);
        benchverdict::waitRanOut();
        return benchverdict::exitStatus();
    };
    if (!waitFor([&] { return lists == 1; })) return ranOut("no first list");

    // One word after another, typed key by key in capitals with blanks
    // around; the time runs from the settled text to the assigned list.
    // sqlite3 runs the same query over the same file after each.
    const auto measure = [&](const char* label, const std::vector<std::string>& words, int count) {
        std::vector<double> ours, theirs;
        std::size_t most = 0;
        for (int r = 0; r < count; ++r) {
            const std::string& word = words[static_cast<std::size_t>(r) % words.size()];
            const QString typed = " " + QString::fromStdString(word).toUpper() + (r % 2 ? "" : " ");
            const int before = lists;
            for (int n = 1; n <= typed.size(); ++n) state.setSearchTextInput(typed.left(n));
            if (!waitFor([&] { return lists > before; })) return false;
            ours.push_back(static_cast<double>(assignedAt - settledAt) / 1e6);
            const std::size_t found = state.filteredTags().size();
            most = std::max(most, found);

            QProcess sqlite;
            QElapsedTimer baseline;
            baseline.start();
            // The words hold no wildcard, quote or capital: the pattern is
            // the word between two "%".
            sqlite.start("sqlite3", {"-readonly", QString::fromStdString(file),
                                     QString::fromStdString("select id from TaggedMoment where data like '%" +
                                                            word + "%' escape '\\' order by date")});
            sqlite.waitForFinished(-1);
            const QByteArray out = sqlite.readAllStandardOutput();
            theirs.push_back(static_cast<double>(baseline.nsecsElapsed()) / 1e6);
            // A list that is not sqlite3's is a failed search, however quick.
            if (found != static_cast<std::size_t>(out.count('\n')))
                std::printf("%s: %zu entries, sqlite3 %lld rows: the same entries: %s\n", word.c_str(), found,
                            static_cast<long long>(out.count('\n')), benchverdict::judge(false));
            // Back to no text, so that the next word is a change as well.
            const int cleared = lists;
            state.setSearchTextInput({});
            if (!waitFor([&] { return lists > cleared; })) return false;
        }
        const double p50 = percentile(ours, 0.5), p95 = percentile(ours, 0.95);
        const double b50 = percentile(theirs, 0.5), b95 = percentile(theirs, 0.95);
        std::printf("%s: %d searches, up to %zu of %d moments found\n", label, count, most, momentCount);
        std::printf("  settled text -> assigned list  p50 %7.2f ms  p95 %7.2f ms\n", p50, p95);
        std::printf("  baseline sqlite3, same query   p50 %7.2f ms  p95 %7.2f ms  (p95 ratio %.2f)\n", b50,
                    b95, p95 / b95);
        std::printf("  target p95 <= %.0f ms and <= %.1f x sqlite3's: %s\n", kSearchP95TargetMs,
                    kSearchRatioTarget,
                    benchverdict::judge(p95 <= kSearchP95TargetMs && p95 <= kSearchRatioTarget * b95));
        return true;
    };
    std::printf(
        "targets: each search's p95 at most %.0f ms and %.1f times sqlite3's; the list after a change at "
        "most sqlite3's time (median and p95)\n",
        kSearchP95TargetMs, kSearchRatioTarget);
    if (!measure("narrow words (1 in 100 moments each)", narrow, rounds)) return ranOut("no list");
    if (!measure("broad words (1 in 2 and 1 in 4 moments)", broad, std::max(2, rounds / 4)))
        return ranOut("no list");

    // The moments are read whole once per change of the database: the list
    // after a "newTaggedMoment" post (a broad word still searched) pays
    // that, beside sqlite3 reading every moment.
    state.setSearchTextInput(QString::fromStdString(broad[0]));
    const int typed = lists;
    if (!waitFor([&] { return lists > typed; })) return ranOut("no list");
    std::vector<double> ours, theirs;
    for (int r = 0; r < std::max(2, rounds / 4); ++r) {
        // Changes come seconds apart: the queue has read the last one whole.
        QElapsedTimer idle;
        idle.start();
        waitFor([&] { return idle.elapsed() > 1500; });
        const int before = lists;
        const qint64 postedAt = clock.nsecsElapsed();
        mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{"newTaggedMoment", {}});
        if (!waitFor([&] { return lists > before; })) return ranOut("no list after a change");
        ours.push_back(static_cast<double>(assignedAt - postedAt) / 1e6);
        QProcess sqlite;
        QElapsedTimer baseline;
        baseline.start();
        sqlite.start("sqlite3",
                     {"-readonly", QString::fromStdString(file), "select * from TaggedMoment order by date"});
        sqlite.waitForFinished(-1);
        sqlite.readAllStandardOutput();
        theirs.push_back(static_cast<double>(baseline.nsecsElapsed()) / 1e6);
    }
    const double p50 = percentile(ours, 0.5), p95 = percentile(ours, 0.95);
    const double b50 = percentile(theirs, 0.5), b95 = percentile(theirs, 0.95);
    std::printf("after a change of the database (every moment read anew), a broad word searched:\n");
    std::printf("  post -> assigned list          p50 %7.2f ms  p95 %7.2f ms\n", p50, p95);
    std::printf("  baseline sqlite3, every moment p50 %7.2f ms  p95 %7.2f ms\n", b50, b95);
    std::printf("  target p50 and p95 each at most sqlite3's: %s\n",
                benchverdict::judge(p50 <= b50 && p95 <= b95));
    return benchverdict::exitStatus();
}
