#pragma once

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "common/DispatchQueue.h"
#include "common/MainTimer.h"
#include "history/HistorizedActiveWindowState.h"
#include "tags/capture/WindowDetails.h"

class QPushButton;
class QVBoxLayout;

namespace tavrinox {

class TabCellItem;

// What the window details use of the rest of the app; empty members take
// the app's own.
struct WindowMenuServices {
    // The windows at a date, read on the panel's queue. Default: the window
    // history of the activity database's read-only pool.
    std::function<mnemix::HistorizedActiveWindowState::Result(mnemix::Date)> windowsAt;
    // The browser tabs running at a date, read on the panel's queue; throws
    // on a failed read. Default: the same pool.
    std::function<std::vector<TabVisit>(mnemix::Date)> visitsAt;
    // The place line. Default: the second address line of the location
    // panel.
    std::function<QString()> districtAddress;
    // Hides the timeline; the shared panel's is the shared timeline's quit.
    std::function<void()> quitTimeline;
    // Opens the addresses in one new window of the browser; a failure is
    // logged. Default: the recorder link connects the browser, then its
    // extension opens the window; without a link nothing opens.
    std::function<void(const std::string& bundleId, const std::vector<std::string>& urls)> openBrowserWindow;
    // Hands a web address to the desktop. Default: QDesktopServices.
    std::function<void(const QUrl&)> openUrl;
    // Shows the timeline restricted to ranges, with a description; the
    // shared panel's is the shared timeline's filtered launch.
    std::function<void(std::vector<mnemix::HalfOpenDateRange>, std::string)> showFiltered;
    // Default: Qt main-thread timers.
    mnemix::MainTimerFactory timers;
};

// The details of one window of the shown frame: application, title,
// address, place and, for a browser, every tab it had open then. The shown
// moment's tabs load on the panel's queue, at once while it is shown, else
// once the moment stayed for 0.5 s. Main thread only.
class WindowMenuController : public QWidget {
    Q_OBJECT

public:
    static constexpr double hiddenLoadDelay = 0.5;
    static constexpr int rowHeight = 60;

    // The process's one panel, made on first use.
    static WindowMenuController& shared();

    explicit WindowMenuController(WindowMenuServices services = {}, QWidget* parent = nullptr);
    ~WindowMenuController() override;

    // The shown frame changed.
    void load(mnemix::Date date);
    // The presenter picks the window, then refreshes.
    std::optional<mnemix::ActiveWindow> selectedWindow;
    void updateContent();
    // Opens every tab of the selected window in a new browser window.
    void reopenAllTabs();

    const std::map<std::int64_t, std::vector<TabVisit>>& allWebVisits() const { return allWebVisits_; }
    const TabVisit* focusedWebVisit() const;
    const WindowMenuServices& services() const { return services_; }

    QLabel* appLabel = nullptr;
    QLabel* docLabel = nullptr;
    QLabel* urlLabel = nullptr;
    QLabel* geoLabel = nullptr;
    QWidget* tabsSection = nullptr;
    QPushButton* reopenButton = nullptr;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // On the queue: the tab table of a moment, none when the read failed
    // or a newer load came meanwhile.
    static std::optional<std::map<std::int64_t, std::vector<TabVisit>>> fetchWindows(
        const std::function<mnemix::HistorizedActiveWindowState::Result(mnemix::Date)>& windowsAt,
        const std::function<std::vector<TabVisit>(mnemix::Date)>& visitsAt, mnemix::Date date,
        const std::function<bool()>& current);
    void reloadTabs();

    WindowMenuServices services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<mnemix::Date> currentDate_;
    // Counts loads; the queue compares it instead of reading currentDate_.
    std::shared_ptr<std::atomic<std::uint64_t>> loadNumber_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::map<std::int64_t, std::vector<TabVisit>> allWebVisits_;
    std::unique_ptr<mnemix::MainTimer> pendingLoad_;
    std::shared_ptr<mnemix::DispatchQueue> queue_;
    QVBoxLayout* rows_ = nullptr;
};

// One browser tab of the window details: title and address; under the
// pointer a copy and a filter control show.
class TabCellItem : public QWidget {
    Q_OBJECT

public:
    TabCellItem(const WindowMenuServices& services, QWidget* parent = nullptr);

    std::optional<TabVisit> webVisit;
    void update();
    using QWidget::update;

    // The address button's click: a web page opens after the timeline
    // hides; anything else is left alone.
    void open();
    void copy();
    void filter();

    QLabel* title = nullptr;
    QPushButton* urlButton = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* filterButton = nullptr;
    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);

    const WindowMenuServices& services_;
    bool hovered_ = false;
};

}  // namespace tavrinox
