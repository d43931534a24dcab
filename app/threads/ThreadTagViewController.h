#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

#include "browser/BrowserThread.h"
#include "threads/ThreadTagView.h"

namespace tavrinox {

// Told the tag panel's tokens and kind whenever the user changes either.
class ThreadTagDelegate {
public:
    virtual ~ThreadTagDelegate() = default;
    virtual void tagsDidChange(const QStringList& tags,
                               std::optional<mnemix::BrowserThread::TagType> tagType) = 0;
};

// The tag panel: free tags in a token field and one of four kinds (Tag,
// Like, Todo, Note). Made each time the panel opens, with the thread's
// tokens and kind; its view is a top-level widget until the owner puts it
// into a window of its own (whoever parents the view owns it). Main thread.
class ThreadTagViewController : public QObject {
public:
    using TagType = mnemix::BrowserThread::TagType;

    static constexpr int rowCount = 4;
    static constexpr int rowHeight = 32;

    explicit ThreadTagViewController(QStringList tags = {}, std::optional<TagType> tagType = std::nullopt);
    ~ThreadTagViewController() override;

    ThreadTagView* threadTagView() const { return view_; }
    std::weak_ptr<ThreadTagDelegate> delegate;
    // The chosen kind's row; none, or -1 after the selection was cleared.
    std::optional<int> selectedRow;

    // Rows 0 to 3: tag, like, todo, note; any other row or none: no kind.
    std::optional<TagType> tagType() const;
    void setTagType(std::optional<TagType> tagType);
    // Recolours the four rows for selectedRow.
    void updateRowHighlights();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void viewDidLoad();
    void viewDidAppear();
    ThreadAnnotationTypeCell* viewForRow(int row);
    void tableViewSelectionDidChange();
    QStringList tokenFieldShouldAdd(const QStringList& objects);

    QPointer<ThreadTagView> view_;
};

}  // namespace tavrinox
