#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "overview/DailyOverviewData.h"
#include "ui/UnsplashPhoto.h"

class QVBoxLayout;

namespace mnemix {
class FrameReader;
}
namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

class AspectFillImageView;
class MnemixModeLauncher;
class OverlayViewController;
class UnsplashClient;

// The popup's content: how long the day's replay takes, Play and Cancel.
class DailyOverviewPopupController : public QWidget {
public:
    explicit DailyOverviewPopupController(QWidget* parent = nullptr);

    QLabel* durationLabel() const { return durationLabel_; }
    QPushButton* playButton() const { return play_; }

    std::function<void()> onPlay;
    std::function<void()> onCancel;

private:
    QLabel* durationLabel_;
    QPushButton* play_;
    QPushButton* cancel_;
};

// The small popup at the floating button that offers the day. It stays
// until the user answers or another popover of the button replaces it;
// closing gives the button its look back.
class DailyOverviewPopup : public QWidget {
public:
    explicit DailyOverviewPopup(DailyOverviewData data);

    DailyOverviewPopupController* controller() const { return controller_; }
    const std::optional<DailyOverviewData>& overviewData() const { return overviewData_; }
    // The photo found for the day, kept for the window opened from here.
    std::optional<QImage> backgroundImage;
    std::optional<UnsplashUser> author;

    std::function<void()> startOverview;
    std::function<void()> onClosed;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<DailyOverviewData> overviewData_;
    DailyOverviewPopupController* controller_;
};

// The overview window's content: the summary of the day (date, hours,
// places, the neighbouring days and Play) over the photo, and the finish
// view shown once the replay has ended.
class DailyOverviewController : public QWidget {
public:
    explicit DailyOverviewController(QWidget* parent = nullptr);

    AspectFillImageView* background() const { return background_; }
    QPushButton* previousButton() const { return previousButton_; }
    QPushButton* nextButton() const { return nextButton_; }
    QPushButton* playButton() const { return playButton_; }
    QPushButton* closeButton() const { return closeButton_; }

    std::optional<DailyOverviewData> data;
    // Today's start decides whether Next shows; default the system clock.
    std::function<mnemix::Date()> now;

    // Fills the labels, buttons and places from `data`.
    void update();
    // Rich text from the photo service's texts: escaped by its builder.
    void setPhotoCredit(const QString& html);
    void showSummary();
    void showFinish();

    // The summary or the finish view, whichever needs more, and the
    // credit line under them.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AspectFillImageView* background_;
    QWidget* summaryContainer_;
    QWidget* finishContrainer_;
    QLabel* hoursLabel_;
    // What the hours count, and what the day lacks (no frames, no places).
    QLabel* activityNote_;
    QLabel* dayNote_;
    QLabel* dayLabel_;
    QWidget* locationStack_;
    QVBoxLayout* locationLayout_;
    QPushButton* previousButton_;
    QPushButton* nextButton_;
    QPushButton* playButton_;
    QPushButton* replayButton_;
    QPushButton* closeButton_;
    QLabel* photoCredit_;
};

// The floating, dark overview window on every desktop.
class DailyOverviewWindow : public QWidget {
public:
    explicit DailyOverviewWindow(DailyOverviewController* controller);

    DailyOverviewController* controller() const { return controller_; }
    const std::optional<UnsplashUser>& photoCredit() const { return photoCredit_; }
    // Writes the credit line; without a user nothing changes.
    void setPhotoCredit(const std::optional<UnsplashUser>& user, const QUrl& webHost);

    std::function<void()> onClosed;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    DailyOverviewController* controller_;
    std::optional<UnsplashUser> photoCredit_;
};

struct DailyOverviewServices {
    // The floating button; none before it exists (no popup then).
    std::function<OverlayViewController*()> floatingButton;
    // The photo search; none without a configured photo service, and the
    // window then has a plain background.
    std::shared_ptr<UnsplashClient> photoClient;
    // The credit links' host.
    QUrl photoWebHost = QUrl("https://unsplash.com");
    // Default MnemixModeLauncher::shared().
    MnemixModeLauncher* launcher = nullptr;
    // Default the app's one frame reader.
    std::function<mnemix::FrameReader*()> frameReader;
    // The activity database of the day's data; default the system
    // monitor's.
    std::shared_ptr<mnemix::sql::DatabasePool> activityDatabase;
    // Default the system clock.
    std::function<mnemix::Date()> now;
    // Picks a photo among `count`; default the system's random source.
    std::function<std::size_t(std::size_t count)> pick;
};

// The daily overview: at most one popup and one window at a time. Main
// thread only.
class DailyOverview : public QObject {
public:
    explicit DailyOverview(DailyOverviewServices services = {});
    ~DailyOverview() override;

    // Today's data with the frame reader's frames, brought up to date from
    // the recorder first; the timeline closes before the popup shows.
    void showToday();
    // Nothing while a popup is shown or without the floating button.
    void showDailyOverviewPopup(DailyOverviewData data);
    // Opens the window, or brings the open one forward keeping its day.
    void show(std::optional<QImage> image, std::optional<UnsplashUser> author, DailyOverviewData data);

    DailyOverviewPopup* popup() const { return popup_; }
    DailyOverviewWindow* window() const { return window_; }

    // Closes the shown popup (another popover of the button replaces it).
    void closePopup();

private:
    void loadBackgroundPhoto(const DailyOverviewData& data);
    void photoArrived(const QImage& image, const UnsplashUser& user);
    // The size of a window over a photo, from the main screen.
    static QSize photoWindowSize();
    void startOverview();
    void restoreFloatingButton();
    // To the nearest recorded day before (direction < 0) or after the shown one.
    void moveDay(int direction);
    void play();
    MnemixModeLauncher& launcher() const;
    mnemix::Date now() const;

    DailyOverviewServices services_;
    QPointer<DailyOverviewPopup> popup_;
    QPointer<DailyOverviewWindow> window_;
};

}  // namespace tavrinox
