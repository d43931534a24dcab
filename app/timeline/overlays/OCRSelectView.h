#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/Debouncer.h"
#include "common/DispatchQueue.h"
#include "common/MediaTime.h"

namespace tavrinox {

class OCRBoxesInfo;
class OCRSelectView;
class OCRWindowController;

class OCRSelectViewDelegate {
public:
    virtual ~OCRSelectViewDelegate() = default;
    // Whether the timeline's window overlay may show now.
    virtual void ocrSelectView(OCRSelectView* view, bool canShowWindowOverlay) = 0;
    // A plain click hit no text box while nothing was selected.
    virtual void ocrSelectViewDidClickOutsideText(OCRSelectView* view) = 0;
};

// The layer over the shown frame image for picking its text: it outlines
// the text box under the pointer, draws the dragged selection (grown to the
// text boxes it touches unless Alt is held) and hands the chosen rectangle
// to the X-Ray window. Every rectangle is in pixels of the frame image,
// origin top left; the view scales them onto itself. Main thread.
class OCRSelectView : public QWidget {
public:
    using FrameSource = std::function<std::optional<std::pair<QImage, mnemix::CMTime>>()>;

    // `timers` is for tests; `ocrWindow` defaults to the app's X-Ray window.
    explicit OCRSelectView(QWidget* parent = nullptr, OCRWindowController* ocrWindow = nullptr,
                           mnemix::MainTimerFactory timers = {});
    ~OCRSelectView() override;

    static QColor ocrColor();
    static QColor ocrFillColor();
    static constexpr double cornerRadius = 3.0;

    void setDelegate(OCRSelectViewDelegate* delegate) { delegate_ = delegate; }
    // The shown frame's image and time (the frame player's).
    void setFrameSource(FrameSource source) { frameSource_ = std::move(source); }
    // Where the wheel over the frame goes (the frame player, below this
    // layer): a wheel event climbs to parents only, never to a sibling.
    void setWheelTarget(QWidget* target) { wheelTarget_ = target; }

    // Called whenever the shown frame changes; detection starts 0.5 s after
    // the last change, or when the view is shown again if it was hidden then.
    void requestBoundingBoxes(std::optional<mnemix::CMTime> time);
    // The player's picture changed. A detection that came due before the
    // picture of the wanted frame was decoded runs now.
    void pictureDidChange();
    // Boxes detected for `time`: used only while that frame is still wanted.
    void applyBoundingBoxes(std::vector<QRectF> boxes, const QImage& image, mnemix::CMTime time);

    void setVisible(bool visible) override;

    // State, in image pixels.
    const std::vector<QRectF>& textlines() const { return textlines_; }
    QSizeF imageSize() const { return imageSize_; }
    std::optional<QRectF> activeOCRBox() const { return activeOCRBox_; }
    std::optional<QRectF> selectedRect() const { return selectedRect_; }
    bool selectionShown() const { return selectionShown_; }
    // A press is under way.
    bool pressed() const { return startPoint_.has_value(); }

    // The rectangle grown to every text box that it touches.
    QRectF expandedToTextLines(const QRectF& rect) const;
    // The first box strictly around the point.
    std::optional<QRectF> box(const QPointF& point) const;
    // The outline of a rectangle: corners of 3 unless narrower or lower than 6.
    static QPainterPath outline(const QRectF& rect);
    // A widget position in image pixels, rounded halves away from zero.
    QPointF imagePoint(const QPointF& widgetPoint) const;

    void clearSelection();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Gives back the text engine (its language data and last image, some
    // 40 MB) while nothing is shown to select from; the next detection
    // loads it again.
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> wheelTarget_;
    void calculateBoundingBoxes();
    void updateActiveOCRBox();
    void showSelection(const QRectF& rect);
    void endSelection();
    void reportWindowOverlayState();
    OCRWindowController& ocrWindow();

    QPointer<OCRWindowController> ocrWindow_;
    OCRSelectViewDelegate* delegate_ = nullptr;
    FrameSource frameSource_;
    std::optional<QPointF> startPoint_;
    std::vector<QRectF> textlines_;
    QSizeF imageSize_;
    bool altKeyPressed_ = false;
    std::optional<QRectF> activeOCRBox_;
    QRectF shownSelectedRect_;
    std::optional<QRectF> selectedRect_;
    std::optional<mnemix::CMTime> lastRequestedCmTime_;
    // Hidden after being shown; a detection that came due then runs when
    // shown again.
    bool hidden_ = false;
    bool detectionWhenShown_ = false;
    bool waitingForPicture_ = false;
    bool dragged_ = false;
    bool selectionShown_ = false;
    bool hoverShown_ = false;
    std::optional<QPointF> lastMousePosition_;
    std::unique_ptr<mnemix::Debouncer> debouncedBoundingBoxCalculation_;
    std::shared_ptr<OCRBoxesInfo> ocrBoxesInfo_;
    mnemix::DispatchQueue queue_{"OCRBoxesInfoQueue"};
};

}  // namespace tavrinox
