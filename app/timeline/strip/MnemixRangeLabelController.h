#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace tavrinox {

// What the range label asks of the timeline; it does nothing on its own.
class MnemixRangeLabelControllerDelegate {
public:
    virtual ~MnemixRangeLabelControllerDelegate() = default;
    virtual void rangeLabelZoomIn() = 0;
    virtual void rangeLabelZoomOut() = 0;
    virtual void rangeLabelPrevious() = 0;
    virtual void rangeLabelNext() = 0;
    virtual void rangeLabelClicked() = 0;
    // The title took or lost its hovered look.
    virtual void rangeLabelHoverChanged() {}
};

// The capsule above the activity strip that names the span the strip shows
// and carries its zoom and paging buttons. The timeline writes the title and
// enables the buttons. Main thread only.
class MnemixRangeLabelController : public QWidget {
public:
    explicit MnemixRangeLabelController(QWidget* parent = nullptr);

    MnemixRangeLabelControllerDelegate* delegate = nullptr;  // not owned

    QPushButton* labelButton() const { return labelButton_; }
    QPushButton* zoomInButton() const { return zoomInButton_; }
    QPushButton* zoomOutButton() const { return zoomOutButton_; }
    QPushButton* leftButton() const { return leftButton_; }
    QPushButton* rightButton() const { return rightButton_; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* makeButton(const QString& text, const char* name, void (MnemixRangeLabelControllerDelegate::*action)());
    void layoutButtons();

    QPushButton* labelButton_;
    QPushButton* zoomInButton_;
    QPushButton* zoomOutButton_;
    QPushButton* leftButton_;
    QPushButton* rightButton_;
};

}  // namespace tavrinox
