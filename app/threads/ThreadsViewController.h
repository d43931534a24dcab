#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "threads/ThreadCell.h"
#include "threads/ThreadSuggestions.h"
#include "threads/ThreadTagViewController.h"
#include "threads/ThreadsPanelModel.h"
#include "ui/TextViews.h"

class QWidget;

namespace tavrinox {

class ThreadsView;

// The threads window's content: one card per tree of the focused browser
// window, the title with its suggestions, the tag panel, the marks in the
// browser, filing on Return or the enter button and Escape to hide. Its
// state and filing live in ThreadsPanelModel; this turns the views' input
// into calls on it. Held by a shared pointer (the views' delegates are
// weak). Main thread.
class ThreadsViewController : public QObject,
                              public std::enable_shared_from_this<ThreadsViewController>,
                              public ThreadSuggestionDelegate,
                              public PlaceholderTextViewDelegate,
                              public ThreadTagDelegate,
                              public ThreadCellDelegate {
public:
    // `hideWindow` orders the threads window out (Escape, filing).
    ThreadsViewController(ThreadsPanelServices services, std::function<void()> hideWindow);
    ~ThreadsViewController() override;

    // The panel view; whoever parents it owns it.
    QWidget* view() const;

    // Once, after construction: the views' delegates and the model's
    // change announcements.
    void viewDidLoad();
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();
    // The card grid takes the window's keyboard focus.
    void makeInitialFirstResponder();

    void didSelectSuggestion(std::shared_ptr<mnemix::BrowserThread> thread) override;
    void textViewBecameFirstResponder(PlaceholderDelegateTextView* textView) override;
    void textViewResignedFirstResponder(PlaceholderDelegateTextView* textView) override;
    void tagsDidChange(const QStringList& tags,
                       std::optional<mnemix::BrowserThread::TagType> tagType) override;
    void closeThread(int itemIndex) override;

protected:
    // The key monitor, on the whole application while the window shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<int> selectedItems() const;
    void reloadRoots();
    void reloadItemsKeepingSelection();
    void selectionChanged();
    void updateTitleAndTabCount();
    void textDidChange();
    void showSuggestionPanel();
    void closeSuggestionPanel();
    void tagButtonPressed();
    void closeTagPanel();
    void fileSelectedTabs();
    // True when the key was used.
    bool handleKeyDown(int key);

    ThreadsPanelModel model_;
    std::function<void()> hideWindow_;
    QPointer<ThreadsView> threadsView_;
    // The suggestion panel is the suggestion view itself, shown as a
    // window of its own; the tag panel holds the tag view (the controller
    // goes first, so it watches no view being deleted).
    std::unique_ptr<ThreadSuggestionViewController> suggestions_;
    std::unique_ptr<QWidget> tagWindow_;
    std::unique_ptr<ThreadTagViewController> tags_;
    QMetaObject::Connection modelSubscription_;
    bool monitoring_ = false;
    // Programmatic changes of the selection and the title are no input.
    bool updating_ = false;
    // Counts the window's appearances: a filing's late "closeTabs" answer
    // empties the title only while the window has not been shown again.
    std::uint64_t appearances_ = 0;
};

}  // namespace tavrinox
