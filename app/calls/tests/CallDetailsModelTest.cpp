// The calls model: which call covers a moment, stepping between calls and
// the reloads after the recorder's answers.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "../../../kit/calls/monitor/tests/CallAudioRig.h"
#include "FakeAudioPlayer.h"
#include "calls/CallDetailsModel.h"
#include "calls/ExtrasData.h"
#include "common/NotificationCenter.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
using Positioning = mnemix::FramePlayer::Positioning;

namespace {

constexpr double t0 = 1'715'000'000.0;  // "10:00"

Date at(double minutes) {
    return Date::fromTimeIntervalSince1970(t0 + minutes * 60);
}

Call call(std::int64_t id, double startMinutes, std::optional<double> endMinutes) {
    return Call(id, "Zoom", at(startMinutes), endMinutes ? std::optional(at(*endMinutes)) : std::nullopt);
}

Call lasting(std::int64_t id, double startMinutes, double seconds) {
    return Call(id, "Zoom", at(startMinutes), at(startMinutes).addingTimeInterval(seconds));
}

class CallDetailsModelTest : public ::testing::Test {
protected:
    CallDetailsModel& model() {
        if (!model_) {
            CallDetailsServices s;
            s.calls = [this] {
                ++reads;
                return stored;
            };
            s.timelineVisible = [this] { return timelineVisible; };
            s.seekTimeline = [this](Date date, Positioning position) { seeks.emplace_back(date, position); };
            s.showCallDetails = [this] { ++shown; };
            s.edgeQuery = [this](const std::string& query, const nlohmann::json& variables) {
                queries.emplace_back(query, variables);
                if (edgeFails) throw std::runtime_error("EdgeDB is down");
            };
            s.post = [this](const std::string& name) { posted.push_back(name); };
            s.later = later.hook();
            model_ = std::make_unique<CallDetailsModel>(std::move(s));
            QObject::connect(model_.get(), &CallDetailsModel::currentCallIdxChanged,
                             [this] { ++indexChanges; });
        }
        return *model_;
    }
    // The calls as stored and loaded into the model, the current one at the
    // given moment.
    void load(std::vector<Call> calls, std::optional<Date> date = std::nullopt) {
        stored = std::move(calls);
        model().refresh();
        if (date) model().update(date);
    }

    std::vector<Call> stored;
    int reads = 0;
    bool timelineVisible = false;
    std::vector<std::pair<Date, Positioning>> seeks;
    int shown = 0;
    bool edgeFails = false;
    std::vector<std::pair<std::string, nlohmann::json>> queries;
    std::vector<std::string> posted;
    callstest::LaterQueue later;
    int indexChanges = 0;
    std::unique_ptr<CallDetailsModel> model_;
};

TEST_F(CallDetailsModelTest, TheCallOfAMomentIsTheLatestStartedOneWhenItCoversIt) {
    struct Case {
        const char* name;
        std::vector<Call> calls;
        double minutes;
        std::optional<int> index;
    };
    const std::vector<Call> ab{call(1, 0, 30), call(2, 60, std::nullopt)};
    // B lies inside A: after B ended only the latest-started call counts.
    const std::vector<Call> nested{call(1, 0, 60), call(2, 10, 20)};
    const Case cases[] = {
        {"before A", ab, -1, std::nullopt},
        {"A's start", ab, 0, 0},
        {"A's end", ab, 30, 0},
        {"between", ab, 45, std::nullopt},
        {"B's start", ab, 60, 1},
        {"long into B, still open", ab, 600, 1},
        {"inside nested B", nested, 15, 1},
        {"A after nested B", nested, 40, std::nullopt},
        {"no calls", {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        load(c.calls, at(c.minutes));
        EXPECT_EQ(model().currentCallIdx(), c.index) << c.name;
        EXPECT_EQ(model().currentCall().has_value(), c.index.has_value()) << c.name;
        if (c.index) {
            EXPECT_EQ(model().currentCall()->id, c.calls[static_cast<std::size_t>(*c.index)].id) << c.name;
        }
    }
}

TEST_F(CallDetailsModelTest, NoDateClearsTheCallAndASecondNoDateTellsNobody) {
    load({call(1, 0, 30)}, at(5));
    ASSERT_EQ(model().currentCallIdx(), 0);
    indexChanges = 0;
    model().update(std::nullopt);
    EXPECT_EQ(model().currentCallIdx(), std::nullopt);
    EXPECT_EQ(indexChanges, 1);
    model().update(std::nullopt);
    EXPECT_EQ(indexChanges, 1);
}

TEST_F(CallDetailsModelTest, AMomentShowsTheCallDetailsOnlyWhileTheTimelineIsVisible) {
    load({call(1, 0, 30)});
    model().update(at(5));
    later.drain();
    EXPECT_EQ(shown, 0);
    timelineVisible = true;
    model().update(at(6));
    // On a later turn, not inside the caller's own work.
    EXPECT_EQ(shown, 0);
    later.drain();
    EXPECT_EQ(shown, 1);
    // Only refresh reads the database.
    EXPECT_EQ(reads, 1);
}

TEST_F(CallDetailsModelTest, SteppingSkipsCallsShorterThanFiveSeconds) {
    struct Case {
        const char* name;
        std::vector<Call> calls;
        int current;
        bool forward;
        std::optional<int> landsOn;
    };
    const std::vector<Call> shortAround{lasting(1, 0, 3), lasting(2, 1, 20), lasting(3, 2, 4)};
    const std::vector<Call> edge{lasting(1, 0, 5.0), lasting(2, 1, 4.9), lasting(3, 2, 60),
                                 lasting(4, 3, 4.9), lasting(5, 4, 5.0)};
    const Case cases[] = {
        {"3 s before 20 s", shortAround, 1, false, std::nullopt},
        {"4 s after 20 s", shortAround, 1, true, std::nullopt},
        {"back over 4.9 s to 5.0 s", edge, 2, false, 0},
        {"on over 4.9 s to 5.0 s", edge, 2, true, 4},
        {"back from the first", edge, 0, false, std::nullopt},
        {"on from the last", edge, 4, true, std::nullopt},
    };
    for (const auto& c : cases) {
        load(c.calls, c.calls[static_cast<std::size_t>(c.current)].startDate.addingTimeInterval(1));
        ASSERT_EQ(model().currentCallIdx(), c.current) << c.name;
        seeks.clear();
        bool found = true;
        if (c.forward)
            model().nextCall();
        else
            found = model().previousCall();
        const int expected = c.landsOn.value_or(c.current);
        EXPECT_EQ(model().currentCallIdx(), expected) << c.name;
        if (!c.forward) {
            EXPECT_EQ(found, c.landsOn.has_value()) << c.name;
        }
        if (c.landsOn) {
            ASSERT_EQ(seeks.size(), 1u) << c.name;
            EXPECT_EQ(seeks[0].first, c.calls[static_cast<std::size_t>(expected)].startDate) << c.name;
            EXPECT_EQ(seeks[0].second, Positioning::trailing) << c.name;
        } else {
            EXPECT_TRUE(seeks.empty()) << c.name;
        }
    }
    // Without a current call nothing moves.
    load(edge);
    model().update(std::nullopt);
    seeks.clear();
    model().nextCall();
    EXPECT_FALSE(model().previousCall());
    EXPECT_TRUE(seeks.empty());
}

TEST_F(CallDetailsModelTest, ReloadsFollowOnlyPositiveAnswersOnALaterTurn) {
    load({call(1, 0, 30), call(2, 60, 90)}, at(70));
    const int before = reads;
    model().reloadCallDetails(false);
    model().reloadCallDetailsAfterDelete(false);
    model().reloadCallDetailsAfterDelete(false, stored[1]);
    later.drain();
    EXPECT_EQ(reads, before);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(queries.empty());

    stored = {call(1, 0, 30), call(2, 60, 90), call(3, 100, 120)};
    model().reloadCallDetails(true);
    EXPECT_EQ(reads, before);
    later.drain();
    EXPECT_EQ(reads, before + 1);
    EXPECT_EQ(model().calls().size(), 3u);
    EXPECT_EQ(model().currentCallIdx(), 1);
}

TEST_F(CallDetailsModelTest, AfterARemovalTheModelMovesToTheCallBeforeElseAfterThenReloads) {
    struct Case {
        const char* name;
        double currentMinute;
        // The timeline's moment after the step: the start of this call.
        std::int64_t steppedTo;
        double steppedToStart;
    };
    const Case cases[] = {{"middle call: the one before", 65, 1, 0}, {"first call: the one after", 5, 2, 60}};
    for (const auto& c : cases) {
        load({call(1, 0, 30), call(2, 60, 90), call(3, 100, 120)}, at(c.currentMinute));
        seeks.clear();
        const Call removed = model().currentCall().value();
        stored.erase(std::find(stored.begin(), stored.end(), removed));
        model().reloadCallDetailsAfterDelete(true);
        later.drain();
        ASSERT_EQ(seeks.size(), 1u) << c.name;
        EXPECT_EQ(seeks[0].first, at(c.steppedToStart)) << c.name;
        EXPECT_EQ(model().calls().size(), 2u) << c.name;
        // The list was read again; the index comes from the stored moment
        // until the timeline reports its new one.
        model().update(seeks[0].first);
        EXPECT_EQ(model().currentCall()->id, c.steppedTo) << c.name;
    }
    EXPECT_TRUE(posted.empty());
}

TEST_F(CallDetailsModelTest, ARemovalFromAnExtensionAlsoTellsTheTimelineAndEdgeDB) {
    load({call(1, 0, 30), call(7, 60, 90)}, at(65));
    seeks.clear();
    edgeFails = true;
    model().reloadCallDetailsAfterDelete(true, stored[1]);
    EXPECT_TRUE(posted.empty());
    later.drain();
    EXPECT_EQ(posted, std::vector<std::string>{"newTaggedMoment"});
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].first, "delete Call filter .callID = <int64>$id");
    EXPECT_EQ(queries[0].second, (nlohmann::json{{"id", 7}}));
    // The step to the call before happened all the same.
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].first, at(0));
}

TEST(CallDetailsDefaults, TheModelReadsTheCallDatabaseAndStartsWithTheExtension) {
    QTemporaryDir dir;
    auto db = calltest::openExtrasDb(dir.path().toStdString());
    db->write([](mnemix::sql::Database& d) {
        call(2, 60, 90).insertOrUpdate(d);
        call(1, 0, 30).insertOrUpdate(d);
    });
    mnemix::ExtrasData::shared().setDb(db);
    CallDetailsServices services;
    services.timelineVisible = [] { return false; };
    CallDetailsModel model(std::move(services));
    EXPECT_TRUE(std::holds_alternative<CallDetailsModel::Extension>(model.ui()));
    EXPECT_EQ(std::get<CallDetailsModel::Extension>(model.ui()).id, "2ECBD7B9-1DEE-4E48-9381-AC9E9AA8B4FA");
    model.refresh();
    ASSERT_EQ(model.calls().size(), 2u);
    EXPECT_EQ(model.calls()[0].id, 1);
    model.update(at(70));
    EXPECT_EQ(model.currentCall()->id, 2);
    // A call removed in the recorder leaves the list at the next read.
    db->write([](mnemix::sql::Database& d) { call(2, 60, 90).remove(d); });
    model.refresh();
    EXPECT_EQ(model.calls().size(), 1u);
    EXPECT_EQ(model.currentCallIdx(), std::nullopt);
    mnemix::ExtrasData::shared().setDb(nullptr);
    EXPECT_EQ(Call(7, "Zoom", at(0)).audioURL(), "ext://call.audio?id=7");
}

}  // namespace
