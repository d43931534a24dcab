#include "recordings/RecordingsViewController.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "common/DateFormatting.h"
#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "framekit/FrameReader.h"
#include "framekit/PlayerCache.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"
#include "frames/SharedFrameReader.h"
#include "history/HistorizedActiveWindowState.h"
#include "history/views/WindowBoundsOverlayView.h"
#include "monitor/SystemMonitor.h"
#include "recorder/views/ThreadsViewWindow.h"
#include "recordings/ScreenShotDummy.h"
#include "recordings/VisualSearchController.h"
#include "recordings/views/ActiveWindowStateView.h"
#include "recordings/views/BarChartView.h"
#include "recordings/views/RecordingsView.h"
#include "search/FrameCollection.h"
#include "sql/DatabasePool.h"
#include "ui/FrameOverlay.h"
#include "ui/ImageHelpers.h"

namespace tavrinox {

namespace {

void print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

mnemix::Date frameDate(std::int64_t frame) {
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
}

// The window of the recordings browser; it holds the controller.
class RecordingsViewWindow : public QWidget {
public:
    RecordingsViewWindow() {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("RecordingsViewWindow"));
    }
};

// The exact picture of a frame from the full movie that holds it.
void decodeFrame(mnemix::FrameReader& reader, std::int64_t frame,
                 std::function<void(std::optional<QImage>)> done) {
    FrameProvider provider(reader);
    const auto movie = provider.movieFrame(mnemix::CMTime::make(frame, mnemix::CMTime::frameTimescale));
    if (!movie) {
        done(std::nullopt);
        return;
    }
    AVImageGeneratorCache::shared()
        .generator(movie->fileURL)
        ->request(movie->pts, [done = std::move(done)](AVImageGenerator::Result result) mutable {
            std::optional<QImage> image;
            if (auto* picture = std::get_if<QImage>(&result)) image = std::move(*picture);
            mnemix::runOnMain(
                [done = std::move(done), image = std::move(image)]() mutable { done(std::move(image)); });
        });
}

}  // namespace

// --- Opening

RecordingsViewController* RecordingsViewController::showRecordingsWindow(RecordingsServices services) {
    if (!services.db) services.db = mnemix::SystemMonitor::shared().db();
    if (!services.db) {
        print("showRecordingsWindow: no database");
        return nullptr;
    }
    if (!services.frameReader) services.frameReader = &sharedFrameReader();
    if (!services.windowState) services.windowState = &ActiveWindowState::shared();
    if (!services.notifications) services.notifications = &mnemix::NotificationCenter::defaultCenter();
    if (!services.chooseExportFolder)
        services.chooseExportFolder = [](QWidget* parent) -> std::optional<std::filesystem::path> {
            const QString folder = QFileDialog::getExistingDirectory(
                parent, QStringLiteral("Choose a directory to save frame data:"), QString(),
                QFileDialog::ShowDirsOnly);
            if (folder.isEmpty()) return std::nullopt;
            return std::filesystem::path(folder.toStdString());
        };
    if (!services.showError)
        services.showError = [](QWidget* parent, const QString& text) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export"), text, QMessageBox::Ok,
                                        parent);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        };
    if (!services.showVisualSearch)
        services.showVisualSearch = [] { VisualSearchController2::showVisualSearchWindow(); };
    if (!services.showThreads) services.showThreads = [] { mnemix::makeThreadsViewWindow(); };
    if (!services.openFile)
        services.openFile = [](const std::string& path) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
        };
    if (!services.screenFramesAt)
        services.screenFramesAt = [db = services.db](mnemix::Date date) {
            return mnemix::ActivityQueries(db).getScreenFramesAt(date);
        };
    if (!services.frameImage) {
        mnemix::FrameReader* reader = services.frameReader;
        services.frameImage = [reader](std::int64_t frame, std::function<void(std::optional<QImage>)> done) {
            decodeFrame(*reader, frame, std::move(done));
        };
    }
    if (!services.makeWindowStateView)
        services.makeWindowStateView =
            [db = services.db, reader = services.frameReader, frameImage = services.frameImage](
                ActiveWindowState& state, std::function<void(const mnemix::ActiveWindow&)> showFocusSegment) {
                auto* shot = new ScreenShotDummy(db, reader, frameImage);
                auto* view = new ActiveWindowStateView(state, *shot, reader, std::move(showFocusSegment));
                shot->setParent(view);
                return view;
            };

    auto* window = new RecordingsViewWindow;
    auto* controller = new RecordingsViewController(std::move(services), window);
    ActiveWindowState& state = *controller->services_.windowState;
    state.setHistorizedActiveWindowState(
        std::make_shared<mnemix::HistorizedActiveWindowState>(controller->services_.db));
    state.delegate = controller;
    mnemix::FrameReader* reader = controller->services_.frameReader;
    connect(reader, &mnemix::FrameReader::framesDidChange, controller, [] { print("framesDidChange"); });
    connect(reader, &mnemix::FrameReader::framesCountDidChange, controller,
            [controller] { controller->framesCountDidChange(); });

    window->setWindowTitle(QStringLiteral("Recordings"));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) window->setGeometry(screen->geometry().adjusted(40, 40, -40, -40));
    window->show();
    window->raise();
    window->activateWindow();
    return controller;
}

RecordingsViewController::RecordingsViewController(RecordingsServices services, QWidget* window)
    : QObject(window), services_(std::move(services)), infoTimer_(new QTimer(this)) {
    QWidget* panel = nullptr;
    if (services_.makeWindowStateView)
        panel = services_.makeWindowStateView(*services_.windowState,
                                              [this](const mnemix::ActiveWindow& w) { showFocusSegment(w); });
    recordingView_ = new RecordingsView(panel, services_.playerServices);
    recordingView_->setObjectName(QStringLiteral("recordingView"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(recordingView_);

    RecordingsView* v = recordingView_;
    connect(v->exportButton, &QPushButton::clicked, this, [this] { exportFrameRange(); });
    connect(v->leftButton, &QPushButton::clicked, this, [this] { back(); });
    connect(v->pauseButton, &QPushButton::clicked, this, [this] { pause(); });
    connect(v->rightButton, &QPushButton::clicked, this, [this] { forward(); });
    v->slider->setTracking(true);
    connect(v->slider, &QSlider::valueChanged, this, [this](int value) { sliderAction(value); });
    connect(v->reloadButton, &QPushButton::clicked, this, [this] { reloadFrames(); });
    connect(v->visualSearchButton, &QPushButton::clicked, this, [this] { visualSearch(); });
    connect(v->threadShowButton, &QPushButton::clicked, this, [this] { showThreads(); });
    connect(v->toggleWindowListButton, &QPushButton::clicked, this, [this] { toggleWindowList(); });
    connect(v->toggleWindowOverlay, &QPushButton::clicked, this, [this] { toggleWindowOverlay(); });
    connect(v->openPathButton, &QPushButton::clicked, this, [this] { infoClicked(); });
    connect(v->scalePopup, &QComboBox::activated, this, [this](int index) { scaleChanged(index); });
    connect(v->segmentPopup, &QComboBox::activated, this, [this](int index) { segmentChanged(index); });

    v->framePlayer->setAllowFirstResponder(true);
    v->framePlayer->setDelegate(this);
    v->framePlayer->setFrameReader(services_.frameReader);
    v->framePlayer->installEventFilter(this);

    infoTimer_->setInterval(infoInterval);
    connect(infoTimer_, &QTimer::timeout, this, [this] { updateInfo(); });
    window->installEventFilter(this);
}

RecordingsViewController::~RecordingsViewController() {
    if (services_.windowState && services_.windowState->delegate == this)
        services_.windowState->delegate = nullptr;
    recordingView_->framePlayer->setDelegate(nullptr);
}

QWidget* RecordingsViewController::window() const {
    return qobject_cast<QWidget*>(parent());
}

bool RecordingsViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Show) viewDidAppear();
        if (event->type() == QEvent::Hide) viewWillDisappear();
    } else if (watched == recordingView_->framePlayer && event->type() == QEvent::Resize) {
        adjustWindowOverlayView();
    }
    return false;
}

void RecordingsViewController::viewDidAppear() {
    print(mnemix::asDate(mnemix::Date::now()) + " loadAllActivityCounts");
    activityCounts_ = mnemix::ActivityQueries(services_.db).loadAllActivityCounts();
    print(mnemix::asDate(mnemix::Date::now()) + " loaded " + std::to_string(activityCounts_.size()) +
          " activities");
    infoTimer_->start();
    adjustWindowOverlayView();
    QPointer<RecordingsViewController> self(this);
    subscriptions_.push_back(services_.notifications->addObserver(
        "showIntervals", [self](const mnemix::Notification& notification) {
            if (!notification.userInfo) return;
            const auto found = notification.userInfo->find("interval");
            if (found == notification.userInfo->end()) return;
            const auto* ranges = std::any_cast<std::vector<mnemix::DateRange>>(&found->second);
            if (!ranges) return;
            mnemix::runOnMain([self, ranges = *ranges] {
                if (!self) return;
                const FrameCollection all(self->services_.frameReader->currentResult().frames);
                auto frames = all.filteredByClosedRanges(ranges).frames();
                if (frames.empty()) return;
                self->addCustomSegment(intervalsSegmentName(ranges), std::move(frames));
            });
        }));
    framesCountDidChange();
    print("framesDidChange");
}

void RecordingsViewController::viewWillDisappear() {
    recordingView_->framePlayer->pause();
    infoTimer_->stop();
    subscriptions_.clear();
}

// --- Frames and segments

QString RecordingsViewController::windowTitle(std::size_t frameCount, mnemix::Date minDate,
                                              mnemix::Date maxDate) {
    if (frameCount < 1) return QStringLiteral("nichts");
    return QString::fromStdString(std::to_string(frameCount) + " '" + mnemix::asDate(minDate) + "'-'" +
                                  mnemix::asDate(maxDate) + "'");
}

void RecordingsViewController::framesCountDidChange() {
    print("framesCountDidChange");
    const auto& result = services_.frameReader->currentResult();
    if (result.frameCount() < 1) {
        window()->setWindowTitle(windowTitle(0, minDate_, maxDate_));
        return;
    }
    recordingView_->framePlayer->setAllFrames(result.frames);
    minDate_ = frameDate(result.frames.front());
    maxDate_ = frameDate(result.frames.back());
    window()->setWindowTitle(windowTitle(result.frames.size(), minDate_, maxDate_));
    loadScales();
    loadSegments(*scales_.front());
    selectSegment(0);
}

void RecordingsViewController::loadScales() {
    scales_ = TimeLineScale::defaultScales();
    QComboBox* popup = recordingView_->scalePopup;
    const QSignalBlocker blocker(popup);
    popup->clear();
    for (const auto& scale : scales_) popup->addItem(QString::fromStdString(scale->title));
}

void RecordingsViewController::loadSegments(const TimeLineScale& scale) {
    const auto all = scale.setUpSegments(minDate_, maxDate_, services_.frameReader->currentResult().frames,
                                         activityCounts_);
    segments_.clear();
    for (const auto& segment : all)
        if (!segment->frames.empty()) segments_.push_back(segment);
    QComboBox* popup = recordingView_->segmentPopup;
    const QSignalBlocker blocker(popup);
    popup->clear();
    for (const auto& segment : segments_) popup->addItem(QString::fromStdString(segment->description()));
}

void RecordingsViewController::scaleChanged(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= scales_.size()) return;
    loadSegments(*scales_[static_cast<std::size_t>(index)]);
    selectSegment(0);
}

void RecordingsViewController::segmentChanged(int index) {
    if (index >= 0) selectSegment(static_cast<std::size_t>(index));
}

std::optional<BarChartDataSet> RecordingsViewController::chartData(
    const std::vector<mnemix::ActivityQueries::ActivityCount>& counts) {
    if (counts.size() > chartRowLimit) return std::nullopt;
    BarChartDataSet set;
    set.label = QString::number(counts.size());
    set.bars.reserve(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        set.bars.emplace_back(static_cast<double>(i), static_cast<double>(counts[i].count));
    return set;
}

void RecordingsViewController::selectSegment(std::size_t index) {
    if (index >= segments_.size()) return;
    {
        const QSignalBlocker blocker(recordingView_->segmentPopup);
        recordingView_->segmentPopup->setCurrentIndex(static_cast<int>(index));
    }
    activeSegmentIndex_ = static_cast<int>(index);
    const TimeLineSegment& segment = *segments_[index];
    {
        const QSignalBlocker blocker(recordingView_->slider);
        recordingView_->slider->setRange(0, static_cast<int>(segment.frames.size()));
    }
    recordingView_->framePlayer->setAllFrames(segment.frames);
    auto data = chartData(segment.activityCounts);
    if (!data) print("too many rows for graph " + std::to_string(segment.activityCounts.size()));
    recordingView_->barChartView->setData(std::move(data));
}

// --- Custom segments

std::string RecordingsViewController::focusSegmentName(const mnemix::ActiveWindow& window) {
    return std::to_string(window.number) + " '" + window.title.value_or("-") + "'";
}

std::string RecordingsViewController::intervalsSegmentName(const std::vector<mnemix::DateRange>& ranges) {
    double seconds = 0;
    for (const auto& range : ranges) seconds += range.upperBound.timeIntervalSince(range.lowerBound);
    char text[64];
    std::snprintf(text, sizeof text, "%zu %.1fsec", ranges.size(), seconds);
    return text;
}

void RecordingsViewController::showFocusSegment(const mnemix::ActiveWindow& window) {
    std::vector<mnemix::HalfOpenDateRange> ranges;
    try {
        services_.db->read([&](mnemix::sql::Database& db) {
            for (const auto& record : window.duringLifetime(db))
                for (const auto& range : record.focusDateRanges())
                    ranges.push_back({range.lowerBound, range.upperBound});
        });
    } catch (const std::exception& error) {
        print(error.what());
        return;
    }
    auto frames =
        FrameCollection(services_.frameReader->currentResult().frames).filteredByRanges(ranges).frames();
    if (frames.empty()) return;
    addCustomSegment(focusSegmentName(window), std::move(frames));
}

void RecordingsViewController::addCustomSegment(const std::string& name, std::vector<std::int64_t> frames) {
    if (scales_.empty()) loadScales();
    const auto& custom = scales_.back();
    auto segment = std::make_shared<TimeLineSegment>(name, std::vector<std::int64_t>{});
    segment->frames = std::move(frames);
    custom->customSegments.push_back(segment);
    {
        const QSignalBlocker blocker(recordingView_->scalePopup);
        recordingView_->scalePopup->setCurrentIndex(static_cast<int>(scales_.size()) - 1);
    }
    loadSegments(*custom);
    if (!segments_.empty()) selectSegment(segments_.size() - 1);
}

// --- Info lines

void RecordingsViewController::updateInfo() {
    if (!positionDidChange_) return;
    positionDidChange_ = false;
    RecordingsView* v = recordingView_;
    const auto shown = v->framePlayer->currentFrame();
    if (!shown) {
        v->frameInfo->clear();
        v->dateInfo->clear();
        v->pathInfo->clear();
        return;
    }
    const mnemix::Date date = frameDate(*shown);
    services_.windowState->date = date;
    services_.windowState->requestUpdate();
    services_.notifications->post(
        mnemix::Notification{"positionDidChange", std::map<std::string, std::any>{{"date", date}}});
    v->frameInfo->setText(QStringLiteral("abs:%1").arg(v->framePlayer->frameIndex()));
    v->dateInfo->setText(QString::fromStdString(mnemix::asDate(date) + " UTC"));
    const auto path = services_.frameReader->currentResult().bestPathAndPos(*shown);
    v->pathInfo->setText(path ? QString::fromStdString(path->path) : QStringLiteral("-"));
    const QSignalBlocker blocker(v->slider);
    v->slider->setValue(v->framePlayer->frameIndex());
}

void RecordingsViewController::infoClicked() {
    const auto shown = recordingView_->framePlayer->currentFrame();
    if (!shown) return;
    if (const auto path = services_.frameReader->currentResult().bestPathAndPos(*shown)) {
        services_.openFile(path->path);
        return;
    }
    print("no mapping for frame2path.");
}

// --- Window overlay

std::vector<QRectF> RecordingsViewController::screenFramesAt(mnemix::Date date) const {
    return services_.screenFramesAt(date);
}

void RecordingsViewController::adjustWindowOverlayView() {
    mnemix::FramePlayer* player = recordingView_->framePlayer;
    auto* overlay = recordingView_->windowBoundsOverlay;
    const auto image = player->getImage();
    if (image && !image->isNull()) {
        const QRectF picture = mnemix::aspectFitRect(QSizeF(image->size()), QRectF(player->rect()));
        overlay->setGeometry(picture.translated(player->pos()).toAlignedRect());
    } else {
        print("no active player");
    }
    // The overlay maps screen points: the recorded screens' box, not the
    // movie's pixels, which differ by rendition and screen scale.
    if (screensBox_)
        overlay->presentationSize = *screensBox_;
    else if (image && !image->isNull())
        overlay->presentationSize = QSizeF(image->size());
    overlay->update();
}

void RecordingsViewController::playerDidChange(mnemix::FramePlayer&,
                                               const std::shared_ptr<mnemix::CachedPlayer>&) {
    QPointer<RecordingsViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->adjustWindowOverlayView();
    });
}

void RecordingsViewController::outputMediaWillChange(mnemix::FramePlayer&, bool) {
    adjustWindowOverlayView();
}

mnemix::FramePlayer* RecordingsViewController::framePlayer() {
    return recordingView_->framePlayer;
}

void RecordingsViewController::windowsDidUpdate(const std::vector<mnemix::ActiveWindow>& windows) {
    std::vector<mnemix::ActiveWindow> kept;
    for (const auto& window : windows)
        if (window.isOnscreen.value_or(false) && window.bounds) kept.push_back(window);
    auto* overlay = recordingView_->windowBoundsOverlay;
    overlay->windowBounds.clear();
    for (const auto& window : kept)
        overlay->windowBounds.push_back(
            {*window.bounds, window.focus ? QColor(Qt::green) : QColor(255, 165, 0)});
    if (const auto shown = recordingView_->framePlayer->currentFrame()) {
        overlay->screenFrames = screenFramesAt(frameDate(*shown));
        if (!overlay->screenFrames.empty())
            screensBox_ = RecordedScreens::screensBoundingRect(overlay->screenFrames).size();
    }
    adjustWindowOverlayView();
    // A withdrawn list (a new date was asked for) is no answer for the export.
    if (export_ && exportAwaitedFrame_ && services_.windowState->dataIsShown() &&
        services_.windowState->date == frameDate(*exportAwaitedFrame_))
        exportStep(kept);
}

void RecordingsViewController::toggleWindowOverlay() {
    auto* overlay = recordingView_->windowBoundsOverlay;
    overlay->setHidden(!overlay->isHidden());
}

void RecordingsViewController::toggleWindowList() {
    QWidget* panel = recordingView_->windowStateView;
    if (!panel) return;
    const bool hidden = panel->isHidden();
    recordingView_->setWsvWidthAnchor(hidden ? RecordingsView::panelWidth : 0);
    panel->setHidden(!hidden);
}

// --- Player controls

void RecordingsViewController::back() {
    recordingView_->framePlayer->goBackward();
    recordingView_->speedInfo->setText(
        QString::fromLatin1(mnemix::caseName(recordingView_->framePlayer->speed())));
}

void RecordingsViewController::pause() {
    recordingView_->framePlayer->pause();
    recordingView_->speedInfo->setText(
        QString::fromLatin1(mnemix::caseName(recordingView_->framePlayer->speed())));
}

void RecordingsViewController::forward() {
    recordingView_->framePlayer->goForward();
    recordingView_->speedInfo->setText(
        QString::fromLatin1(mnemix::caseName(recordingView_->framePlayer->speed())));
}

void RecordingsViewController::sliderAction(int value) {
    recordingView_->framePlayer->setFrameIndex(value);
}

void RecordingsViewController::reloadFrames() {
    QPointer<RecordingsViewController> self(this);
    services_.frameReader->updateFromRecorder(true, true, [self] {
        if (!self) return;
        mnemix::FramePlayer* player = self->recordingView_->framePlayer;
        player->setFrameIndex(self->services_.frameReader->currentResult().frameCount() - 1);
        player->reloadPlayerCache();
    });
}

void RecordingsViewController::visualSearch() {
    services_.showVisualSearch();
}

void RecordingsViewController::showThreads() {
    services_.showThreads();
}

// --- Export

void RecordingsViewController::exportFrameRange() {
    if (export_) {
        finishExport();
        return;
    }
    const auto folder = services_.chooseExportFolder(window());
    if (!folder) return;
    // Export files never replace anything: the folder must be empty.
    if (const auto reason = FrameExport::unusableFolderReason(*folder)) {
        print(*reason);
        services_.showError(window(), QString::fromStdString(*reason));
        return;
    }
    export_ = std::make_unique<FrameExport>(*folder);
    ++exportGeneration_;
    // The export begins with the frame on show.
    const auto shown = recordingView_->framePlayer->currentFrame();
    if (!shown) {
        finishExport();
        return;
    }
    exportAwaitedFrame_ = *shown;
    requestWindowsOfShownFrame();
}

void RecordingsViewController::requestWindowsOfShownFrame() {
    services_.windowState->date = frameDate(*exportAwaitedFrame_);
    services_.windowState->requestUpdate();
}

void RecordingsViewController::exportStep(const std::vector<mnemix::ActiveWindow>& windows) {
    const std::int64_t frame = *exportAwaitedFrame_;
    exportAwaitedFrame_.reset();
    const auto focused =
        std::find_if(windows.begin(), windows.end(), [](const mnemix::ActiveWindow& w) { return w.focus; });
    if (focused == windows.end() || !focused->bounds) {
        advanceExport();
        return;
    }
    const mnemix::Date date = frameDate(frame);
    const QRectF bounds = *focused->bounds;
    const std::vector<QRectF> screens = screenFramesAt(date);
    const std::optional<std::string> title = focused->title;
    const std::string app = focused->localizedName;
    QPointer<RecordingsViewController> self(this);
    const std::uint64_t generation = exportGeneration_;
    services_.frameImage(
        frame, [self, generation, date, bounds, screens, title, app](std::optional<QImage> image) {
            if (!self || !self->export_ || self->exportGeneration_ != generation) return;
            if (image && !image->isNull()) {
                const QRect crop =
                    frameImageRect(bounds, screens, QSizeF(image->size())).toAlignedRect() & image->rect();
                if (!crop.isEmpty())
                    if (auto png = pngData(image->copy(crop))) self->export_->add(*png, date, title, app);
            }
            self->advanceExport();
        });
}

void RecordingsViewController::advanceExport() {
    mnemix::FramePlayer* player = recordingView_->framePlayer;
    const int next = player->frameIndex() + 1;
    if (next >= player->frameCount()) {
        finishExport();
        return;
    }
    exportAwaitedFrame_ = player->frame(next);
    player->setFrameIndex(next);
    // The shown frame's windows come through the info refresh; asked here
    // too in case the refresh already ran for this position.
    requestWindowsOfShownFrame();
}

void RecordingsViewController::finishExport() {
    if (!export_) return;
    const auto running = std::move(export_);
    exportAwaitedFrame_.reset();
    ++exportGeneration_;
    if (const auto error = running->finish()) print(*error);
}

}  // namespace tavrinox
