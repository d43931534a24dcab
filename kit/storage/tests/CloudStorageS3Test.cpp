// test-labels: s3 slow
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "StorageTestHelpers.h"
#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "platform/net/Http.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The rig's S3 endpoint: s3rver behind the signature-checking proxy.
class CloudStorageS3Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(env("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
        control(R"({"reset": true})");
        clearLog();
    }

    static std::shared_ptr<CloudStorageS3> storage(const std::string& secret = env("PILVAR_TEST_S3_SECRET")) {
        return std::make_shared<CloudStorageS3>("S3", env("PILVAR_TEST_S3_ENDPOINT"),
                                                env("PILVAR_TEST_S3_ACCESS_KEY"), secret,
                                                env("PILVAR_TEST_S3_BUCKET"));
    }

    static nlohmann::json control(const std::string& body) {
        platform::http::Request request;
        request.method = "POST";
        request.url = env("PILVAR_TEST_S3_ENDPOINT") + "/__control/";
        request.body = body;
        const auto response = platform::http::perform(request);
        EXPECT_EQ(response.status, 200);
        return nlohmann::json::parse(response.body);
    }

    static void clearLog() { std::ofstream(env("PILVAR_TEST_S3_REQUEST_LOG"), std::ios::trunc); }

    // The proxy's lines since the last clearLog().
    static std::vector<nlohmann::json> requests() {
        std::ifstream in(env("PILVAR_TEST_S3_REQUEST_LOG"));
        std::vector<nlohmann::json> out;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    static Data bytes(std::size_t size) {
        Data data(size);
        std::mt19937 random{unsigned(size)};
        for (auto& b : data) b = std::uint8_t(random());
        return data;
    }
};

TEST_F(CloudStorageS3Test, TheProxyCheckedItsSignerAgainstThePublishedExamples) {
    EXPECT_GE(control("{}")["vectors"].get<int>(), 7);
}

TEST_F(CloudStorageS3Test, UploadsSmallObjectsWholeAndLargeOnesInParts) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> parts;  // empty: one PutObject
        std::vector<std::string> progress;
    };
    const std::vector<Case> cases = {
        {0, {}, {"write object size:0"}},
        {5'242'880, {}, {"write object size:5242880"}},
        {5'242'881, {5'242'880, 1}, {"write 1 of 2", "write 2 of 2", "finish size:5242881 parts:2"}},
        {12'582'912,
         {5'242'880, 5'242'880, 2'097'152},
         {"write 1 of 3", "write 2 of 3", "write 3 of 3", "finish size:12582912 parts:3"}},
    };
    auto s3 = storage();
    QTemporaryDir dir;
    const std::string source = dir.path().toStdString() + "/source";
    // From memory, and from a file a part at a time.
    for (const bool fromFile : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (fromFile ? " from a file" : ""));
            clearLog();
            const std::string key = "sizes/object-" + std::to_string(c.size) + (fromFile ? "-file" : "");
            const Data data = bytes(c.size);
            std::vector<std::string> progress;
            const StorageProgress noted = [&](const std::string& text) { progress.push_back(text); };
            if (fromFile) {
                writeFileAtomically(source, data);
                s3->writeFromFile(Path(source), key, false, noted);
            } else {
                s3->write(data, key, false, noted);
            }
            EXPECT_EQ(progress, c.progress);
            const auto sent = requests();
            if (c.parts.empty()) {
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0]["method"], "PUT");
                EXPECT_EQ(sent[0]["bodyLength"], c.size);
                EXPECT_EQ(sent[0]["status"], 200);
            } else {
                ASSERT_EQ(sent.size(), c.parts.size() + 2);
                EXPECT_EQ(sent.front()["method"], "POST");
                EXPECT_NE(sent.front()["query"].get<std::string>().find("uploads"), std::string::npos);
                for (std::size_t i = 0; i < c.parts.size(); ++i) {
                    const auto& part = sent[i + 1];
                    EXPECT_EQ(part["method"], "PUT");
                    EXPECT_NE(part["query"].get<std::string>().find("partNumber=" + std::to_string(i + 1)),
                              std::string::npos);
                    EXPECT_EQ(part["bodyLength"], c.parts[i]);
                }
                EXPECT_EQ(sent.back()["method"], "POST");
                EXPECT_NE(sent.back()["query"].get<std::string>().find("uploadId="), std::string::npos);
                for (const auto& r : sent) EXPECT_EQ(r["status"], 200) << r.dump();
            }
            EXPECT_EQ(s3->read(key, false), data);
        }
}

TEST_F(CloudStorageS3Test, AFailedMultipartUploadIsAbortedAndReportsThePartsError) {
    auto s3 = storage();
    const std::string key = "abort/big";
    control(R"({"failKeys": {"keys": ["pilvar-test/abort/big"], "status": 400, "match": "partNumber=2"}})");
    try {
        s3->write(bytes(6'000'000), key, false, {});
        FAIL() << "the write succeeded";
    } catch (const S3RequestError& error) {
        EXPECT_EQ(error.code(), "InternalError");
        EXPECT_NE(std::string(error.what()).find("UploadPart abort/big"), std::string::npos) << error.what();
    }
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    const std::string query = sent[0]["query"];
    EXPECT_NE(query.find("uploads"), std::string::npos);
    EXPECT_EQ(sent[3]["method"], "DELETE");
    // The abort names the upload that the creation answered.
    const std::string abortQuery = sent[3]["query"];
    const std::string partQuery = sent[1]["query"];
    const auto idOf = [](const std::string& q) {
        const auto at = q.find("uploadId=");
        return q.substr(at, q.find('&', at) - at);
    };
    EXPECT_EQ(idOf(abortQuery), idOf(partQuery));
    EXPECT_FALSE(s3->exists(key));
}

TEST_F(CloudStorageS3Test, ListsAllPagesWithTheirContinuationTokens) {
    auto s3 = storage();
    for (int i = 0; i < 2500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/%05d", i);
        s3->write(bytesOf(std::to_string(i)), name, false, {});
    }
    clearLog();
    const auto listed = s3->list("many");
    ASSERT_EQ(listed.size(), 2500u);
    for (int i = 0; i < 2500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%05d", i);
        ASSERT_EQ(listed[std::size_t(i)].key, name);
        ASSERT_EQ(listed[std::size_t(i)].size, std::to_string(i).size());
    }
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["query"].get<std::string>().find("continuation-token"), std::string::npos);
    EXPECT_NE(sent[1]["query"].get<std::string>().find("continuation-token="), std::string::npos);
    EXPECT_NE(sent[2]["query"].get<std::string>().find("continuation-token="), std::string::npos);
    EXPECT_NE(sent[1]["query"], sent[2]["query"]);
}

TEST_F(CloudStorageS3Test, CutsListedKeysByThePrefixLength) {
    auto s3 = storage();
    s3->write(bytesOf("h"), "fileHeader/abc", false, {});
    s3->write(bytesOf("data"), "fileData/abc", false, {});
    s3->write(bytesOf("x"), "file", false, {});
    struct Case {
        std::string prefix;
        std::vector<StorageObjectInfo> expected;
    };
    const std::vector<Case> cases = {
        {"fileHeader/", {{"abc", 1}}},
        {"fileHeader", {{"abc", 1}}},
        {"", {{"file", 1}, {"fileData/abc", 4}, {"fileHeader/abc", 1}}},
        // The prefix is cut with one character more, folder or not.
        {"file", {{"", 1}, {"ata/abc", 4}, {"eader/abc", 1}}},
    };
    // The bucket also holds the other tests' objects.
    const auto ours = [](std::vector<StorageObjectInfo> listed, const std::string& prefix) {
        if (prefix.empty())
            std::erase_if(listed,
                          [](const StorageObjectInfo& info) { return info.key.rfind("file", 0) != 0; });
        return listed;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(ours(s3->list(c.prefix), c.prefix), c.expected);
        std::vector<StorageObjectInfo> called;
        s3->list(c.prefix, [&](const StorageObjectInfo& info) { called.push_back(info); });
        EXPECT_EQ(ours(called, c.prefix), c.expected);
    }
    for (const auto* key : {"fileHeader/abc", "fileData/abc", "file"}) s3->remove(key);
    EXPECT_TRUE(s3->list("file").empty());
}

TEST_F(CloudStorageS3Test, AMissingKeyIsNotFoundAndDoesNotExist) {
    auto s3 = storage();
    try {
        s3->read("missing/key", false);
        FAIL() << "read a missing key";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), StorageError::Code::notFound);
        EXPECT_EQ(error.key(), "missing/key");
    }
    EXPECT_FALSE(s3->exists("missing/key"));
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    try {
        s3->readToFile("missing/key", false, Path((folder / "key").string()), std::nullopt);
        ADD_FAILURE() << "read a missing key into a file";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), StorageError::Code::notFound);
        EXPECT_EQ(error.key(), "missing/key");
    }
    EXPECT_TRUE(fs::is_empty(folder)) << "no file, no temporary";
    s3->write(bytesOf("here"), "present/key with blank+plus", false, {});
    EXPECT_TRUE(s3->exists("present/key with blank+plus"));
    EXPECT_EQ(textOf(s3->read("present/key with blank+plus", false)), "here");
    s3->remove("present/key with blank+plus");
    EXPECT_FALSE(s3->exists("present/key with blank+plus"));
}

TEST_F(CloudStorageS3Test, AWrongSecretFailsWithTheServiceCodeAndChangesNothing) {
    auto wrong = storage("not-the-secret");
    try {
        wrong->list("");
        FAIL() << "listed with a wrong secret";
    } catch (const S3RequestError& error) {
        EXPECT_EQ(error.code(), "SignatureDoesNotMatch");
        EXPECT_EQ(error.status(), 403);
        const std::string text = error.what();
        EXPECT_NE(text.find("SignatureDoesNotMatch"), std::string::npos);
        EXPECT_NE(text.find(env("PILVAR_TEST_S3_ENDPOINT")), std::string::npos);
        EXPECT_EQ(text.find("not-the-secret"), std::string::npos);
    }
    EXPECT_THROW(wrong->write(bytesOf("x"), "wrong/secret", false, {}), S3RequestError);
    EXPECT_FALSE(storage()->exists("wrong/secret"));
    // Refused, not retried.
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(CloudStorageS3Test, RetriesThrottlingAndServerErrorsFourTimes) {
    auto s3 = storage();
    control(R"({"failNext": {"count": 2, "status": 503}})");
    s3->write(bytesOf("after two"), "retry/ok", false, {});
    auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["status"], 503);
    EXPECT_EQ(sent[1]["status"], 503);
    EXPECT_EQ(sent[2]["status"], 200);

    clearLog();
    control(R"({"failNext": {"count": 1, "status": 429, "retryAfter": 1}})");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(s3->exists("retry/ok"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(requests().size(), 2u);

    // A wait of days is cut to the longest one honoured.
    clearLog();
    const std::int64_t longest = CloudStorageS3::longestRetryAfterSeconds;
    CloudStorageS3::longestRetryAfterSeconds = 1;
    control(R"({"failNext": {"count": 1, "status": 429, "retryAfter": 999999}})");
    auto answered = std::async(std::launch::async, [&] { return s3->exists("retry/ok"); });
    if (answered.wait_for(testsupport::hangGuard) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for the server's Retry-After";
        platform::http::abandonAllRequests();
    }
    EXPECT_TRUE(answered.get());
    CloudStorageS3::longestRetryAfterSeconds = longest;
    EXPECT_EQ(requests().size(), 2u);

    clearLog();
    control(R"({"failNext": {"count": 6, "status": 503, "retryAfter": 0}})");
    try {
        s3->read("retry/ok", false);
        FAIL() << "read through five failures";
    } catch (const S3RequestError& error) {
        EXPECT_EQ(error.status(), 503);
        EXPECT_EQ(error.code(), "ServiceUnavailable");
    }
    EXPECT_EQ(requests().size(), 5u);
}

// A read whose answer stalls mid-body fails at the request's deadline (the
// stall rule of the transport: under 1 KiB a second for that long, its
// speed averaged over a few seconds) and is tried again, which brings the
// object whole; read into a file, the bytes of the stalled try are dropped.
TEST_F(CloudStorageS3Test, AReadStalledMidDownloadFailsAtItsDeadlineAndIsTriedAgain) {
    auto s3 = storage();
    const Data object = bytes(300000);
    s3->write(object, "stall/object", false, {});
    const std::int64_t before = CloudStorageS3::requestTimeoutSeconds;
    CloudStorageS3::requestTimeoutSeconds = 1;
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const std::function<Data()> reads[] = {
        [&] { return s3->read("stall/object", false); },
        [&] {
            s3->readToFile("stall/object", false, Path((folder / "object").string()), std::nullopt);
            return contentOf(folder / "object");
        },
    };
    for (const auto& read : reads) {
        clearLog();
        control(R"({"stallNext": {"count": 1}})");
        EXPECT_TRUE(read() == object);
        std::vector<bool> stalled;
        for (const auto& line : requests())
            if (line["method"] == "GET") stalled.push_back(line.value("stalled", false));
        EXPECT_EQ(stalled, (std::vector<bool>{true, false}));
    }
    CloudStorageS3::requestTimeoutSeconds = before;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary left";
}

// A file that cannot be written (here: past the process's file-size limit,
// as a full disk refuses) fails the download with that error, and nothing
// partial becomes the file.
TEST_F(CloudStorageS3Test, AFailedWriteOfTheFileFailsTheDownloadAndKeepsNothing) {
    auto s3 = storage();
    s3->write(bytes(1 << 20), "disk/object", false, {});
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        s3->readToFile("disk/object", false, Path((folder / "object").string()), std::nullopt);
    } catch (const std::system_error& e) {
        error = e.what();
        EXPECT_EQ(e.code().value(), EFBIG);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(error.find("cannot write " + (folder / "object").string()), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing kept of the cut download";
}

// A read that names its size takes no more than that (a larger object is
// refused before it fills the disk), and a try that trickles in above the
// stall rule's speed still ends at a deadline that size gives it.
TEST_F(CloudStorageS3Test, AReadOfKnownSizeIsBoundedByItInBytesAndTime) {
    auto s3 = storage();
    const Data object = bytes(40000);
    s3->write(object, "bounded/object", false, {});
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const Path file((folder / "object").string());
    try {
        s3->readToFile("bounded/object", false, file, 1000);
        ADD_FAILURE() << "an object larger than its recorded size was taken";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("holds more than the 1000 bytes"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(fs::is_empty(folder));

    const std::int64_t before = CloudStorageS3::requestTimeoutSeconds;
    CloudStorageS3::requestTimeoutSeconds = 1;
    clearLog();
    // 4 KiB a second passes the stall rule; the whole 40,000 bytes would take
    // ten seconds, the deadline of a 40,000-byte read is three.
    control(R"({"trickleNext": {"count": 1, "bytesPerSecond": 4096}})");
    s3->readToFile("bounded/object", false, file, object.size());
    CloudStorageS3::requestTimeoutSeconds = before;
    EXPECT_TRUE(contentOf(folder / "object") == object);
    std::vector<nlohmann::json> gets;
    EXPECT_TRUE(testsupport::spinUntil([&] {
        gets.clear();
        for (const auto& line : requests())
            if (line["method"] == "GET") gets.push_back(line);
        return gets.size() == 2;
    })) << gets.size();
    ASSERT_EQ(gets.size(), 2u);
    const auto trickled = std::find_if(
        gets.begin(), gets.end(), [](const nlohmann::json& line) { return line.value("trickled", false); });
    ASSERT_NE(trickled, gets.end());
    EXPECT_LT((*trickled)["sent"].get<int>(), 40000) << "the trickling try was cut at its deadline";
}

TEST_F(CloudStorageS3Test, AMalformedOrCutListingIsAnError) {
    auto s3 = storage();
    s3->write(bytesOf("x"), "cut/a", false, {});
    for (const auto* mode : {"truncate", "garbage"}) {
        SCOPED_TRACE(mode);
        control(std::string(R"({"corruptNext": {"count": 1, "mode": ")") + mode + "\"}}");
        EXPECT_THROW(s3->list("cut"), S3RequestError);
    }
    EXPECT_EQ(s3->list("cut").size(), 1u);
}

TEST_F(CloudStorageS3Test, RefusedAndUnreachableEndpointsSayWhy) {
    CloudStorageS3 plain("P", "http://s3.example.com", "AK", "SK", "b");
    try {
        plain.list("");
        FAIL() << "used plain http to another host";
    } catch (const S3RequestError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("http://s3.example.com"), std::string::npos) << text;
        EXPECT_NE(text.find("plain http is refused"), std::string::npos) << text;
    }
    EXPECT_THROW(plain.write(bytesOf("x"), "k", false, {}), S3RequestError);

    // Nothing listens on the port of a closed server socket.
    CloudStorageS3 closed("C", "http://127.0.0.1:9", "AK", "SK", "b");
    try {
        closed.exists("k");
        FAIL() << "reached a closed port";
    } catch (const S3RequestError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("http://127.0.0.1:9"), std::string::npos) << text;
        EXPECT_NE(text.find("no answer"), std::string::npos) << text;
        EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
        EXPECT_EQ(error.status(), 0);
    }

    // The proxy speaks plain http: no TLS handshake is possible.
    std::string tlsEndpoint = env("PILVAR_TEST_S3_ENDPOINT");
    tlsEndpoint.replace(0, 4, "https");
    CloudStorageS3 tls("T", tlsEndpoint, "AK", "SK", "b");
    try {
        tls.list("");
        FAIL() << "listed over a failed handshake";
    } catch (const S3RequestError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(tlsEndpoint), std::string::npos) << text;
        EXPECT_NE(text.find("SSL"), std::string::npos) << text;
    }
}

TEST_F(CloudStorageS3Test, LogsOnlyIntoAnExistingFileAndNeverSecretsOrBodies) {
    const std::filesystem::path path = CloudStorageS3::logPath();
    std::filesystem::remove(path);
    storage()->write(bytesOf("unlogged"), "log/a", false, {});
    EXPECT_FALSE(std::filesystem::exists(path));

    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).flush();
    auto s3 = storage();
    Data key = bytes(32);
    s3->write(key, "_segs_/enc.key", false, {});
    EXPECT_EQ(s3->read("_segs_/enc.key", false), key);
    EXPECT_THROW(storage("wrong")->list(""), S3RequestError);
    EXPECT_THROW(s3->read("log/missing", false), StorageError);
    s3.reset();
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string log = text.str();
    std::filesystem::remove(path);

    EXPECT_NE(log.find("Request:\n  PutObject\n  PUT " + env("PILVAR_TEST_S3_ENDPOINT") +
                       "/pilvar-test/_segs_/enc.key?x-id=PutObject\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  Body: 32 bytes"), std::string::npos);
    EXPECT_NE(log.find("Response:\n  Status : 200\n"), std::string::npos);
    EXPECT_NE(log.find("<Code>NoSuchKey</Code>"), std::string::npos) << "error bodies are kept";
    EXPECT_NE(log.find(" +0000\n"), std::string::npos);
    for (const std::string& secret :
         {std::string("Authorization"), std::string("Signature="), std::string("Credential"),
          env("PILVAR_TEST_S3_ACCESS_KEY"), env("PILVAR_TEST_S3_SECRET"), textOf(key)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(CloudStorageS3Test, ARebuiltChainReadsWhatTheOriginalWrote) {
    auto prefixed = std::make_shared<PrefixedStorage>("P", storage(), "recordings-1");
    auto original = std::make_shared<EncryptedStorage>("E", prefixed, EncryptedStorage::generateKey());
    const auto inner = expectRebuiltSealing(original, "fileData/k", "through the chain");
    auto* view = dynamic_cast<PrefixedStorage*>(inner.get());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->id(), "P");
    EXPECT_EQ(view->prefix(), "recordings-1");
    auto* s3 = dynamic_cast<CloudStorageS3*>(view->storage().get());
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->id(), "S3");
    EXPECT_EQ(s3->config()->params(), storage()->config()->params());
    EXPECT_TRUE(storage()->exists("recordings-1/fileData/k"));
}

}  // namespace
}  // namespace mnemix
