// test-labels: threads
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "EventLoop.h"
#include "FifoRelease.h"
#include "LogCapture.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using platform::DefaultsData;
using platform::DefaultsDate;
using platform::DefaultsValue;
using platform::UserDefaults;
using testsupport::spinUntil;
using Kind = DefaultsValue::Kind;
using Array = DefaultsValue::Array;
using Dictionary = DefaultsValue::Dictionary;

constexpr const char* domainName = "ai.t52.tests";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

struct TypedCase {
    std::string key;
    DefaultsValue value;
    Kind kind;
};

// One value of every kind, with the edges where a kind is easily lost.
std::vector<TypedCase> typedCases() {
    return {
        {"flag", true, Kind::boolean},
        {"flagOff", false, Kind::boolean},
        {"count", 42, Kind::integer},
        {"negative", -7, Kind::integer},
        {"beyondDoublePrecision", std::int64_t{9007199254740993}, Kind::integer},
        {"wholeDouble", 2.0, Kind::real},
        {"fraction", 0.1, Kind::real},
        {"infinite", std::numeric_limits<double>::infinity(), Kind::real},
        {"text", "Grüße \"quoted\" {braces}", Kind::string},
        {"numericText", "12", Kind::string},
        {"when", DefaultsDate{725846400.125}, Kind::date},
        {"bytes", DefaultsData{0x00, 0x01, 0xff, '{', '"'}, Kind::data},
        {"emptyBytes", DefaultsData{}, Kind::data},
        {"list", Array{1, "two", 3.0, false}, Kind::array},
        {"nested",
         Dictionary{{"inner", Dictionary{{"x", 1}, {"at", Array{DefaultsDate{1.5}}}}},
                    {"interval", 2.5},
                    {"raw", DefaultsData{7}}},
         Kind::dictionary},
        // A dictionary whose only key is spelled like a tag stays a dictionary.
        {"lookalike", Dictionary{{"$date", 5}}, Kind::dictionary},
    };
}

// Which accessors answer for a value.
std::set<std::string> answers(const DefaultsValue& v) {
    std::set<std::string> out;
    if (v.toBool()) out.insert("bool");
    if (v.toInt()) out.insert("int");
    if (v.toDouble()) out.insert("double");
    if (v.toNumber()) out.insert("number");
    if (v.toString()) out.insert("string");
    if (v.toDate()) out.insert("date");
    if (v.toData()) out.insert("data");
    if (v.toArray()) out.insert("array");
    if (v.toDictionary()) out.insert("dictionary");
    return out;
}

std::set<std::string> expectedAnswers(Kind kind) {
    switch (kind) {
        case Kind::boolean:
            return {"bool"};
        case Kind::integer:
            return {"int", "number"};
        case Kind::real:
            return {"double", "number"};
        case Kind::string:
            return {"string"};
        case Kind::date:
            return {"date"};
        case Kind::data:
            return {"data"};
        case Kind::array:
            return {"array"};
        case Kind::dictionary:
            return {"dictionary"};
        case Kind::none:
            return {};
    }
    return {};
}

void expectTypedValues(const UserDefaults& defaults) {
    for (const auto& c : typedCases()) {
        SCOPED_TRACE(c.key);
        auto read = defaults.object(c.key);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->kind(), c.kind);
        EXPECT_EQ(*read, c.value) << read->dump() << " vs " << c.value.dump();
        EXPECT_EQ(answers(*read), expectedAnswers(c.kind));
    }
    EXPECT_EQ(defaults.integerValue("beyondDoublePrecision"), 9007199254740993);
    EXPECT_EQ(defaults.doubleValue("wholeDouble"), 2.0);
    EXPECT_EQ(defaults.integerValue("wholeDouble"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("count"), std::nullopt);
    EXPECT_EQ(defaults.numberValue("count"), 42.0);
    EXPECT_EQ(defaults.dateValue("when")->sinceReference, 725846400.125);
    EXPECT_EQ(defaults.dataValue("bytes"), (DefaultsData{0x00, 0x01, 0xff, '{', '"'}));
    auto nested = defaults.dictionaryValue("nested");
    ASSERT_TRUE(nested);
    auto inner = nested->at("inner").toDictionary();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->at("x").toInt(), 1);
    EXPECT_EQ(inner->at("at").toArray()->at(0).toDate(), DefaultsDate{1.5});
    EXPECT_EQ(nested->at("interval").toDouble(), 2.5);
    EXPECT_EQ(nested->at("raw").toData(), DefaultsData{7});
    EXPECT_EQ(defaults.dictionaryValue("lookalike")->at("$date").toInt(), 5);
}

// ---- Child processes: this test program started again in a child mode. ----

std::unique_ptr<QProcess> startChild(const QString& mode, const QString& folder, const QString& arg = {}) {
    auto process = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PILVAR_DEFAULTS_CHILD", mode);
    env.insert("PILVAR_DEFAULTS_CHILD_FOLDER", folder);
    env.insert("PILVAR_DEFAULTS_CHILD_ARG", arg);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QCoreApplication::applicationFilePath(),
                   {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_UserDefaultsChild.Run"});
    return process;
}

void expectChildSucceeds(QProcess& process) {
    // The event loop may have seen it end already.
    if (process.state() != QProcess::NotRunning) {
        ASSERT_TRUE(process.waitForFinished(300'000)) << "child did not finish";
    }
    ASSERT_NE(process.error(), QProcess::FailedToStart);
    QByteArray output = process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

constexpr int writesPerProcess = 1000;
constexpr int keysPerProcess = 50;

TEST(DISABLED_UserDefaultsChild, Run) {
    const QString mode = qEnvironmentVariable("PILVAR_DEFAULTS_CHILD");
    if (mode.isEmpty()) GTEST_SKIP() << "runs only as a child of the other tests";
    UserDefaults defaults(domainName, qEnvironmentVariable("PILVAR_DEFAULTS_CHILD_FOLDER").toStdString());
    const std::string arg = qEnvironmentVariable("PILVAR_DEFAULTS_CHILD_ARG").toStdString();
    if (mode == "write-typed") {
        for (const auto& c : typedCases()) ASSERT_TRUE(defaults.set(c.key, c.value)) << c.key;
    } else if (mode == "write-many") {
        // Every write re-reads the file, so a write of the other process
        // that dropped one of ours shows in our own values at our next one.
        std::map<std::string, int> mine;
        for (int i = 0; i < writesPerProcess; ++i) {
            const std::string key = arg + "-" + std::to_string(i % keysPerProcess);
            ASSERT_TRUE(defaults.set(key, i));
            mine[key] = i;
            for (const auto& [k, v] : mine)
                ASSERT_EQ(defaults.integerValue(k), v) << k << " lost at write " << i;
        }
    } else if (mode == "write-preferences") {
        ASSERT_TRUE(defaults.set("recorderPreferences",
                                 Dictionary{{"recordWindowsUnlessBlocked", false},
                                            {"screenshotsInterval", 1.0},
                                            {"blockedBundleIds", Array{"org.example.secret"}}}));
    } else {
        FAIL() << "unknown child mode " << mode.toStdString();
    }
}

// ---- Values ----

TEST(UserDefaultsValues, KeepTheirKindThroughTheFile) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    {
        UserDefaults writer(domainName, folder);
        for (const auto& c : typedCases()) ASSERT_TRUE(writer.set(c.key, c.value));
        expectTypedValues(writer);
    }
    UserDefaults reader(domainName, folder);
    expectTypedValues(reader);

    // The file is plain JSON with tagged dates and data.
    auto document = nlohmann::json::parse(readFile(folder / "ai.t52.tests.json"));
    EXPECT_TRUE(document["count"].is_number_integer());
    EXPECT_TRUE(document["wholeDouble"].is_number_float());
    EXPECT_EQ(document["when"], (nlohmann::json{{"$date", 725846400.125}}));
    EXPECT_EQ(document["bytes"], (nlohmann::json{{"$data", "AAH/eyI="}}));
    EXPECT_EQ(document["lookalike"], (nlohmann::json{{"$dict", {{"$date", 5}}}}));
}

TEST(UserDefaultsValues, AnswerOnlyForTheirOwnKind) {
    for (const auto& c : typedCases()) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(answers(c.value), expectedAnswers(c.kind));
    }
    // Values as another writer may have left them.
    struct Stored {
        const char* json;
        Kind kind;
    };
    const Stored stored[] = {
        {R"(5)", Kind::integer},
        {R"(18446744073709551615)", Kind::real},  // no int64 holds it
        {R"(5.0)", Kind::real},
        {R"({"$date": 10})", Kind::date},
        {R"({"$date": "yesterday"})", Kind::none},
        {R"({"$data": "not base64!"})", Kind::none},
        {R"({"$double": "nan"})", Kind::real},
        {R"({"$dict": {"a": 1}})", Kind::dictionary},
        {R"({"a": null})", Kind::dictionary},
        {R"(null)", Kind::none},
    };
    for (const auto& s : stored) {
        SCOPED_TRACE(s.json);
        auto value = DefaultsValue::fromJson(nlohmann::json::parse(s.json));
        EXPECT_EQ(value.kind(), s.kind);
        EXPECT_EQ(answers(value), expectedAnswers(s.kind));
    }
    EXPECT_TRUE(std::isnan(*DefaultsValue(std::nan("")).toDouble()));
    EXPECT_EQ((DefaultsValue(Array{"a", "b"}).toStringArray()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(DefaultsValue(Array{"a", 1}).toStringArray(), std::nullopt);
    EXPECT_NE(DefaultsValue(1), DefaultsValue(1.0));
    EXPECT_NE(DefaultsValue(true), DefaultsValue(1));
}

// ---- Between processes ----

TEST(UserDefaultsProcesses, TypedValuesWrittenByOneAreReadByAnother) {
    QTemporaryDir dir;
    auto child = startChild("write-typed", dir.path());
    expectChildSucceeds(*child);
    UserDefaults reader(domainName, dir.path().toStdString());
    expectTypedValues(reader);
}

TEST(UserDefaultsProcesses, TwoWritersOfDifferentKeysLoseNone) {
    QTemporaryDir dir;
    auto first = startChild("write-many", dir.path(), "first");
    auto second = startChild("write-many", dir.path(), "second");
    expectChildSucceeds(*first);
    expectChildSucceeds(*second);

    UserDefaults reader(domainName, dir.path().toStdString());
    auto stored = reader.persistentDomain();
    EXPECT_EQ(stored.size(), std::size_t(2 * keysPerProcess));
    for (const std::string prefix : {"first", "second"})
        for (int k = 0; k < keysPerProcess; ++k)
            EXPECT_EQ(reader.integerValue(prefix + "-" + std::to_string(k)),
                      writesPerProcess - keysPerProcess + k)
                << prefix << " " << k;
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(dir.path().toStdString()))
        EXPECT_EQ(entry.path().filename().string().rfind(".ai.t52.tests.json.", 0), std::string::npos)
            << entry.path();
}

TEST(UserDefaultsProcesses, ChangeReachesAWatcherInTheOtherProcess) {
    QTemporaryDir dir;
    UserDefaults watcher(domainName, dir.path().toStdString());
    std::optional<DefaultsValue> seen;
    std::vector<std::string> changedKeys;
    bool onMain = false;
    auto keyObservation = watcher.observe("recorderPreferences", [&](const std::string&, const auto& value) {
        seen = value;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    auto domainObservation =
        watcher.observeDomain([&](const std::vector<std::string>& keys) { changedKeys = keys; });

    auto child = startChild("write-preferences", dir.path());
    ASSERT_TRUE(spinUntil([&] { return seen.has_value(); })) << "the change did not arrive";
    expectChildSucceeds(*child);

    EXPECT_TRUE(onMain);
    EXPECT_EQ(changedKeys, std::vector<std::string>{"recorderPreferences"});
    auto preferences = seen->toDictionary();
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->at("recordWindowsUnlessBlocked").toBool(), false);
    EXPECT_EQ(preferences->at("screenshotsInterval").toDouble(), 1.0);
    EXPECT_EQ(preferences->at("blockedBundleIds").toStringArray(),
              std::vector<std::string>{"org.example.secret"});
    EXPECT_EQ(watcher.dictionaryValue("recorderPreferences"), preferences);
}

// ---- The store ----

class UserDefaultsStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path folder = dir.path().toStdString();
    fs::path file = folder / "ai.t52.tests.json";
};

TEST_F(UserDefaultsStore, RegisteredDefaultsAnswerButAreNeverWritten) {
    UserDefaults defaults(domainName, folder);
    defaults.registerDefaults({{"cloudSyncPaused", true}, {"retentionPeriod", 30}});
    EXPECT_EQ(defaults.boolValue("cloudSyncPaused"), true);
    EXPECT_EQ(defaults.integerValue("retentionPeriod"), 30);

    ASSERT_TRUE(defaults.set("retentionPeriod", 7));
    ASSERT_TRUE(defaults.set("other", "x"));
    EXPECT_EQ(defaults.integerValue("retentionPeriod"), 7);
    auto document = nlohmann::json::parse(readFile(file));
    EXPECT_EQ(document, (nlohmann::json{{"retentionPeriod", 7}, {"other", "x"}}));
    EXPECT_EQ(defaults.persistentDomain().count("cloudSyncPaused"), 0u);
    EXPECT_EQ(defaults.dictionaryRepresentation().at("cloudSyncPaused").toBool(), true);

    ASSERT_TRUE(defaults.remove("retentionPeriod"));
    EXPECT_EQ(defaults.integerValue("retentionPeriod"), 30);
    EXPECT_FALSE(nlohmann::json::parse(readFile(file)).contains("retentionPeriod"));
}

TEST_F(UserDefaultsStore, WriteKeepsEntriesItDoesNotOwn) {
    // Written by someone else, including entries this store cannot read.
    const auto foreign = nlohmann::json::parse(R"({"kept": [1, {"$odd": true}], "nothing": null,
                                                   "badDate": {"$date": "soon"}})");
    writeFile(file, foreign.dump());
    UserDefaults defaults(domainName, folder);
    EXPECT_EQ(defaults.object("nothing"), std::nullopt);
    EXPECT_EQ(defaults.object("badDate")->kind(), Kind::none);

    ASSERT_TRUE(defaults.set("mine", 1));
    auto document = nlohmann::json::parse(readFile(file));
    for (const char* key : {"kept", "nothing", "badDate"}) EXPECT_EQ(document[key], foreign[key]) << key;
    EXPECT_EQ(document["mine"], 1);
}

TEST_F(UserDefaultsStore, CorruptFileIsKeptAsideNotOverwritten) {
    // The last is valid JSON, but far larger than settings grow.
    const std::string corrupt[] = {"{\"a\": 1", "not json at all", "[1, 2]", "{\"a\": \"\xff\"}",
                                   "{\"big\": \"" + std::string(5 << 20, 'x') + "\"}"};
    for (const auto& text : corrupt) {
        SCOPED_TRACE(text.substr(0, 40));
        QTemporaryDir caseDir;
        const fs::path caseFolder = caseDir.path().toStdString();
        const fs::path caseFile = caseFolder / "ai.t52.tests.json";
        UserDefaults defaults(domainName, caseFolder);
        ASSERT_TRUE(defaults.set("before", 1));
        writeFile(caseFile, text);

        testsupport::LogCapture log;
        ASSERT_TRUE(defaults.set("after", 2));
        // A valid file that is too large says so.
        EXPECT_TRUE(
            log.contains(text.size() > (4 << 20) ? "is too large (over 4194304 bytes)" : "does not parse"))
            << ::testing::PrintToString(log.messages());

        EXPECT_EQ(nlohmann::json::parse(readFile(caseFile)), (nlohmann::json{{"after", 2}}));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(caseFolder))
            if (entry.path().filename().string().rfind("ai.t52.tests.json.corrupt-", 0) == 0)
                kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(kept[0]), text);
        EXPECT_EQ(defaults.object("before"), std::nullopt);
    }
}

TEST_F(UserDefaultsStore, ChangeThatOutgrowsASettingsFileIsRefused) {
    UserDefaults defaults(domainName, folder);
    ASSERT_TRUE(defaults.set("small", 1));
    testsupport::LogCapture log;
    EXPECT_FALSE(defaults.set("huge", std::string(5 << 20, 'x')));
    EXPECT_TRUE(log.contains("more than")) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"small", 1}}));
    EXPECT_EQ(defaults.object("huge"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("small"), 1);
}

TEST_F(UserDefaultsStore, CorruptFileFoundAtStartIsKeptAside) {
    writeFile(file, "{{{");
    testsupport::LogCapture log;
    UserDefaults defaults(domainName, folder);
    EXPECT_TRUE(defaults.persistentDomain().empty());
    EXPECT_TRUE(log.contains("does not parse"));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(defaults.set("fresh", true));
    EXPECT_EQ(defaults.boolValue("fresh"), true);
}

// A FIFO or a folder in the file's place is set aside like a corrupt file,
// without waiting on it (opening a FIFO to read waits for a writer).
TEST_F(UserDefaultsStore, SomethingElseThanAFileIsKeptAsideWithoutWaiting) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        QTemporaryDir caseDir;
        const fs::path caseFolder = caseDir.path().toStdString();
        const fs::path caseFile = caseFolder / "ai.t52.tests.json";
        ASSERT_EQ(fifo ? ::mkfifo(caseFile.c_str(), 0600) : ::mkdir(caseFile.c_str(), 0700), 0);
        auto release = std::make_unique<testsupport::FifoRelease>(caseFile);
        testsupport::LogCapture log;
        UserDefaults defaults(domainName, caseFolder);
        const bool written = defaults.set("fresh", true);
        release.reset();
        EXPECT_TRUE(written);
        EXPECT_TRUE(log.contains("is not a regular file")) << ::testing::PrintToString(log.messages());
        EXPECT_EQ(nlohmann::json::parse(readFile(caseFile)), (nlohmann::json{{"fresh", true}}));
    }
}

TEST_F(UserDefaultsStore, InvalidDomainNamesAreRejected) {
    const std::string invalid[] = {"",
                                   "a/b",
                                   "..",
                                   "../escape",
                                   "a..b",
                                   ".hidden",
                                   std::string("a\nb"),
                                   std::string("tab\there"),
                                   std::string("del\x7f"),
                                   std::string(201, 'a')};
    for (const auto& name : invalid) {
        SCOPED_TRACE(name);
        EXPECT_THROW(UserDefaults(name, folder), platform::UserDefaultsError);
        EXPECT_THROW(UserDefaults::forDomain(name), platform::UserDefaultsError);
    }
    try {
        UserDefaults("a/b", folder);
    } catch (const platform::UserDefaultsError& e) {
        EXPECT_EQ(e.code(), platform::UserDefaultsError::Code::invalidDomainName);
        EXPECT_NE(std::string(e.what()).find("'/'"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(folder));
    for (const std::string name : {"ai.t52.tavrinox", "Pilvar", "with space", "ümlaut"})
        EXPECT_NO_THROW(UserDefaults(name, folder)) << name;
}

TEST_F(UserDefaultsStore, FolderAndFileAreTheUsersAlone) {
    const fs::path settings = folder / "config" / "Pilvar";
    fs::create_directories(settings);
    ::chmod(settings.c_str(), 0755);
    const mode_t oldMask = ::umask(0);
    UserDefaults defaults(domainName, settings);
    const bool stored = defaults.set("k", 1);
    ::umask(oldMask);
    ASSERT_TRUE(stored);
    EXPECT_EQ(modeOf(settings), 0700u);
    EXPECT_EQ(modeOf(settings / "ai.t52.tests.json"), 0600u);
    EXPECT_EQ(modeOf(settings / "ai.t52.tests.json.lock"), 0600u);
}

TEST_F(UserDefaultsStore, SharedInstancesLiveInTheConfigFolder) {
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder.string()));
    EXPECT_EQ(UserDefaults::defaultFolder(), folder / "Pilvar");
    auto& shared = UserDefaults::forDomain("ai.t52.tests.shared");
    EXPECT_EQ(&shared, &UserDefaults::forDomain("ai.t52.tests.shared"));
    EXPECT_TRUE(shared.set("k", 1));
    EXPECT_TRUE(fs::exists(folder / "Pilvar" / "ai.t52.tests.shared.json"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::defaultFolder(), fs::path(qgetenv("HOME").toStdString()) / ".config" / "Pilvar");
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(UserDefaultsStore, TextThatIsNotUtf8IsRefused) {
    UserDefaults defaults(domainName, folder);
    testsupport::LogCapture log;
    EXPECT_FALSE(defaults.set("bad", std::string("\xff\xfe")));
    EXPECT_FALSE(defaults.set(std::string("\xc3"), 1));
    EXPECT_EQ(defaults.object("bad"), std::nullopt);
    EXPECT_TRUE(log.contains("valid UTF-8"));
}

TEST_F(UserDefaultsStore, RemovingTheDomainClearsEveryStoredKey) {
    UserDefaults defaults(domainName, folder);
    defaults.registerDefaults({{"a", 0}});
    ASSERT_TRUE(defaults.set("a", 1));
    ASSERT_TRUE(defaults.set("b", 2));
    ASSERT_TRUE(defaults.removePersistentDomain());
    EXPECT_TRUE(defaults.persistentDomain().empty());
    EXPECT_EQ(defaults.integerValue("a"), 0);
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), nlohmann::json::object());
}

// ---- Observers ----

TEST_F(UserDefaultsStore, ObserversLearnOfRealChangesOnly) {
    UserDefaults defaults(domainName, folder);
    defaults.registerDefaults({{"recordingPaused", false}});
    std::vector<std::optional<DefaultsValue>> seen;
    std::vector<std::vector<std::string>> batches;
    auto keyObservation = defaults.observe(
        "recordingPaused",
        [&](const std::string& key, const auto& value) {
            EXPECT_EQ(key, "recordingPaused");
            seen.push_back(value);
        },
        /*initial=*/true);
    auto domainObservation = defaults.observeDomain([&](const auto& keys) { batches.push_back(keys); });

    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0], DefaultsValue(false));  // the initial call gives the registered default

    ASSERT_TRUE(defaults.set("recordingPaused", true));
    ASSERT_TRUE(defaults.set("recordingPaused", true));  // equal: nobody is told
    ASSERT_TRUE(defaults.set("other", 1));
    ASSERT_TRUE(defaults.set("recordingPaused", false));  // the registered default is not written over
    ASSERT_TRUE(defaults.remove("recordingPaused"));      // reads false as before: no change
    ASSERT_TRUE(spinUntil([&] { return batches.size() == 3; }));
    QCoreApplication::processEvents();

    ASSERT_EQ(seen.size(), 3u);
    // Each call gives the value as it is when the call is made.
    EXPECT_EQ(seen[1], DefaultsValue(false));
    EXPECT_EQ(batches,
              (std::vector<std::vector<std::string>>{{"recordingPaused"}, {"other"}, {"recordingPaused"}}));

    keyObservation.cancel();
    domainObservation = {};
    ASSERT_TRUE(defaults.set("recordingPaused", true));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(batches.size(), 3u);
}

TEST_F(UserDefaultsStore, WritesFromOtherThreadsAreKeptAndToldOnTheMainThread) {
    UserDefaults defaults(domainName, folder);
    std::set<std::string> told;
    std::atomic<bool> offMain{false};
    auto observation = defaults.observeDomain([&](const std::vector<std::string>& keys) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMain = true;
        told.insert(keys.begin(), keys.end());
    });
    constexpr int perThread = 50;
    std::atomic<bool> allStored{true};
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < perThread; ++i)
            if (!defaults.set(prefix + std::to_string(i), i)) allStored = false;
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    EXPECT_TRUE(allStored);
    EXPECT_EQ(defaults.persistentDomain().size(), std::size_t(2 * perThread));
    ASSERT_TRUE(spinUntil([&] { return told.size() == 2 * perThread; }));
    EXPECT_FALSE(offMain);

    UserDefaults fresh(domainName, folder);
    EXPECT_EQ(fresh.persistentDomain().size(), std::size_t(2 * perThread));
}

}  // namespace
