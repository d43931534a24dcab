#include <gtest/gtest.h>

#include "common/JSONCoding.h"
#include "db/FrameMeta.h"
#include "db/RecorderException.h"

namespace mnemix {
namespace {

using nlohmann::json;

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}
Data bytes(const std::string& text) {
    return Data(text.begin(), text.end());
}

FrameMeta fourScreens() {
    FrameMeta meta;
    meta.time = 1'020'000'000LL * 600 + 150;
    meta.screens = {QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 2560, 1440), QRectF(-1280, 0, 1280, 1024),
                    QRectF(0.5, -800.25, 1280, 800)};
    meta.windows = {json{{"id", 4},
                         {"title", "a/b \u00e9"},
                         {"metaSpaceId", "0F3A4C9E-9B55-4C39-8F3E-2B9E7C1D0A11"},
                         {"bounds", json::array({json::array({0, 0}), json::array({10, 10})})},
                         {"firstSeenAt", 7.5e8}}};
    meta.visits = {json{{"id", 9}, {"tabId", 3}, {"hasFocus", true}},
                   json{{"id", 10}, {"closeReason", nullptr}}};
    return meta;
}

TEST(FrameMetaCoding, RoundTripsAFourScreenFrame) {
    const FrameMeta meta = fourScreens();
    const auto back = FrameMeta::fromData(meta.asData());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, meta);
    EXPECT_NE(text(meta.asData()).find("\"a/b \u00e9\""), std::string::npos) << "slashes stay unescaped";
}

TEST(FrameMetaCoding, EmptyListsAreWrittenAndRectsArePairs) {
    FrameMeta meta;
    meta.time = 600;
    EXPECT_EQ(meta.toJSON().dump(), R"({"screens":[],"time":600,"visits":[],"windows":[]})");
    meta.screens = {QRectF(10, 20, 300, 400)};
    EXPECT_EQ(meta.toJSON()["screens"].dump(), "[[[10,20],[300,400]]]");
    EXPECT_EQ(meta.date().timeIntervalSince1970(), 1.0);
    EXPECT_EQ(FrameMeta::date(0).timeIntervalSince1970(), 0.0);
}

TEST(FrameMetaCoding, EveryKeyIsRequiredWithItsShape) {
    const json full = fourScreens().toJSON();
    for (const char* key : {"time", "screens", "windows", "visits"}) {
        json missing = full;
        missing.erase(key);
        EXPECT_FALSE(FrameMeta::fromData(encodeJSON(missing)).has_value()) << key;
    }
    const std::vector<std::pair<const char*, json>> wrong = {
        {"time", "600"},
        {"time", 600.5},
        {"time", json(18446744073709551615ULL)},
        {"screens", json::array({json::array({1, 2})})},
        {"screens", json::array({json::array({json::array({1, 2}), json::array({3})})})},
        {"screens", json::array({json::array({json::array({1, "2"}), json::array({3, 4})})})},
        {"windows", json::object()},
        {"windows", json::array({1})},
        {"visits", json::array({"visit"})},
    };
    for (const auto& [key, value] : wrong) {
        json changed = full;
        changed[key] = value;
        EXPECT_FALSE(FrameMeta::fromData(encodeJSON(changed)).has_value()) << key << " = " << value.dump();
    }
    EXPECT_FALSE(FrameMeta::fromData(bytes("[]")).has_value());
    EXPECT_FALSE(FrameMeta::fromData(bytes("{")).has_value());
    const auto negative =
        FrameMeta::fromData(bytes(R"({"time":-600,"screens":[],"windows":[],"visits":[]})"));
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(negative->time, -600);
}

class ScriptedRecorder : public GrabFrame2Requester {
public:
    std::optional<QImage> image;
    std::optional<Data> data;
    double askedAfter = -1;
    void grabFrame2After(double after, Reply reply) override {
        askedAfter = after;
        reply(image, data);
    }
};

TEST(GrabFrameWithMeta, RepliesAsTheTableSays) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    const FrameMeta meta = fourScreens();
    struct Case {
        const char* name;
        bool withImage;
        std::optional<Data> data;
        bool expectImage;
        bool expectMeta;
    };
    const std::vector<Case> cases = {
        {"image and metadata", true, meta.asData(), true, true},
        {"no image", false, meta.asData(), false, false},
        {"no data", true, std::nullopt, false, false},
        {"neither", false, std::nullopt, false, false},
        {"data that is no FrameMeta", true, bytes(R"({"time":1})"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRecorder recorder;
        if (c.withImage) recorder.image = image;
        recorder.data = c.data;
        int calls = 0;
        grabFrameWithMeta(recorder, 0.25,
                          [&](std::optional<QImage> gotImage, std::optional<FrameMeta> gotMeta) {
                              ++calls;
                              EXPECT_EQ(gotImage.has_value(), c.expectImage);
                              EXPECT_EQ(gotMeta.has_value(), c.expectMeta);
                              if (gotImage) {
                                  EXPECT_EQ(*gotImage, image);
                              }
                              if (gotMeta) {
                                  EXPECT_EQ(*gotMeta, meta);
                              }
                          });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(recorder.askedAfter, 0.25);
    }
}

TEST(RecorderEventCodes, OnlyKnownCodesMakeValues) {
    for (std::int64_t raw = 0; raw <= 6; ++raw) {
        const auto value = recorderExceptionFromRaw(raw);
        ASSERT_TRUE(value.has_value()) << raw;
        EXPECT_EQ(rawValue(*value), raw);
    }
    for (std::int64_t raw = 0; raw <= 5; ++raw) {
        const auto value = callMonitorNotificationFromRaw(raw);
        ASSERT_TRUE(value.has_value()) << raw;
        EXPECT_EQ(rawValue(*value), raw);
    }
    for (std::int64_t raw : {std::int64_t{-1}, std::int64_t{7}, INT64_MAX, INT64_MIN})
        EXPECT_FALSE(recorderExceptionFromRaw(raw).has_value()) << raw;
    for (std::int64_t raw : {std::int64_t{-1}, std::int64_t{6}, INT64_MAX})
        EXPECT_FALSE(callMonitorNotificationFromRaw(raw).has_value()) << raw;

    EXPECT_EQ(rawValue(RecorderException::outputFolderLocked), 2);
    EXPECT_EQ(rawValue(RecorderException::storageQuota), 3);
    EXPECT_EQ(rawValue(RecorderException::storageFull), 4);
    EXPECT_EQ(rawValue(RecorderException::storageCritical), 5);
    EXPECT_EQ(rawValue(RecorderException::storageOk), 6);
    EXPECT_EQ(rawValue(CallMonitorNotification::silenceWarning), 5);
    EXPECT_STREQ(ContextIdentifiers::recorder, "recorder");
    EXPECT_STREQ(ContextIdentifiers::nativeMessagingHost, "nativeMessagingHost");
}

}  // namespace
}  // namespace mnemix
