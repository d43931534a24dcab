#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tags/browser/TagBrowserState.h"
#include "tags/browser/TodoToggle.h"
#include "tags/browser/results/ResultSections.h"

class QLabel;
class QPushButton;

namespace tavrinox {

class FrameProvider;
class TagBrowserResultsItem;

// The tag browser's results: the current list, newest first, as a grid of
// tiles packed into sections of landscape moments and portrait screenshots.
// Only the tiles of the rows on screen exist; they are refilled as the
// list, the scroll position or the recording's frames change. It selects
// and reveals the entry the browser selects, hands Space and opening a tile
// back to it, and flips todos through the recorder. Main thread.
class TagBrowserResults : public QScrollArea {
    Q_OBJECT
public:
    // The recorder's link and the poster its todos go through.
    using Services = TodoToggle::Services;

    explicit TagBrowserResults(QWidget* parent = nullptr, Services services = {});
    ~TagBrowserResults() override;

    // Shows the state's lists, hands it the entry to open, selects what it
    // selects, and offers its way out of filters that leave nothing.
    void bind(TagBrowserState& state);

    // The source of the moments' frames; the tiles on screen are refilled
    // whenever its frame list changes.
    void setFrameProvider(FrameProvider* frameProvider);
    // Gets the position of the entry to open (Space, a double click, zoom).
    void setDelegate(std::function<void(int)> selectResult);
    // What the empty grid says: whether filters hide the entries, and how
    // to clear them.
    void setFilterState(bool filtering, std::function<void()> clearFilters);

    // A new list once per `stateId`; it opens scrolled to its first tile,
    // which is selected.
    void update(std::vector<TagBrowserTag> tags, const QUuid& stateId);
    // Selects the entry with the tag's date: the hint when its date is the
    // same, else the first such entry, else the first entry.
    void select(const TagBrowserTag& tag, std::optional<int> hint);
    // Scrolls to the position's tile and makes it the only one selected.
    void reveal(int index);
    // Sends the moment at `index` with its todo state flipped.
    void toggleCompleted(int index);
    // Hands the position to the delegate.
    void openResult(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct PlacedSection {
        double top = 0;
        double height = 0;
    };

    void rebuildSections();
    void layoutTiles();
    void refreshVisibleItems();
    void configure(TagBrowserResultsItem& item, int index);
    void updateEmptyMessage();
    std::optional<std::pair<int, int>> indexPath(int result) const;

    QPointer<FrameProvider> frameProvider_;
    QMetaObject::Connection frameObserver_;
    std::function<void(int)> selectResult_;
    std::function<void()> clearFilters_;
    bool filtering_ = false;

    std::vector<TagBrowserTag> moments_;
    std::vector<ResultSection> sections_;
    std::vector<PlacedSection> placed_;
    QUuid lastStateId_ = QUuid::createUuid();
    std::optional<int> selected_;

    QPointer<QWidget> content_;
    QPointer<QWidget> emptyView_;
    QPointer<QLabel> emptyMessage_;
    QPointer<QPushButton> clearFiltersButton_;
    // The tiles on screen by list position, and the spare ones.
    std::map<int, QPointer<TagBrowserResultsItem>> visible_;
    std::vector<QPointer<TagBrowserResultsItem>> spare_;
    std::unique_ptr<TodoToggle> todoToggle_;
};

}  // namespace tavrinox
