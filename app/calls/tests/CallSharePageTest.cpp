// test-labels: display
//
// The share page of a call: the fragments and the filled template byte for
// byte, escaping of everything that comes from the call, the topic summary
// read through a fake EdgeDB, and the real template rendered by headless
// Chromium.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "HeadlessChromium.h"
#include "calls/CallSharePage.h"
#include "calls/CallTexts.h"
#include "platform/x11/AppIdentity.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
using mnemix::TranscriptionSegment;
namespace fs = std::filesystem;

namespace {

// The app's resources beside the sources (PILVAR_TEST_FIXTURES is
// <source>/app/calls/tests/fixtures; __FILE__ is relative in a cached build).
const fs::path sourceResources =
    fs::path(PILVAR_TEST_FIXTURES).parent_path().parent_path().parent_path() / "resources";

Date utc(const char* text) {
    return Date::fromTimeIntervalSince1970(
        static_cast<double>(
            QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch()) /
        1000.0);
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// No meeting application is installed in the test's world.
const platform::DesktopFileIndex& noApplications() {
    static const platform::DesktopFileIndex index{QStringList{}};
    return index;
}

}  // namespace

TEST(CallSharePage, EscapesTheFiveCharactersAmpersandFirst) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"R&D \"Ops\"", "R&amp;D &quot;Ops&quot;"},
        {"it's <note>", "it&#39;s &lt;note&gt;"},
        {"&lt;", "&amp;lt;"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"plain", "plain"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(shareEscaped(QString::fromUtf8(in)).toStdString(), out) << in;
}

TEST(CallSharePage, DurationInWholeMinutes) {
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0 min"}, {59, "0 min"}, {60, "1 min"}, {61 * 60 + 59, "61 min"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(shareDurationText(seconds).toStdString(), text) << seconds;
}

TEST(CallSharePage, FillsEveryPlaceholderInOnePassFromATinyTemplate) {
    QTemporaryDir dir;
    const fs::path resources = dir.path().toStdString();
    // Only under Templates: the second place looked in.
    write(resources / "Templates" / "call.html",
          "T={{TITLE}}|{{TITLE}}|A={{APP_NAME}}|S={{TIMESTAMP}}|E={{EXPIRY_EPOCH}}|D={{DATE}}|H={{TIME}}|"
          "L={{DURATION}}|P={{PARTICIPANTS}}|I={{APP_ICON_BASE64}}|U={{AUDIO_SRC}}|{{UNKNOWN}}|\n"
          "{{TRANSCRIPT}}\n{{SUMMARY}}");
    Call call(5, "Audio", utc("2026-03-04T10:00:00.000Z"), utc("2026-03-04T10:02:05.000Z"),
              std::string("it's <note> {{DATE}}"), std::nullopt,
              std::vector<std::string>{"R&D \"Ops\"", "Bo"});
    SharePageInput input;
    input.resources = resources;
    input.applications = &noApplications();
    input.sharedAt = utc("2026-03-05T00:00:00.000Z");
    input.hasAudio = true;
    input.segments = {
        TranscriptionSegment(5, call.startDate.addingTimeInterval(-3.7), call.startDate, "Early <b>"),
        TranscriptionSegment(5, call.startDate.addingTimeInterval(12.9), call.startDate, "Second")};
    input.summary = EdgeSummaryResult{
        {{"Intro", "We met & talked", call.startDate.addingTimeInterval(-10), call.startDate},
         {"Plan", "Next", call.startDate.addingTimeInterval(75.5), call.startDate}},
        std::nullopt};
    const QString page = buildSharePage(call, input);
    const QString start = QString::number(static_cast<long long>(call.startDate.timeIntervalSince1970()));
    const QDateTime local = QDateTime::fromSecsSinceEpoch(start.toLongLong());
    const QString icon = page.section("|I=", 1).section('|', 0, 0);
    const QString expected =
        "T=it&#39;s &lt;note&gt; {{DATE}}|it&#39;s &lt;note&gt; {{DATE}}|A=Audio|S=" + start +
        "|E=" + QString::number(static_cast<long long>(input.sharedAt.timeIntervalSince1970()) + 604800) +
        "|D=" + local.toString("MMM d, yyyy") + "|H=" + local.toString("h:mm AP") +
        "|L=2 min|P=<a href=\"#\" class=\"participant\">R&amp;D &quot;Ops&quot;</a>, <a href=\"#\" "
        "class=\"participant\">Bo</a>|I=" +
        icon +
        "|U=recording.m4a|{{UNKNOWN}}|\n"
        "<div class=\"trow\" data-time=\"-3\">\n  <div class=\"who\"><span class=\"dot\"></span><span "
        "class=\"ts\">" +
        transcriptTimeText(input.segments[0].startTimestamp) +
        "</span></div>\n  <div class=\"ttext\">Early &lt;b&gt;</div>\n</div>\n"
        "<div class=\"trow\" data-time=\"12\">\n  <div class=\"who\"><span class=\"dot\"></span><span "
        "class=\"ts\">" +
        transcriptTimeText(input.segments[1].startTimestamp) +
        "</span></div>\n  <div class=\"ttext\">Second</div>\n</div>\n"
        "<div class=\"topic\" data-time=\"0\">\n  <h3 class=\"topic-title\">\u25AB\uFE0F Intro</h3>\n  <p "
        "class=\"topic-text\">We met &amp; talked</p>\n</div>\n"
        "<div class=\"topic\" data-time=\"75\">\n  <h3 class=\"topic-title\">\u25AB\uFE0F Plan</h3>\n  <p "
        "class=\"topic-text\">Next</p>\n</div>";
    EXPECT_EQ(page.toStdString(), expected.toStdString());
    // The app's own picture as bare Base64 PNG.
    EXPECT_FALSE(icon.startsWith("data:"));
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(icon.toLatin1()), "PNG").isNull());

    // Nothing to show: the fallbacks, no title, no audio.
    call.title.reset();
    call.participants.reset();
    input.segments.clear();
    input.summary.reset();
    input.hasAudio = false;
    const QString bare = buildSharePage(call, input);
    EXPECT_TRUE(bare.startsWith("T=Call|Call|")) << bare.toStdString();
    EXPECT_TRUE(bare.contains("|P=|")) << bare.toStdString();
    EXPECT_TRUE(bare.contains("|U=|"));
    EXPECT_TRUE(
        bare.endsWith("\n<p>Transcription was not generated.</p>\n<p>Summary was not generated.</p>"));
    call.title = "";
    EXPECT_TRUE(buildSharePage(call, input).startsWith("T=||")) << "an empty title stays empty";

    // The root wins over Templates; nowhere is an error naming the file.
    write(resources / "call.html", "root {{APP_NAME}}");
    EXPECT_EQ(buildSharePage(call, input).toStdString(), "root Audio");
    fs::remove(resources / "call.html");
    fs::remove(resources / "Templates" / "call.html");
    try {
        buildSharePage(call, input);
        ADD_FAILURE() << "no template";
    } catch (const ShareTemplateMissing& error) {
        EXPECT_STREQ(error.what(), "call.html");
    }
}

TEST(CallSharePage, SummaryFromTheFakeEdgeDB) {
    const Call call(9, "zoom.us", utc("2026-03-04T10:00:00.000Z"));
    const std::string article =
        R"({"title":"Budget","summary":"Numbers","start":"2026-03-04 10:01:30.250","end":"2026-03-04 10:03:00.000"})";
    struct Case {
        const char* name;
        nlohmann::json rows;
        std::size_t articles;
        std::optional<const char*> createdAt;
    };
    const auto row = [](const std::string& summary) {
        return nlohmann::json::array({{{"id", "x"}, {"summary", summary}}});
    };
    const std::vector<Case> cases{
        {"fractional createdAt",
         row(R"({"createdAt":"2026-03-04T11:00:00.500Z","content":[)" + article + "]}"), 1,
         "2026-03-04T11:00:00.500Z"},
        {"plain createdAt", row(R"({"createdAt":"2026-03-04T11:00:00Z","content":[)" + article + "]}"), 1,
         "2026-03-04T11:00:00.000Z"},
        {"invalid createdAt", row(R"({"createdAt":"yesterday","content":[)" + article + "]}"), 1,
         std::nullopt},
        {"bare list", row("[" + article + "]"), 1, std::nullopt},
        {"no content", row(R"({"createdAt":"2026-03-04T11:00:00Z"})"), 0, "2026-03-04T11:00:00.000Z"},
        {"bad JSON", row("{not json"), 0, std::nullopt},
        {"article of another form", row(R"([{"title":"x"}])"), 0, std::nullopt},
        {"no rows", nlohmann::json::array(), 0, std::nullopt},
        {"summary not a text", nlohmann::json::array({{{"summary", 3}}}), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string query;
        nlohmann::json variables;
        std::optional<EdgeSummaryResult> fetched;
        fetchEdgeSummary(call, [&](const std::string& q, const nlohmann::json& v) {
            query = q;
            variables = v;
            return mnemix::Promise<nlohmann::json>::fulfilled(c.rows);
        }).then(mnemix::executors::immediate, [&](const EdgeSummaryResult& r) { fetched = r; });
        ASSERT_TRUE(fetched.has_value());
        const EdgeSummaryResult& result = *fetched;
        EXPECT_EQ(query, "select Call {id, summary} filter .callID = <int64>$callID;");
        EXPECT_EQ(variables, (nlohmann::json{{"callID", 9}}));
        ASSERT_EQ(result.articles.size(), c.articles);
        if (c.articles) {
            EXPECT_EQ(result.articles[0].title, "Budget");
            EXPECT_DOUBLE_EQ(result.articles[0].start.timeIntervalSince(call.startDate), 90.25);
        }
        EXPECT_EQ(result.summaryCreatedAt.has_value(), c.createdAt.has_value());
        if (c.createdAt && result.summaryCreatedAt) {
            EXPECT_DOUBLE_EQ(result.summaryCreatedAt->timeIntervalSince1970(),
                             utc(*c.createdAt).timeIntervalSince1970());
        }
    }
    std::string failure;
    fetchEdgeSummary(
        call,
        [](const std::string&, const nlohmann::json&) {
            return mnemix::Promise<nlohmann::json>::rejectedWith(std::runtime_error("edgedb is down"));
        })
        .then(
            mnemix::executors::immediate, [&](const EdgeSummaryResult&) { failure = "fulfilled"; },
            [&](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::runtime_error& e) {
                    failure = e.what();
                }
            });
    EXPECT_EQ(failure, "edgedb is down");
}

TEST(CallSharePage, TheRealTemplateIsOneSelfContainedPageThatChromiumRendersWithScriptsInTitlesAsText) {
    const Call call(3, "zoom", utc("2026-03-04T10:00:00.000Z"), utc("2026-03-04T10:31:00.000Z"),
                    std::string("<script>document.title='owned'</script>Weekly sync"), std::nullopt,
                    std::vector<std::string>{"Ana <img src=x onerror=alert(1)>", "Bo"});
    SharePageInput input;
    input.resources = sourceResources;
    input.applications = &noApplications();
    input.sharedAt = Date::now();
    input.hasAudio = false;
    for (int i = 0; i < 5; ++i)
        input.segments.emplace_back(3, call.startDate.addingTimeInterval(20.0 * i), call.startDate,
                                    "Line " + std::to_string(i) + ": let's check \"R&D\" <numbers>");
    input.summary = EdgeSummaryResult{
        {{"Budget", "Numbers <b>up</b>", call.startDate.addingTimeInterval(60), call.startDate}},
        std::nullopt};
    const QString page = buildSharePage(call, input);
    EXPECT_FALSE(page.contains("{{")) << "every placeholder filled";
    EXPECT_FALSE(page.contains("<script>document")) << "the title is text";
    EXPECT_FALSE(page.contains("<img src=x"));
    EXPECT_TRUE(page.contains("&lt;script&gt;document.title=&#39;owned&#39;&lt;/script&gt;Weekly sync"));
    // Self-contained: nothing is fetched from elsewhere.
    EXPECT_FALSE(page.contains("src=\"http")) << "no outside resources";
    EXPECT_FALSE(page.contains("href=\"http"));

    if (!testsupport::hasChromium()) GTEST_SKIP() << "chromium is not installed";
    QTemporaryDir dir;
    const QString html = dir.filePath("page.html");
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(page.toUtf8());
    file.close();
    std::string complaint;
    const QImage shot = testsupport::chromiumScreenshot("file://" + html, {800, 900}, &complaint);
    ASSERT_FALSE(shot.isNull()) << complaint;
    uitest::shot(shot, "CallSharePageTest/share-page");
}
