#include "calls/CallDetailsModel.h"

#include <QWidget>
#include <cstdio>

#include "calls/CallDetailsPresentation.h"
#include "calls/CallsTimeline.h"
#include "calls/ExtrasData.h"
#include "calls/views/CallTranscriptionController.h"
#include "calls/views/CallTranscriptionView.h"
#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "common/SortedArray.h"
#include "config/AppConfig.h"
#include "edgedb/EdgeDB.h"
#include "edgedb/EdgeDBPromises.h"

namespace tavrinox {

using mnemix::Call;
using mnemix::Date;
using Positioning = mnemix::FramePlayer::Positioning;

CallDetailsModel& CallDetailsModel::shared() {
    static CallDetailsModel* instance = [] {
        CallDetailsServices services;
        services.showCallDetails = [] {
            CallDetailsModel& details = CallDetailsModel::shared();
            const bool enabled = AppConfig::shared().callDetailsEnabled();
            // The window is made for the first call it shows, not to be put
            // away on every moment without one.
            if (!CallTranscriptionController::existing() && !(enabled && details.currentCall())) return;
            presentCallDetails(details, CallTranscriptionController::shared(), enabled);
        };
        services.edgeQuery = [](const std::string& query, const nlohmann::json& variables) {
            edgedb::EdgeDB::shared()
                .query(query, variables)
                .then(mnemix::executors::immediate, {}, [](std::exception_ptr error) {
                    std::printf("%s\n", edgedb::errorText(error).c_str());
                    std::fflush(stdout);
                });
        };
        return new CallDetailsModel(std::move(services));
    }();
    return *instance;
}

CallDetailsModel::CallDetailsModel(CallDetailsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.calls) services_.calls = [] { return mnemix::ExtrasData::shared().getCalls(); };
    if (!services_.timelineVisible) services_.timelineVisible = [] { return callsTimeline().isVisible(); };
    if (!services_.seekTimeline)
        services_.seekTimeline = [](Date date, Positioning position) {
            callsTimeline().seek(date, position);
        };
    if (!services_.post)
        services_.post = [](const std::string& name) {
            mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{name, {}});
        };
    if (!services_.later)
        services_.later = [](std::function<void()> work) { mnemix::runOnMain(std::move(work)); };
}

std::optional<Call> CallDetailsModel::currentCall() const {
    if (!currentCallIdx_ || *currentCallIdx_ < 0 || *currentCallIdx_ >= static_cast<int>(calls_.size()))
        return std::nullopt;
    return calls_[static_cast<std::size_t>(*currentCallIdx_)];
}

void CallDetailsModel::setUi(UIModule ui) {
    ui_ = std::move(ui);
    emit uiChanged();
}

void CallDetailsModel::setCurrentCallIdx(std::optional<int> index) {
    currentCallIdx_ = index;
    emit currentCallIdxChanged();
}

void CallDetailsModel::showCallDetails() {
    if (services_.showCallDetails) services_.showCallDetails();
}

void CallDetailsModel::refresh() {
    setCurrentCallIdx(std::nullopt);
    calls_ = services_.calls();
    emit callsChanged();
    updateCurrentCallIdx();
}

void CallDetailsModel::update(std::optional<Date> date) {
    date_ = date;
    updateCurrentCallIdx();
    // Its own turn of the main loop, after the caller's work.
    if (services_.timelineVisible()) services_.later([this] { showCallDetails(); });
}

void CallDetailsModel::updateCurrentCallIdx() {
    if (!date_) {
        if (currentCallIdx_) setCurrentCallIdx(std::nullopt);
        return;
    }
    const Date date = *date_;
    // The first call that starts after the date; the one before it is the
    // only one that may cover it (an earlier one is not looked at).
    const auto later =
        mnemix::binaryFirstIndex(calls_, [&](const Call& call) { return call.startDate > date; });
    if (later && *later >= 1 && calls_[*later - 1].contains(date)) {
        setCurrentCallIdx(static_cast<int>(*later - 1));
        return;
    }
    if (!calls_.empty() && calls_.back().contains(date)) {
        setCurrentCallIdx(static_cast<int>(calls_.size()) - 1);
        return;
    }
    setCurrentCallIdx(std::nullopt);
}

void CallDetailsModel::nextCall() {
    if (!currentCallIdx_ || *currentCallIdx_ >= static_cast<int>(calls_.size())) return;
    for (int j = *currentCallIdx_ + 1; j < static_cast<int>(calls_.size()); ++j) {
        const Call& call = calls_[static_cast<std::size_t>(j)];
        if (call.duration() >= minimumStepDuration) {
            setCurrentCallIdx(j);
            services_.seekTimeline(call.startDate, Positioning::trailing);
            return;
        }
    }
}

bool CallDetailsModel::previousCall() {
    if (!currentCallIdx_ || *currentCallIdx_ < 1 || *currentCallIdx_ > static_cast<int>(calls_.size()))
        return false;
    for (int j = *currentCallIdx_ - 1; j >= 0; --j) {
        const Call& call = calls_[static_cast<std::size_t>(j)];
        if (call.duration() >= minimumStepDuration) {
            setCurrentCallIdx(j);
            services_.seekTimeline(call.startDate, Positioning::trailing);
            return true;
        }
    }
    return false;
}

void CallDetailsModel::reloadCallDetails(bool success) {
    if (!success) return;
    services_.later([this] { refresh(); });
}

void CallDetailsModel::stepAfterDelete() {
    if (!previousCall()) nextCall();
    refresh();
}

void CallDetailsModel::reloadCallDetailsAfterDelete(bool success) {
    if (!success) return;
    services_.later([this] { stepAfterDelete(); });
}

void CallDetailsModel::reloadCallDetailsAfterDelete(bool success, const Call& call) {
    reloadCallDetailsAfterDelete(success);
    if (!success) return;
    // Runs after the step queued just above.
    services_.later([this, id = call.id] {
        services_.post("newTaggedMoment");
        if (!services_.edgeQuery) return;
        try {
            services_.edgeQuery("delete Call filter .callID = <int64>$id", nlohmann::json{{"id", id}});
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            std::fflush(stdout);
        }
    });
}

}  // namespace tavrinox
