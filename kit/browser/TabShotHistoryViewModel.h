#pragma once

#include <QImage>
#include <QObject>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Date.h"
#include "db/UpdatePublisher.h"

namespace mnemix {

namespace browser {
struct TabScreenshot;
}
struct CodableTab;

// While running, the recent screenshots the tab tracking takes, per browser
// tab: one history per tab, newest screenshot first (at most 20), the tab
// with the newest screenshot first. A tab's history goes when the tab
// closes; stopping keeps the histories. In memory only; main thread only.
class TabShotHistoryViewModel : public QObject {
    Q_OBJECT

public:
    class TabShotHistory {
    public:
        struct Shot {
            QUuid id;
            Date date;
            QImage image;
        };
        static constexpr std::size_t maxShots = 20;

        TabShotHistory(std::int64_t webSessionId, std::int64_t tabId)
            : webSessionId(webSessionId), tabId(tabId) {}

        const std::int64_t webSessionId;
        const std::int64_t tabId;
        const std::vector<Shot>& shots() const { return shots_; }
        void add(Date date, QImage image);

    private:
        std::vector<Shot> shots_;
    };

    static TabShotHistoryViewModel& shared();
    TabShotHistoryViewModel(UpdatePublisher<browser::TabScreenshot> screenshots,
                            UpdatePublisher<CodableTab> tabUpdates, QObject* parent = nullptr);
    ~TabShotHistoryViewModel() override;

    const std::vector<std::shared_ptr<TabShotHistory>>& tabShotHistories() const { return tabShotHistories_; }
    bool running() const { return running_; }

    void start();
    void stop();

signals:
    void tabShotHistoriesChanged();
    void runningChanged(bool running);

private:
    void handleScreenshot(const browser::TabScreenshot& screenshot, const std::optional<Data>& data);
    void handleTabUpdate(const std::string& action, const CodableTab& tab);

    std::unique_ptr<UpdatePublisher<browser::TabScreenshot>> screenshots_;
    std::unique_ptr<UpdatePublisher<CodableTab>> tabUpdates_;
    std::vector<std::shared_ptr<TabShotHistory>> tabShotHistories_;
    std::vector<UpdateSubscription> subsciptions_;
    bool running_ = false;
};

}  // namespace mnemix
