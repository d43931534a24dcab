// test-labels:
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <chrono>

#include "overview/UnsplashClient.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeChatServer.h"
#include "tests/support/LogCapture.h"
#include "ui/ColorHex.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::UnsplashClient;
using tavrinox::UnsplashPhoto;
using Server = testsupport::FakeChatServer;

nlohmann::json completePhoto() {
    return nlohmann::json::parse(R"({
      "id": "Dwu85P9SOIk", "width": 2448, "height": 3264, "color": "#6E633A",
      "likes": 12, "downloads": 1345, "views": 9000,
      "exif": {"make": "Canon", "model": "EOS 40D", "exposure_time": "0.011", "aperture": "4.97",
               "focal_length": "37", "iso": "100"},
      "urls": {"raw": "https://images.example/photo-raw", "regular": "https://images.example/photo-regular",
               "thumb": "https://images.example/photo-thumb", "poster": "https://images.example/x",
               "small": "not an address"},
      "links": {"self": "https://api.example/photos/Dwu85P9SOIk", "html": "https://photos.example/Dwu85P9SOIk",
                "download_location": "https://api.example/photos/Dwu85P9SOIk/download"},
      "user": {"id": "QPxL2MGqfrw", "username": "exampleuser", "name": "Joe Example", "first_name": "Joe",
               "last_name": null, "portfolio_url": "https://example.com/", "bio": null,
               "total_likes": 5, "total_photos": 10, "total_collections": 1,
               "profile_image": {"small": "https://images.example/face-small", "medium": "https://images.example/face-medium"}}
    })");
}

Server::Answer answer(const nlohmann::json& body) {
    Server::Answer a;
    a.plainBody = QByteArray::fromStdString(body.dump());
    return a;
}

class UnsplashClientTest : public testing::Test {
protected:
    std::vector<std::vector<UnsplashPhoto>> search(Server::Answer reply,
                                                   const std::string& query = "Lisbon") {
        server.answers = {std::move(reply)};
        UnsplashClient client("http://127.0.0.1:" + std::to_string(server.port()), key);
        std::vector<std::vector<UnsplashPhoto>> calls;
        client.search(query, [&](std::vector<UnsplashPhoto> photos) { calls.push_back(std::move(photos)); });
        EXPECT_TRUE(testsupport::spinUntil([&] { return !calls.empty(); }, testsupport::hangGuard));
        testsupport::spinUntil([] { return false; }, 200ms);  // a second call would come now
        return calls;
    }

    Server server;
    const std::string key = std::string(64, 'a');
};

TEST_F(UnsplashClientTest, CompletePhotoAndTheRequest) {
    testsupport::LogCapture log;
    const auto calls = search(answer({{"total", 1}, {"results", {completePhoto()}}}), "old town");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    const auto& photo = calls[0][0];
    EXPECT_EQ(photo.identifier, "Dwu85P9SOIk");
    EXPECT_EQ(photo.width, 2448);
    EXPECT_EQ(photo.likesCount, 12);
    EXPECT_EQ(photo.viewsCount, 9000);
    ASSERT_TRUE(photo.color);
    EXPECT_EQ(tavrinox::hexString(*photo.color), "6E633AFF");
    ASSERT_TRUE(photo.exif);
    EXPECT_EQ(photo.exif->model, "EOS 40D");
    // Unknown kinds and texts that are no address are dropped.
    EXPECT_EQ(photo.urls.size(), 3u);
    EXPECT_EQ(photo.urls.at(UnsplashPhoto::URLKind::regular).toString(),
              "https://images.example/photo-regular");
    EXPECT_FALSE(photo.urls.count(UnsplashPhoto::URLKind::small));
    EXPECT_EQ(photo.links.size(), 3u);
    EXPECT_EQ(photo.user.name, "Joe Example");
    EXPECT_EQ(photo.user.lastName, std::nullopt);
    EXPECT_EQ(photo.user.profileImage.size(), 2u);

    ASSERT_EQ(server.requests.size(), 1u);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.method, "GET");
    const QUrl target("http://host" + QString::fromUtf8(request.target));
    EXPECT_EQ(target.path(), "/search/photos");
    const QUrlQuery query(target);
    EXPECT_EQ(query.queryItemValue("query"), "old town");
    EXPECT_EQ(query.queryItemValue("orientation"), "landscape");
    EXPECT_EQ(query.queryItemValue("per_page"), "20");
    EXPECT_EQ(request.header("Authorization"), QByteArray::fromStdString("Client-ID " + key));
    EXPECT_EQ(request.header("Accept"), "application/json");
    for (const auto& line : log.messages()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST_F(UnsplashClientTest, DecodingCases) {
    struct Case {
        const char* name;
        void (*change)(nlohmann::json&);
        std::size_t photos;
    };
    const Case cases[] = {
        {"no likes", [](nlohmann::json& p) { p.erase("likes"); }, 0},
        {"user without total_photos", [](nlohmann::json& p) { p["user"].erase("total_photos"); }, 0},
        {"name null", [](nlohmann::json& p) { p["user"]["name"] = nullptr; }, 1},
        {"exif null", [](nlohmann::json& p) { p["exif"] = nullptr; }, 1},
        {"no exif, downloads, views",
         [](nlohmann::json& p) {
             p.erase("exif");
             p.erase("downloads");
             p.erase("views");
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = completePhoto();
        c.change(bad);
        // One photo that does not decode empties the whole answer.
        const auto calls = search(answer({{"results", {completePhoto(), bad}}}));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].size(), c.photos == 0 ? 0u : 2u);
    }
    const auto nameless = search(answer({{"results", {[] {
                                              auto p = completePhoto();
                                              p["user"]["name"] = nullptr;
                                              p["exif"] = nullptr;
                                              return p;
                                          }()}}}));
    ASSERT_EQ(nameless.at(0).size(), 1u);
    EXPECT_EQ(nameless[0][0].user.name, std::nullopt);
    EXPECT_EQ(nameless[0][0].exif, std::nullopt);
}

TEST_F(UnsplashClientTest, FailuresGiveEmptyOnce) {
    Server::Answer early;
    early.events = {nlohmann::json{{"results", nlohmann::json::array()}}};
    early.dropAfter = 0;
    Server::Answer refused;
    refused.status = 401;
    refused.body = "{\"errors\":[\"OAuth error\"]}";
    for (auto& reply : {early, refused, answer({{"total", 0}}),
                        Server::Answer{200, {}, {}, 0, {}, QByteArray("<html>"), {}}}) {
        const auto calls = search(reply);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].empty());
    }
}

TEST(UnsplashHosts, HttpsOnlyButLoopback) {
    EXPECT_TRUE(UnsplashClient::usableHost("https://api.unsplash.example"));
    EXPECT_TRUE(UnsplashClient::usableHost("http://127.0.0.1:8080"));
    EXPECT_FALSE(UnsplashClient::usableHost("http://api.unsplash.example"));
    EXPECT_FALSE(UnsplashClient::usableHost("file:///etc"));
    EXPECT_FALSE(UnsplashClient::usableHost(""));
}

TEST(ColorHex, Table) {
    struct Case {
        const char* text;
        QColor color;
    };
    const Case cases[] = {
        {"#FFFFFF", QColor::fromRgbF(1, 1, 1, 1)},    {"FFFFFF", QColor::fromRgbF(1, 1, 1, 1)},
        {"FFF", QColor::fromRgbF(1, 1, 1, 1)},        {"AABBCC", QColor(0xAA, 0xBB, 0xCC, 0xFF)},
        {"AABBCC80", QColor(0xAA, 0xBB, 0xCC, 0x80)}, {"ABCDE", QColor::fromRgbF(0, 0, 0, 0)},
        {"", QColor::fromRgbF(0, 0, 0, 0)},           {"G0AABB", QColor(0x00, 0xAA, 0xBB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QColor color = tavrinox::colorFromHexString(c.text);
        EXPECT_EQ(tavrinox::hexString(color), tavrinox::hexString(c.color));
    }
    EXPECT_EQ(tavrinox::hexString(tavrinox::colorFromHexString("aabbcc")), "AABBCCFF");
    EXPECT_EQ(tavrinox::hexString(tavrinox::colorFromHexString("AABBCCFF")), "AABBCCFF");
}

}  // namespace
