#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace tavrinox {

class MouseTrackingButton;

// The phone-screenshot preview over the timeline: the picture framed in the
// recorder's green, as wide as its height times the picture's aspect
// (0.5625, a phone's, until a picture sets its own), with a close button at
// its top left. It shows and hides together with its dimming view.
class MnemixScreenshotController : public QWidget {
public:
    static constexpr double defaultAspect = 0.5625;
    static constexpr int closeSide = 27;
    static constexpr int closeInset = 16;
    static constexpr int borderWidth = 4;
    static constexpr int cornerRadius = 7;
    static QColor borderColor() { return QColor::fromRgbF(0.22745098f, 0.8666667f, 0.6666667f, 0.75f); }

    // `dimView` is shown and hidden with the preview (not owned).
    MnemixScreenshotController(QWidget* dimView, QWidget* parent);

    // With a picture of some height: the panel and its dim view show, the
    // image view takes the picture's aspect. Without: both hide.
    void setScreenshot(const std::optional<QImage>& screenshot);
    void hide();

    MouseTrackingButton* closeButton() const { return closeButton_; }
    // The image view's width for its height: height × aspect.
    double imageAspect() const { return aspect_; }
    // Lays the image view out to the panel's height; the panel takes its width.
    void layoutImage();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* imageView_;
    MouseTrackingButton* closeButton_;
    QPointer<QWidget> dimView_;
    QImage screenshot_;
    double aspect_ = defaultAspect;
};

}  // namespace tavrinox
