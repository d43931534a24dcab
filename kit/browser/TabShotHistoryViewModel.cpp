#include "browser/TabShotHistoryViewModel.h"

#include <algorithm>

#include "browser/BrowserChannels.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/BrowserWindowStateTab.h"
#include "common/MainThread.h"

namespace mnemix {

void TabShotHistoryViewModel::TabShotHistory::add(Date date, QImage image) {
    shots_.insert(shots_.begin(), Shot{QUuid::createUuid(), date, std::move(image)});
    while (shots_.size() > maxShots) shots_.pop_back();
}

TabShotHistoryViewModel& TabShotHistoryViewModel::shared() {
    static TabShotHistoryViewModel* model =
        new TabShotHistoryViewModel(browser::tabScreenshotUpdate(), BrowserWindowState::tabUpdates());
    return *model;
}

TabShotHistoryViewModel::TabShotHistoryViewModel(UpdatePublisher<browser::TabScreenshot> screenshots,
                                                 UpdatePublisher<CodableTab> tabUpdates, QObject* parent)
    : QObject(parent),
      screenshots_(std::make_unique<UpdatePublisher<browser::TabScreenshot>>(std::move(screenshots))),
      tabUpdates_(std::make_unique<UpdatePublisher<CodableTab>>(std::move(tabUpdates))) {}

TabShotHistoryViewModel::~TabShotHistoryViewModel() = default;

void TabShotHistoryViewModel::start() {
    if (!assertMainThread() || running_) return;
    subsciptions_.push_back(
        screenshots_->subscribe([this](const std::string&, const browser::TabScreenshot& shot,
                                       const std::optional<Data>& data) { handleScreenshot(shot, data); }));
    subsciptions_.push_back(
        tabUpdates_->subscribe([this](const std::string& action, const CodableTab& tab,
                                      const std::optional<Data>&) { handleTabUpdate(action, tab); }));
    running_ = true;
    emit runningChanged(true);
}

void TabShotHistoryViewModel::stop() {
    if (!assertMainThread() || !running_) return;
    subsciptions_.clear();
    running_ = false;
    emit runningChanged(false);
}

void TabShotHistoryViewModel::handleScreenshot(const browser::TabScreenshot& screenshot,
                                               const std::optional<Data>& data) {
    if (!data) return;
    QImage image;
    if (!image.loadFromData(data->data(), static_cast<int>(data->size()))) return;
    auto it = std::find_if(tabShotHistories_.begin(), tabShotHistories_.end(), [&](const auto& history) {
        return history->webSessionId == screenshot.webSessionId && history->tabId == screenshot.tabID;
    });
    if (it != tabShotHistories_.end()) {
        (*it)->add(screenshot.date, std::move(image));
    } else {
        auto history = std::make_shared<TabShotHistory>(screenshot.webSessionId, screenshot.tabID);
        history->add(screenshot.date, std::move(image));
        tabShotHistories_.push_back(std::move(history));
    }
    std::stable_sort(tabShotHistories_.begin(), tabShotHistories_.end(), [](const auto& a, const auto& b) {
        return a->shots().front().date > b->shots().front().date;
    });
    emit tabShotHistoriesChanged();
}

void TabShotHistoryViewModel::handleTabUpdate(const std::string& action, const CodableTab& tab) {
    if (action != "tabClosed") return;
    auto it = std::find_if(tabShotHistories_.begin(), tabShotHistories_.end(), [&](const auto& history) {
        return history->tabId == tab.id && history->webSessionId == tab.webSessionId;
    });
    if (it == tabShotHistories_.end()) return;
    tabShotHistories_.erase(it);
    emit tabShotHistoriesChanged();
}

}  // namespace mnemix
