#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "history/ActiveWindow.h"
#include "monitor/ActivityQueries.h"
#include "recordings/FrameExport.h"
#include "recordings/TimeLineScale.h"
#include "timeline/details/ActiveWindowState.h"

class QTimer;

namespace mnemix {
class NotificationCenter;
namespace sql {
class DatabasePool;
}
}  // namespace mnemix

namespace tavrinox {

class RecordingsView;
struct BarChartDataSet;

// What the recordings window takes from the rest of the app; empty members
// take the app's own.
struct RecordingsServices {
    // The frames shown: the app's one frame reader.
    mnemix::FrameReader* frameReader = nullptr;
    // app.db: the system monitor's read-only pool. Without a pool the
    // window does not open.
    std::shared_ptr<mnemix::sql::DatabasePool> db;
    // The window list at the shown frame: the process's one.
    ActiveWindowState* windowState = nullptr;
    mnemix::NotificationCenter* notifications = nullptr;
    // The export folder, asked of the user; none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseExportFolder;
    // Tells the user why the export did not start.
    std::function<void(QWidget* parent, const QString& text)> showError;
    std::function<void()> showVisualSearch;
    std::function<void()> showThreads;
    // Opens a movie file with its default application.
    std::function<void(const std::string& path)> openFile;
    // The window-state panel beside the player, which lists the windows of
    // the shown frame and asks for a window's focus segment; by default the
    // window-state pane with past pictures of a window.
    std::function<QWidget*(ActiveWindowState& state,
                           std::function<void(const mnemix::ActiveWindow&)> showFocusSegment)>
        makeWindowStateView;
    // The exact picture of a recorded frame, on the main thread; none when
    // it cannot be had. By default decoded from the frame's full movie.
    std::function<void(std::int64_t frame, std::function<void(std::optional<QImage>)> done)> frameImage;
    // The recorded screens at a date (global screen space, main screen
    // first); by default read from app.db.
    std::function<std::vector<QRectF>(mnemix::Date)> screenFramesAt;
    // Stand-ins for the player's clock and display.
    mnemix::FramePlayer::Services playerServices;
};

// The diagnostic browser over everything recorded: plays the frames of one
// segment of a time scale, charts the segment's input activity, outlines
// the windows of the shown frame, names its index, date and movie, and
// exports a run of frames as pictures of the focused window with a
// "frames.json" index. Owned by its window. Main thread.
class RecordingsViewController : public QObject,
                                 private mnemix::FramePlayerDelegate,
                                 private ActiveWindowStateDelegate {
    Q_OBJECT

public:
    static constexpr std::size_t chartRowLimit = 14999;
    static constexpr int infoInterval = 100;  // ms

    // Opens a new window "Recordings" on the main screen inset by 40; none
    // (and nothing opened) without the database pool.
    static RecordingsViewController* showRecordingsWindow(RecordingsServices services = {});

    ~RecordingsViewController() override;

    QWidget* window() const;

    // The chosen scale's segments that hold frames.
    const TimeLineSegments& segments() const { return segments_; }
    // Every input bucket, read when the window appeared.
    const std::vector<mnemix::ActivityQueries::ActivityCount>& activityCounts() const {
        return activityCounts_;
    }
    bool isExportingFrames() const { return export_ != nullptr; }

    // Actions of the controls.
    void exportFrameRange();
    void back();
    void pause();
    void forward();
    void sliderAction(int value);
    void reloadFrames();
    void visualSearch();
    void showThreads();
    void toggleWindowList();
    void toggleWindowOverlay();
    void infoClicked();
    void scaleChanged(int index);
    void segmentChanged(int index);

    // A segment of the frames in which the window had the focus, added to
    // "Filtered" and selected; asked for by the window-state panel.
    void showFocusSegment(const mnemix::ActiveWindow& window);

    // The frame list changed (also once when the window appears).
    void framesCountDidChange();
    void loadSegments(const TimeLineScale& scale);
    void selectSegment(std::size_t index);
    // The 0.1 s refresh of the info lines.
    void updateInfo();
    void adjustWindowOverlayView();

    // "nichts", or "<count> '<first>'-'<last>'".
    static QString windowTitle(std::size_t frameCount, mnemix::Date minDate, mnemix::Date maxDate);
    // "<window number> '<title or ->'".
    static std::string focusSegmentName(const mnemix::ActiveWindow& window);
    // "<range count> <seconds, %.1f>sec".
    static std::string intervalsSegmentName(const std::vector<mnemix::DateRange>& ranges);
    // One bar per bucket, labelled with their number; none above the limit.
    static std::optional<BarChartDataSet> chartData(
        const std::vector<mnemix::ActivityQueries::ActivityCount>& counts);

private:
    RecordingsViewController(RecordingsServices services, QWidget* window);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void viewDidAppear();
    void viewWillDisappear();
    void loadScales();
    void addCustomSegment(const std::string& name, std::vector<std::int64_t> frames);
    std::vector<QRectF> screenFramesAt(mnemix::Date date) const;
    void requestWindowsOfShownFrame();
    void exportStep(const std::vector<mnemix::ActiveWindow>& windows);
    void advanceExport();
    void finishExport();

    // FramePlayerDelegate
    void playerDidChange(mnemix::FramePlayer&, const std::shared_ptr<mnemix::CachedPlayer>&) override;
    void speedDidChange(mnemix::FramePlayer&, mnemix::PlayerSpeed) override {}
    void positionDidChange(mnemix::FramePlayer&, int) override { positionDidChange_ = true; }
    void outputMediaWillChange(mnemix::FramePlayer&, bool) override;
    void requestNextSegment(mnemix::FramePlayer&, int) override {}
    void requestPreviousSegment(mnemix::FramePlayer&, int) override {}
    bool handleScrollWheelEvent(mnemix::FramePlayer&, const QWheelEvent&, double) override { return false; }
    void didFinishPlayback(mnemix::FramePlayer&, mnemix::PlayerSpeed) override {}
    // ActiveWindowStateDelegate
    void windowsDidUpdate(const std::vector<mnemix::ActiveWindow>& windows) override;
    mnemix::FramePlayer* framePlayer() override;

    RecordingsServices services_;
    RecordingsView* recordingView_;
    std::vector<mnemix::ActivityQueries::ActivityCount> activityCounts_;
    std::vector<std::shared_ptr<TimeLineScale>> scales_;
    TimeLineSegments segments_;
    mnemix::Date minDate_ = mnemix::Date::now();
    mnemix::Date maxDate_ = mnemix::Date::now();
    QTimer* infoTimer_;
    // The running export; the frame whose windows it waits for.
    std::unique_ptr<FrameExport> export_;
    std::optional<std::int64_t> exportAwaitedFrame_;
    std::uint64_t exportGeneration_ = 0;
    std::vector<std::shared_ptr<void>> subscriptions_;
    int activeSegmentIndex_ = -1;
    bool positionDidChange_ = true;
    std::optional<QSizeF> screensBox_;
};

}  // namespace tavrinox
