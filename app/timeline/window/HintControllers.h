#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavrinox {

// The three hint panels of the timeline. Each is its own view; the timeline
// controller places them and adds or removes them. Main thread only.

// The label of playback mode ("Your day's Capture for …").
class OverviewHintController : public QWidget {
    Q_OBJECT
public:
    explicit OverviewHintController(QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    // Takes the hint out of the window; it is deleted at the next turn of
    // the event loop, so holders keep it in a QPointer.
    void hideHint();

private:
    QLabel* label_;
};

// A spinning indicator while frames load; it spins from the start.
class LoadingHintController : public QWidget {
    Q_OBJECT
public:
    explicit LoadingHintController(QWidget* parent = nullptr);

private:
    QProgressBar* indicator_;
};

// Says that the timeline shows search results, with a button to drop them.
class SearchHintController : public QWidget {
    Q_OBJECT
public:
    // `clearSearchAndFilters` is the timeline's; it runs on cancel.
    explicit SearchHintController(std::function<void()> clearSearchAndFilters, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    // Drops the search and the filters and hides the hint.
    void cancelSearch();

private:
    std::function<void()> clearSearchAndFilters_;
    QLabel* label_;
    QPushButton* cancelButton_;
};

}  // namespace tavrinox
