#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

namespace tavrinox {

enum class PopoverEdge { top, leading, bottom, trailing };

// Whether a popover's content is really on screen: it exists (the popover
// was shown and not closed), sits in a window, and that window is visible.
bool isVisibleOnScreen(const QWidget* content);

// A popover anchored to a view: shown while isPresented() holds, closed by
// a click outside it or Escape, which set it back to false. It cannot be
// dragged off into a window of its own. The arrow edge is the popover's
// edge that points at the anchor: top puts the popover below the anchor,
// bottom above it, leading to its right, trailing to its left; with none
// the popover goes below when the screen has room there, else above. Main
// thread only.
class NonDetachablePopover : public QObject {
    Q_OBJECT

public:
    // The popover's frame: its content is made anew at each showing.
    using Content = std::function<QWidget*(QWidget* frame)>;

    static constexpr int arrowLength = 8;
    static constexpr int arrowWidth = 16;
    static constexpr int cornerRadius = 8;

    NonDetachablePopover(QWidget* anchorView, Content content,
                         std::optional<PopoverEdge> arrowEdge = std::nullopt,
                         std::optional<QRect> attachmentAnchor = std::nullopt);
    ~NonDetachablePopover() override;

    bool isPresented() const { return presented_; }
    void setPresented(bool presented);
    // How far inside the screen's edges the popover stays (0: up to them);
    // taken at the next showing.
    void setScreenMargin(int margin) { screenMargin_ = margin; }

    // The frame on screen, or null.
    QWidget* popup() const { return frame_; }
    // The edge the shown popover's arrow is on.
    PopoverEdge shownArrowEdge() const { return shownEdge_; }
    // The anchor rectangle on the screen.
    QRect anchorRect() const;

signals:
    void presentedChanged(bool presented);

private:
    void present();
    void dismiss();
    void frameClosed();

    QPointer<QWidget> anchorView_;
    Content content_;
    std::optional<PopoverEdge> arrowEdge_;
    std::optional<QRect> attachmentAnchor_;
    bool presented_ = false;
    QPointer<QWidget> frame_;
    PopoverEdge shownEdge_ = PopoverEdge::top;
    int screenMargin_ = 0;
};

}  // namespace tavrinox
