#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "framekit/FrameReader.h"
#include "framekit/LocalHLSServer.h"
#include "framekit/SingleMovie.h"

using namespace mnemix;

namespace {

struct TestServer : LocalHLSServer {
    TestServer(std::uint16_t port, int& alive) : port_(port), alive_(alive) { ++alive_; }
    ~TestServer() override { --alive_; }
    std::uint16_t port() const override { return port_; }
    std::uint16_t port_;
    int& alive_;
};

}  // namespace

TEST(LocalHLSServer, TheLastReaderMapsItsFolderToItsServer) {
    QTemporaryDir first, second;
    const std::string a = first.path().toStdString(), b = second.path().toStdString();
    const std::string playlistA = a + "/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8";
    const std::string playlistB = b + "/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8";

    {
        FrameReader reader(a, nullptr, false);
        EXPECT_EQ(SingleMovie::hlsPathMapper(playlistA), playlistA) << "no server: file paths stay";
    }

    int alive = 0;
    std::uint16_t nextPort = 4321;
    LocalHLSServer::setFactory(
        [&](const std::string&) { return std::make_unique<TestServer>(nextPort++, alive); });
    FrameReader readerA(a, nullptr, false);
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistA),
              "http://127.0.0.1:4321/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8");
    FrameReader readerB(b + "/", nullptr, false);
    EXPECT_EQ(alive, 1) << "the earlier server is released";
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistB),
              "http://127.0.0.1:4322/2023.05.04-09.00.00.0000-1x1/movie-high-1x1.m3u8");
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistA), playlistA);

    LocalHLSServer::setFactory([](const std::string&) -> std::unique_ptr<LocalHLSServer> {
        throw std::runtime_error("port in use");
    });
    FrameReader readerC(a, nullptr, false);
    EXPECT_EQ(alive, 1) << "a server that fails to start leaves the running one";
    EXPECT_EQ(SingleMovie::hlsPathMapper(playlistB).substr(0, 22), "http://127.0.0.1:4322/");

    LocalHLSServer::setFactory({});
    SingleMovie::setHlsPathMapper({});
}
