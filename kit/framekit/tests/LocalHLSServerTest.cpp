#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "LoopbackHttp.h"
#include "framekit/FrameReader.h"
#include "framekit/LocalHLSServer.h"
#include "framekit/SingleMovie.h"
#include "moviechunks/PackedData.h"

using namespace mnemix;

namespace {

struct TestServer : LocalHLSServer {
    TestServer(std::uint16_t port, int& alive) : port_(port), alive_(alive) { ++alive_; }
    ~TestServer() override { --alive_; }
    std::uint16_t port() const override { return port_; }
    std::string baseAddress() const override { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port_;
    int& alive_;
};

}  // namespace

TEST(LocalHLSServer, EachReaderMapsItsFolderToItsOwnServer) {
    QTemporaryDir first, second;
    const std::string a = first.path().toStdString(), b = second.path().toStdString();
    const std::string playlistA = a + "/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8";
    const std::string playlistB = b + "/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8";
    // A folder whose name begins with the first one's is not the first one.
    const std::string sibling = a + "-more/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8";

    static int alive;
    alive = 0;
    std::uint16_t nextPort = 4321;
    LocalHLSServer::setFactory([&](const std::string&, LocalHLSServer::Callbacks) {
        return std::make_unique<TestServer>(nextPort++, alive);
    });
    auto readerA = std::make_unique<FrameReader>(a, nullptr, false);
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistA),
              "http://127.0.0.1:4321/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8");
    EXPECT_EQ(SingleMovie::hlsPathMapper(sibling), sibling);
    {
        FrameReader readerB(b + "/", nullptr, false);
        EXPECT_EQ(alive, 2) << "a second reader leaves the first one's server";
        EXPECT_EQ(SingleMovie::hlsPathMapper(playlistB),
                  "http://127.0.0.1:4322/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8");
        EXPECT_EQ(SingleMovie::hlsPathMapper(playlistA).substr(0, 22), "http://127.0.0.1:4321/");

        LocalHLSServer::setFactory(
            [](const std::string&, LocalHLSServer::Callbacks) -> std::unique_ptr<LocalHLSServer> {
                throw std::runtime_error("port in use");
            });
        FrameReader readerC(a + "-more", nullptr, false);
        EXPECT_EQ(alive, 2) << "a server that fails to start changes no other";
        EXPECT_EQ(SingleMovie::hlsPathMapper(sibling), sibling);
    }
    EXPECT_EQ(alive, 1) << "a reader's server goes with it";
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistB), playlistB);
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistA).substr(0, 22), "http://127.0.0.1:4321/");
    readerA.reset();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistA), playlistA);

    LocalHLSServer::setFactory({});
    SingleMovie::setHlsPathMapper({});
}

// Without a factory the reader starts the real server: playlists map to its
// secret address, stored keys are unpacked, and with no cloud session a
// file missing on the disk is not found.
TEST(LocalHLSServer, TheReaderStartsTheRealServerWithItsCallbacks) {
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    const std::filesystem::path rec = root / "2023.05.04-09.00.00.0000-8x8";
    std::filesystem::create_directories(rec / "_segs_");
    std::ofstream(rec / "movie-high-8x8.m3u8") << "#EXTM3U\n";
    const auto store = [&](const std::string& name, const Data& bytes) {
        std::ofstream(rec / "_segs_" / name, std::ios::binary) << std::string(bytes.begin(), bytes.end());
    };
    const Data key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Two plain layers (packing never nests by itself).
    Data twice = DataPackHeader{packMarker(), unencryptedKeyId()}.bytes();
    const Data once = packed(key);
    twice.insert(twice.end(), once.begin(), once.end());
    store("enc.key", twice);

    FrameReader reader(root.string(), nullptr, false);
    const std::string mapped = SingleMovie::hlsPathMapper((rec / "movie-high-8x8.m3u8").string());
    ASSERT_EQ(mapped.rfind("http://127.0.0.1:", 0), 0u) << mapped;
    const std::size_t portEnd = mapped.find('/', 17);
    const auto port = std::uint16_t(std::stoi(mapped.substr(17, portEnd - 17)));
    const std::string base = mapped.substr(portEnd, mapped.rfind("/movie-high-8x8.m3u8") - portEnd);
    EXPECT_EQ(base.size(), 1 + 32 + 1 + rec.filename().string().size()) << "a 128-bit secret first: " << base;

    EXPECT_EQ(testsupport::httpRequest(port, "GET", base + "/movie-high-8x8.m3u8").body, "#EXTM3U\n");
    const auto served = testsupport::httpRequest(port, "GET", base + "/_segs_/enc.key");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, std::string(key.begin(), key.end())) << "both packed layers removed";

    store("enc.key", packed(key, [](const Data& plain) { return std::pair{plain, QUuid::createUuid()}; }));
    EXPECT_EQ(testsupport::httpRequest(port, "GET", base + "/_segs_/enc.key").status, 500)
        << "a storage-encrypted key needs the cloud session";
    EXPECT_EQ(testsupport::httpRequest(port, "GET", base + "/_segs_/movie-high-8x8/seg00000.m4s").status, 500)
        << "not on the disk, and no cloud";
    SingleMovie::setHlsPathMapper({});
}

// The reader's server hands out opened keys: only to requests under its
// per-run secret that name the loopback at its port, and only for files of
// its folder.
TEST(LocalHLSServer, TheReadersServerHandsKeysOnlyToItsOwnRequests) {
    QTemporaryDir folder;
    const std::filesystem::path top = folder.path().toStdString();
    const std::filesystem::path root = top / "Recordings";
    const std::string name = "2023.05.04-09.00.00.0000-8x8";
    const Data key{21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
    const std::string keyText(key.begin(), key.end());
    for (const auto& dir : {root / name / "_segs_", top / "stray" / "_segs_"}) {
        std::filesystem::create_directories(dir);
        const Data stored = packed(key);
        std::ofstream(dir / "enc.key", std::ios::binary) << std::string(stored.begin(), stored.end());
    }
    std::ofstream(root / name / "movie-high-8x8.m3u8") << "#EXTM3U\n";

    FrameReader reader(root.string(), nullptr, false);
    const std::string mapped = SingleMovie::hlsPathMapper((root / name / "movie-high-8x8.m3u8").string());
    ASSERT_EQ(mapped.rfind("http://127.0.0.1:", 0), 0u) << mapped;
    const std::size_t portEnd = mapped.find('/', 17);
    const auto port = std::uint16_t(std::stoi(mapped.substr(17, portEnd - 17)));
    const std::string secret = mapped.substr(portEnd + 1, 32);
    const std::string own = "/" + secret + "/" + name + "/_segs_/enc.key";
    ASSERT_EQ(testsupport::httpRequest(port, "GET", own).body, keyText) << "the reader's own request";

    const std::string at = ":" + std::to_string(port);
    struct Case {
        const char* what;
        std::string target;
        std::optional<std::string> host;
        int status;  // 0: any refusal
    };
    const Case cases[] = {
        {"no secret", "/" + name + "/_segs_/enc.key", std::nullopt, 404},
        {"another secret", "/" + std::string(32, '0') + "/" + name + "/_segs_/enc.key", std::nullopt, 404},
        {"the secret cut short", "/" + secret.substr(0, 31) + "/" + name + "/_segs_/enc.key", std::nullopt,
         404},
        {"a rebound name", own, "rebound.example" + at, 403},
        {"another port", own, "127.0.0.1:1", 403},
        {"no port", own, "127.0.0.1", 403},
        {"no host", own, "", 403},
        {"out of the folder", "/" + secret + "/../stray/_segs_/enc.key", std::nullopt, 0},
        {"out of the folder, escaped", "/" + secret + "/%2e%2e/stray/_segs_/enc.key", std::nullopt, 0},
        {"a key outside any recording", "/" + secret + "/_segs_/enc.key", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto reply = testsupport::httpRequest(port, "GET", c.target, c.host);
        if (c.status)
            EXPECT_EQ(reply.status, c.status) << c.what;
        else
            EXPECT_GE(reply.status, 400) << c.what;
        EXPECT_EQ(reply.body.find(keyText), std::string::npos) << c.what << ": the key was served";
    }
    SingleMovie::setHlsPathMapper({});
}
