// test-labels: keyring s3
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "HangGuard.h"
#include "S3Rig.h"
#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "moviechunks/PackedData.h"
#include "platform/UserDefaults.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/OfflineOperations.h"
#include "storage/SealingKeys.h"
#include "storage/StorageConfig.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"
#include "storageutil/CloudStorageUtil.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace mnemix {
namespace {

using testsupport::s3RigEnv;

struct Session {
    std::string transcript;
    int status = -1;
    std::optional<std::string> missed;
};

// One run of the tool on a pseudo-terminal (pty_session.py beside this
// file), its destinations in the Secret Service item `service`.
// `during` runs while the session does.
Session runTool(const std::string& service, const std::vector<std::string>& args, const json& steps,
                const std::map<std::string, std::string>& env = {},
                const std::function<void()>& during = {}) {
    json spec;
    spec["argv"] = json::array({PILVAR_TAVRINOX});
    for (const std::string& arg : args) spec["argv"].push_back(arg);
    spec["env"] = {{"T52MAIN", "CloudStorageUtil"}, {"T52_KEYCHAIN", service}};
    for (const auto& [name, value] : env) spec["env"][name] = value;
    spec["steps"] = steps;
    spec["timeout"] = 60;
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start("python3",
                 {QString::fromStdString((fs::path(__FILE__).parent_path() / "pty_session.py").string())});
    EXPECT_TRUE(driver.waitForStarted(testsupport::hangGuardMs));
    driver.write(QByteArray::fromStdString(spec.dump()));
    driver.waitForBytesWritten(testsupport::hangGuardMs);
    driver.closeWriteChannel();
    if (during) during();
    EXPECT_TRUE(driver.waitForFinished(180000));
    const json result = json::parse(driver.readAllStandardOutput().toStdString());
    Session session{result.at("transcript"), result.at("status").get<int>(), std::nullopt};
    if (!result.at("missed").is_null()) session.missed = result.at("missed").get<std::string>();
    return session;
}

std::string freshService() {
    return "pilvar-util-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

StorageLocationManager::Configs storedConfigs(const std::string& service) {
    StorageLocationManager manager(ConfigStore::create(service));
    return manager.configs();
}

json expectSend(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    json steps = json::array();
    for (const auto& [expect, send] : pairs) {
        steps.push_back({{"expect", expect}});
        if (send == "<eof>")
            steps.push_back({{"eof", true}});
        else
            steps.push_back({{"send", send}});
    }
    return steps;
}

// Adding S3 destinations: stored only after a confirmed "y" and a test
// listing that worked; the secret never shows on the terminal.
TEST(StorageUtilSession, AddingAnS3DestinationAsksConfirmsTestsAndStores) {
    ASSERT_FALSE(s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    const std::string secret = s3RigEnv("PILVAR_TEST_S3_SECRET");
    const std::string keyId = s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY");
    struct Case {
        const char* name;
        std::string endpoint;
        std::string confirmation;
        const char* expected;
        int status;
        bool stored;
    } cases[] = {
        {"confirmed", s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), "y", "added location rig", 0, true},
        {"a bad endpoint", "http://127.0.0.1:9", "y", "error ", 255, false},
        {"answered Y", s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), "Y", "", 0, false},
        {"answered yes", s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), "yes", "", 0, false},
        {"end of input at the secret", s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), "", "Password is required", 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string service = freshService();
        const bool eofAtSecret = c.status == 1;
        json steps = expectSend({{"Display-Name:", "rig"},
                                 {"Endpoint:", c.endpoint},
                                 {"Bucket:", s3RigEnv("PILVAR_TEST_S3_BUCKET")},
                                 {"AccessKeyId:", keyId},
                                 {"SecretAccessKey:", eofAtSecret ? "<eof>" : secret}});
        if (!eofAtSecret) {
            steps.push_back({{"expect", "Okay?: (y/n)"}});
            steps.push_back({{"send", c.confirmation}});
        }
        if (*c.expected) steps.push_back({{"expect", c.expected}});
        const Session session = runTool(service, {"addS3"}, steps);
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        EXPECT_EQ(session.status, c.status) << session.transcript;
        // The rig's key id may be its secret too: only the typed key id shows.
        std::size_t shown = 0;
        for (auto at = session.transcript.find(secret); at != std::string::npos;
             at = session.transcript.find(secret, at + 1))
            ++shown;
        EXPECT_EQ(shown, secret == keyId ? 1u : 0u) << "the secret showed";
        const auto configs = storedConfigs(service);
        EXPECT_EQ(configs.count("rig"), c.stored ? 1u : 0u);
        if (c.stored) {
            const auto& config = configs.at("rig");
            EXPECT_EQ(config.type, "S3");
            EXPECT_EQ(config.params.at("secretAccessKey"), secret);
            EXPECT_EQ(config.params.at("endpoint"), c.endpoint);
            const Session listed = runTool(service, {"listDestinations"}, json::array());
            EXPECT_NE(listed.transcript.find("keychain:" + service +
                                             "\r\n\r\nrig\r\n\tCloudStorage.CloudStorageS3"),
                      std::string::npos)
                << listed.transcript;
            EXPECT_EQ(listed.transcript.find(secret),
                      secret == keyId ? listed.transcript.find(secret) : std::string::npos);
        }
    }
}

// Two different passwords ask for both again; the key stored is the one of
// the password typed twice, and no password shows.
TEST(StorageUtilSession, MismatchedPasswordsAreAskedAgain) {
    const std::string service = freshService();
    QTemporaryDir dir;
    json steps = expectSend({{"Display-Name:", "vault"},
                             {"Local Directory:", dir.path().toStdString()},
                             {"Encyption-password:", "first-try"},
                             {"Encyption-password (again):", "second-try"},
                             {"Encyption-password:", "agreed-pass"},
                             {"Encyption-password (again):", "agreed-pass"},
                             {"Okay?: (y/n)", "y"}});
    steps.push_back({{"expect", "added location "}});
    const Session session = runTool(service, {"addEncryptedLocalDestination"}, steps);
    EXPECT_FALSE(session.missed) << session.transcript;
    EXPECT_EQ(session.status, 0);
    for (const char* password : {"first-try", "second-try", "agreed-pass"})
        EXPECT_EQ(session.transcript.find(password), std::string::npos) << password;
    const auto configs = storedConfigs(service);
    ASSERT_EQ(configs.size(), 1u);
    const auto& config = configs.begin()->second;
    EXPECT_EQ(config.type, "encryptedDirectory");
    EXPECT_EQ(config.params.at("id"), configs.begin()->first);
    // Argon2id of the password with a salt of its own, both kept; the
    // storage built from them keeps the salt in its configuration.
    EXPECT_EQ(config.params.at("keyVersion"), EncryptedStorage::argon2idKeyVersion);
    const auto salt = SymmetricKey::fromBase64(config.params.at("salt"));
    ASSERT_TRUE(salt);
    ASSERT_EQ(salt->bytes().size(), SymmetricKey::passwordSaltSize);
    EXPECT_EQ(config.params.at("key"),
              SymmetricKey::passwordKey("agreed-pass", salt->bytes()).base64Encoded());
    EXPECT_NE(config.params.at("key"), SymmetricKey::legacyPasswordKey("agreed-pass").base64Encoded());
    EXPECT_EQ(config.params.at("dir"), dir.path().toStdString());
    StorageLocationManager manager(ConfigStore::create(service));
    const auto built = manager.storage(configs.begin()->first);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->config()->json().dump().find("agreed-pass"), std::string::npos);
    EXPECT_NE(built->config()->json().dump().find(config.params.at("salt")), std::string::npos);
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const fs::path& file) {
    const Data data = contentOf(file);
    return std::string(data.begin(), data.end());
}

// The commands without questions: what each prints and how it ends.
TEST(StorageUtilSession, CommandsPrintAndEndAsTheyShould) {
    const std::string service = freshService();
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path store = top / "store";
    fs::create_directories(store);
    writeText(store / "abc", "123");
    writeText(store / "info", "{\"about\":\"this storage\"}");
    writeText(top / "loose.txt", "loose");
    fs::create_directories(top / "empty");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> expected;
        int status;
    } cases[] = {
        {"no command", {}, {"Usage: " PILVAR_TAVRINOX " listDestinations | addS3 | "}, 0},
        {"chunk is no command",
         {"chunk", "x"},
         {"Usage: ", "offline's switches are written into the app's own"},
         0},
        {"list",
         {"list", store.string()},
         {"Storage: CloudStorage.LocalStorage\r\n", "StorageObjectInfo(key: \"abc\", size: 3)"},
         0},
        {"info",
         {"info", store.string()},
         {"Storage: CloudStorage.LocalStorage\r\n{\"about\":\"this storage\"}"},
         0},
        {"info without the object",
         {"info", (top / "empty").string()},
         {"Storage: CloudStorage.LocalStorage"},
         255},
        {"an unknown storage", {"list", "nowhere"}, {"storage nowhere not found"}, 255},
        {"store matching nothing",
         {"store", store.string(), (top / "none*").string()},
         {"Storage: CloudStorage.LocalStorage"},
         0},
        {"store of a file outside its root",
         {"store", store.string(), (top / "loose.txt").string()},
         {"loose.txt: not under the local root", "store: 1 of 1 files not stored"},
         255},
        {"a bad offline switch", {"offline", (top / "empty").string(), "-x"}, {"unknown switch []"}, 255},
        {"a bad offline switch with arguments after it",
         {"offline", (top / "empty").string(), "-x", "a", "-b"},
         {"unknown switch [\"a\", \"-b\"]"},
         255},
        {"a header walk", {"listOrdered", store.string()}, {"need to re-think"}, 255},
        {"check without headers",
         {"check", (top / "empty").string()},
         {"load keys\r\nload 0 objects\r\nno objects"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json steps = json::array();
        for (const std::string& text : c.expected) steps.push_back({{"expect", text}});
        const Session session = runTool(service, c.args, steps);
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        EXPECT_EQ(session.status, c.status) << session.transcript;
    }
    // The store's root was a private folder of its own, gone again, never
    // "/tmp/<id>".
    EXPECT_FALSE(fs::exists("/tmp/" + store.string()));
}

SingleFileHeader headerFor(const std::string& key, const std::string& path, std::optional<std::string> parent,
                           std::optional<std::int64_t> number) {
    SingleFileHeader header;
    header.key = key;
    header.path = path;
    header.dir = "/r";
    header.size = 5;
    header.parentKey = std::move(parent);
    header.number = number;
    return header;
}

// check walks the chain of headers from the one without a parent and
// compares its end with the head.
TEST(StorageUtilSession, CheckFollowsTheChainToTheHead) {
    const std::string service = freshService();
    struct Case {
        const char* name;
        std::vector<SingleFileHeader> headers;
        std::optional<StorageHead> head;
        std::vector<std::string> expected;
        int status;
    } cases[] = {
        {"one header matching the head",
         {headerFor("K1", "a", std::nullopt, 1)},
         StorageHead{"K1", "a", Date::now(), 1, 5},
         {"checking 1 ojects", "K1: 'a' size:5 number:1", "parentKey not found Optional(\"K1\")", "all good"},
         0},
        {"a chain of two",
         {headerFor("K2", "b", std::string("K1"), 2), headerFor("K1", "a", std::nullopt, 1)},
         StorageHead{"K2", "b", Date::now(), 2, 10},
         {"checking 2 ojects", "parentKey not found Optional(\"K2\")", "all good"},
         0},
        {"a header off the chain",
         {headerFor("K1", "a", std::nullopt, 1), headerFor("K9", "z", std::string("K5"), 9)},
         StorageHead{"K1", "a", Date::now(), 1, 5},
         {"not all files are connected "},
         255},
        {"a head behind the chain",
         {headerFor("K1", "a", std::nullopt, 1)},
         std::nullopt,
         {"head != last"},
         255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        LocalStorage storage("s", dir.path().toStdString());
        for (const SingleFileHeader& header : c.headers)
            storage.write(header.encoded(), header.headerPath(), true, {});
        if (c.head) {
            nlohmann::json head = *c.head;
            const std::string text = head.dump();
            storage.write(Data(text.begin(), text.end()), "head", true, {});
        }
        json steps = json::array();
        for (const std::string& text : c.expected) steps.push_back({{"expect", text}});
        const Session session = runTool(service, {"check", dir.path().toStdString()}, steps);
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        EXPECT_EQ(session.status, c.status) << session.transcript;
    }
}

// A mirror's three folders: the source storage, the target storage and the
// local root.
struct MirrorFolders {
    const std::string service = freshService();
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path source = top / "source", target = top / "target", root = top / "root";
    MirrorFolders() {
        fs::create_directories(target);
        fs::create_directories(root);
    }
};

// mirror copies what the target lacks (not the data objects of sub-folders)
// and links each copied header as the offline header of its file, never
// outside the local root.
TEST(StorageUtilSession, MirrorCopiesAndLinksInsideTheRoot) {
    const MirrorFolders folders;
    const auto& [service, dir, top, source, target, root] = folders;
    LocalStorage from("from", source.string());
    const auto put = [&](LocalStorage& storage, const std::string& key, const std::string& text) {
        storage.write(Data(text.begin(), text.end()), key, true, {});
    };
    put(from, "fileData/x", "top data");
    put(from, "rec/fileData/x", "sub data");
    put(from, "present", "new");
    const SingleFileHeader good = headerFor("K", "a/f.txt", std::nullopt, 1);
    const SingleFileHeader planted = headerFor("T", "../evil", std::nullopt, 2);
    from.write(good.encoded(), "rec/fileHeader/K", true, {});
    from.write(planted.encoded(), "rec/fileHeader/T", true, {});
    LocalStorage to("to", target.string());
    put(to, "present", "old");

    const Session session =
        runTool(service, {"mirror", source.string(), target.string(), root.string()},
                json::array({{{"expect", "CloudStorage.LocalStorage has 1 keys"}},
                             {{"expect", "mirror: StorageObjectInfo(key: \"rec/fileHeader/T\", size: " +
                                             std::to_string(planted.encoded().size()) + ") error:"}}}));
    EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
    // The planted header is a failure of the run.
    EXPECT_EQ(session.status, 255) << session.transcript;
    EXPECT_EQ(readText(target / "fileData" / "x"), "top data");
    EXPECT_FALSE(fs::exists(target / "rec" / "fileData" / "x"));
    EXPECT_EQ(readText(target / "present"), "old");
    const fs::path link = root / "a" / ".offline-rec" / "f.txt";
    ASSERT_TRUE(fs::exists(link));
    EXPECT_TRUE(fs::equivalent(link, target / "rec" / "fileHeader" / "K"));
    EXPECT_FALSE(fs::exists(top / "evil"));
    EXPECT_FALSE(fs::exists(top / ".offline-rec"));
}

// restore brings back files whose offline header lies in ".offline-<X>"
// from the sub-folder X, and leaves those already back alone.
TEST(StorageUtilSession, RestoreReadsFromTheSubFolderTheOfflineFolderNames) {
    const std::string service = freshService();
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path store = top / "store", root = top / "root";
    LocalStorage storage("s", store.string());
    const std::string body = "restored bytes";
    storage.write(Data(body.begin(), body.end()), "abc-def/fileData/K", true, {});
    SingleFileHeader header = headerFor("K", "f.txt", std::nullopt, 1);
    header.size = body.size();
    fs::create_directories(root / ".offline-abc-def");
    const Data headerBytes = header.encoded();
    writeText(root / ".offline-abc-def" / "f.txt", std::string(headerBytes.begin(), headerBytes.end()));
    writeText(root / ".offline-x" / "h.txt", "{}");
    writeText(root / "h.txt", "kept");
    const Session session = runTool(
        service,
        {"restore", store.string(), (root / ".offline-abc-def" / "f.txt").string(),
         (root / ".offline-x" / "h.txt").string()},
        json::array(
            {{{"expect", (root / "f.txt").string() + " done " + std::to_string(body.size()) + " took: "}},
             {{"expect", "ms kb/sec:"}}}));
    EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
    EXPECT_EQ(session.status, 0);
    EXPECT_EQ(readText(root / "f.txt"), body);
    EXPECT_EQ(readText(root / "h.txt"), "kept");
    EXPECT_EQ(session.transcript.find("restore /"), std::string::npos) << session.transcript;
}

// A header restore cannot place (in no ".offline-<X>" folder, or in one
// whose X is neither the storage nor a sub-folder it holds: the header of
// another storage) fails the run and says where it was found and where
// headers are expected; one whose sub-folder is there but not its object
// reads as missing.
TEST(StorageUtilSession, RestoreSaysWhereAHeaderItCannotPlaceWasFoundAndWhatItExpected) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path store = top / "store", root = top / "root";
    LocalStorage("s", store.string()).write(Data{'x'}, "hlsNoEnc/fileData/OTHER", false, {});
    const Data header = headerFor("K", "f.txt", std::nullopt, 1).encoded();
    struct Case {
        const char* name;
        fs::path file;
        std::string said;
    } cases[] = {
        {"an offline folder without a destination", root / ".offline" / "f.txt",
         "f.txt: found in .offline, no offline folder of a storage: expected in .offline-"},
        {"no offline folder", root / "headers" / "f.txt",
         "f.txt: found in headers, no offline folder of a storage: expected in .offline-"},
        {"another storage's sub-folder", root / ".offline-zip-framesPts" / "f.txt",
         "f.txt: found in .offline-zip-framesPts, but the storage holds no zip-framesPts and is not "
         "zip-framesPts itself: expected in .offline-"},
        {"a sub-folder that lacks the object", root / ".offline-hlsNoEnc" / "f.txt",
         "notFound(hlsNoEnc/fileData/K)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(c.file, std::string(header.begin(), header.end()));
        const Session session = runTool(
            freshService(), {"restore", store.string(), c.file.string()},
            json::array({{{"expect", c.said}}, {{"expect", "restore done: 0 files, 0 bytes, 1 failures"}}}));
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        EXPECT_EQ(session.status, 255) << session.transcript;
        EXPECT_FALSE(fs::exists(root / "f.txt"));
        fs::remove_all(c.file.parent_path());
    }
}

// A command that did not do what it was asked ends with 255, after saying
// why: never 0 for a failed bucket test or a run with failures.
TEST(StorageUtilSession, CommandsThatFailEndWithAFailureStatus) {
    ASSERT_FALSE(s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    const std::string service = freshService();
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path store = top / "store", root = top / "root", target = top / "target";
    fs::create_directories(target);
    // Three offline headers whose data objects the storage lacks.
    std::vector<std::string> restoreArgs = {"restore", store.string()};
    for (int i = 0; i < 3; ++i) {
        const Data bytes =
            headerFor("K" + std::to_string(i), "f" + std::to_string(i), std::nullopt, i).encoded();
        const fs::path file = root / ".offline-x" / ("f" + std::to_string(i));
        writeText(file, std::string(bytes.begin(), bytes.end()));
        restoreArgs.push_back(file.string());
    }
    // A header object that is no header: check and mirror cannot read it.
    writeText(store / "x" / "fileHeader" / "K9", "no header");
    const json badKeyS3 = [] {
        json steps = expectSend({{"Display-Name:", "rig"},
                                 {"Endpoint:", s3RigEnv("PILVAR_TEST_S3_ENDPOINT")},
                                 {"Bucket:", s3RigEnv("PILVAR_TEST_S3_BUCKET")},
                                 {"AccessKeyId:", "NOT-THE-RIGS-KEY"},
                                 {"SecretAccessKey:", s3RigEnv("PILVAR_TEST_S3_SECRET")},
                                 {"Okay?: (y/n)", "y"}});
        steps.push_back({{"expect", "InvalidAccessKeyId"}});
        return steps;
    }();
    const json prefixed =
        expectSend({{"Name:", "p"}, {"Prefix:", "pre"}, {"on Storage:", "nowhere"}, {"Okay?: (y/n)", "y"}});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        json steps;
        std::string expected;
    } cases[] = {
        {"addS3 whose bucket test fails", {"addS3"}, badKeyS3, "nothing stored"},
        {"restore with every object missing", restoreArgs, json::array(),
         "restore done: 0 files, 0 bytes, 3 failures"},
        {"mirror of an unreadable header",
         {"mirror", store.string(), target.string(), root.string()},
         json::array(),
         "mirror done: 0 files, 0 bytes, 1 failures"},
        {"check of an unreadable header",
         {"check", (store / "x").string()},
         json::array(),
         "1 headers cannot be read"},
        {"removeDestination of an unknown id",
         {"removeDestination", "nowhere"},
         json::array(),
         "destination nowhere not found"},
        {"addPrefixedDestination on an unknown storage",
         {"addPrefixedDestination"},
         prefixed,
         "storage nowhere not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json steps = c.steps;
        steps.push_back({{"expect", c.expected}});
        const Session session = runTool(service, c.args, steps);
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        EXPECT_EQ(session.status, 255) << session.transcript;
    }
    EXPECT_TRUE(storedConfigs(service).empty());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(root / ("f" + std::to_string(i))));
}

// Ctrl-C during restore: the objects in flight finish, the rest are not
// started, one line sums it up, and the same command again does the rest.
// The objects lie in the rig's bucket, whose server is stopped (as SIGSTOP
// stops it) until after the Ctrl-C, so each read stands until it goes on.
TEST(StorageUtilSession, CtrlCStopsAfterTheObjectsInFlightAndARunAgainContinues) {
    ASSERT_FALSE(s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    const pid_t server = std::atoi(s3RigEnv("PILVAR_TEST_S3_PID").c_str());
    ASSERT_GT(server, 0) << "the rig names its S3 process";
    const std::string service = freshService();
    {
        StorageLocationManager locations(ConfigStore::create(service));
        locations.addStorage(*testsupport::s3RigBucket());
    }
    const std::string prefix = "restore-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const auto objects =
        std::make_shared<PrefixedStorage>(prefix, testsupport::s3RigBucket(), prefix)->subdir("x");
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "root";
    constexpr int files = 12;  // the queue runs 10 at once
    std::vector<std::string> args = {"restore", "S3:" + prefix};
    for (int i = 0; i < files; ++i) {
        const std::string key = "K" + std::to_string(i);
        SingleFileHeader header = headerFor(key, "f" + std::to_string(i), std::nullopt, i);
        header.size = 4;
        objects->write(Data{'d', 'a', 't', 'a'}, header.dataPath(), false, {});
        const Data bytes = header.encoded();
        writeText(root / ".offline-x" / ("f" + std::to_string(i)), std::string(bytes.begin(), bytes.end()));
        args.push_back((root / ".offline-x" / ("f" + std::to_string(i))).string());
    }
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t server;
        ~Resume() { ::kill(server, SIGCONT); }
    } resume{server};
    const Session stopped =
        runTool(service, args,
                json::array({{{"sleep", 4}},
                             {{"interrupt", true}},
                             {{"expect", "restore stopped: 10 files, 40 bytes, 0 failures, 2 not started"}}}),
                {}, [&] {
                    std::this_thread::sleep_for(std::chrono::seconds(6));
                    ::kill(server, SIGCONT);
                });
    EXPECT_FALSE(stopped.missed) << *stopped.missed << "\n" << stopped.transcript;
    // Two objects left: not done.
    EXPECT_EQ(stopped.status, 255) << stopped.transcript;
    int restored = 0;
    for (int i = 0; i < files; ++i) restored += fs::exists(root / ("f" + std::to_string(i)));
    EXPECT_EQ(restored, 10);
    const Session again =
        runTool(service, args, json::array({{{"expect", "restore done: 2 files, 8 bytes, 0 failures"}}}));
    EXPECT_FALSE(again.missed) << *again.missed << "\n" << again.transcript;
    for (int i = 0; i < files; ++i) EXPECT_EQ(readText(root / ("f" + std::to_string(i))), "data") << i;
}

// store takes the files of a destination from its private staging folder.
// Ctrl-C there: the file in flight (a named pipe, so its read stands until
// fed) is stored, the others are not started, and the same command again
// stores only those.
TEST(StorageUtilSession, CtrlCStopsAStoreAndARunAgainStoresTheRest) {
    const std::string service = freshService();
    QTemporaryDir dir;
    const fs::path bucket = fs::path(dir.path().toStdString()) / "bucket";
    {
        StorageLocationManager locations(ConfigStore::create(service));
        locations.addStorage(LocalStorage("vault", bucket.string()));
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime && *runtime) << "the rig gives every test a runtime folder";
    const fs::path staging = fs::path(runtime) / "pilvar-storage-util" / "vault";
    fs::remove_all(staging);
    fs::create_directories(staging / "day");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::mkfifo((staging / "day" / ("f" + std::to_string(i))).c_str(), 0600), 0);
    const std::vector<std::string> args = {"store", "vault", (staging / "day" / "f*").string()};
    bool fed = false;
    const Session stopped = runTool(
        service, args,
        json::array({{{"sleep", 3}},
                     {{"interrupt", true}},
                     // The bytes read from the pipe, as the header records them.
                     {{"expect", "store stopped: 1 files, 4 bytes, 0 failures, 2 not started"}}}),
        {}, [&] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            const int fd = ::open((staging / "day" / "f0").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return;
            fed = ::write(fd, "data", 4) == 4;
            ::close(fd);
        });
    EXPECT_FALSE(stopped.missed) << *stopped.missed << "\n" << stopped.transcript;
    EXPECT_EQ(stopped.status, 255) << stopped.transcript;
    EXPECT_TRUE(fed) << "the first file was the one in flight";
    const auto dataObjects = [&] {
        int n = 0;
        if (fs::exists(bucket / "fileData"))
            for (const auto& entry : fs::directory_iterator(bucket / "fileData"))
                n += entry.is_regular_file();
        return n;
    };
    EXPECT_EQ(dataObjects(), 1);
    EXPECT_TRUE(fs::exists(staging / "day" / ".offline-vault" / "f0"));

    for (const char* name : {"f1", "f2"}) {
        fs::remove(staging / "day" / name);
        writeText(staging / "day" / name, "rest");
    }
    const Session again =
        runTool(service, args, json::array({{{"expect", "store done: 3 files, 12 bytes, 0 failures"}}}));
    EXPECT_FALSE(again.missed) << *again.missed << "\n" << again.transcript;
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(dataObjects(), 3) << "the file stored before is not sent again";

    // A staging folder reached through a link is not taken.
    fs::remove_all(staging.parent_path());
    fs::create_directories(fs::path(dir.path().toStdString()) / "elsewhere" / "vault");
    fs::create_directory_symlink(fs::path(dir.path().toStdString()) / "elsewhere", staging.parent_path());
    const Session linked = runTool(service, {"store", "vault", (staging / "x").string()},
                                   json::array({{{"expect", "is not a private folder of this user"}}}));
    EXPECT_FALSE(linked.missed) << *linked.missed << "\n" << linked.transcript;
    EXPECT_EQ(linked.status, 255);
    fs::remove(staging.parent_path());
}

// A sealed folder added through the tool; its id as the tool printed it
// (empty when it was not added).
std::string addSealedFolder(const std::string& service, const fs::path& folder, const std::string& password,
                            const std::map<std::string, std::string>& env, Session* out = nullptr) {
    json steps = expectSend({{"Display-Name:", "vault"},
                             {"Local Directory:", folder.string()},
                             {"Encyption-password:", password},
                             {"Encyption-password (again):", password},
                             {"Okay?: (y/n)", "y"}});
    const Session session = runTool(service, {"addEncryptedLocalDestination"}, steps, env);
    if (out) *out = session;
    std::smatch match;
    if (session.status != 0 ||
        !std::regex_search(session.transcript, match, std::regex("added location ([0-9A-F-]{36})")))
        return {};
    return match[1].str();
}

// The connection `connect` made of `recordings` to `destination`, as the
// tool printed it (empty when it made none).
std::string connectWithTool(const std::string& service, const std::string& destination,
                            const fs::path& recordings, const std::string& password,
                            const std::map<std::string, std::string>& env = {}) {
    json steps = expectSend({{"Encyption-password:", password}, {"Encyption-password (again):", password}});
    steps.push_back({{"expect", "storage: "}});
    const Session session = runTool(service, {"connect", destination, recordings.string()}, steps, env);
    EXPECT_EQ(session.status, 0) << session.transcript;
    std::smatch match;
    return std::regex_search(session.transcript, match, std::regex("storage: (\\S+)")) ? match[1].str()
                                                                                       : std::string();
}

fs::path stagingOf(const std::string& id) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return fs::path(runtime ? runtime : "/nonexistent") / "pilvar-storage-util" / id;
}

// The password alone opens a sealed destination: added again with it after
// every keychain item is gone, in another home, the same destination gives
// back every file stored through its staging folder (named by its id, as
// the tool printed it); another password is refused before anything is
// stored.
TEST(StorageUtilSession, ASealedFolderOpensWithThePasswordAloneAndGivesItsFilesBack) {
    ASSERT_TRUE(std::getenv("XDG_RUNTIME_DIR")) << "the rig gives every test a runtime folder";
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path vault = top / "vault";
    const std::string password = "Tiger-lily 42";
    const std::string service = freshService();
    const std::string first = addSealedFolder(service, vault, password, {});
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(fs::exists(vault / EncryptedStorage::passwordKeyObject));
    const fs::path staging = stagingOf(first);
    const std::map<std::string, std::string> files = {{"day/a.txt", "first file"},
                                                      {"day/sub/b.bin", std::string(70000, 'b')}};
    std::vector<std::string> storeArgs = {"store", first};
    for (const auto& [path, body] : files) {
        writeText(staging / path, body);
        storeArgs.push_back((staging / path).string());
    }
    const Session stored = runTool(service, storeArgs, json::array({{{"expect", "store done: 2 files"}}}));
    EXPECT_FALSE(stored.missed) << *stored.missed << "\n" << stored.transcript;
    EXPECT_EQ(stored.status, 0) << stored.transcript;
    std::vector<std::string> restoreArgs;
    for (const auto& [path, body] : files) {
        const fs::path file = staging / path;
        const fs::path offline = file.parent_path() / ".offline-id" / file.filename();
        ASSERT_TRUE(fs::exists(offline)) << path;
        const SingleFileHeader header = SingleFileHeader::fromFile(Path(offline.string()));
        EXPECT_EQ(readText(vault / header.dataPath()).find(body), std::string::npos) << "sealed";
        fs::remove(file);
        restoreArgs.push_back(offline.string());
    }

    struct Case {
        const char* name;
        std::optional<std::string> password;  // none: the destination as first added
        int status;
    } cases[] = {
        {"this machine's destination", std::nullopt, 0},
        {"added again with the password alone", password, 0},
        {"added again with another password", "Tiger-lily 43", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine: no keychain item of before, another home.
        std::string keychain = service, id = first;
        const fs::path home = top / "home";
        std::map<std::string, std::string> env;
        if (c.password) {
            keychain = freshService();
            env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"XDG_DATA_HOME", (home / ".local/share").string()}};
            Session added;
            id = addSealedFolder(keychain, vault, *c.password, env, &added);
            EXPECT_EQ(added.status, c.status) << added.transcript;
            if (c.status != 0) {
                EXPECT_NE(added.transcript.find("this password does not open the stored data"),
                          std::string::npos)
                    << added.transcript;
                EXPECT_TRUE(storedConfigs(keychain).empty());
                continue;
            }
            ASSERT_FALSE(id.empty());
            EXPECT_NE(id, first);
        }
        std::vector<std::string> args = {"restore", id};
        args.insert(args.end(), restoreArgs.begin(), restoreArgs.end());
        const Session restored =
            runTool(keychain, args, json::array({{{"expect", "restore done: 2 files"}}}), env);
        EXPECT_FALSE(restored.missed) << *restored.missed << "\n" << restored.transcript;
        EXPECT_EQ(restored.status, 0) << restored.transcript;
        for (const auto& [path, body] : files) {
            EXPECT_EQ(readText(staging / path), body) << path;
            fs::remove(staging / path);
        }
    }
    fs::remove_all(staging);
}

// restore writes only what the header says was stored: a cut or altered
// data object is refused, the file stays missing and the run fails.
TEST(StorageUtilSession, RestoreRefusesAnObjectThatIsNotTheStoredContent) {
    const std::string service = freshService();
    QTemporaryDir dir;
    const fs::path bucket = fs::path(dir.path().toStdString()) / "bucket";
    {
        StorageLocationManager locations(ConfigStore::create(service));
        locations.addStorage(LocalStorage("plainvault", bucket.string()));
    }
    const fs::path staging = stagingOf("plainvault");
    fs::remove_all(staging);
    const std::string body = "the bytes as they were stored";
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        const char* said;
    } cases[] = {
        {"whole", [](std::string bytes) { return bytes; }, nullptr},
        {"cut", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }, "were stored"},
        {"altered at the same size",
         [](std::string bytes) {
             bytes[3] ^= 0x20;
             return bytes;
         },
         "differs from the content stored"},
        // Read no further than the header records.
        {"longer", [](std::string bytes) { return bytes + " and more"; }, "holds more than the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = staging / c.name / "f.txt";
        writeText(file, body);
        const Session stored = runTool(service, {"store", "plainvault", file.string()},
                                       json::array({{{"expect", "store done: 1 files"}}}));
        ASSERT_FALSE(stored.missed) << *stored.missed << "\n" << stored.transcript;
        const fs::path offline = file.parent_path() / ".offline-plainvault" / "f.txt";
        const SingleFileHeader header = SingleFileHeader::fromFile(Path(offline.string()));
        writeText(bucket / header.dataPath(), c.damage(body));
        fs::remove(file);
        const Session restored = runTool(service, {"restore", "plainvault", offline.string()},
                                         json::array({{{"expect", "restore done: "}}}));
        EXPECT_FALSE(restored.missed) << *restored.missed << "\n" << restored.transcript;
        if (!c.said) {
            EXPECT_EQ(restored.status, 0) << restored.transcript;
            EXPECT_EQ(readText(file), body);
            continue;
        }
        EXPECT_EQ(restored.status, 255) << restored.transcript;
        EXPECT_NE(restored.transcript.find(c.said), std::string::npos) << restored.transcript;
        EXPECT_FALSE(fs::exists(file));
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            EXPECT_TRUE(entry.is_directory()) << "left: " << entry.path();
    }
    fs::remove_all(staging);
}

// Ctrl-C during mirror: what was copied is whole, the rest is left for the
// same command again, which copies exactly that.
TEST(StorageUtilSession, CtrlCStopsAMirrorAndARunAgainCopiesTheRest) {
    const MirrorFolders folders;
    const auto& [service, dir, top, source, target, root] = folders;
    // Enough objects that the copy is still running when the key comes.
    constexpr int objects = 1000;
    const auto content = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "obj%05d", i);
        return std::string(text);
    };
    for (int i = 0; i < objects; ++i) writeText(source / "obj" / content(i), content(i));
    const std::vector<std::string> args = {"mirror", source.string(), target.string(), root.string()};
    const Session stopped = runTool(service, args,
                                    json::array({{{"expect", "% ("}},
                                                 {{"interrupt", true}},
                                                 {{"expect", "mirror stopped: "}},
                                                 {{"expect", "not started"}}}));
    ASSERT_FALSE(stopped.missed) << *stopped.missed << "\n" << stopped.transcript.substr(0, 2000);
    EXPECT_EQ(stopped.status, 255);
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(stopped.transcript, summary,
                                  std::regex("mirror stopped: (\\d+) files, (\\d+) bytes, 0 failures, "
                                             "(\\d+) not started")));
    const int copied = std::stoi(summary[1]), left = std::stoi(summary[3]);
    EXPECT_EQ(std::stoll(summary[2]), 8LL * copied);
    EXPECT_EQ(copied + left, objects);
    EXPECT_GT(left, 0);
    int present = 0;
    for (const auto& entry : fs::directory_iterator(target / "obj")) {
        ++present;
        EXPECT_EQ(readText(entry.path()), entry.path().filename().string()) << "a whole copy";
    }
    EXPECT_EQ(present, copied);

    const Session again =
        runTool(service, args,
                json::array({{{"expect", "has " + std::to_string(copied) + " keys"}},
                             {{"expect", "mirror done: " + std::to_string(left) + " files, " +
                                             std::to_string(8LL * left) + " bytes, 0 failures"}}}));
    EXPECT_FALSE(again.missed) << *again.missed;
    EXPECT_EQ(again.status, 0);
    for (int i = 0; i < objects; i += 97) EXPECT_EQ(readText(target / "obj" / content(i)), content(i));
    EXPECT_EQ(std::distance(fs::directory_iterator(target / "obj"), fs::directory_iterator()), objects);
}

// connect ties a folder to a destination; offline then reads its switches
// (and the environment's side-file switch) and runs one cycle.
TEST(StorageUtilSession, OfflineTakesItsSwitchesAndRunsOneCycle) {
    const std::string service = freshService();
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path recordings = top / "recordings", store = top / "store";
    fs::create_directories(recordings);
    fs::create_directories(store);
    const Session connected =
        runTool(service, {"connect", store.string(), recordings.string()},
                expectSend({{"Encyption-password:", "pw"}, {"Encyption-password (again):", "pw"}}));
    EXPECT_NE(connected.transcript.find("storage: "), std::string::npos) << connected.transcript;
    ASSERT_EQ(connected.status, 0) << connected.transcript;
    ASSERT_TRUE(fs::exists(recordings / "storageInfo.json"));

    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::map<std::string, std::string> env;
        std::string expected;
        bool toolDefault;  // "uploadAuxFiles" set, the manager's key removed
    } cases[] = {
        {"-zip, then the switches end",
         {"-zip", "dir2", "-hls"},
         {},
         "upload:Config(hls: false, removeOriginalMovAfterHls: false, clearUploadedHigh: false, "
         "clearUploadedHalf: false, clearUploadedSmall: false, clearUploadedKeys: false, uploadHigh: false, "
         "uploadHalf: false, uploadSmall: false, uploadKeys: false, uploadAux: false, zip: true) "
         "resolution:high",
         false},
        {"uploads, a resolution and the side files from the environment",
         {"-uploadHigh", "-uploadKeys", "-resolution", "half"},
         {{"uploadAuxFiles", "true"}},
         "upload:Config(hls: false, removeOriginalMovAfterHls: false, clearUploadedHigh: false, "
         "clearUploadedHalf: false, clearUploadedSmall: false, clearUploadedKeys: false, uploadHigh: true, "
         "uploadHalf: false, uploadSmall: false, uploadKeys: true, uploadAux: true, zip: false) "
         "resolution:half",
         false},
        {"the side files from the tool's own user default",
         {"-zip"},
         {},
         "upload:Config(hls: false, removeOriginalMovAfterHls: false, clearUploadedHigh: false, "
         "clearUploadedHalf: false, clearUploadedSmall: false, clearUploadedKeys: false, uploadHigh: false, "
         "uploadHalf: false, uploadSmall: false, uploadKeys: false, uploadAux: true, zip: true) "
         "resolution:high",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        if (c.toolDefault) {
            // An earlier run stored the manager's key; only the tool's own counts here.
            defaults.synchronize();
            ASSERT_TRUE(defaults.remove("MovieOfflineManager.uploadAuxFiles"));
            ASSERT_TRUE(defaults.set("uploadAuxFiles", true));
        }
        std::vector<std::string> args = {"offline", recordings.string()};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const Session session =
            runTool(service, args, json::array({{{"expect", c.expected}}, {{"expect", "done!"}}}), c.env);
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        EXPECT_EQ(session.status, 0) << session.transcript;
    }
}

// The bar: 60 cells, the share filled, the percentage and the counts.
TEST(ProgressBar, DrawsTheShareDoneInPlace) {
    const std::string cell = "\U0001F062";
    const auto cells = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += cell;
        return text;
    };
    struct Case {
        std::int64_t count, total;
        std::string info, expected;
    } cases[] = {
        {30, 60, "3", "\r[" + cells(30) + std::string(30, '-') + "] 50% (30/60) 3"},
        {0, 60, "", "\r[" + std::string(60, '-') + "] 0% (0/60) "},
        {60, 60, "", "\r[" + cells(60) + "] 100% (60/60) "},
        {0, 0, "", "\r[" + std::string(60, '-') + "] 0% (0/0) "},
        {90, 60, "", "\r[" + cells(60) + "] 100% (90/60) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* file = ::open_memstream(&buffer, &size);
        ASSERT_NE(file, nullptr);
        storageutil::FileOutput out(file);
        storageutil::ProgressBar bar(out);
        bar.render(c.count, c.total, c.info);
        std::fclose(file);
        EXPECT_EQ(std::string(buffer, size), c.expected);
        std::free(buffer);
    }
}

// A switch of destination made with the tool, from a sealed bucket to a
// sealed folder (the folder's link removed between, as Disconnect does):
// each connection keeps an id and a key of its own, so a recording's key
// packed under the bucket's connection is sealed again for the folder, and
// connecting the bucket again takes its connection of before, whose pass
// then takes the copy the bucket holds of a segment rather than send it
// again.
TEST(StorageUtilSession, SwitchingDestinationsWithTheToolKeepsEveryConnectionsKey) {
    ASSERT_FALSE(s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    const auto bucket = testsupport::s3RigBucket();
    for (const StorageObjectInfo& object : bucket->list("")) bucket->remove(object.key);
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path recordings = top / "Recordings";
    const Path recording((recordings / "2024.03.11-10.00.00.0000-a").string());
    writeText(fs::path(recording.string()) / "_segs_" / "enc.key", "0123456789abcdef");
    const std::string password = "Tiger-lily 42";
    const std::string service = freshService();
    const auto connect = [&](const std::string& destination) {
        return connectWithTool(service, destination, recordings, password);
    };
    const auto sealingKey = [&](const std::string& id) {
        const auto sealed = std::dynamic_pointer_cast<EncryptedStorage>(
            StorageLocationManager(ConfigStore::create(service)).storageWithPrefix(id));
        return sealed ? sealed->key() : SymmetricKey(Data{});
    };
    json steps = expectSend({{"Display-Name:", "bucket"},
                             {"Endpoint:", s3RigEnv("PILVAR_TEST_S3_ENDPOINT")},
                             {"Bucket:", s3RigEnv("PILVAR_TEST_S3_BUCKET")},
                             {"AccessKeyId:", s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY")},
                             {"SecretAccessKey:", s3RigEnv("PILVAR_TEST_S3_SECRET")},
                             {"Encyption-password:", password},
                             {"Encyption-password (again):", password},
                             {"Okay?: (y/n)", "y"}});
    steps.push_back({{"expect", "added location "}});
    const Session added = runTool(service, {"addEncryptedS3Destination"}, steps);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(added.transcript, match, std::regex("added location ([0-9A-F-]{36})")))
        << added.transcript;
    const std::string bucketId = match[1].str();
    const std::string onBucket = connect(bucketId);
    ASSERT_FALSE(onBucket.empty());
    offline::packHlsKeyFile(recording, sealingKey(onBucket));
    // A converted recording whose segment each connection's pass stores.
    writeText(fs::path(recording.string()) / "checked", "");
    writeText(fs::path(recording.string()) / "converted_to_hls", "");
    const fs::path segment = fs::path(recording.string()) / "_segs_" / "movie-high-1" / "seg0.m4s";
    writeText(segment, std::string(40'000, 's'));
    const auto storeSegments = [&] {
        const Session session = runTool(service, {"offline", recordings.string(), "-uploadHigh"},
                                        json::array({{{"expect", "done!"}}}));
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        return SingleFileHeader::fromFile(
            Path((segment.parent_path() / ".offline-hlsNoEnc" / "seg0.m4s").string()));
    };
    const auto objectsInBucket = [&] {
        std::set<std::string> keys;
        for (const StorageObjectInfo& object : bucket->list("")) keys.insert(object.key);
        return keys;
    };
    const SingleFileHeader atBucket = storeSegments();
    const std::set<std::string> heldByBucket = objectsInBucket();

    fs::remove(recordings / StorageInfo::FILE_NAME);
    const std::string folderId = addSealedFolder(service, top / "vault", password, {});
    ASSERT_FALSE(folderId.empty());
    const std::string inFolder = connect(folderId);
    ASSERT_FALSE(inFolder.empty());
    EXPECT_NE(inFolder, onBucket);
    StorageLocationManager locations(ConfigStore::create(service));
    EXPECT_EQ(locations.configs().count(onBucket), 1u) << "the bucket's connection is kept";
    EXPECT_TRUE(offline::resealHlsKeyFile(recording, sealingKey(inFolder), sealingKeysOf(locations)))
        << "the key packed for the bucket opens and is sealed again for the folder";
    EXPECT_NE(storeSegments().key, atBucket.key) << "the folder holds a copy of its own";

    // Back at the bucket, which holds the segment already: nothing is sent.
    fs::remove(recordings / StorageInfo::FILE_NAME);
    EXPECT_EQ(connect(bucketId), onBucket);
    EXPECT_EQ(storeSegments().key, atBucket.key);
    EXPECT_EQ(objectsInBucket(), heldByBucket);
}

// The record of the recordings folder a connection holds, read through the
// key `locations` keeps for it; a connection that does not open fails the
// test and gives none.
std::optional<RecordingsInfo> recordingsInfoAt(StorageLocationManager& locations,
                                               const std::string& reference) {
    try {
        return readInfo<RecordingsInfo>(*locations.storageWithPrefix(reference));
    } catch (const std::exception& e) {
        ADD_FAILURE() << reference << ": " << e.what();
        return std::nullopt;
    }
}

// A folder into which the app connected two recordings folders, each
// connection with a salt of its own (in one case also with a password of
// its own): added with the tool with each password in turn, every
// connection that password sealed opens with its own key, and the
// parameters the root got for the first are no refusal of the second.
TEST(StorageUtilSession, EveryConnectionInASealedFolderOpensWithItsOwnKey) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const std::string password = "Tiger-lily 42";
    struct Case {
        const char* name;
        std::string secondPassword;
    } cases[] = {{"one password", password}, {"two passwords", "Tiger-lily 43"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = top / c.name, shelf = base / "shelf";
        std::vector<std::pair<std::string, std::string>> connections;  // prefix, password
        for (const std::string& sealedWith : {password, c.secondPassword}) {
            const fs::path recordings = base / ("recordings" + std::to_string(connections.size()));
            fs::create_directories(recordings);
            StorageLocationManager scratch(
                ConfigStore{[](const Data&) {}, [] { return ConfigStore::Read{}; }, "memory"});
            RecordingsInfo::connectRecordings(recordings.string(),
                                              std::make_shared<LocalStorage>("SHELF", shelf.string()),
                                              sealedWith, scratch);
            LocalStorage folder("folder", recordings.string());
            const QUuid uuid = readInfo<RecordingsInfo>(folder)->recordingsUUID;
            connections.emplace_back(
                "recordings-" + uuid.toString(QUuid::WithoutBraces).toUpper().toStdString(), sealedWith);
        }
        for (const std::string& addedWith : std::set<std::string>{password, c.secondPassword}) {
            const std::string service = freshService();
            Session added;
            const std::string id = addSealedFolder(service, shelf, addedWith, {}, &added);
            ASSERT_FALSE(id.empty()) << added.transcript;
            StorageLocationManager locations(ConfigStore::create(service));
            for (const auto& [prefix, sealedWith] : connections) {
                if (sealedWith != addedWith) continue;
                EXPECT_TRUE(recordingsInfoAt(locations, id + ":" + prefix)) << prefix;
            }
        }
    }
}

// Two recordings folders the tool connected to a folder it sealed at its
// root (what `store` stored there, its header among it): each connection is
// sealed once, with its own key. Added again with the password alone in a
// keychain of its own, the root's data and both connections open.
TEST(StorageUtilSession, TheToolsConnectionsInAFolderSealedAtItsRootOpenWithThePasswordAlone) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString(), shelf = top / "shelf";
    const std::string password = "Tiger-lily 42";
    const std::string service = freshService();
    const std::string id = addSealedFolder(service, shelf, password, {});
    ASSERT_FALSE(id.empty());
    const std::string probeText = "sealed under the root's key";
    const Data probe(probeText.begin(), probeText.end());
    StorageLocationManager(ConfigStore::create(service))
        .storage(id)
        ->write(probe, "fileHeader/probe", true, {});
    std::map<std::string, RecordingsInfo> connected;  // by prefix
    for (const char* name : {"recordings-a", "recordings-b"}) {
        const fs::path recordings = top / name;
        fs::create_directories(recordings);
        ASSERT_FALSE(connectWithTool(service, id, recordings, password).empty());
        LocalStorage folder("folder", recordings.string());
        const RecordingsInfo info = *readInfo<RecordingsInfo>(folder);
        connected["recordings-" +
                  info.recordingsUUID.toString(QUuid::WithoutBraces).toUpper().toStdString()] = info;
    }

    const std::string elsewhere = freshService();
    Session added;
    const std::string again = addSealedFolder(elsewhere, shelf, password, {}, &added);
    ASSERT_FALSE(again.empty()) << added.transcript;
    StorageLocationManager locations(ConfigStore::create(elsewhere));
    EXPECT_EQ(locations.storage(again)->read("fileHeader/probe", true), probe);
    for (const auto& [prefix, info] : connected)
        EXPECT_EQ(recordingsInfoAt(locations, again + ":" + prefix), info) << prefix;
}

// A folder the app sealed (its connection with a salt of its own), added
// with the tool and connected with it: the folder the app connected there
// opens again as it was sealed, and another folder's connection is sealed
// once under its own key, as the app seals, so each opens with the key its
// own parameters give and comes back in a keychain of its own.
TEST(StorageUtilSession, TheToolsConnectionsInAFolderTheAppSealedAreSealedOnceAsTheApps) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString(), shelf = top / "shelf";
    const std::string password = "Tiger-lily 42";
    const fs::path byApp = top / "by-app", other = top / "other";
    fs::create_directories(byApp);
    fs::create_directories(other);
    {
        StorageLocationManager scratch(
            ConfigStore{[](const Data&) {}, [] { return ConfigStore::Read{}; }, "memory"});
        RecordingsInfo::connectRecordings(
            byApp.string(), std::make_shared<LocalStorage>("SHELF", shelf.string()), password, scratch);
    }
    const std::string service = freshService();
    const std::string id = addSealedFolder(service, shelf, password, {});
    ASSERT_FALSE(id.empty());
    struct Case {
        const char* name;
        fs::path recordings;
    } cases[] = {{"the folder the app connected", byApp}, {"another folder", other}};
    std::vector<std::pair<std::string, RecordingsInfo>> connected;  // by prefix
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As Disconnect leaves it.
        fs::remove(c.recordings / StorageInfo::FILE_NAME);
        ASSERT_FALSE(connectWithTool(service, id, c.recordings, password).empty());
        LocalStorage folder("folder", c.recordings.string());
        const RecordingsInfo info = *readInfo<RecordingsInfo>(folder);
        const std::string prefix =
            "recordings-" + info.recordingsUUID.toString(QUuid::WithoutBraces).toUpper().toStdString();
        // Sealed once, under the key of the connection's own parameters.
        const auto plain = std::make_shared<LocalStorage>("SHELF", shelf.string());
        PrefixedStorage place(prefix, plain, prefix);
        const auto key = EncryptedStorage::passwordKeyFor(place, password);
        const Data stored = place.read(RecordingsInfo::FILE_NAME, false);
        Data opened;
        EXPECT_NO_THROW(opened = EncryptedStorage::open(stored, key.key));
        if (!opened.empty())
            EXPECT_EQ(json::parse(opened.begin(), opened.end()).at("recordingsUUID"), prefix.substr(11));
        connected.emplace_back(prefix, info);
    }
    const std::string elsewhere = freshService();
    const std::string again = addSealedFolder(elsewhere, shelf, password, {});
    ASSERT_FALSE(again.empty());
    StorageLocationManager locations(ConfigStore::create(elsewhere));
    for (const auto& [prefix, info] : connected)
        EXPECT_EQ(recordingsInfoAt(locations, again + ":" + prefix), info) << prefix;
}

// A connection an earlier version of the tool sealed inside the root's seal
// connects again as it lies: the same id, its data read through both keys.
TEST(StorageUtilSession, AConnectionSealedInsideTheRootsSealConnectsAgainAsItWas) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString(), shelf = top / "shelf", recordings = top / "recordings";
    fs::create_directories(recordings);
    const std::string password = "Tiger-lily 42";
    const std::string service = freshService();
    const std::string id = addSealedFolder(service, shelf, password, {});
    ASSERT_FALSE(id.empty());
    std::string earlier;
    {
        StorageLocationManager locations(ConfigStore::create(service));
        earlier = RecordingsInfo::connectRecordings(recordings.string(), locations.storage(id), password,
                                                    locations, id)
                      ->id();
    }
    fs::remove(recordings / StorageInfo::FILE_NAME);
    EXPECT_EQ(connectWithTool(service, id, recordings, password), earlier);
    LocalStorage folder("folder", recordings.string());
    StorageLocationManager locations(ConfigStore::create(service));
    EXPECT_EQ(readInfo<RecordingsInfo>(*locations.storage(earlier)), readInfo<RecordingsInfo>(folder));
}

// disconnect asks as Settings does, naming the recordings with a file kept
// only at the connected destination; only a "y" removes the folder's link.
TEST(StorageUtilSession, DisconnectNamesTheRecordingsKeptOnlyThereAndAsksFirst) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString(), recordings = top / "Recordings";
    fs::create_directories(recordings);
    const std::string service = freshService();
    const Session notConnected = runTool(service, {"disconnect", recordings.string()}, json::array());
    EXPECT_EQ(notConnected.status, 255) << notConnected.transcript;
    EXPECT_NE(notConnected.transcript.find("is not connected"), std::string::npos) << notConnected.transcript;

    const Session shelf = runTool(
        service, {"addLocalDestination"},
        expectSend(
            {{"Name:", "shelf"}, {"Local Directory:", (top / "shelf").string()}, {"Okay?: (y/n)", "y"}}));
    ASSERT_EQ(shelf.status, 0) << shelf.transcript;
    const std::string connection = connectWithTool(service, "shelf", recordings, "Tiger-lily 42");
    ASSERT_FALSE(connection.empty());
    // Offline headers naming the connection: a's segment is gone from the
    // disk, b's is still there; c's is gone too, but a destination still
    // kept ("shelf") holds a copy, which plays from there; d's copy lies at
    // a destination no longer kept.
    StorageManager hls(
        StorageLocationManager(ConfigStore::create(service)).storage(connection)->subdir("hlsNoEnc"),
        Path(recordings.string()));
    for (const char* recording : {"2024.03.11-10.00.00.0000-a", "2024.03.11-11.00.00.0000-b",
                                  "2024.03.11-12.00.00.0000-c", "2024.03.11-13.00.00.0000-d"}) {
        SingleFileHeader header;
        header.key = recording;
        header.path = std::string(recording) + "/_segs_/movie-half-160x120/seg00000.m4s";
        header.size = 100;
        const fs::path segment = recordings / header.path;
        fs::create_directories(segment.parent_path());
        if (std::string(recording).ends_with("-b")) writeText(segment, std::string(100, 's'));
        const Path offline = offlinePath(Path(segment.string()), "hlsNoEnc");
        if (std::string(recording).ends_with("-c") || std::string(recording).ends_with("-d")) {
            fs::create_directories(fs::path(offline.string()).parent_path());
            writeText(offline.string(), [&] {
                const Data copy =
                    offlineHeaderBytes(header, std::string(recording).ends_with("-c") ? "shelf" : "gone");
                return std::string(copy.begin(), copy.end());
            }());
        }
        hls.writeOfflineFile(header);
    }
    for (const std::string answer : {"n", "y"}) {
        SCOPED_TRACE(answer);
        json steps = json::array({{{"expect",
                                    "These recordings would no longer play in full: "
                                    "2024.03.11-10.00.00.0000-a, 2024.03.11-13.00.00.0000-d."}}});
        for (const json& step : expectSend({{"Okay?: (y/n)", answer}})) steps.push_back(step);
        const Session session = runTool(service, {"disconnect", recordings.string()}, steps);
        EXPECT_FALSE(session.missed) << *session.missed << "\n" << session.transcript;
        EXPECT_EQ(session.status, 0) << session.transcript;
        EXPECT_EQ(fs::exists(recordings / StorageInfo::FILE_NAME), answer == "n");
    }
    EXPECT_EQ(storedConfigs(service).count(connection), 1u) << "the connection and its key stay";
}

// The tool's `connect` and the app's connection seal a recordings folder
// through the same code: what one connected opens in the other with the
// password alone, in a home and keychain of its own.
TEST(StorageUtilSession, TheToolAndTheAppOpenEachOthersSealedRecordings) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const std::string password = "Tiger-lily 42";
    const std::string probeText = "sealed under the first connection's key";
    const Data probe(probeText.begin(), probeText.end());
    struct Case {
        const char* name;
        bool toolFirst;
    } cases[] = {{"the tool first", true}, {"the app first", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = top / (c.toolFirst ? "tool-first" : "app-first");
        const fs::path recordings = base / "recordings", shelf = base / "shelf";
        fs::create_directories(recordings);
        const auto byTool = [&](const std::string& home) -> std::shared_ptr<Storage> {
            const std::string service = freshService();
            const std::map<std::string, std::string> env = {
                {"HOME", (base / home).string()},
                {"XDG_CONFIG_HOME", (base / home / ".config").string()},
                {"XDG_DATA_HOME", (base / home / ".local/share").string()}};
            const Session added = runTool(
                service, {"addLocalDestination"},
                expectSend({{"Name:", "shelf"}, {"Local Directory:", shelf.string()}, {"Okay?: (y/n)", "y"}}),
                env);
            EXPECT_EQ(added.status, 0) << added.transcript;
            json steps =
                expectSend({{"Encyption-password:", password}, {"Encyption-password (again):", password}});
            steps.push_back({{"expect", "storage: "}});
            const Session connected = runTool(service, {"connect", "shelf", recordings.string()}, steps, env);
            EXPECT_EQ(connected.status, 0) << connected.transcript;
            std::smatch match;
            if (!std::regex_search(connected.transcript, match, std::regex("storage: (\\S+)")))
                return nullptr;
            return StorageLocationManager(ConfigStore::create(service)).storage(match[1].str());
        };
        const auto byApp = [&] {
            StorageLocationManager locations(ConfigStore::create(freshService()));
            return RecordingsInfo::connectRecordings(
                recordings.string(),
                std::make_shared<LocalStorage>(QUuid::createUuid().toString().toStdString(), shelf.string()),
                password, locations);
        };
        const auto first = c.toolFirst ? byTool("first-home") : byApp();
        ASSERT_TRUE(first);
        first->write(probe, "fileData/probe", true, {});
        // The second connection knows nothing of the first's keychain item.
        fs::remove(recordings / StorageInfo::FILE_NAME);
        const auto second = c.toolFirst ? byApp() : byTool("second-home");
        ASSERT_TRUE(second);
        // The destination's link names the first: its id is taken again.
        EXPECT_EQ(second->id(), first->id());
        EXPECT_EQ(second->read("fileData/probe", true), probe);
        EXPECT_EQ(readInfo<RecordingsInfo>(*second), readInfo<RecordingsInfo>(*first));
    }
}

// The tool's commands the README gives in the part that starts with
// `heading` (up to the next heading of its level or above), as the README
// words them: each command's arguments with its placeholders.
std::vector<std::vector<std::string>> readmeCommands(const std::string& heading, const std::regex& command) {
    const Data bytes = contentOf(fs::path(__FILE__).parent_path() / "../../../README.md");
    std::string text(bytes.begin(), bytes.end());
    const auto from = text.find(heading);
    if (from == std::string::npos) return {};
    text = text.substr(from, text.find(heading.starts_with("### ") ? "\n#" : "\n## ", from + 1) - from);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::vector<std::vector<std::string>> steps;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), command); it != std::sregex_iterator();
         ++it) {
        // Words apart from the quoted patterns and the <placeholders>.
        std::vector<std::string> words(1);
        bool quoted = false, placeholder = false;
        for (const char c : (*it)[1].str()) {
            if (c == '\'') {
                quoted = !quoted;
                continue;
            }
            if (c == '<') placeholder = true;
            if (c == '>') placeholder = false;
            if (c == ' ' && !quoted && !placeholder) {
                if (!words.back().empty()) words.emplace_back();
                continue;
            }
            words.back() += c;
        }
        if (words.back().empty()) words.pop_back();
        steps.push_back(words);
    }
    return steps;
}

std::string replacedAll(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// The README's way to bring a day back ahead of time, on the computer that
// connected the folder: restore from the connection its storageInfo.json
// names gives back a segment the clean-up removed.
TEST(StorageUtilSession, TheReadmesDayRestoreBringsBackARemovedSegment) {
    const auto forms = readmeCommands("### Playing recordings kept only in the destination",
                                      std::regex("`(restore [^`]*)`"));
    ASSERT_EQ(forms.size(), 1u);
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString(), recordings = top / "Recordings";
    const fs::path day = recordings / "2024.03.11-10.00.00.0000-a";
    const fs::path segment = day / "_segs_/movie-high-320x240/seg00000.m4s";
    writeText(segment, std::string(70000, 's'));
    const std::string service = freshService();
    {
        StorageLocationManager locations(ConfigStore::create(service));
        const auto connected = RecordingsInfo::connectRecordings(
            recordings.string(), std::make_shared<LocalStorage>("SHELF", (top / "shelf").string()),
            std::string("Tiger-lily 42"), locations);
        StorageManager(connected->subdir("hlsNoEnc"), Path(recordings.string()))
            .store(Path(segment.string()), false);
    }
    const std::string whole = readText(segment);
    fs::remove(segment);
    const std::map<std::string, std::string> values = {
        {"<connection>", json::parse(readText(recordings / StorageInfo::FILE_NAME)).at("storageId")},
        {"<day folder>", day.string()}};
    std::vector<std::string> args;
    for (const std::string& word : forms.front()) args.push_back(replacedAll(word, values));
    const Session restored = runTool(service, args, json::array({{{"expect", "restore done: 1 files"}}}));
    EXPECT_FALSE(restored.missed) << restored.transcript;
    EXPECT_EQ(restored.status, 0) << restored.transcript;
    EXPECT_EQ(readText(segment), whole);
}

// A folder destination made in Settings (the recordings connected there
// with a password, segments and key unsealed at "hlsNoEnc", side files
// packed and sealed at "zip-framesPts", as the app's passes store them)
// comes back whole in a new home with the password alone, by the README's
// steps.
TEST(StorageUtilSession, TheReadmeStepsBringBackASettingsFolderWithThePasswordAlone) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path recordings = top / "Recordings", shelf = top / "shelf";
    const std::string password = "Tiger-lily 42";
    const std::string folder = "2024.03.11-10.00.00.0000-a";
    const std::map<std::string, std::string> files = {
        {folder + "/_segs_/movie-high-320x240/seg00000.m4s", std::string(70000, 's')},
        {folder + "/_segs_/enc.key", "0123456789abcdef"},
        {folder + "/frames.pts", "the frames' times"}};
    for (const auto& [path, body] : files) writeText(recordings / path, body);
    std::ofstream(recordings / folder / "checked");
    offline::packHlsKeyFile(Path((recordings / folder).string()), std::nullopt);
    std::map<std::string, Data> originals;
    for (const auto& [path, body] : files) originals[path] = contentOf(recordings / path);
    {
        StorageLocationManager scratch(
            ConfigStore{[](const Data&) {}, [] { return ConfigStore::Read{}; }, "memory"});
        const auto connected = RecordingsInfo::connectRecordings(
            recordings.string(), std::make_shared<LocalStorage>("SHELF", shelf.string()), password, scratch);
        StorageManager hls(connected->subdir("hlsNoEnc"), Path(recordings.string()));
        for (const char* stored : {"/_segs_/movie-high-320x240/seg00000.m4s", "/_segs_/enc.key"})
            hls.store(Path((recordings / (folder + stored)).string()), false);
        StorageManager packs(connected->subdir("zip-framesPts"), Path(recordings.string()));
        packs.store(packs.zipFiles({Path((recordings / folder / "frames.pts").string())},
                                   StorageManager::ZipCompression::deflate),
                    true);
    }
    ASSERT_FALSE(fs::exists(shelf / EncryptedStorage::passwordKeyObject)) << "the app seals below the root";
    std::string uuid;
    for (const auto& entry : fs::directory_iterator(shelf))
        if (entry.path().filename().string().rfind("recordings-", 0) == 0)
            uuid = entry.path().filename().string().substr(11);
    ASSERT_FALSE(uuid.empty());

    const auto steps = readmeCommands("Bringing back a sealed folder destination made in Settings",
                                      std::regex("`T52MAIN=CloudStorageUtil Tavrinox ([^`]*)`"));
    ASSERT_EQ(steps.size(), 3u) << "the README gives three steps";
    ASSERT_EQ(steps[0], std::vector<std::string>{"addEncryptedLocalDestination"});
    // A new machine: another home, no keychain item of before.
    const fs::path home = top / "home", headers = top / "headers", back = top / "back";
    fs::create_directories(headers);
    fs::create_directories(back);
    const std::string service = freshService();
    const std::map<std::string, std::string> env = {{"HOME", home.string()},
                                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                    {"XDG_DATA_HOME", (home / ".local/share").string()}};
    Session added;
    const std::string id = addSealedFolder(service, shelf, password, env, &added);
    ASSERT_FALSE(id.empty()) << added.transcript;
    const std::map<std::string, std::string> values = {{"<ID>", id},
                                                       {"<UUID>", uuid},
                                                       {"<headers folder>", headers.string()},
                                                       {"<recordings folder>", back.string()}};
    for (std::size_t i = 1; i < steps.size(); ++i) {
        std::vector<std::string> args;
        for (const std::string& word : steps[i]) args.push_back(replacedAll(word, values));
        SCOPED_TRACE(args.front());
        const Session session = runTool(service, args, json::array(), env);
        EXPECT_EQ(session.status, 0) << session.transcript;
    }
    for (const auto& [path, bytes] : originals) {
        ASSERT_TRUE(fs::exists(back / path)) << path;
        EXPECT_TRUE(contentOf(back / path) == bytes) << path;
    }
}

// Adding again a destination whose data was sealed before its key
// parameters lay beside it: the tool takes a key only once it opens that
// data, and never writes a new salt over it; a parameters file that does
// not open the data is reported and replaced by that of the connection
// whose key does.
TEST(StorageUtilSession, AddingASealedFolderAgainTakesOnlyAKeyThatOpensItsData) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const std::string password = "Tiger-lily 42";
    const std::string probeText = "sealed before the parameters";
    const Data probe(probeText.begin(), probeText.end());
    enum class Sealing {
        keychainSalt,
        unsalted,
        appConnectedWithStrayParameters,
        pipeAsParameters,
        linkAsParameters
    };
    struct Case {
        const char* name;
        Sealing sealing;
        std::string password;
        int status;
        const char* said;
    } cases[] = {
        {"the salt only in a keychain", Sealing::keychainSalt, password, 255,
         "holds sealed data (fileHeader/K) but no keyParameters.json that opens it"},
        {"the old unsalted key", Sealing::unsalted, password, 0, "added location"},
        {"the old unsalted key, another password", Sealing::unsalted, "Tiger-lily 43", 255,
         "holds sealed data (fileHeader/K)"},
        {"a parameters file that opens nothing of it", Sealing::appConnectedWithStrayParameters, password, 0,
         "takes this password but does not open its data"},
        {"a pipe in the parameters' place", Sealing::pipeAsParameters, password, 255,
         "the destination's keyParameters.json is not a regular file"},
        {"a link in the parameters' place", Sealing::linkAsParameters, password, 255,
         "the destination's keyParameters.json is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = top / c.name;
        const fs::path shelf = base / "shelf";
        fs::create_directories(shelf);
        auto local = std::make_shared<LocalStorage>("SHELF", shelf.string());
        std::shared_ptr<Storage> sealed;
        std::string probeKey = "fileHeader/K";
        switch (c.sealing) {
            case Sealing::keychainSalt:
            case Sealing::pipeAsParameters:
            case Sealing::linkAsParameters: {
                // Its key's parameters are never written beside it.
                const auto key = EncryptedStorage::passwordKeyFor(*local, password);
                sealed = EncryptedStorage::withPasswordKey("id", local, key);
                const fs::path place = shelf / EncryptedStorage::passwordKeyObject;
                if (c.sealing == Sealing::pipeAsParameters) {
                    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
                } else if (c.sealing == Sealing::linkAsParameters) {
                    LocalStorage elsewhere("elsewhere", (base / "elsewhere").string());
                    EncryptedStorage::keepPasswordKey(elsewhere, key);
                    fs::create_symlink(base / "elsewhere" / EncryptedStorage::passwordKeyObject, place);
                }
                break;
            }
            case Sealing::unsalted:
                sealed = EncryptedStorage::withLegacyPassword("id", local, password);
                break;
            case Sealing::appConnectedWithStrayParameters: {
                fs::create_directories(base / "recordings");
                StorageLocationManager scratch(
                    ConfigStore{[](const Data&) {}, [] { return ConfigStore::Read{}; }, "memory"});
                sealed = RecordingsInfo::connectRecordings((base / "recordings").string(), local, password,
                                                           scratch);
                for (const auto& entry : fs::directory_iterator(shelf))
                    probeKey = entry.path().filename().string() + "/fileHeader/K";
                // What the tool wrote there before: a new salt at the root.
                EncryptedStorage::keepPasswordKey(*local, EncryptedStorage::passwordKeyFor(*local, password));
                break;
            }
        }
        sealed->write(probe, "fileHeader/K", true, {});
        const bool rootParameters = fs::exists(shelf / EncryptedStorage::passwordKeyObject);
        const std::string service = freshService();
        Session session;
        const std::string id = addSealedFolder(service, shelf, c.password, {}, &session);
        EXPECT_EQ(session.status, c.status) << session.transcript;
        EXPECT_NE(session.transcript.find(c.said), std::string::npos) << session.transcript;
        if (c.status != 0) {
            EXPECT_TRUE(storedConfigs(service).empty());
            EXPECT_EQ(fs::exists(shelf / EncryptedStorage::passwordKeyObject), rootParameters)
                << "no parameters written over the sealed data";
            continue;
        }
        ASSERT_FALSE(id.empty());
        auto opened = StorageLocationManager(ConfigStore::create(service)).storage(id);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->read(probeKey, true), probe);
        if (rootParameters) {
            EXPECT_EQ(EncryptedStorage::passwordKeyFor(*local, password).key.bytes(),
                      std::dynamic_pointer_cast<EncryptedStorage>(opened)->key().bytes())
                << "the root's parameters now give the key that opens the data";
        }
    }
}

}  // namespace
}  // namespace mnemix
