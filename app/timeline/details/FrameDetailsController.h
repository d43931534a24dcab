#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "common/MainTimer.h"
#include "edgedb/SpaceActivations.h"
#include "history/ActiveWindow.h"
#include "tags/capture/WindowDetails.h"
#include "ui/Buttons.h"

class QProgressBar;

namespace tavrinox {

// A text cut to at most `limit` user-perceived characters from its end:
// "…" and the last `keep` of them.
QString keepEnd(const QString& text, int limit, int keep);
// The same from its start: the first `keep` and "…".
QString keepStart(const QString& text, int limit, int keep);

// The shared link button over up to three lines whose text wraps at any
// character or at words: its main title, or its alternate title under the
// pointer.
class WindowUrlButton : public WebVisitButton {
public:
    explicit WindowUrlButton(QWidget* parent = nullptr);
    // QTextOption wrap modes for the main and the hover text.
    bool wrapAnywhere = false;
    bool hoverWrapAnywhere = false;
    bool hovered() const { return hovered_; }
    QString shownTitle() const { return text(); }

    void showHoverTitle() override;
    void showMainTitle() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovered_ = false;
};

// What the panel uses of the rest of the app; empty members take the
// app's own. The three lookups run off the main thread.
struct FrameDetailsServices {
    // The desktop-space activation at a date; absent while desktop-space
    // data is off (the space line stays hidden).
    std::function<std::optional<SpaceActivation>(mnemix::Date)> activeSpace;
    // Browser tabs running at a date. Default: the activity database.
    std::function<std::vector<TabVisit>(mnemix::Date)> tabsAt;
    // Whether a window's text was recognised in the frame of a date; none
    // when it could not be read. Default: the activity database.
    std::function<std::optional<bool>(std::int64_t windowId, mnemix::Date)> textRecognised;
    // The records of a window over its lifetime; throws on a failed read.
    // Default: the activity database.
    std::function<std::vector<mnemix::ActiveWindow>(const mnemix::ActiveWindow&)> duringLifetime;
    // Where background work runs. Default: a serial queue of the panel's.
    std::function<void(std::function<void()>)> background;
    // Restricts the timeline to closed ranges; the timeline hands in its own.
    std::function<void(std::vector<mnemix::DateRange>, std::string)> setFilter;
    // The panel's close button: the timeline's frame info switch.
    std::function<void()> hide;
    // A web page goes to the desktop's opener, a file to the file manager.
    std::function<void(const QUrl&)> openUrl;
    std::function<void(const QUrl&)> revealFile;
    // Picks a desktop space in the timeline's filter, once its list is
    // fresh, if `stillShown` still holds then.
    std::function<void(const std::string& persistentID, std::function<bool()> stillShown)> selectSpace;
    mnemix::MainTimerFactory timers;
};

// The panel that describes the window which had focus in the shown frame.
// Main thread only.
class FrameDetailsController : public QWidget {
    Q_OBJECT

public:
    static constexpr double notCapturedDelay = 1.0;

    explicit FrameDetailsController(FrameDetailsServices services = {}, QWidget* parent = nullptr);
    ~FrameDetailsController() override;

    // The window that had focus in the frame of `date`, or none.
    void show(const std::optional<mnemix::ActiveWindow>& window, mnemix::Date date);
    using QWidget::show;

    void clickOpen();
    void clickCopy();
    void clickSpace();
    void clickFilter();

    // Hidden while it cannot be shown or is asked to stay hidden.
    bool canBeShown = true;
    bool stayHidden = false;
    void applyVisibility();
    // Shown and hidden with the pointer over the panel.
    QWidget* topWindowFrame = nullptr;

    QLabel* appIcon = nullptr;
    QPushButton* appName = nullptr;
    QLabel* browserTabs = nullptr;
    WindowUrlButton* webUrl = nullptr;
    QLabel* docIcon = nullptr;
    QPushButton* copyButton = nullptr;
    QLabel* copyLabel = nullptr;
    QLabel* spaceIcon = nullptr;
    QPushButton* spaceButton = nullptr;
    QProgressBar* loadingIndicator = nullptr;
    QLabel* ocrLabel = nullptr;
    QPushButton* closeButton = nullptr;

    // "window_doc" or "window_url".
    QString docIconName() const { return docIconName_; }
    std::optional<QUrl> url() const { return url_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHighlighted(bool on);
    void setDocIcon(const QString& name);
    // The window and date still shown: a lookup's answer may land.
    bool stillShows(std::uint64_t generation) const { return generation == generation_->load(); }
    // Runs a lookup off the main thread and hands its answer to `apply` on
    // the main thread while the same window and date are shown.
    template <class T>
    void lookUp(std::function<T()> read, std::function<void(T)> apply);

    FrameDetailsServices services_;
    std::optional<mnemix::ActiveWindow> activeWindow_;
    mnemix::Date date_ = mnemix::Date::now();
    std::optional<SpaceActivation> spaceActivation_;
    std::optional<QUrl> url_;
    QString docIconName_;
    bool highlighted_ = false;
    // Counts show() calls: each window and date gets its own.
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::unique_ptr<mnemix::MainTimer> loadingTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
