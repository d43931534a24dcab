// test-labels: backend s3 keyring slow
// test-suites-apart: SessionState ManagedStorage CustomStorage TwoAccounts LocalBackendSession
// test-suites-apart: ReaderFollowsSession
// The storage session end to end: the loopback backend's functions, s3rver
// behind the signing proxy, the configurations in the Secret Service.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "HangGuard.h"
#include "LoopbackBackendControl.h"
#include "ManagedStorageFunctions.h"
#include "S3Rig.h"
#include "StdoutCapture.h"
#include "StorageSessionSupport.h"
#include "account/backend/HttpBackend.h"
#include "account/backend/LocalBackend.h"
#include "framekit/FrameReader.h"
#include "offline/MovieOfflineManager.h"
#include "platform/Keychain.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageInfoFiles.h"

using namespace sessiontest;
using mnemix::RecordingsInfo;
using mnemix::StorageInfo;
using mnemix::cloud::CloudSession;
using MetaCloudStorage = DozaDidIzaduva::MetaCloudStorage;
using Provider = DozaDidIzaduva::ConfiguredStorageProvider;
using nlohmann::json;
using testsupport::backendControl;
using testsupport::s3RigEnv;
using testsupport::spinUntil;
namespace fs = std::filesystem;

namespace {

constexpr char password[] = "Corr3ct-Horse!";
const std::string alreadyConfigured =
    "Storage is already configured for this library. Disconnect the current storage before setting up a "
    "different bucket.";

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    const json calls = backendControl("calls");
    for (const json& call : calls["calls"]) names.push_back(call["name"].get<std::string>());
    return names;
}

std::vector<std::string> callsSince(std::size_t from) {
    const auto names = callNames();
    return {names.begin() + std::min(from, names.size()), names.end()};
}

using testsupport::seedManagedFunctions;

void configureHttpBackend() {
    ASSERT_TRUE(testsupport::loopbackBackendURL()) << "the rig started no loopback backend";
    if (mnemix::backend::configuredBackend().account) return;
    mnemix::backend::configureBackend(
        mnemix::backend::makeHttpBackend({*testsupport::loopbackBackendURL(), testsupport::hangGuard.count()},
                                         platform::makeSystemSecretStore("pilvar-storage-session-test")));
}

std::string ownerOf(const std::string& id) {
    const auto locations = storedLocations();
    const auto found = locations.configs().find(id);
    if (found == locations.configs().end()) return "(none)";
    const auto owner = found->second.params.find(DozaDidIzaduva::ownerParameter);
    return owner == found->second.params.end() ? "(no owner)" : owner->second;
}

std::vector<std::string> storedIds() {
    return storedLocations().listDestinations();
}

void signIn(SessionRig& rig, const std::string& email) {
    rig.session->login(email, "secret1");
    ASSERT_TRUE(spinUntil([&] { return rig.session->user() && rig.session->user()->email == email; }));
    ASSERT_TRUE(spinUntil([&] { return rig.session->storageState().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return rig.session->message() == "()"; }));
}

void signOut(SessionRig& rig) {
    rig.session->logout();
    ASSERT_TRUE(
        spinUntil([&] { return rig.session->loginState() == DozaDidIzaduva::LoginState::loggedOut; }));
}

class StorageSessionRig : public testing::Test {
protected:
    void SetUp() override {
        configureHttpBackend();
        backendControl("reset");
        for (const char* email : {"ada@example.org", "bob@example.org"})
            backendControl("accounts", {{"email", email}, {"password", "secret1"}});
        backendControl("functions/listStorage", {{"result", json::array()}});
        testsupport::s3RigControl(R"({"reset": true})");
        rig = std::make_unique<SessionRig>(CloudSession::live());
        // A sign-in kept from an earlier test comes back first: out with it.
        spinUntil([&] { return rig->session->loginState().has_value(); }, testsupport::hangGuard);
        if (rig->session->loginState() == DozaDidIzaduva::LoginState::loggedIn) signOut(*rig);
    }
    void TearDown() override {
        if (rig && rig->session->loginState() == DozaDidIzaduva::LoginState::loggedIn) signOut(*rig);
    }
    std::unique_ptr<SessionRig> rig;
};

using SessionState = StorageSessionRig;
using ManagedStorage = StorageSessionRig;
using CustomStorage = StorageSessionRig;
using TwoAccounts = StorageSessionRig;

TEST_F(SessionState, SignInBucketsAndTheFoldersLinkSetTheState) {
    DozaDidIzaduva& session = *rig->session;
    EXPECT_EQ(session.metaCloudStatus(), MetaCloudStorage::unknown);
    EXPECT_TRUE(session.storages().empty());
    EXPECT_FALSE(session.movieOfflineManager());

    // A refused sign-in only says why.
    session.login("ada@example.org", "wrong");
    ASSERT_TRUE(spinUntil([&] { return !session.message().empty(); }));
    EXPECT_EQ(session.message(), mnemix::backend::wrongCredentialsText);
    EXPECT_EQ(session.loginState(), DozaDidIzaduva::LoginState::loggedOut);
    signIn(*rig, "ada@example.org");
    EXPECT_EQ(session.loginState(), DozaDidIzaduva::LoginState::loggedIn);

    // Exactly one bucket is the account's; none or two are not.
    const json one = {{"endpoint", "https://s3.example.org"}, {"bucket", "b-1"}};
    const json two = {{"endpoint", "https://s3.example.org"}, {"bucket", "b-2"}};
    const struct {
        json buckets;
        DozaDidIzaduva::StorageState state;
        std::optional<std::string> bucket;
    } cases[] = {
        {json::array(), DozaDidIzaduva::StorageState::missing, std::nullopt},
        {json::array({one}), DozaDidIzaduva::StorageState::ok, "b-1"},
        {json::array({one, two}), DozaDidIzaduva::StorageState::missing, "b-1"},
    };
    for (const auto& c : cases) {
        backendControl("functions/listStorage", {{"result", c.buckets}});
        ASSERT_TRUE(settled(session.reloadAvailableStorage()).isFulfilled()) << c.buckets.dump();
        EXPECT_EQ(session.storageState(), c.state) << c.buckets.dump();
        EXPECT_EQ(session.bucket() ? std::optional(session.bucket()->bucket) : std::nullopt, c.bucket)
            << c.buckets.dump();
    }
    backendControl("functions/listStorage", {{"error", {{"message", "down"}}}});
    EXPECT_EQ(failureOf(session.reloadAvailableStorage()), "down");
    EXPECT_EQ(session.storageState(), DozaDidIzaduva::StorageState::missing);
    EXPECT_FALSE(session.bucket());

    // The development bucket: the parameters go out as given, the answer is
    // the bucket.
    backendControl("functions/createStorage", {{"result", two}});
    const std::size_t mark = callNames().size();
    ASSERT_TRUE(settled(session.createBucket()).isFulfilled());
    EXPECT_EQ(callsSince(mark).front(), "createStorage");
    EXPECT_EQ(backendControl("calls")["calls"][mark]["data"], json::object());

    // A link to a storage nobody keeps: unconnected, nothing said.
    mnemix::LocalStorage folder("folder", rig->recordings.string());
    mnemix::writeInfo(RecordingsInfo::forFolder(rig->recordings.string()), folder);
    mnemix::writeInfo(StorageInfo{"20201120", QUuid::createUuid(), "gone"}, folder);
    const std::string before = session.message();
    session.reloadLocalRecordings();
    EXPECT_EQ(session.message(), before);
    EXPECT_TRUE(session.storageInfoLocal());
    EXPECT_FALSE(session.localConfiguredStorage());
    EXPECT_FALSE(session.movieOfflineManager());
    // An identity that does not decode is said and changes nothing else.
    const auto identity = session.recordingsInfoLocal();
    std::ofstream(rig->recordings / RecordingsInfo::FILE_NAME) << "{not json";
    session.reloadLocalRecordings();
    EXPECT_EQ(session.message().rfind("reloadLocalRecordings ", 0), 0u) << session.message();
    EXPECT_EQ(session.recordingsInfoLocal(), identity);
    EXPECT_TRUE(session.storageInfoLocal());

    // Which connection counts as the managed storage's: the id and a dash.
    std::filesystem::remove(rig->recordings / RecordingsInfo::FILE_NAME);
    std::filesystem::remove(rig->recordings / StorageInfo::FILE_NAME);
    const struct {
        const char* id;
        Provider provider;
    } providers[] = {{"XyryyuVwzF9x", Provider::custom}, {"XyryyuVwzF9", Provider::managed}};
    for (const auto& c : providers) {
        auto destination =
            std::make_shared<mnemix::LocalStorage>(c.id, rig->dir.path().toStdString() + "/" + c.id);
        const auto linked = settled(session.connectRecordings(destination, std::nullopt));
        ASSERT_TRUE(linked.isFulfilled()) << c.id << ": " << mnemix::errorText(linked.error());
        EXPECT_EQ(session.configuredStorageProvider(), c.provider) << c.id;
        EXPECT_EQ(session.usesManagedStorageQuota(), c.provider == Provider::managed) << c.id;
        ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::connected; }));
        EXPECT_EQ(bool(session.cloudStorageConnection()), false)
            << c.id << ": no managed configuration is kept";
        ASSERT_TRUE(session.removeStorage(session.localConfiguredStorage()->id(), true));
        session.removeLocalStorageInfo();
        session.removeLocalRecordingsInfo();
    }
    ASSERT_TRUE(spinUntil([&] { return session.storages().empty(); }));
}

TEST_F(ManagedStorage, CreateAndConnectProvisionsOnceStoresSealedLinksAndStartsTheManager) {
    DozaDidIzaduva& session = *rig->session;
    EXPECT_EQ(session.metaCloudStatus(), MetaCloudStorage::unknown);
    signIn(*rig, "ada@example.org");
    ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::signedIn; }));
    EXPECT_EQ(session.storageState(), DozaDidIzaduva::StorageState::missing);
    seedManagedFunctions();

    // Passwords that break a rule provision nothing.
    std::size_t mark = callNames().size();
    EXPECT_EQ(failureOf(session.createAndConnect("")), "Password must be at least 8 characters");
    EXPECT_EQ(failureOf(session.createAndConnect("Sh0rt!")), "Password must be at least 8 characters");
    EXPECT_EQ(failureOf(session.createAndConnect("n0-upper-case!")),
              "Password must contain both uppercase and lowercase letters");
    ASSERT_TRUE(spinUntil([&] { return callsSince(mark).size() == 3; }));
    EXPECT_EQ(callsSince(mark), std::vector<std::string>(3, "listStorage"));
    EXPECT_TRUE(storedIds().empty());

    mark = callNames().size();
    const auto connected = settled(session.createAndConnect(password));
    ASSERT_TRUE(connected.isFulfilled()) << mnemix::errorText(connected.error());
    const auto storage = *connected.value();
    // One call each, then the refresh of the bucket list.
    ASSERT_TRUE(spinUntil([&] { return callsSince(mark).size() == 4; }));
    EXPECT_EQ(callsSince(mark),
              (std::vector<std::string>{"listStorage", "createStorage", "generateKey", "listStorage"}));
    EXPECT_EQ(backendControl("calls")["calls"][mark + 1]["data"], json::object());

    ASSERT_TRUE(session.recordingsInfoLocal());
    const std::string prefix =
        "recordings-" +
        session.recordingsInfoLocal()->recordingsUUID.toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string connectedId = std::string("XyryyuVwzF9-enc-") + prefix;
    EXPECT_EQ(storage->id(), connectedId);
    const auto ids = storedIds();
    EXPECT_EQ(ids, (std::vector<std::string>{"XyryyuVwzF9", connectedId}));
    EXPECT_EQ(ownerOf("XyryyuVwzF9"), session.user()->uid);
    EXPECT_EQ(ownerOf(connectedId), session.user()->uid);

    // Both link files lie sealed in the bucket: nonce and tag more than
    // their text.
    auto bucket = testsupport::s3RigBucket();
    for (const char* file : {RecordingsInfo::FILE_NAME, StorageInfo::FILE_NAME}) {
        const auto sealed = bucket->read(prefix + "/" + file, false);
        const auto plain = storage->read(file, true);
        EXPECT_EQ(sealed.size(), plain.size() + 28) << file;
        EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("recordingsUUID"), std::string::npos);
    }

    ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::connected; }));
    EXPECT_EQ(session.configuredStorageProvider(), Provider::managed);
    EXPECT_TRUE(session.usesManagedStorageQuota());
    EXPECT_TRUE(session.cloudStorageConnection());
    ASSERT_TRUE(session.movieOfflineManager());
    EXPECT_EQ(session.movieOfflineManager()->storage()->id(), connectedId);
    EXPECT_EQ(session.message().rfind("connectRecordings EncryptedStorage#", 0), 0u) << session.message();
    // What leaves the machine was said before the connection.
    const auto notice = std::find_if(rig->messages.begin(), rig->messages.end(), [](const std::string& m) {
        return m.rfind("Connecting sends your recordings, sealed", 0) == 0;
    });
    ASSERT_NE(notice, rig->messages.end());
    EXPECT_NE(notice->find(session.user()->email), std::string::npos);
    EXPECT_LT(notice - rig->messages.begin(), static_cast<long>(rig->messages.size()) - 1);

    settled(session.checkRemoteConfiguration());
    EXPECT_EQ(session.message(), "Connection & Config OKAY!");

    // A second set-up is refused with its text and still refreshes the list.
    mark = callNames().size();
    EXPECT_EQ(failureOf(session.createAndConnect(password)), alreadyConfigured);
    ASSERT_TRUE(spinUntil([&] { return callsSince(mark).size() == 1; }));
    EXPECT_EQ(callsSince(mark), std::vector<std::string>{"listStorage"});

    // Another folder of this account uses the stored configuration: no
    // provisioning call.
    SessionRig second(CloudSession::live(), "second");
    ASSERT_TRUE(spinUntil([&] { return second.session->user().has_value(); }));
    mark = callNames().size();
    const auto again = settled(second.session->createAndConnect(password));
    ASSERT_TRUE(again.isFulfilled()) << mnemix::errorText(again.error());
    ASSERT_TRUE(spinUntil([&] { return !callsSince(mark).empty(); }));
    for (const auto& name : callsSince(mark)) EXPECT_EQ(name, "listStorage");
}

TEST_F(ManagedStorage, ChecksTellWhatDiffersAndTheConnectedKeyGoesOnlyWhenConfirmed) {
    DozaDidIzaduva& session = *rig->session;
    // Without a connection the checks change nothing.
    settled(session.checkRemoteConfiguration());
    session.calculateStorageStats();
    EXPECT_EQ(session.message(), "");
    EXPECT_FALSE(session.storageStats());

    signIn(*rig, "ada@example.org");
    seedManagedFunctions();
    const auto connected = settled(session.createAndConnect(password));
    ASSERT_TRUE(connected.isFulfilled()) << mnemix::errorText(connected.error());
    const auto storage = *connected.value();
    const std::string prefix =
        "recordings-" +
        session.recordingsInfoLocal()->recordingsUUID.toString(QUuid::WithoutBraces).toUpper().toStdString();
    auto bucket = testsupport::s3RigBucket();

    bucket->remove(prefix + "/storageInfo.json");
    settled(session.checkRemoteConfiguration());
    EXPECT_EQ(session.message(), "Error rec == nil || sto == nil");

    // Another machine's identity, sealed as the connection seals.
    mnemix::writeInfo(*session.storageInfoLocal(), *storage);
    RecordingsInfo other = *session.recordingsInfoLocal();
    other.machineUUID = QUuid::createUuid();
    mnemix::deleteInfo<RecordingsInfo>(*storage);
    mnemix::writeInfo(other, *storage);
    settled(session.checkRemoteConfiguration());
    EXPECT_EQ(session.message(), "Error rec != recordingsInfoLocal");

    StorageInfo otherLink = *session.storageInfoLocal();
    otherLink.machineUUID = QUuid::createUuid();
    mnemix::deleteInfo<RecordingsInfo>(*storage);
    mnemix::writeInfo(*session.recordingsInfoLocal(), *storage);
    mnemix::deleteInfo<StorageInfo>(*storage);
    mnemix::writeInfo(otherLink, *storage);
    settled(session.checkRemoteConfiguration());
    EXPECT_EQ(session.message(), "Error sto != storageInfoLocal");

    // Beside the two link files and the key's parameters.
    storage->write(mnemix::Data{'x'}, "fourth", true, {});
    session.calculateStorageStats();
    ASSERT_TRUE(spinUntil([&] { return session.storageStats().has_value(); }));
    EXPECT_EQ(session.storageStats()->rfind("4 objects using ", 0), 0u) << *session.storageStats();

    // The connected configuration holds the only key of the bucket's data.
    EXPECT_FALSE(session.removeStorage(storage->id()));
    EXPECT_TRUE(session.localConfiguredStorage());
    EXPECT_EQ(storedIds().size(), 2u);
    EXPECT_TRUE(session.removeStorage(storage->id(), true));
    EXPECT_FALSE(session.localConfiguredStorage());
    EXPECT_FALSE(session.movieOfflineManager());
    EXPECT_EQ(storedIds(), std::vector<std::string>{"XyryyuVwzF9"});
    ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::available; }));
    EXPECT_TRUE(rig->has(StorageInfo::FILE_NAME));
    EXPECT_EQ(failureOf(session.createAndConnect(password)),
              "storageInfo already exists " + rig->recordings.string());
    session.removeLocalStorageInfo();
    session.removeLocalStorageInfo();
    EXPECT_FALSE(rig->has(StorageInfo::FILE_NAME));
    // A new identity gives a new place in the bucket.
    session.removeLocalRecordingsInfo();
    const auto reconnected = settled(session.createAndConnect(password));
    ASSERT_TRUE(reconnected.isFulfilled()) << mnemix::errorText(reconnected.error());
    settled(session.checkRemoteConfiguration());
    EXPECT_EQ(session.message(), "Connection & Config OKAY!");
}

TEST_F(CustomStorage, ValidationStoresNothingAndConnectingTakesTheCustomBucket) {
    DozaDidIzaduva& session = *rig->session;
    const std::string endpoint = s3RigEnv("PILVAR_TEST_S3_ENDPOINT"),
                      name = s3RigEnv("PILVAR_TEST_S3_BUCKET"), key = s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"),
                      secret = s3RigEnv("PILVAR_TEST_S3_SECRET");
    const struct {
        const char* what;
        std::string bucket, secret, failure;
    } cases[] = {
        {"right keys, empty bucket", name, secret, ""},
        {"wrong secret", name, "not-the-secret", "SignatureDoesNotMatch"},
        {"missing bucket", "no-such-bucket", secret, "NoSuchBucket"},
    };
    for (const auto& c : cases) {
        const auto validated = settled(session.validateCustomS3(endpoint, c.bucket, key, c.secret));
        if (c.failure.empty())
            EXPECT_TRUE(validated.isFulfilled()) << c.what << ": " << mnemix::errorText(validated.error());
        else
            EXPECT_NE(mnemix::errorText(validated.error()).find(c.failure), std::string::npos)
                << c.what << ": " << mnemix::errorText(validated.error());
        EXPECT_TRUE(storedIds().empty()) << c.what;
        EXPECT_FALSE(rig->has(RecordingsInfo::FILE_NAME)) << c.what;
    }

    // A failed connection leaves the folder and the keychain as they were.
    EXPECT_NE(failureOf(session.connectCustomS3(endpoint, "no-such-bucket", key, secret, password))
                  .find("NoSuchBucket"),
              std::string::npos);
    EXPECT_FALSE(rig->has(RecordingsInfo::FILE_NAME));
    EXPECT_FALSE(rig->has(StorageInfo::FILE_NAME));
    EXPECT_TRUE(storedIds().empty());
    EXPECT_EQ(failureOf(session.connectCustomS3(endpoint, name, key, secret, "weakpassword1!")),
              "Password must contain both uppercase and lowercase letters");

    const auto connected = settled(session.connectCustomS3(endpoint, name, key, secret, password));
    ASSERT_TRUE(connected.isFulfilled()) << mnemix::errorText(connected.error());
    EXPECT_EQ((*connected.value())->id().rfind("PilvarCustomS3-", 0), 0u);
    ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::connected; }));
    EXPECT_EQ(session.configuredStorageProvider(), Provider::custom);
    EXPECT_FALSE(session.usesManagedStorageQuota());
    EXPECT_FALSE(session.cloudStorageConnection());
    EXPECT_TRUE(session.movieOfflineManager());
    EXPECT_EQ(storedIds().size(), 1u);
    settled(session.checkRemoteConfiguration());
    EXPECT_EQ(session.message(), "Connection & Config OKAY!");
    EXPECT_EQ(failureOf(session.connectCustomS3(endpoint, name, key, secret, password)), alreadyConfigured);
}

TEST_F(CustomStorage, TheMainThreadRunsOnWhileTheBucketIsDown) {
    DozaDidIzaduva& session = *rig->session;
    // Five failures: every try of one request.
    testsupport::s3RigControl(R"({"failNext": {"count": 5, "status": 503, "retryAfter": 1}})");
    QTimer ticker;
    std::vector<std::chrono::steady_clock::time_point> ticks;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(std::chrono::steady_clock::now()); });
    ticker.start(100);
    const auto started = std::chrono::steady_clock::now();
    const auto validated = settled(
        session.validateCustomS3(s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), s3RigEnv("PILVAR_TEST_S3_BUCKET"),
                                 s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"), s3RigEnv("PILVAR_TEST_S3_SECRET")));
    const auto outage = std::chrono::steady_clock::now() - started;
    ticker.stop();
    EXPECT_TRUE(validated.isRejected());
    ASSERT_GT(outage, std::chrono::seconds(2));
    // Tries and their waits on the main thread would let at most one tick
    // through; here the ticks go on through both halves of the outage.
    EXPECT_GE(ticks.size(), 10u);
    const auto middle = started + outage / 2;
    EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [&](auto tick) { return tick < middle; }));
    EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [&](auto tick) { return tick > middle; }));
}

std::vector<json> proxyLog() {
    std::ifstream in(s3RigEnv("PILVAR_TEST_S3_REQUEST_LOG"));
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
}

// Reloading the link while the folder's packs go up keeps the one manager:
// its pass runs on, nothing is sent twice and every upload is completed,
// none aborted.
TEST_F(CustomStorage, ReloadsDuringAnUploadKeepTheFoldersManager) {
    DozaDidIzaduva& session = *rig->session;
    const fs::path folder = rig->recordings / "2024.03.11-10.00.00.0000-a";
    fs::create_directories(folder);
    std::ofstream(folder / "checked");
    std::mt19937 noise(7);
    for (const char* name : {"frames.pts", "mouseLocations.dat"}) {
        std::string bytes(12 << 20, '\0');
        for (char& c : bytes) c = static_cast<char>(noise());
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    const auto connected = settled(session.connectCustomS3(
        s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), s3RigEnv("PILVAR_TEST_S3_BUCKET"),
        s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"), s3RigEnv("PILVAR_TEST_S3_SECRET"), password));
    ASSERT_TRUE(connected.isFulfilled()) << mnemix::errorText(connected.error());
    const auto manager = session.movieOfflineManager();
    ASSERT_TRUE(manager);
    mnemix::offline::MovieOfflineConfig packs;
    packs.zip = true;
    manager->setConfig(packs);
    const std::size_t logged = proxyLog().size();
    manager->scan([] {});
    for (int i = 0; i < 10; ++i) {
        testsupport::spin(100);
        session.reloadLocalRecordings();
        EXPECT_EQ(session.movieOfflineManager(), manager) << "reload " << i;
    }
    ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(manager->paused());

    std::map<std::string, int> sends;
    int completed = 0, aborted = 0;
    const auto lines = proxyLog();
    for (std::size_t i = logged; i < lines.size(); ++i) {
        const std::string method = lines[i]["method"], query = lines[i]["query"];
        const bool whole = method == "PUT" && query.find("partNumber") == std::string::npos;
        if (whole || (method == "POST" && query.find("uploads") != std::string::npos))
            sends[lines[i]["path"].get<std::string>()] += 1;
        completed += method == "POST" && query.find("uploadId") != std::string::npos;
        aborted += method == "DELETE" && query.find("uploadId") != std::string::npos;
    }
    EXPECT_FALSE(sends.empty());
    for (const auto& [path, count] : sends) EXPECT_EQ(count, 1) << path;
    EXPECT_GE(completed, 1);
    EXPECT_EQ(aborted, 0);
}

TEST_F(TwoAccounts, SignOutPausesAndTheNextAccountNeverUsesTheFirstOnesBucket) {
    DozaDidIzaduva& session = *rig->session;
    signIn(*rig, "ada@example.org");
    const std::string ada = session.user()->uid;
    seedManagedFunctions();
    const auto connected = settled(session.createAndConnect(password));
    ASSERT_TRUE(connected.isFulfilled()) << mnemix::errorText(connected.error());
    const std::string adasLink = (*connected.value())->id();
    const auto manager = session.movieOfflineManager();
    ASSERT_TRUE(manager);

    signOut(*rig);
    EXPECT_TRUE(manager->paused());
    EXPECT_EQ(session.movieOfflineManager(), manager);
    EXPECT_FALSE(session.localConfiguredStorage());
    EXPECT_FALSE(session.cloudStorageConnection());
    ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::available; }));

    signIn(*rig, "bob@example.org");
    const std::string bob = session.user()->uid;
    ASSERT_NE(ada, bob);
    EXPECT_FALSE(session.localConfiguredStorage());
    EXPECT_FALSE(session.movieOfflineManager());
    EXPECT_TRUE(std::any_of(rig->messages.begin(), rig->messages.end(), [](const std::string& m) {
        return m.rfind("reloadLocalRecordings ", 0) == 0 && m.find("another account") != std::string::npos;
    }));
    ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::signedIn; }));

    // Bob's set-up provisions his own storage; the folder's old link still
    // refuses a connection until it is removed.
    std::size_t mark = callNames().size();
    EXPECT_EQ(failureOf(session.createAndConnect(password)),
              "storageInfo already exists " + rig->recordings.string());
    // The sign-in's own refresh may list the storages once more in between.
    ASSERT_TRUE(spinUntil([&] {
        const auto calls = callsSince(mark);
        return std::find(calls.begin(), calls.end(), "generateKey") != calls.end();
    }));
    const auto calls = callsSince(mark);
    const auto created = std::find(calls.begin(), calls.end(), "createStorage");
    ASSERT_NE(created, calls.end());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "createStorage"), 1);
    ASSERT_NE(created, calls.begin());
    EXPECT_EQ(*std::prev(created), "listStorage");
    EXPECT_EQ(ownerOf("XyryyuVwzF9"), bob);
    EXPECT_EQ(ownerOf(adasLink), ada);

    session.removeLocalStorageInfo();
    session.removeLocalRecordingsInfo();
    const auto bobs = settled(session.createAndConnect(password));
    ASSERT_TRUE(bobs.isFulfilled()) << mnemix::errorText(bobs.error());
    EXPECT_NE((*bobs.value())->id(), adasLink);
    EXPECT_EQ(ownerOf((*bobs.value())->id()), bob);
    ASSERT_TRUE(session.movieOfflineManager());
    EXPECT_EQ(session.movieOfflineManager()->storage()->id(), (*bobs.value())->id());
}

TEST(LocalBackendSession, ManagedCallsNeedACloudAccountWhileCustomAndFolderDestinationsWork) {
    QTemporaryDir backendFolder;
    mnemix::backend::configureBackend(mnemix::backend::makeLocalBackend(backendFolder.path().toStdString()));
    SessionRig rig(CloudSession::live());
    DozaDidIzaduva& session = *rig.session;
    ASSERT_TRUE(spinUntil([&] { return session.user().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return session.metaCloudStatus() == MetaCloudStorage::signedIn; }));

    EXPECT_EQ(failureOf(session.createAndConnect(password)), mnemix::backend::cloudAccountNeededText);
    EXPECT_EQ(failureOf(session.createBucket()), mnemix::backend::cloudAccountNeededText);
    EXPECT_TRUE(storedIds().empty());
    EXPECT_FALSE(rig.has(RecordingsInfo::FILE_NAME));
    EXPECT_EQ(session.metaCloudStatus(), MetaCloudStorage::signedIn);

    const auto custom = settled(session.connectCustomS3(
        s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), s3RigEnv("PILVAR_TEST_S3_BUCKET"),
        s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"), s3RigEnv("PILVAR_TEST_S3_SECRET"), password));
    ASSERT_TRUE(custom.isFulfilled()) << mnemix::errorText(custom.error());
    ASSERT_TRUE(session.movieOfflineManager());
    settled(session.checkRemoteConfiguration());
    EXPECT_EQ(session.message(), "Connection & Config OKAY!");
    session.calculateStorageStats();
    ASSERT_TRUE(spinUntil([&] { return session.storageStats().has_value(); }));
    // The two link files and the key's parameters.
    EXPECT_EQ(session.storageStats()->rfind("3 objects using ", 0), 0u) << *session.storageStats();

    // A folder destination, in a second recordings folder.
    SessionRig folderRig(CloudSession::live(), "second");
    ASSERT_TRUE(spinUntil([&] { return folderRig.session->user().has_value(); }));
    auto folder =
        std::make_shared<mnemix::LocalStorage>("Backup", folderRig.dir.path().toStdString() + "/backup");
    const auto linked = settled(folderRig.session->connectRecordings(folder, std::string(password)));
    ASSERT_TRUE(linked.isFulfilled()) << mnemix::errorText(linked.error());
    EXPECT_EQ(folderRig.session->configuredStorageProvider(), Provider::custom);
    ASSERT_TRUE(folderRig.session->movieOfflineManager());
    settled(folderRig.session->checkRemoteConfiguration());
    EXPECT_EQ(folderRig.session->message(), "Connection & Config OKAY!");

    // Both managers pass over their folders to their destinations.
    for (DozaDidIzaduva* each : {&session, folderRig.session.get()}) {
        const auto manager = each->movieOfflineManager();
        EXPECT_EQ(manager->storage()->id(), each->localConfiguredStorage()->id());
        ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
        bool passed = false;
        manager->scan([&] { passed = true; });
        EXPECT_TRUE(spinUntil([&] { return passed; }));
    }
}

// The password alone opens the recordings' sealed data again: the key's salt
// lies beside the data, so the folder connected anew in another home, with
// every keychain item gone, reads what was stored there; another password is
// refused before anything is written.
TEST(LocalBackendSession, ThePasswordAloneOpensTheDataAgainWithEveryKeychainItemGone) {
    QTemporaryDir backendFolder;
    mnemix::backend::configureBackend(mnemix::backend::makeLocalBackend(backendFolder.path().toStdString()));
    const std::string destinationRoot = backendFolder.path().toStdString() + "/destination";
    struct Case {
        const char* name;
        std::function<Promise<std::shared_ptr<mnemix::Storage>>(DozaDidIzaduva&, const std::string&)> connect;
    };
    const std::vector<Case> cases = {
        {"folder",
         [&](DozaDidIzaduva& session, const std::string& words) {
             // As the folder form makes it: a new id every time.
             return session.connectRecordings(
                 std::make_shared<mnemix::LocalStorage>(QUuid::createUuid().toString().toStdString(),
                                                        destinationRoot),
                 words);
         }},
        {"s3",
         [](DozaDidIzaduva& session, const std::string& words) {
             return session.connectCustomS3(
                 s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), s3RigEnv("PILVAR_TEST_S3_BUCKET"),
                 s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"), s3RigEnv("PILVAR_TEST_S3_SECRET"), words);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(CloudSession::live(), c.name);
        ASSERT_TRUE(spinUntil([&] { return rig.session->user().has_value(); }));
        const auto linked = settled(c.connect(*rig.session, password));
        ASSERT_TRUE(linked.isFulfilled()) << mnemix::errorText(linked.error());
        const std::string text = std::string("sealed frames of ") + c.name;
        const mnemix::Data stored(text.begin(), text.end());
        (*linked.value())->write(stored, "fileData/probe", true, {});

        // Every keychain item goes; another home has a configuration of its own.
        rig.session.reset();
        for (const std::string& id : rig.locations->listDestinations()) rig.locations->removeDestination(id);
        mnemix::StorageLocationManager elsewhere(
            mnemix::ConfigStore::create(keychainService() + "-elsewhere"));
        DozaDidIzaduva session(rig.recordings, CloudSession::live(), &elsewhere);
        ASSERT_TRUE(spinUntil([&] { return session.user().has_value(); }));
        // What Settings' "Disconnect" does with the folder's stale link.
        session.removeLocalStorageInfo();

        EXPECT_NE(failureOf(c.connect(session, "An0ther-Horse!"))
                      .find("this password does not open the stored data"),
                  std::string::npos);
        EXPECT_FALSE(rig.has(StorageInfo::FILE_NAME));
        EXPECT_TRUE(elsewhere.listDestinations().empty());

        const auto reopened = settled(c.connect(session, password));
        ASSERT_TRUE(reopened.isFulfilled()) << mnemix::errorText(reopened.error());
        EXPECT_EQ((*reopened.value())->read("fileData/probe", true), stored);
        settled(session.checkRemoteConfiguration());
        EXPECT_EQ(session.message(), "Connection & Config OKAY!");
        for (const std::string& id : elsewhere.listDestinations()) elsewhere.removeDestination(id);
    }
}

// A folder connected before the key's parameters were kept beside the data
// (its salt only in the keychain) gets them when the app opens it again and
// its manager passes; from then on the password alone opens the data in
// another home, with every keychain item gone.
TEST(LocalBackendSession, AFolderSealedBeforeTheKeyParametersWereKeptGetsThemWhenOpened) {
    QTemporaryDir backendFolder;
    mnemix::backend::configureBackend(mnemix::backend::makeLocalBackend(backendFolder.path().toStdString()));
    const fs::path destinationRoot = backendFolder.path().toStdString() + "/destination";
    const auto connect = [&](DozaDidIzaduva& session) {
        return settled(session.connectRecordings(
            std::make_shared<mnemix::LocalStorage>(QUuid::createUuid().toString().toStdString(),
                                                   destinationRoot.string()),
            std::string(password)));
    };
    const auto passed = [](DozaDidIzaduva& session) {
        const auto manager = session.movieOfflineManager();
        if (!manager || !spinUntil([&] { return !manager->workInProgress(); })) return false;
        bool done = false;
        manager->scan([&] { done = true; });
        return spinUntil([&] { return done; });
    };
    SessionRig rig(CloudSession::live(), "old");
    ASSERT_TRUE(spinUntil([&] { return rig.session->user().has_value(); }));
    const auto linked = connect(*rig.session);
    ASSERT_TRUE(linked.isFulfilled()) << mnemix::errorText(linked.error());
    ASSERT_TRUE(passed(*rig.session));
    const mnemix::Data stored = {'o', 'l', 'd'};
    (*linked.value())->write(stored, "fileData/probe", true, {});
    // The data as an older version left it: the salt only in the keychain.
    fs::path parameters;
    for (const auto& entry : fs::directory_iterator(destinationRoot))
        if (entry.path().filename().string().rfind("recordings-", 0) == 0)
            parameters = entry.path() / mnemix::EncryptedStorage::passwordKeyObject;
    ASSERT_TRUE(fs::remove(parameters));
    rig.session.reset();

    // The app's next start opens the folder's destination from the keychain.
    DozaDidIzaduva reopened(rig.recordings, CloudSession::live(), rig.locations.get());
    ASSERT_TRUE(spinUntil([&] { return reopened.user().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return reopened.movieOfflineManager() != nullptr; }));
    ASSERT_TRUE(passed(reopened));
    EXPECT_TRUE(fs::exists(parameters));

    // Another home: no keychain item of before, the password alone.
    for (const std::string& id : rig.locations->listDestinations()) rig.locations->removeDestination(id);
    mnemix::StorageLocationManager elsewhere(mnemix::ConfigStore::create(keychainService() + "-elsewhere"));
    DozaDidIzaduva session(rig.recordings, CloudSession::live(), &elsewhere);
    ASSERT_TRUE(spinUntil([&] { return session.user().has_value(); }));
    session.removeLocalStorageInfo();
    const auto again = connect(session);
    ASSERT_TRUE(again.isFulfilled()) << mnemix::errorText(again.error());
    EXPECT_EQ((*again.value())->read("fileData/probe", true), stored);
    for (const std::string& id : elsewhere.listDestinations()) elsewhere.removeDestination(id);
}

// The frame reader of the process's session follows its manager; one the
// session lets go stops its passes while a reader may still hold it.
TEST(ReaderFollowsSession, TheReaderTakesTheSessionsManagerAndAManagerLetGoIsPaused) {
    QTemporaryDir backendFolder;
    mnemix::backend::configureBackend(mnemix::backend::makeLocalBackend(backendFolder.path().toStdString()));
    SessionRig rig(CloudSession::live());
    DozaDidIzaduva& session = *rig.session;
    // For the rest of this suite's own process.
    DozaDidIzaduva::setActive(&session);
    ASSERT_TRUE(spinUntil([&] { return session.user().has_value(); }));
    mnemix::FrameReader reader(rig.recordings.string(), nullptr, false);
    EXPECT_EQ(reader.movieOfflineManager(), nullptr);

    auto folder = std::make_shared<mnemix::LocalStorage>("Backup", rig.dir.path().toStdString() + "/backup");
    const auto linked = settled(session.connectRecordings(folder, std::string(password)));
    ASSERT_TRUE(linked.isFulfilled()) << mnemix::errorText(linked.error());
    const auto first = session.movieOfflineManager();
    ASSERT_TRUE(first);
    EXPECT_EQ(reader.movieOfflineManager(), first);

    // Reading the link again keeps the folder's manager running.
    session.reloadLocalRecordings();
    EXPECT_EQ(session.movieOfflineManager(), first);
    EXPECT_EQ(reader.movieOfflineManager(), first);
    EXPECT_FALSE(first->paused());

    // An upload tells the reader: its players look again for what was missing.
    const fs::path recorded = rig.recordings / "2024.03.11-10.00.00.0000-a";
    fs::create_directories(recorded);
    std::ofstream(recorded / "checked");
    std::ofstream(recorded / "frames.pts") << "frames";
    int changes = 0;
    QObject::connect(&reader, &mnemix::FrameReader::framesDidChange, [&] { ++changes; });
    mnemix::offline::MovieOfflineConfig packs;
    packs.zip = true;
    {
        testsupport::StdoutCapture out;
        first->setConfig(packs);
        first->scan([] {});
        ASSERT_TRUE(spinUntil([&] { return out.text().find("cloud: nowOnline ") != std::string::npos; },
                              testsupport::hangGuard))
            << out.text();
        ASSERT_TRUE(spinUntil([&] { return !first->workInProgress(); }, testsupport::hangGuard));
        EXPECT_GE(changes, 1);
        EXPECT_NE(out.text().find("cloud: nowOnline " + rig.recordings.string() + "/.packs/"),
                  std::string::npos)
            << out.text();
    }

    // A disconnected folder lets its manager go: the reader keeps it, paused.
    session.removeLocalStorageInfo();
    EXPECT_EQ(session.movieOfflineManager(), nullptr);
    EXPECT_EQ(reader.movieOfflineManager(), first);
    EXPECT_TRUE(first->paused());
}

}  // namespace
