#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/MnemixSearchField.h"

class QToolButton;

namespace tavrinox {

class MnemixSearchRingView;

// What the search bar asks of the timeline it sits in.
class MnemixSearchControllerDelegate {
public:
    virtual ~MnemixSearchControllerDelegate() = default;
    // Starts the timeline's text search for a trimmed, non-empty text.
    virtual void search(const QString& text) = 0;
    virtual void clearSearchAndFilters() = 0;
    virtual void endSearch() = 0;
    virtual void toggleFilterPanel() = 0;
    virtual void setFilterPanelVisible(bool visible) = 0;
    virtual void scheduleFrameWindowOverlayUpdate() = 0;
    virtual void scheduleOCRSelectViewUpdate() = 0;
    // Forgets the running or last search (id and text) and drops its results,
    // so the timeline shows every frame again and late answers are ignored.
    virtual void resetTimelineSearch() = 0;
    // Gives the keyboard back to the timeline itself.
    virtual void focusTimeline() = 0;
};

// The search bar inside the timeline window: the field, a cancel button, a
// filter button and the ring that marks the bar active while the field has
// the keyboard. It keeps no search state beyond two flags; the timeline does
// the searching. Main thread only.
class MnemixSearchController : public QWidget, public MnemixSearchFieldDelegate {
    Q_OBJECT
public:
    static constexpr int barWidth = 320;
    static constexpr int barHeight = 36;

    explicit MnemixSearchController(QWidget* parent = nullptr);
    ~MnemixSearchController() override;

    // The delegate is not owned; `lifetime` going away drops it.
    void setDelegate(MnemixSearchControllerDelegate* delegate, QObject* lifetime);

    MnemixSearchField* searchField() const { return searchField_; }
    MnemixSearchRingView* ringView() const { return ringView_; }

    // Set while a date filter is applied; keeps the cancel button shown.
    void setFilterActive(bool active);
    // Whether the bar is active (its field has the keyboard).
    bool isActive() const;

    // The field's trimmed text: a search, or the timeline search cleared.
    void submitSearch();
    void clearTimelineSearch();
    // Hidden exactly when no filter is active, the bar is inactive and the
    // field holds only blanks.
    void updateCancelButton();

    // A left press somewhere in the app, at a screen position.
    void mouseDownInApp(QPoint global);

    // Escape in the field ends the timeline search.
    void searchFieldDidCancel(MnemixSearchField* field) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MnemixSearchControllerDelegate* delegate() const;
    void fieldDidGainFocus();
    void fieldDidLoseFocus();
    void installClickMonitor();
    void removeClickMonitor();
    void layoutBar();

    MnemixSearchField* searchField_;
    QToolButton* cancelButton_;
    QToolButton* filterButton_;
    MnemixSearchRingView* ringView_;
    bool filterActive_ = false;
    // Return was pressed; the next focus of the field leaves the filter
    // panel closed.
    bool endOfEdit_ = false;
    QPointer<QObject> clickMonitor_;
    MnemixSearchControllerDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateLifetime_;
};

}  // namespace tavrinox
