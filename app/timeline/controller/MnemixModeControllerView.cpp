// The timeline controller's view: the window's content, the player, its
// overlays and the controls, made once on the first open.
#include "timeline/controller/MnemixModeController.h"
#include "timeline/controller/MnemixModeControllerImpl.h"

namespace tavrinox {

using mnemix::DateRange;

namespace {

// Posted by the places that store, change or delete a tagged moment.
constexpr char newTaggedMomentNotification[] = "newTaggedMoment";

}  // namespace

// --- The view ------------------------------------------------------------------

namespace {

MultiStateButton* makeToolbarButton(QWidget* parent, const std::string& image, std::function<void()> action,
                                    const char* name) {
    auto* button = new MultiStateButton(toolbarImage(image), toolbarImage(image + "_hover"),
                                        toolbarImage(image + "_on"), std::move(action), parent);
    button->setObjectName(name);
    button->setFixedSize(int(TimelineLayout::toolbarSide), int(TimelineLayout::toolbarSide));
    return button;
}

MouseTrackingButton* makeTrackingButton(QWidget* parent, const std::string& image,
                                        const std::string& alternate, const char* name) {
    auto* button = new MouseTrackingButton(parent);
    button->setObjectName(name);
    button->setImage(toolbarImage(image));
    button->setAlternateImage(toolbarImage(alternate));
    button->setHandCursor(false);
    button->setFixedSize(int(TimelineLayout::toolbarSide), int(TimelineLayout::toolbarSide));
    button->awakeFromNib();
    return button;
}

}  // namespace

void MnemixModeController::loadView() {
    // 1. The view, with the controller laying out the player.
    auto* view = new MnemixModeView();
    view->setObjectName("mnemixView");
    view->setDelegate(d.get());
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::black);
    view->setPalette(palette);
    d->view = view;
    d->viewObject = view;
    view->installEventFilter(this);

    // 2. The player.
    auto* player = new FramePlayer(view, services_.player);
    player->setObjectName("framePlayer");
    player->setDelegate(d.get());
    player->setFrameReader(&frameReader());
    d->framePlayer = player;
    // Made hidden at start-up: no movie opens (nor its decoder's memory
    // stays), and the strip makes no cell (nor loads the locale's date
    // formats), before the timeline first shows.
    const auto* window = qobject_cast<QWidget*>(d->windowObject.data());
    const bool madeHidden = window && window->isHidden();
    if (madeHidden) {
        player->setHeld(true);
        d->playersReleased = true;
    }

    // 3. The overlays, hidden. The tag and window overlays come with frame
    // annotations.
    d->frameTopWindowOverlay = new FrameTopWindowOverlay(view);
    d->frameTopWindowOverlay->setObjectName("frameTopWindowOverlay");
    d->frameTopWindowOverlay->hide();
    d->frameWindowOverlay = new FrameWindowOverlay(view);
    d->frameWindowOverlay->delegate = d.get();
    d->frameWindowOverlay->hide();
    d->frameWindowOverlay->hoveredAppChanged = [details = &d->frameDetails](const QString& text) {
        if (*details) (*details)->spaceButton->setText(text);
    };
    d->frameDetails = new FrameDetailsController(frameDetailsServices(), view);
    d->frameDetails->topWindowFrame = d->frameTopWindowOverlay;
    d->frameDetails->stayHidden = !config().showFrameInfo();
    d->frameDetails->applyVisibility();
    d->frameTagOverlay = new FrameTagOverlay(view);
    d->frameTagOverlay->setObjectName("frameTagOverlay");
    d->frameTagOverlay->hide();

    // 4. Text selection over the frame.
    d->ocrSelect = new OCRSelectView(view);
    d->ocrSelect->setObjectName("ocrSelectView");
    d->ocrSelect->setDelegate(d.get());
    d->ocrSelect->setWheelTarget(player);
    QPointer<FramePlayer> weakPlayer = player;
    d->ocrSelect->setFrameSource([weakPlayer]() -> std::optional<std::pair<QImage, mnemix::CMTime>> {
        if (!weakPlayer) return std::nullopt;
        return weakPlayer->getCurrentImageAndCMTime();
    });

    // 6. The intervals bar lies below the slider (made first, so it is
    // under it), 5. the slider.
    // Keys and the context menu reach the timeline before its widgets.
    TimelineEventFilter::Host filterHost;
    filterHost.window = [this] { return d->windowObject.data(); };
    filterHost.view = [this] { return d->viewObject.data(); };
    filterHost.tourRunning = [this] { return services_.tourRunning && services_.tourRunning(); };
    filterHost.key = [this](QKeyEvent* event) { return handleKeyDown(event); };
    filterHost.contextMenu = [this](QPoint at) { showContextMenu(at); };
    filterHost.adjustLevel = [this](QWidget* window) { adjustLevel(window); };
    d->applicationFilter = std::make_unique<TimelineEventFilter>(std::move(filterHost));
    d->subscribers.push_back(
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                appWillBecomeActive();
            else
                appDidResignActive();
        }));
    // The strip's hours and the player's span follow the timeline's clock.
    d->intervals = std::make_unique<MnemixIntervalsController>(services_.now);
    d->intervals->delegate = d.get();
    d->intervals->view()->setParent(view);
    d->intervals->view()->setObjectName("intervalsBar");
    d->intervals->setHeld(madeHidden);
    d->slider = new MnemixSliderView(view);
    d->slider->setObjectName("slider");
    d->slider->delegate = d.get();
    // While the knob is dragged, the frame under it shows above it.
    new ScrubPreviewView(d->slider, view, [this](double position) -> std::optional<Date> {
        FramePlayer* player = d->framePlayer;
        if (!player || player->frameCount() == 0) return std::nullopt;
        const int index =
            static_cast<int>(std::round((player->frameCount() - 1) * std::clamp(position, 0.0, 1.0)));
        const auto frame = player->frame(index);
        if (!frame) return std::nullopt;
        return frameDate(*frame);
    });
    // The icon left of the scale and the playback indicator in its place.
    d->sliderController = new MnemixSliderController(d->slider);
    d->sliderController->reloadFrames = [this] { reloadFrames(); };
    // 7. The range label, above the bar; 8. frame details come with frame
    // annotations.
    d->rangeLabel = new MnemixRangeLabelController(view);
    d->rangeLabel->delegate = d.get();
    updateZoomButtons();

    // 9. Search button and the search bar in its place; the filter panel
    // comes with the timeline filters.
    d->searchButton = makeToolbarButton(
        view, "search", [this] { d->search.startSearch(); }, "searchButton");
    d->search.setUpSearchController();
    // 10. The right-hand buttons.
    d->settingsButton = makeToolbarButton(
        view, "settings", [this] { toggleSettings(); }, "settingsButton");
    QFont settingsFont = d->settingsButton->font();
    settingsFont.setPointSize(11);
    settingsFont.setWeight(QFont::DemiBold);
    d->settingsButton->setFont(settingsFont);
    d->locationButton = makeToolbarButton(
        view, "location", [this] { toggleLocation(); }, "locationButton");
    d->taggingButton = makeTrackingButton(view, "tagging", "tagging1", "taggingButton");
    connect(d->taggingButton, &QAbstractButton::clicked, this, [this] { startTaggingFlow(); });
    d->xRayButton = makeToolbarButton(
        view, "xray", [this] { toggleXRay(); }, "xRayButton");
    d->xRayButton->setOn(config().xRayEnabled());
    scheduleFrameWindowOverlayUpdate();
    scheduleOCRSelectViewUpdate();
    d->videoCallButton = makeToolbarButton(
        view, "transcription", [this] { toggleVideoCall(); }, "videoCallButton");
    updateVideoCallButton();
    currentCallChanged();

    // 11. The phone-screenshot preview's dimming view, below the bar.
    auto* dim = new QWidget(view);
    dim->setObjectName("screenshotDimView");
    dim->setAutoFillBackground(true);
    QPalette dimPalette = dim->palette();
    QColor dimColour = QColor::fromRgbF(0.22745098f, 0.8676276f, 0.665713f, 0.75f * 0.2f);
    dimPalette.setColor(QPalette::Window, dimColour);
    dim->setPalette(dimPalette);
    dim->hide();
    dim->stackUnder(d->intervals->view());
    d->screenshotDimView = dim;
    // 12. The phone-screenshot preview over its dimming view.
    d->screenshotPreview = new MnemixScreenshotController(dim, view);

    // 12. The small map of the recorded screens, shown from two screens on.
    auto* map = new SmallScreenView(view);
    map->delegate = d.get();
    map->frameSource = [weakPlayer]() -> std::optional<QImage> {
        return weakPlayer ? weakPlayer->getImage() : std::nullopt;
    };
    d->screens.setMap(map);

    // The active desktop space under the space list, and the preview of
    // the moment under the pointer on the slider.
    d->activeSpaceLabel = new QLabel(view);
    d->activeSpaceLabel->setObjectName("activeSpaceLabel");
    d->activeSpaceLabel->setStyleSheet(
        "color: white; background: rgba(30, 30, 34, 200); border-radius: 8px; padding: 4px 10px;");
    d->activeSpaceLabel->hide();
    d->spaces = new MnemixSpacesController(view);
    d->spaces->spacesView()->setParent(view);
    d->spaces->spacesView()->hide();
    d->spaces->applySpacesFilter = [this](std::vector<DateRange> ranges) {
        d->search.applySpacesFilter(std::move(ranges));
    };
    d->tagPreview =
        new TagPreviewController([this]() -> mnemix::FrameReader& { return frameReader(); }, view);
    d->tagPreview->hide();
    {
        // New tagged moments and phone screenshots renew the marks.
        std::weak_ptr<bool> alive = d->alive;
        const auto renew = [this, alive](const mnemix::Notification&) {
            mnemix::runOnMain([this, alive] {
                if (alive.lock()) updateMoments();
            });
        };
        auto& center = mnemix::NotificationCenter::defaultCenter();
        d->momentObservers.push_back(center.addObserver(newTaggedMomentNotification, renew));
        d->momentObservers.push_back(
            center.addObserver(mnemix::NotificationName::newMobileScreenshot, renew));
    }

    // 13. Search hint, 14. loading hint, 15. performance view.
    d->searchHint = new SearchHintController([this] { clearSearchAndFilters(); }, view);
    d->searchHint->setObjectName("searchHint");
    d->searchHint->hide();
    d->loadingHint = new LoadingHintController(view);
    d->loadingHint->setObjectName("loadingHint");
    updateLoadingHint();
    d->performanceMonitor = new PlaybackPerformanceView(view);
    d->performanceMonitor->setObjectName("performanceMonitor");
    d->performanceMonitor->setVisible(config().performanceMonitorVisible());

    // 17. The close button.
    d->closeButton =
        makeTrackingButton(view, "close_button_icon", "close_button_hovered_icon", "closeButton");
    connect(d->closeButton, &QAbstractButton::clicked, this, [this] {
        if (d->window && d->window->isVisible()) closeButtonAction();
    });

    // 20, 21, 22.
    showHideControlsHint(false);
    layoutControls(config().simplifiedTimeline());
    setFrameDetailsVisible(config().showFrameInfo());
    view->setPlayer(player);

    // After loading: new frames rebuild the collection.
    d->subscribers.push_back(connect(&frameReader(), &mnemix::FrameReader::framesCountDidChange, this,
                                     [this] { reloadFrameCollection(); }));
    reloadFrameCollection();
    layoutView();
}

}  // namespace tavrinox
