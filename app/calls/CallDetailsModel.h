#pragma once

#include <QObject>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"

namespace tavrinox {

// What the calls model reaches outside itself. Empty members take the app's
// own, where the app has one.
struct CallDetailsServices {
    // Every call by start. Default: ExtrasData::shared().
    std::function<std::vector<mnemix::Call>()> calls;
    // Whether the timeline window exists and is on screen, and a move of the
    // timeline to a moment. Default: the shared timeline controller.
    std::function<bool()> timelineVisible;
    std::function<void(mnemix::Date, mnemix::FramePlayer::Positioning)> seekTimeline;
    // Puts the current call in front of the user. The shared model's is the
    // calls window's presentation; absent: nothing is shown.
    std::function<void()> showCallDetails;
    // Runs an EdgeQL query with its variables on the local EdgeDB; throws
    // on a failure it sees at once. The shared model's starts the query and
    // prints a later failure; absent: nothing is deleted there.
    std::function<void(const std::string& query, const nlohmann::json& variables)> edgeQuery;
    // Posts a notice on the app's notification centre. Default: the
    // default centre.
    std::function<void(const std::string& name)> post;
    // Queues work behind what the main thread does now. Default: runOnMain.
    std::function<void(std::function<void()>)> later;
};

// All recorded calls and the one that covers the moment the timeline shows.
// Main thread. Every published field notifies after it was set.
class CallDetailsModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* callDetailsExtensionId = "2ECBD7B9-1DEE-4E48-9381-AC9E9AA8B4FA";
    // Stepping between calls skips the shorter ones.
    static constexpr double minimumStepDuration = 5.0;

    // Where call details are shown: the built-in extension or the calls
    // window.
    struct Extension {
        std::string id;
        bool operator==(const Extension&) const = default;
    };
    struct Native {
        bool operator==(const Native&) const = default;
    };
    using UIModule = std::variant<Extension, Native>;

    static CallDetailsModel& shared();
    explicit CallDetailsModel(CallDetailsServices services = {}, QObject* parent = nullptr);

    std::optional<mnemix::Date> date() const { return date_; }
    std::optional<int> currentCallIdx() const { return currentCallIdx_; }
    const std::vector<mnemix::Call>& calls() const { return calls_; }
    std::optional<mnemix::Call> currentCall() const;
    const UIModule& ui() const { return ui_; }
    void setUi(UIModule ui);

    // Puts the current call in front of the user, as `ui` says.
    void showCallDetails();
    void refresh();
    void update(std::optional<mnemix::Date> date);
    void updateCurrentCallIdx();
    void nextCall();
    bool previousCall();

    // Completions of the recorder's answers; any thread.
    void reloadCallDetails(bool success);
    void reloadCallDetailsAfterDelete(bool success);
    void reloadCallDetailsAfterDelete(bool success, const mnemix::Call& call);

signals:
    void currentCallIdxChanged();
    void callsChanged();
    void uiChanged();

private:
    void setCurrentCallIdx(std::optional<int> index);
    void stepAfterDelete();

    CallDetailsServices services_;
    std::optional<mnemix::Date> date_;
    std::optional<int> currentCallIdx_;
    std::vector<mnemix::Call> calls_;
    UIModule ui_ = Extension{callDetailsExtensionId};
};

}  // namespace tavrinox
