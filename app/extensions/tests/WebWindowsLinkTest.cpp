#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "communicator/Framing.h"
#include "extensions/WebWindowsCoding.h"
#include "extensions/WebWindowsLink.h"
#include "platform/UniqueFd.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;
using tavrinox::extensions::transcriptFrom;
using tavrinox::extensions::transcriptJSON;
using tavrinox::extensions::WebWindowsLink;
using testsupport::spinUntil;

namespace {

QByteArray length(std::uint32_t size) {
    const char bytes[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return QByteArray(bytes, 4);
}

QByteArray frame(const std::string& text) {
    return length(static_cast<std::uint32_t>(text.size())) + QByteArray::fromStdString(text);
}

// What the other side writes, byte for byte, and what the link makes of it:
// the messages it handles in order, or its end. A link that ends answers
// its open question with an error; one that goes on leaves it open.
TEST(WebWindowsLink, ItsReaderTakesWholeFramesAndEndsOnBrokenOnes) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool thenClosed;
        std::vector<std::string> handled;
        bool ends;
    };
    const auto over = static_cast<std::uint32_t>(ostrivan::framing::maxBody) + 1;
    const Case cases[] = {
        {"a short length, then the end", QByteArray("\0\0", 2), true, {}, true},
        {"a length over the bound", length(over) + QByteArray(1024, 'x'), false, {}, true},
        {"a frame cut off by the end", length(100) + R"({"tell":"a")", true, {}, true},
        {"garbage after a frame",
         frame(R"({"tell":"a"})") + frame("not JSON") + frame("[1]") + frame(R"({"tell":"b"})"),
         false,
         {"a", "b"},
         false},
        {"an answer for an unknown id",
         frame(R"({"answer":99,"result":1})") + frame(R"({"tell":"b"})"),
         false,
         {"b"},
         false},
        {"two frames in one write, the second split",
         frame(R"({"tell":"a"})") + frame(R"({"tell":"b"})").left(6),
         false,
         {"a"},
         false},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        platform::UniqueFd peer(ends[1]);
        std::vector<std::string> handled;
        WebWindowsLink link(ends[0], [&handled](const std::string& method, const json&) {
            handled.push_back(method);
            return json();
        });
        bool ended = false;
        link.ended = [&ended] { ended = true; };
        std::optional<ExtensionError> answerError;
        bool answered = false;
        link.ask("question", json::object(), [&](std::optional<json>, std::optional<ExtensionError> error) {
            answered = true;
            answerError = std::move(error);
        });
        ASSERT_EQ(::write(peer.get(), c.bytes.constData(), c.bytes.size()), c.bytes.size()) << c.what;
        if (c.thenClosed) peer.reset();
        if (c.ends) {
            EXPECT_TRUE(spinUntil([&] { return ended; })) << c.what;
            EXPECT_TRUE(answered && answerError) << c.what;
        } else {
            EXPECT_TRUE(spinUntil([&] { return handled.size() >= c.handled.size(); })) << c.what;
            EXPECT_FALSE(ended) << c.what;
            EXPECT_FALSE(answered) << c.what;
            EXPECT_EQ(link.unanswered(), 1u) << c.what;
        }
        EXPECT_EQ(handled, c.handled) << c.what;
    }
}

// A transcript crosses as it was, a speaker's absence too; one the windows
// cannot read whole is none, never a part of it.
TEST(WebWindowsLink, ATranscriptCrossesWholeOrNotAtAll) {
    using mnemix::Date;
    const std::vector<mnemix::TranscriptionSegment> sent = {
        {7, Date::fromTimeIntervalSince1970(100.5), Date::fromTimeIntervalSince1970(102), "Harbour at nine",
         "Ines"},
        {7, Date::fromTimeIntervalSince1970(102), Date::fromTimeIntervalSince1970(104.25), "Agreed",
         std::nullopt},
    };
    const auto read = transcriptFrom(transcriptJSON(sent), 7);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ((*read)[i].callID, 7);
        EXPECT_EQ((*read)[i].startTimestamp.timeIntervalSince1970(),
                  sent[i].startTimestamp.timeIntervalSince1970());
        EXPECT_EQ((*read)[i].endTimestamp.timeIntervalSince1970(),
                  sent[i].endTimestamp.timeIntervalSince1970());
        EXPECT_EQ((*read)[i].text, sent[i].text);
        EXPECT_EQ((*read)[i].speaker, sent[i].speaker);
    }
    const auto empty = transcriptFrom(json::array(), 7);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    const char* unreadable[] = {
        R"({"start":1})",
        R"([{"start":1,"end":2,"text":"a"}])",
        R"([{"start":"1","end":2,"text":"a","speaker":null}])",
        R"([{"start":1,"end":2,"text":5,"speaker":null}])",
        R"([{"start":1,"end":2,"text":"a","speaker":null},{"start":1,"end":2,"text":"b","speaker":3}])",
        R"([7])",
    };
    for (const char* text : unreadable)
        EXPECT_FALSE(transcriptFrom(json::parse(text), 7).has_value()) << text;
}

}  // namespace
