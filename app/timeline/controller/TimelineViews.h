#pragma once

#include <QPointer>
#include <memory>

class QLabel;
class QObject;
class QWidget;

namespace mnemix {
class FramePlayer;
}

namespace tavrinox {

class MnemixSpacesController;

class DatePickerController;
class FrameDetailsController;
class FrameTagOverlay;
class FrameTopWindowOverlay;
class FrameWindowOverlay;
class LoadingHintController;
class MnemixFilterController;
class MnemixIntervalsController;
class MnemixModeView;
class MnemixModeWindow;
class MnemixRangeLabelController;
class MnemixScreenshotController;
class MnemixSearchController;
class TagPreviewController;
class MnemixSliderController;
class MnemixSliderView;
class MouseTrackingButton;
class MultiStateButton;
class OCRSelectView;
class PlaybackPerformanceView;
class SearchHintController;

// The timeline's window and the controls of its view, made by the
// controller when the view loads (each null before, or once gone). The
// controller's collaborators that lay the controls out, annotate the shown
// frame or run the search read them here. Main thread only.
struct TimelineViews {
    QPointer<MnemixModeWindow> window;
    QPointer<MnemixModeView> view;
    // The same two as plain objects: events may reach the filter while they
    // are being destroyed, when the cast of the typed pointers is not valid.
    QPointer<QObject> windowObject;
    QPointer<QObject> viewObject;
    QPointer<mnemix::FramePlayer> framePlayer;
    QPointer<FrameTopWindowOverlay> frameTopWindowOverlay;
    // Window outline mode: hover outlines, a click shows the window's details.
    QPointer<FrameWindowOverlay> frameWindowOverlay;
    // The facts of the window that had focus in the shown frame.
    QPointer<FrameDetailsController> frameDetails;
    QPointer<FrameTagOverlay> frameTagOverlay;
    // "Active: <space>" of the shown frame; hidden without one.
    QPointer<QLabel> activeSpaceLabel;
    // The strip of desktop spaces; shown while the database lists any.
    QPointer<MnemixSpacesController> spaces;
    // The moment under the pointer on the slider.
    QPointer<TagPreviewController> tagPreview;
    QPointer<OCRSelectView> ocrSelect;
    QPointer<MnemixSliderView> slider;
    QPointer<MnemixSliderController> sliderController;
    QPointer<MnemixScreenshotController> screenshotPreview;
    std::unique_ptr<MnemixIntervalsController> intervals;
    QPointer<MnemixRangeLabelController> rangeLabel;
    QPointer<MouseTrackingButton> closeButton;
    QPointer<MultiStateButton> searchButton;
    QPointer<MultiStateButton> settingsButton;
    QPointer<MultiStateButton> locationButton;
    QPointer<MouseTrackingButton> taggingButton;
    QPointer<MultiStateButton> xRayButton;
    QPointer<MultiStateButton> videoCallButton;
    QPointer<QWidget> screenshotDimView;
    QPointer<SearchHintController> searchHint;
    QPointer<LoadingHintController> loadingHint;
    QPointer<PlaybackPerformanceView> performanceMonitor;
    // The search bar, and the filter panel under it, made on first use.
    QPointer<MnemixSearchController> searchController;
    QPointer<MnemixFilterController> filterController;
    bool filterPanelVisible = false;
    // The date picker over the range label while it exists.
    QPointer<DatePickerController> datePicker;
    // The anchor of the controls above the slider: the intervals bar in the
    // full arrangement, the slider in the simplified one.
    bool anchorIsSlider = false;

    QWidget* anchorView() const;
    bool controlsHidden() const;
};

}  // namespace tavrinox
