#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <unordered_set>

#include "ask/LLMBackend.h"
#include "common/CollectionHelpers.h"
#include "settings/SettingsModel.h"
#include "tags/flow/TaggingFlow.h"
#include "ui/AddressLine.h"
#include "ui/ColorTheme.h"
#include "ui/ImageHelpers.h"
#include "ui/LayerViews.h"
#include "ui/RawValues.h"
#include "ui/SwipeEvent.h"
#include "ui/UnsplashPhoto.h"
#include "ui/UnsplashPhotoExif.h"

using namespace tavrinox;

namespace {

// --- colour themes and raw values ---

TEST(ColorTheme, RawValuesAndColoursAsStored) {
    struct Case {
        TNColorTheme theme;
        const char* raw;
        float first[3];
        float second[3];
    };
    const float b = 59 / 255.f, g = 54 / 255.f, k = 63 / 255.f;
    const Case cases[] = {
        {TNColorTheme::green, "green", {0.251f, 0.82f, 1.0f}, {0.486f, 0.969f, 0.62f}},
        {TNColorTheme::purple, "purple", {0.408f, 0.537f, 1.0f}, {1.0f, 0.408f, 0.729f}},
        {TNColorTheme::blue, "blue", {0.408f, 0.537f, 1.0f}, {0.251f, 0.82f, 1.0f}},
        {TNColorTheme::linear, "linear", {1.0f, 0.408f, 0.729f}, {0.486f, 0.969f, 0.62f}},
        {TNColorTheme::black, "black", {b, g, k}, {b, g, k}},
        {TNColorTheme::orange, "orange", {1.0f, 144 / 255.f, 108 / 255.f}, {1.0f, 229 / 255.f, 160 / 255.f}},
        {TNColorTheme::usFlag,
         "usFlag",
         {1.0f, 93 / 255.f, 93 / 255.f},
         {19 / 255.f, 164 / 255.f, 226 / 255.f}},
        {TNColorTheme::livesMatter, "livesMatter", {b, g, k}, {0.57230675f, 0.57230675f, 0.57230675f}},
    };
    ASSERT_EQ(allCases<TNColorTheme>().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.theme), c.raw);
        ASSERT_EQ(fromRawValue<TNColorTheme>(c.raw), c.theme);
        const auto [first, second] = colors(c.theme);
        EXPECT_NEAR(first.redF(), c.first[0], 1e-4);
        EXPECT_NEAR(first.greenF(), c.first[1], 1e-4);
        EXPECT_NEAR(first.blueF(), c.first[2], 1e-4);
        EXPECT_NEAR(second.redF(), c.second[0], 1e-4);
        EXPECT_NEAR(second.greenF(), c.second[1], 1e-4);
        EXPECT_NEAR(second.blueF(), c.second[2], 1e-4);
        EXPECT_EQ(first.alphaF(), 1.0f);
        // Read back from its raw value, the theme paints the same.
        EXPECT_EQ(colors(selectedColorTheme(c.raw)), colors(c.theme));
    }
    EXPECT_EQ(colors(TNColorTheme::black).first, colors(TNColorTheme::black).second);
}

TEST(ColorTheme, NamesThatAreNotThemesFallBackToPurple) {
    for (const char* raw : {"Green", "green ", "", "darkGray", "GREEN"}) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(fromRawValue<TNColorTheme>(raw));
        EXPECT_EQ(selectedColorTheme(raw), TNColorTheme::purple);
    }
}

template <class E>
std::vector<std::string> raws() {
    std::vector<std::string> out;
    for (E e : allCases<E>()) out.emplace_back(rawValue(e));
    return out;
}

TEST(RawValues, EnumerationsInDeclarationOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(raws<CustomLLMBackend::CodingKeys>(),
              (V{"id", "name", "scheme", "host", "path", "port", "key", "supportedModels"}));
    EXPECT_EQ(raws<SettingsGroup::ID>(), (V{"general", "capture", "pro", "storage", "viewer",
                                            "permissionsExtensions", "shortcuts", "integrations"}));
    EXPECT_EQ(raws<TaggingFlow::Kind>(), (V{"tag", "like", "interesting", "want", "todo", "purchase",
                                            "followUp", "setMarker", "readLater"}));
    EXPECT_EQ(raws<ArithmeticTool::Operation>(),
              (V{"add", "subtract", "multiply", "divide", "power", "log10", "ln"}));
    EXPECT_EQ(raws<UnsplashPhotoExif::CodingKeys>(),
              (V{"aperture", "exposure_time", "focal_length", "iso", "make", "model"}));
    EXPECT_EQ(raws<UnsplashPhoto::URLKind>(), (V{"raw", "full", "regular", "small", "thumb"}));
}

TEST(RawValues, HashLikeTheirRawStringAndMatchExactly) {
    EXPECT_EQ(RawValueHash{}(TaggingFlow::Kind::followUp), std::hash<std::string_view>{}("followUp"));
    std::unordered_set<SettingsGroup::ID, RawValueHash> seen{SettingsGroup::ID::viewer,
                                                             SettingsGroup::ID::viewer};
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(fromRawValue<UnsplashPhotoExif::CodingKeys>("exposureTime"));
    EXPECT_EQ(fromRawValue<UnsplashPhotoExif::CodingKeys>("exposure_time"),
              UnsplashPhotoExif::CodingKeys::exposureTime);
    EXPECT_FALSE(fromRawValue<ArithmeticTool::Operation>("Add"));
}

// --- photo metadata record ---

TEST(UnsplashPhotoExif, DecodeTable) {
    const auto full = nlohmann::json::parse(
        R"({"aperture":"1.8","exposure_time":"1/60","focal_length":"4.2","iso":"100","make":"Apple","model":"iPhone"})");
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool decodes;
    };
    const Case cases[] = {
        {"all six strings", [](nlohmann::json&) {}, true},
        {"other keys ignored", [](nlohmann::json& j) { j["name"] = 5; }, true},
        {"empty strings", [](nlohmann::json& j) { j["make"] = ""; }, true},
        {"iso a number", [](nlohmann::json& j) { j["iso"] = 100; }, false},
        {"model null", [](nlohmann::json& j) { j["model"] = nullptr; }, false},
        {"model missing", [](nlohmann::json& j) { j.erase("model"); }, false},
        {"camel-case key",
         [](nlohmann::json& j) {
             j["exposureTime"] = j["exposure_time"];
             j.erase("exposure_time");
         },
         false},
        {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json json = full;
        c.change(json);
        if (!c.decodes) {
            EXPECT_THROW(UnsplashPhotoExif::decode(json), UnsplashPhotoExif::DecodingError);
            continue;
        }
        const auto exif = UnsplashPhotoExif::decode(json);
        EXPECT_EQ(exif.aperture, "1.8");
        EXPECT_EQ(exif.exposureTime, "1/60");
        EXPECT_EQ(exif.iso, "100");
        EXPECT_EQ(exif.make, json["make"].get<std::string>());
    }
}

TEST(UnsplashPhotoExif, EncodesTheSixKeysInOrderAndReadsBackEqual) {
    const UnsplashPhotoExif exif{"f/2", "1/125", "35mm", "400", "Leica", "Q2"};
    const auto json = exif.encode();
    EXPECT_EQ(
        json.dump(),
        R"({"aperture":"f/2","exposure_time":"1/125","focal_length":"35mm","iso":"400","make":"Leica","model":"Q2"})");
    EXPECT_EQ(UnsplashPhotoExif::decode(nlohmann::json::parse(json.dump())), exif);
}

TEST(UnsplashPhoto, KeyMapsNameEveryCaseWithTheServiceKey) {
    using U = UnsplashPhoto::URLKind;
    using L = UnsplashPhoto::LinkKind;
    using P = UnsplashUser::ProfileImageSize;
    const auto url = [](const char* kind) { return QUrl(QString("https://images.example/") + kind); };
    struct Case {
        std::map<std::string, std::string> mapped;
        const char* key;
        const char* address;
    };
    const Case cases[] = {
        {UnsplashPhoto::urlMap({{U::raw, url("raw")}}), "raw", "raw"},
        {UnsplashPhoto::urlMap({{U::full, url("full")}}), "full", "full"},
        {UnsplashPhoto::urlMap({{U::regular, url("regular")}}), "regular", "regular"},
        {UnsplashPhoto::urlMap({{U::small, url("small")}}), "small", "small"},
        {UnsplashPhoto::urlMap({{U::thumb, url("thumb")}}), "thumb", "thumb"},
        {UnsplashPhoto::linkMap({{L::own, url("own")}}), "self", "own"},
        {UnsplashPhoto::linkMap({{L::html, url("html")}}), "html", "html"},
        {UnsplashPhoto::linkMap({{L::download, url("download")}}), "download", "download"},
        {UnsplashPhoto::linkMap({{L::downloadLocation, url("dl")}}), "download_location", "dl"},
        {UnsplashUser::profileImageMap({{P::small, url("s")}}), "small", "s"},
        {UnsplashUser::profileImageMap({{P::medium, url("m")}}), "medium", "m"},
        {UnsplashUser::profileImageMap({{P::large, url("l")}}), "large", "l"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            c.mapped,
            (std::map<std::string, std::string>{{c.key, std::string("https://images.example/") + c.address}}))
            << c.key;

    EXPECT_TRUE(UnsplashPhoto::linkMap({}).empty());
    // All cases at once: distinct keys, so nothing is lost; the address as
    // its full text, escapes kept.
    const auto links = UnsplashPhoto::linkMap({{L::own, url("a%20b?x=1")},
                                               {L::html, url("h")},
                                               {L::download, url("d")},
                                               {L::downloadLocation, url("dl")}});
    EXPECT_EQ(links.size(), 4u);
    EXPECT_EQ(links.at("self"), "https://images.example/a%20b?x=1");
}

TEST(UnsplashPhoto, MapEntriesKeepsTheLastWriteAndPassesErrorsOn) {
    const std::map<int, std::string> source{{1, "a"}, {2, "b"}, {3, "c"}};
    const auto parity =
        mnemix::mapEntries(source, [](int k, const std::string& v) { return std::pair(k % 2, v + "!"); });
    EXPECT_EQ(parity, (std::map<int, std::string>{{0, "b!"}, {1, "c!"}}));
    EXPECT_THROW(mnemix::mapEntries(source,
                                    [](int k, const std::string& v) {
                                        if (k == 2) throw std::invalid_argument("two");
                                        return std::pair(v, k);
                                    }),
                 std::invalid_argument);
}

TEST(UnsplashPhoto, EncodesUnderTheKeysItIsReadFrom) {
    const auto json = nlohmann::json::parse(R"({
      "id": "p1", "width": 2448, "height": 3264, "color": "#6E633A", "likes": 12, "views": 9,
      "exif": {"make": "Canon", "model": "EOS", "exposure_time": "0.01", "aperture": "4", "focal_length": "37", "iso": "100"},
      "urls": {"regular": "https://images.example/r", "thumb": "https://images.example/t"},
      "links": {"self": "https://api.example/photos/p1", "download_location": "https://api.example/photos/p1/download"},
      "user": {"id": "u1", "username": "joe", "name": "Joe", "total_likes": 5, "total_photos": 10,
               "total_collections": 1, "portfolio_url": "https://example.com/",
               "profile_image": {"small": "https://images.example/face"}}
    })");
    const UnsplashPhoto photo = UnsplashPhoto::decode(json);
    const auto encoded = photo.encode();
    EXPECT_EQ(
        encoded.at("links").dump(),
        R"({"download_location":"https://api.example/photos/p1/download","self":"https://api.example/photos/p1"})");
    EXPECT_EQ(encoded.at("user").at("profile_image").dump(), R"({"small":"https://images.example/face"})");
    EXPECT_EQ(encoded.at("color"), "#6E633A");
    EXPECT_FALSE(encoded.contains("downloads"));
    EXPECT_FALSE(encoded.at("user").contains("bio"));
    // Read back, the same record.
    const UnsplashPhoto again = UnsplashPhoto::decode(nlohmann::json::parse(encoded.dump()));
    EXPECT_EQ(again.encode(), encoded);
    EXPECT_EQ(again.urls, photo.urls);
    EXPECT_EQ(again.links, photo.links);
    EXPECT_EQ(again.user.profileImage, photo.user.profileImage);
    EXPECT_EQ(again.exif, photo.exif);
}

// --- address line ---

TEST(AddressLine, RulesUnderTheBudget) {
    struct Case {
        const char* area;
        const char* city;
        const char* country;
        const char* code;
        int budget;
        const char* line;
    };
    const Case cases[] = {
        {"Bavaria", "Munich", "Germany", "DE", 32, "Munich, Bavaria, Germany"},
        {"Bavaria", "Munich", "Germany", "DE", 20, "Munich, Bavaria, DE"},
        {"Berlin", "Berlin", "Germany", "DE", 32, "Berlin, Germany"},
        {"", "Paris", "France", "FR", 32, "Paris, France"},
        {"", "Paris", "France", "FR", 5, ""},
        // The area goes before the city does: 6 + 7 + 2 = 15 is not under 15.
        {"Bavaria", "Munich", "Germany", "DE", 15, "Munich, Germany"},
        {"Bavaria", "Munich", "Germany", "DE", 13, "Munich, DE"},
        // Lengths are user-perceived characters: "Zürich" written with a
        // combining diaeresis is 6, not 7.
        {"", "Zu\u0308rich", "CH", "CH", 9, "Zu\u0308rich, CH"},
        // An empty city leaves no leading separator.
        {"", "", "Germany", "DE", 32, "Germany"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.city) + " " + std::to_string(c.budget));
        EXPECT_EQ(districtLine(QString::fromUtf8(c.area), QString::fromUtf8(c.city),
                               QString::fromUtf8(c.country), QString::fromUtf8(c.code), c.budget),
                  QString::fromUtf8(c.line));
    }
    // The separators are not counted: 19 characters for parts of 15.
    EXPECT_EQ(districtLine("Bavaria", "Munich", "Germany", "DE", 20).size(), 19);
}

// --- image helpers ---

TEST(ImageHelpers, ResizedToFillKeepsTheAspectAndFloors) {
    struct Case {
        QSize image;
        QSizeF box;
        QSize result;
    };
    const Case cases[] = {
        {{200, 100}, {50, 50}, {100, 50}},
        {{100, 200}, {50, 50}, {50, 100}},
        {{3, 7}, {10, 10}, {10, 23}},
        {{10, 10}, {10, 10}, {10, 10}},
    };
    for (const auto& c : cases) {
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(Qt::red);
        const auto out = resizedToFill(image, c.box.width(), c.box.height());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.result);
        EXPECT_EQ(out->pixelColor(out->width() / 2, out->height() / 2), QColor(Qt::red));
    }
    EXPECT_FALSE(resizedToFill(QImage(), 10, 10));
    EXPECT_FALSE(resized(QImage(4, 4, QImage::Format_ARGB32), 0, 10));
}

TEST(ImageHelpers, EncodesPngAndJpegThatReadBack) {
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    for (const char* type : {"PNG", "JPEG"}) {
        SCOPED_TRACE(type);
        const auto bytes = bitmapData(image, type);
        ASSERT_TRUE(bytes);
        QImage back;
        ASSERT_TRUE(back.loadFromData(*bytes, type));
        EXPECT_EQ(back.size(), image.size());
        EXPECT_NEAR(back.pixelColor(3, 3).green(), 200, 4);
    }
    EXPECT_TRUE(pngData(image)->startsWith("\x89PNG"));
    EXPECT_FALSE(pngData(QImage()));
}

TEST(ImageHelpers, IdentityNotEqualContentsSelects) {
    auto a = std::make_shared<std::string>("thread");
    auto b = std::make_shared<std::string>("thread");
    const std::vector<std::shared_ptr<std::string>> list{a};
    EXPECT_EQ(indexOfSameObject(list, a), 0u);
    EXPECT_FALSE(indexOfSameObject(list, b));
    EXPECT_FALSE(indexOfSameObject(list, std::shared_ptr<std::string>()));
}

// --- text layer and swipe directions ---

TEST(TextLayer, VerticalOffset) {
    struct Case {
        double height, fontSize, offset;
    };
    for (const auto& c : {Case{40, 20, 8}, Case{20, 20, -2}, Case{12, 12, -1.2}, Case{100, 10, 44}}) {
        EXPECT_DOUBLE_EQ(TextLayer::verticalOffset(c.height, c.fontSize), c.offset)
            << c.height << "/" << c.fontSize;
    }
}

TEST(SwipeEvent, DirectionHorizontalFirst) {
    using D = SwipeEvent::Direction;
    struct Case {
        double x, y;
        D direction;
    };
    const Case cases[] = {{2, 5, D::left}, {-2, 5, D::right},    {0, 5, D::up},    {0, -5, D::down},
                          {0, 0, D::none}, {-0.5, -9, D::right}, {0.1, 0, D::left}};
    for (const auto& c : cases) EXPECT_EQ(SwipeEvent::direction(c.x, c.y), c.direction) << c.x << "," << c.y;
}

}  // namespace
