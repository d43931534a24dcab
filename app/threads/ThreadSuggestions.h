#pragma once

#include <QListWidget>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "browser/BrowserThread.h"
#include "threads/ThreadSuggestionCell.h"

namespace tavrinox {

// Told which suggested thread the user selected; none when no row is.
class ThreadSuggestionDelegate {
public:
    virtual ~ThreadSuggestionDelegate() = default;
    virtual void didSelectSuggestion(std::shared_ptr<mnemix::BrowserThread> thread) = 0;
};

// The panel's content: one column of 48-high rows, 450 by 150.
class ThreadSuggestionView : public QWidget {
public:
    ThreadSuggestionView();
    QListWidget* tableView() const { return table_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QListWidget* table_;
};

// The existing threads that match what the user types as a thread's title;
// the browser-threads window fills it, marks its chosen thread and acts on
// selections. Main thread.
class ThreadSuggestionViewController : public QObject {
public:
    ThreadSuggestionViewController();
    ThreadSuggestionView* view() const { return view_.get(); }
    void setDelegate(std::weak_ptr<ThreadSuggestionDelegate> delegate) { delegate_ = std::move(delegate); }

    std::vector<std::shared_ptr<mnemix::BrowserThread>> suggestions;
    // Draws the rows of `suggestions` again.
    void reloadData();
    // Marks the row of that very thread and scrolls to it; recolours
    // nothing and tells no one. Another thread changes nothing.
    void select(const std::shared_ptr<mnemix::BrowserThread>& thread);
    std::optional<int> selectedRow() const { return selectedRow_; }
    ThreadSuggestionCell* cell(int row) const;

private:
    void selectionChanged();

    std::unique_ptr<ThreadSuggestionView> view_;
    std::weak_ptr<ThreadSuggestionDelegate> delegate_;
    std::optional<int> selectedRow_;
};

}  // namespace tavrinox
