#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <limits>

#include "common/JSONCoding.h"

using namespace mnemix;

namespace {

std::string asText(const Data& data) {
    return std::string(data.begin(), data.end());
}
Data asData(const std::string& text) {
    return Data(text.begin(), text.end());
}

struct Moment {
    std::string title;
    Date date;
    Data thumbnail;
    double score = 0;
};

void to_json(nlohmann::json& j, const Moment& m) {
    j = {{"title", m.title}, {"date", m.date}, {"thumbnail", m.thumbnail}, {"score", m.score}};
}
void from_json(const nlohmann::json& j, Moment& m) {
    j.at("title").get_to(m.title);
    j.at("date").get_to(m.date);
    j.at("thumbnail").get_to(m.thumbnail);
    j.at("score").get_to(m.score);
}

}  // namespace

TEST(JSONCoding, WritesPrettySortedUnescapedText) {
    const nlohmann::json record = {{"b", 1}, {"a", "x/y"}};
    EXPECT_EQ(asText(encodeJSON(record)), "{\n  \"a\": \"x/y\",\n  \"b\": 1\n}");
    EXPECT_EQ(asText(encodeJSON(Date::fromTimeIntervalSince1970(978307200.0))), "0");
    EXPECT_EQ(asText(encodeJSON(std::string("a/b"))), "\"a/b\"");
    EXPECT_EQ(asText(encodeJSON(nlohmann::json{1.0, 2.5, -3.0, 1e300})),
              "[\n  1,\n  2.5,\n  -3,\n  1e+300\n]");
    EXPECT_EQ(asText(encodeJSON(Data{'h', 'i', '!'})), "\"aGkh\"");
}

TEST(JSONCoding, RefusesNonFiniteNumbersAnywhere) {
    for (const double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(encodeJSON(bad), JSONEncodingError);
        EXPECT_THROW(encodeJSON(nlohmann::json{{"outer", {{"list", {1.0, bad}}}}}), JSONEncodingError);
    }
    try {
        encodeJSON(nlohmann::json{{"outer", {{"list", {1.0, std::nan("")}}}}});
    } catch (const JSONEncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("/outer/list/1"), std::string::npos) << e.what();
    }
    EXPECT_THROW(encodeJSON(std::string("\xff\xfe")), JSONEncodingError) << "text that is not UTF-8";
}

TEST(JSONCoding, RecordsRoundTripWithDatesAndData) {
    const Moment moment{"tag/one", Date{123.5}, Data{0, 1, 2, 0xFF, 0xFE}, 0.25};
    const Data encoded = encodeJSON(moment);
    const auto parsed = decodeJSON(encoded);
    EXPECT_EQ(parsed["date"], 123.5);
    EXPECT_EQ(parsed["thumbnail"], "AAEC//4=");

    const auto back = decoded<Moment>(encoded);
    EXPECT_EQ(back.title, moment.title);
    EXPECT_EQ(back.date, moment.date);
    EXPECT_EQ(back.thumbnail, moment.thumbnail);
    EXPECT_EQ(back.score, moment.score);

    // Any whitespace is accepted, and an integer is a date too.
    const auto compact =
        decoded<Moment>(asData(" {\"title\":\"t\",\t\"date\" : 5,\n\"thumbnail\":\"\",\"score\":1}\r\n"));
    EXPECT_EQ(compact.date, Date{5});
    EXPECT_TRUE(compact.thumbnail.empty());
}

TEST(JSONCoding, DecodingErrorsPassThrough) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"malformed", "{\"title\": "},
        {"empty", ""},
        {"trailing garbage", "{} x"},
        {"missing key", R"({"title":"t","date":1,"thumbnail":""})"},
        {"date as text", R"({"title":"t","date":"2020","thumbnail":"","score":1})"},
        {"date as boolean", R"({"title":"t","date":true,"thumbnail":"","score":1})"},
        {"data not Base64", R"({"title":"t","date":1,"thumbnail":"a*==","score":1})"},
        {"data not padded", R"({"title":"t","date":1,"thumbnail":"aGk","score":1})"},
        {"data as numbers", R"({"title":"t","date":1,"thumbnail":[1,2],"score":1})"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(decoded<Moment>(asData(c.text)), nlohmann::json::exception) << c.name;
}

TEST(JSONCoding, Base64) {
    struct Case {
        std::string raw;
        std::string encoded;
    };
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"f", "Zg=="},
                                           {"fo", "Zm8="},
                                           {"foo", "Zm9v"},
                                           {"foob", "Zm9vYg=="},
                                           {"fooba", "Zm9vYmE="},
                                           {"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(base64Encoded(asData(c.raw)), c.encoded);
        EXPECT_EQ(base64Decoded(c.encoded), asData(c.raw)) << c.encoded;
    }
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm=v", "Zm 9v"})
        EXPECT_EQ(base64Decoded(bad), std::nullopt) << bad;
}

TEST(JSONCoding, DecodesFiles) {
    QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "record.json";
    const Data encoded = encodeJSON(nlohmann::json{{"list", {1, 2, 3}}});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    EXPECT_EQ(decoded<nlohmann::json>(path)["list"], (std::vector<int>{1, 2, 3}));
    EXPECT_EQ((decoded<std::map<std::string, std::vector<int>>>(path, ReadingOptions::uncached).at("list")),
              (std::vector<int>{1, 2, 3}));
    EXPECT_THROW(decoded<nlohmann::json>(path.parent_path() / "missing.json"), FileReadError);
}

TEST(JSONCoding, NestingIsBoundedBeforeATreeIsBuilt) {
    const auto nested = [](int depth, char open, char close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open == '{' ? std::string("{\"a\":") : std::string(1, open);
        text += "0";
        text += std::string(static_cast<std::size_t>(depth), close);
        return text;
    };
    const auto wide = [] {
        std::string text = "[";
        for (int i = 0; i < 5'000; ++i) text += "[{}],";
        return text + "[]]";
    };
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"arrays at the bound", nested(maxJSONDepth, '[', ']'), true},
        {"arrays one past the bound", nested(maxJSONDepth + 1, '[', ']'), false},
        {"objects at the bound", nested(maxJSONDepth, '{', '}'), true},
        {"objects one past the bound", nested(maxJSONDepth + 1, '{', '}'), false},
        // The user's case: 600 kB of text, 300,000 levels deep.
        {"300,000 levels", nested(300'000, '[', ']'), false},
        {"deep but never closed", std::string(300'000, '['), false},
        {"wide is not deep", wide(), true},
        {"not JSON", "{", false},
    };
    for (const Case& c : cases) {
        const Data data = asData(c.text);
        if (c.accepted) {
            EXPECT_NO_THROW(decodeJSON(data)) << c.what;
            EXPECT_FALSE(parseBoundedJSONOrDiscarded(c.text).is_discarded()) << c.what;
        } else {
            EXPECT_THROW(decodeJSON(data), nlohmann::json::parse_error) << c.what;
            EXPECT_THROW(parseBoundedJSON(c.text), nlohmann::json::parse_error) << c.what;
            EXPECT_TRUE(parseBoundedJSONOrDiscarded(c.text).is_discarded()) << c.what;
        }
    }
    // A caller may ask for less.
    EXPECT_THROW(parseBoundedJSON("[[1]]", 1), nlohmann::json::parse_error);
    EXPECT_EQ(parseBoundedJSON("[[1]]", 2), nlohmann::json::parse("[[1]]"));
    EXPECT_EQ(parseBoundedJSON("7", 0), 7);
}

// A peer's field is taken only with its type, and an integer only within
// the range asked for; nothing throws.
TEST(JSONCoding, TypedMembersNeverThrow) {
    const auto object = nlohmann::json::parse(
        R"({"text": "a", "flag": true, "small": -3, "big": 18446744073709551615, "real": 1.5,
            "null": null, "list": [1]})");
    EXPECT_EQ(typedMember<std::string>(object, "text"), "a");
    EXPECT_EQ(typedMember<bool>(object, "flag"), true);
    EXPECT_EQ(typedMember<std::int64_t>(object, "small"), -3);
    EXPECT_EQ(typedMember<std::uint64_t>(object, "big"), 18446744073709551615ULL);
    EXPECT_EQ(typedMember<double>(object, "small"), -3.0);
    EXPECT_EQ(typedMember<double>(object, "real"), 1.5);
    for (const char* key : {"text", "flag", "small", "big", "real", "null", "list", "absent"}) {
        SCOPED_TRACE(key);
        const std::string k = key;
        if (k != "text") EXPECT_EQ(typedMember<std::string>(object, key), std::nullopt);
        if (k != "flag") EXPECT_EQ(typedMember<bool>(object, key), std::nullopt);
        if (k != "small") EXPECT_EQ(typedMember<std::int64_t>(object, key), std::nullopt);
        // Out of range: negative for an unsigned one, past 32 bits.
        EXPECT_EQ(typedMember<std::uint32_t>(object, key), std::nullopt);
    }
    EXPECT_EQ(typedMember<std::string>(nlohmann::json::array(), "text"), std::nullopt);
}
