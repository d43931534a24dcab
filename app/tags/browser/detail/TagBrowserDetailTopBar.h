#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QHBoxLayout;

namespace tavrinox {

class NonDetachablePopover;
class TagBrowserDetailViewManager;
class TagBrowserState;

// The detail top bar's plain button: a row of images and texts in the
// browser's ink, at 0.4 opacity, 0.8 while the pointer is over it. Only the
// bar makes them.
class TopButton : public QAbstractButton {
    Q_OBJECT

public:
    TopButton(std::function<void()> action, QWidget* parent = nullptr);

    // Template images are tinted in the ink; `opacity` dims one part.
    void addImage(const QImage& image, bool tinted, double opacity = 1.0);
    void addText(const QString& text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setHover(bool hover);

    QHBoxLayout* row_;
};

// The bar over a tag's detail: back to the grid, the entry's title (its
// document, else its title, else "--") and address, "Open in Viewer", the
// tag editor's popover, and previous / next around "position/count". It
// writes only the state's selection and editor flag; previous and next stop
// at the ends of the list. Rebuilt with the detail at each selection.
class TagBrowserDetailTopBar : public QWidget {
    Q_OBJECT

public:
    TagBrowserDetailTopBar(TagBrowserState& state, std::shared_ptr<TagBrowserDetailViewManager> manager,
                           QWidget* parent = nullptr);
    ~TagBrowserDetailTopBar() override;

private:
    void refresh();

    TagBrowserState& state_;
    std::shared_ptr<TagBrowserDetailViewManager> manager_;
    QPointer<QLabel> title_, url_, counter_;
    std::unique_ptr<NonDetachablePopover> editor_;
};

}  // namespace tavrinox
