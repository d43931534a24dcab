#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include "tags/browser/TagBrowserState.h"

class QLabel;

namespace tavrinox {

class TransparentTextField;

// One filter button of the header: pressing it opens its popup, or closes
// it when it is open; tinted while its popup is open.
class TagPopupButton : public QToolButton {
public:
    TagPopupButton(TagBrowserState& state, VisiblePopup popup, const QImage& icon, QWidget* parent = nullptr);

    VisiblePopup popup() const { return popup_; }

private:
    void refresh();

    TagBrowserState& state_;
    VisiblePopup popup_;
};

// The search field: 40 high, at most 240 wide, the placeholder "Search";
// what is typed goes to the state's searchTextInput.
class TagBrowserSearchBar : public QWidget {
public:
    explicit TagBrowserSearchBar(TagBrowserState& state, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TransparentTextField> field_;
};

// The bar across the top of the tag browser: the folder's title and, while
// no entry is selected, the todo, device and kind filter buttons and the
// search field. The buttons open and close their popups through the state;
// the content view shows the popup under its button. Main thread.
class TagBrowserTopBar : public QWidget {
public:
    explicit TagBrowserTopBar(TagBrowserState& state, QWidget* parent = nullptr);

    // The button that opens that popup; nullptr for none.
    QWidget* popupButton(VisiblePopup popup) const;

private:
    void refreshTitle();
    void refreshFilters();

    TagBrowserState& state_;
    QPointer<QLabel> title_;
    QPointer<QWidget> filters_;
    std::vector<QPointer<TagPopupButton>> buttons_;
};

}  // namespace tavrinox
