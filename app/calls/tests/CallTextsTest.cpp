// The calls window's texts: times, the transcript as copied and exported,
// the search's rows and marks, titles, and the record extensions get.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calls/CallTexts.h"
#include "calls/ExtensionCallInfo.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
using mnemix::TranscriptionSegment;

namespace {

constexpr double textsT0 = 1'715'000'000.0;

TranscriptionSegment textSegment(std::optional<std::int64_t> id, double start, std::string text,
                                 std::optional<std::string> speaker = std::nullopt) {
    TranscriptionSegment s(1, Date::fromTimeIntervalSince1970(textsT0 + start),
                           Date::fromTimeIntervalSince1970(textsT0 + start + 2), std::move(text),
                           std::move(speaker));
    s.id = id;
    return s;
}

TEST(CallTexts, TimesCountWholeMinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},  {75.9, "01:15"}, {3725, "62:05"},     {59.999, "00:59"},
        {-1, "00:00"}, {NAN, "00:00"},  {INFINITY, "00:00"}, {1e30, "00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(callTimeText(seconds).toStdString(), text) << seconds;
}

TEST(CallTexts, TheTranscriptIsOneLinePerSegmentWithoutSpeakers) {
    const std::vector<TranscriptionSegment> three{textSegment(1, 0, "Hello", "Ann"),
                                                  textSegment(2, 61, "two\nlines"),
                                                  textSegment(3, 3600, " spaced ")};
    const QString times[] = {transcriptTimeText(three[0].startTimestamp),
                             transcriptTimeText(three[1].startTimestamp),
                             transcriptTimeText(three[2].startTimestamp)};
    struct Case {
        const char* name;
        std::vector<TranscriptionSegment> segments;
        bool withTimes;
        QString text;
    };
    const Case cases[] = {
        {"plain", three, false, "Hello\ntwo\nlines\n spaced "},
        {"with times", three, true,
         times[0] + " Hello\n" + times[1] + " two\nlines\n" + times[2] + "  spaced "},
        {"empty", {}, true, ""},
        {"one", {textSegment(std::nullopt, 0, "only")}, false, "only"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcriptText(c.segments, c.withTimes), c.text) << c.name;
    // The time of day with seconds.
    EXPECT_EQ(times[0].count(':'), 2) << times[0].toStdString();
}

TEST(CallTexts, TheSearchKeepsMatchingRowsAndMarksEveryMatch) {
    const std::vector<TranscriptionSegment> phrases{textSegment(1, 0, "About"), textSegment(2, 1, "cab"),
                                                    textSegment(3, 2, "none"), textSegment(4, 3, "Abab AB")};
    EXPECT_EQ(filteredPhrases(phrases, "ab"), (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(filteredPhrases(phrases, ""), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_TRUE(filteredPhrases(phrases, "xyz").empty());
    using Ranges = std::vector<std::pair<int, int>>;
    // The second run of a row is the blank and the text.
    EXPECT_EQ(highlightRanges(" About", "ab"), (Ranges{{1, 2}}));
    EXPECT_EQ(highlightRanges(" cab", "ab"), (Ranges{{2, 2}}));
    EXPECT_EQ(highlightRanges(" Abab AB", "ab"), (Ranges{{1, 2}, {3, 2}, {6, 2}}));
    EXPECT_EQ(highlightRanges("aaaa", "aa"), (Ranges{{0, 2}, {2, 2}}));
    EXPECT_TRUE(highlightRanges("About", "").empty());
}

TEST(CallTexts, RowsAreNamedByIdElseByRow) {
    EXPECT_EQ(phraseRowName(textSegment(42, 0, "x"), 3), "phrase42");
    EXPECT_EQ(phraseRowName(textSegment(std::nullopt, 0, "x"), 3), "phrase3");
}

TEST(CallTexts, NeighbouringPhrasesGoByDatabaseId) {
    const std::vector<TranscriptionSegment> phrases{textSegment(5, 0, "a"), textSegment(std::nullopt, 1, "b"),
                                                    textSegment(3, 2, "c"), textSegment(9, 3, "d")};
    const auto id = [](const TranscriptionSegment* s) { return s ? s->id.value_or(-99) : -1; };
    EXPECT_EQ(id(previousPhrase(phrases, 9)), 3);
    EXPECT_EQ(id(nextPhrase(phrases, 3)), 5);
    EXPECT_EQ(id(nextPhrase(phrases, 5)), 9);
    EXPECT_EQ(id(previousPhrase(phrases, 3)), -1);
    EXPECT_EQ(id(nextPhrase(phrases, 9)), -1);
    EXPECT_EQ(id(previousPhrase({}, 9)), -1);
}

TEST(CallTexts, TitlesAndWindowTitles) {
    Call audio(1, "Audio", Date::fromTimeIntervalSince1970(textsT0));
    Call zoom(2, "Zoom", Date::fromTimeIntervalSince1970(textsT0));
    EXPECT_EQ(callDisplayTitle(audio), "Manual Capture");
    EXPECT_EQ(callDisplayTitle(zoom), "No Title");
    zoom.title = "Standup";
    EXPECT_EQ(callDisplayTitle(zoom), "Standup");
    const QString thin(QChar(0x2009));
    EXPECT_EQ(callWindowTitle(audio), thin + "Audio Capture Details");
    EXPECT_EQ(callWindowTitle(zoom), thin + "Zoom Call Details");
    EXPECT_EQ(callWindowTitle(std::nullopt), thin + "Call Details");

    const std::pair<QString, std::optional<std::string>> submitted[] = {{"  Foo\nBar  ", "Foo Bar"},
                                                                        {"a\n\nb", "a  b"},
                                                                        {" \n\t ", std::nullopt},
                                                                        {"", std::nullopt},
                                                                        {"Manual Capture", "Manual Capture"}};
    for (const auto& [edited, stored] : submitted)
        EXPECT_EQ(submittedTitle(edited), stored) << edited.toStdString();
}

TEST(ExtensionCallInfoJSON, KeysAreCallSourceOffsetWithDatesSince1970) {
    Call call(17, "Zoom", Date::fromTimeIntervalSince1970(textsT0),
              Date::fromTimeIntervalSince1970(textsT0 + 90), "Standup");
    call.participants = std::vector<std::string>{"Ann", "Bo"};
    const nlohmann::json json = ExtensionCallInfo::forCall(call, 73.5);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"call", "offset", "source"}));
    EXPECT_EQ(json["source"], "ext://call.audio?id=17");
    EXPECT_EQ(json["offset"], 73.5);
    EXPECT_EQ(json["call"]["id"], 17);
    EXPECT_EQ(json["call"]["startDate"], textsT0);
    EXPECT_EQ(json["call"]["endDate"], textsT0 + 90);
    EXPECT_EQ(json["call"]["participants"], (nlohmann::json{"Ann", "Bo"}));
    // Read back with the same dates.
    const Call back = mnemix::callFromJSON(json["call"], mnemix::CallDateEpoch::since1970);
    EXPECT_EQ(back.startDate, call.startDate);
    EXPECT_EQ(back.title, call.title);
    // The recorder link keeps its own epoch.
    EXPECT_EQ(nlohmann::json(call)["startDate"], call.startDate.timeIntervalSinceReferenceDate());
}

}  // namespace
