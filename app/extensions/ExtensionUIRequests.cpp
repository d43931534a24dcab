// The "ui." requests that show a notification, open the Ask chat, the search
// window and the timeline, and move the open timeline. The two window
// requests belong to the extension windows.
#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include "ask/AIChatModel.h"
#include "ask/ChatWindow.h"
#include "common/MainThread.h"
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"
#include "menubar/OverlayStatusManager.h"
#include "search/SearchModel.h"
#include "search/SearchWindow.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/launcher/MnemixModeLauncher.h"

using nlohmann::json;

namespace tavrinox::extensions {

Q_DECLARE_LOGGING_CATEGORY(busLog)

namespace {

constexpr double notificationSeconds = 10.0;

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

mnemix::Date dateAt(double seconds) {
    return mnemix::Date::fromTimeIntervalSince1970(seconds);
}

// The configured object or the app's own, made on the main thread only.
template <typename T>
T& orShared(T* configured) {
    return configured ? *configured : T::shared();
}

}  // namespace

bool ExtensionManager::isUIRequest(const std::string& method) {
    return method == "ui.showNotification" || method == "ui.openAsk" || method == "ui.openSearch" ||
           method == "ui.openView" || method == "ui.viewPosition";
}

std::optional<json> ExtensionManager::handleUIRequest(const std::string& extensionID,
                                                      const std::string& method,
                                                      const std::optional<std::string>& data) {
    // Before anything else, also before the timeline check of a position.
    if (!data) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    if (method == "ui.showNotification")
        return json{{"notificationID", handleShowNotificationMessage(data, extensionID)}};
    if (method == "ui.openAsk")
        handleOpenAskMessage(data, extensionID);
    else if (method == "ui.openSearch")
        handleOpenSearchMessage(data, extensionID);
    else if (method == "ui.openView")
        handleOpenViewMessage(data, extensionID);
    else
        handleViewPositionMessage(data, extensionID);
    return std::nullopt;
}

std::string ExtensionManager::handleShowNotificationMessage(const std::optional<std::string>& data,
                                                            const std::string& extensionID) {
    const json payload = parseData(data);
    const PayloadReader message(payload);
    const std::string text = message.requiredText("text");
    std::optional<json> action;
    if (const auto given = message.object("action")) {
        const auto value = given->text("data");
        action = value ? json(*value) : json(nullptr);
    }
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::function<void()> onClick;
    if (action) {
        onClick = [this, alive = std::weak_ptr<int>(alive_), extensionID, id, action = *action] {
            if (alive.expired()) return;
            publishJSON(extensionID, std::string("notificationCallback"), std::nullopt,
                        json{{"notificationID", id}, {"action", {{"data", action}}}});
        };
    }
    // Queued for the main thread; the answer waits neither for it nor a click.
    OverlayStatusManager::shared().showStatus(QString::fromStdString(text), std::move(onClick),
                                              notificationSeconds);
    return id;
}

void ExtensionManager::handleOpenAskMessage(const std::optional<std::string>& data,
                                            const std::string& extensionID) {
    const json payload = parseData(data);
    const std::string question = trimmed(PayloadReader(payload).text("text").value_or(""));
    runOnMainAndWait(alive_, [configured = configuration_.chat, question, extensionID] {
        openAIChat(true);
        if (question.empty()) return;
        QPointer<AIChatModelNew> model(&orShared(configured));
        // The shared conversation, so its tools ask the user before they run
        // code or reach the network, exactly as for a typed question.
        mnemix::runOnMain([model, question, extensionID] {
            if (!model) return;
            model->send(question, [extensionID](std::exception_ptr error) {
                if (!error) return;
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& failure) {
                    qCInfo(busLog, "The question of extension %s failed: %s", extensionID.c_str(),
                           failure.what());
                }
            });
        });
    });
}

void ExtensionManager::handleOpenSearchMessage(const std::optional<std::string>& data, const std::string&) {
    const json payload = parseData(data);
    const PayloadReader message(payload);
    const std::string text = trimmed(message.text("text").value_or(""));
    const auto apps = message.texts("apps").value_or(std::vector<std::string>{});
    const auto startDate = message.seconds("startDate");
    const auto endDate = message.seconds("endDate");
    const bool transcripts = message.flag("transcripts").value_or(true);
    const auto sort = message.text("sort") == "time" ? SearchModel::Sort::time : SearchModel::Sort::relevance;
    runOnMainAndWait(alive_, [text, apps, startDate, endDate, transcripts, sort] {
        SearchPanel::showSearchWindow(true, false);
        SearchModel& model = SearchModel::shared();
        model.setSearchStr(text);
        model.setAppFilter(std::set<std::string>(apps.begin(), apps.end()));
        model.setSearchTranscripts(transcripts);
        if (model.sort() != sort) model.setSort(sort);
        if (startDate) model.setStartDate(dateAt(*startDate));
        model.setStartDateEnabled(startDate.has_value());
        if (endDate) model.setEndDate(dateAt(*endDate));
        model.setEndDateEnabled(endDate.has_value());
        if (model.disabled()) return;
        mnemix::runOnMain([model = QPointer<SearchModel>(&model)] {
            if (model) model->search(model->sort());
        });
    });
}

void ExtensionManager::handleOpenViewMessage(const std::optional<std::string>& data, const std::string&) {
    const json payload = parseData(data);
    const PayloadReader message(payload);
    const auto date = message.seconds("date");
    const auto zoom = zoomLevelNamed(message.text("zoomLevel").value_or(""));
    MnemixMode mode = MnemixMode::regular();
    if (const auto filter = message.object("filter")) {
        std::vector<mnemix::HalfOpenDateRange> ranges;
        for (const auto& range : filter->requiredObjects("ranges")) {
            const double start = range.requiredSeconds("startDate");
            const double end = range.requiredSeconds("endDate");
            if (start < end) ranges.push_back({dateAt(start), dateAt(end)});
        }
        if (!ranges.empty())
            mode = MnemixMode::filtered(std::move(ranges),
                                        filter->text("description").value_or("Filtered from extension"));
    }
    // Answered at once; the launch follows on the main thread.
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), mode, date, zoom] {
        if (alive.expired()) return;
        QPointer<MnemixModeController> timeline(&orShared(configuration_.timeline));
        orShared(configuration_.launcher).open(mode, [timeline, date, zoom] {
            if (!timeline) return;
            if (date) timeline->seek(dateAt(*date), mnemix::FramePlayer::Positioning::closest);
            if (zoom) timeline->setZoomLevel(*zoom);
        });
    });
}

void ExtensionManager::handleViewPositionMessage(const std::optional<std::string>& data, const std::string&) {
    auto active = std::make_shared<bool>(false);
    runOnMainAndWait(alive_, [configured = configuration_.timeline, active] {
        const QWidget* window = orShared(configured).mnemixWindow();
        *active = window && window->isVisible();
    });
    // Looked at before the payload, so a malformed one gets this answer too.
    if (!*active) throw ExtensionError::other("Viewer is not active");
    const json payload = parseData(data);
    const PayloadReader message(payload);
    const auto timestamp = message.seconds("timestamp");
    const auto position = message.integer("position");
    auto positioning = mnemix::FramePlayer::Positioning::closest;
    if (const auto frame = message.text("frame")) {
        const auto named = mnemix::positioning(*frame);
        if (!named)
            throw ExtensionError::other("dataCorrupted: \"frame\" must be closest, leading or trailing");
        positioning = *named;
    }
    std::optional<mnemix::Date> target;
    if (position)
        target = dateAt(static_cast<double>(*position) / 600.0);
    else if (timestamp)
        target = dateAt(*timestamp);
    if (!target) return;
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), target = *target, positioning] {
        if (!alive.expired()) orShared(configuration_.timeline).seek(target, positioning);
    });
}

}  // namespace tavrinox::extensions
