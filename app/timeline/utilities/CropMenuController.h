#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace tavrinox {

class CropMenuController;
class NonDetachablePopover;

// What the crop editor does with the menu's two choices.
class CropMenuControllerDelegate {
public:
    virtual ~CropMenuControllerDelegate() = default;
    virtual void cropMenuDidChooseCopyLink(CropMenuController* menu) = 0;
    virtual void cropMenuDidChooseAnnotate(CropMenuController* menu) = 0;
};

// The small menu of the crop editor's action button: copy a link to the
// crop, or annotate it. It only hands the choice back; the editor does the
// work. One crop menu is open at a time. Main thread only.
class CropMenuController : public QWidget {
    Q_OBJECT
public:
    static constexpr int anchorMargin = 8;

    // Closes the crop menu shown, if any, and opens a new one in a dark
    // popover at `view`'s bounds grown by 8 on every side, below them when
    // the screen has room there. The popover closes at a click elsewhere
    // and owns the menu. None when `view` is not on screen.
    static CropMenuController* showRelativeTo(QWidget* view);
    // The crop menu's popover shown last, while it exists; not owned.
    static NonDetachablePopover* currentPopover();

    // The delegate is not owned; `lifetime` going away drops it.
    void setDelegate(CropMenuControllerDelegate* delegate, QObject* lifetime);

    // The two choices: each closes the menu, then tells the delegate.
    void copyLink();
    void annotate();

private:
    explicit CropMenuController(QWidget* parent);
    CropMenuControllerDelegate* delegate() const;
    static void closeCurrent();

    QPushButton* copyLinkButton_;
    QPushButton* annotateButton_;
    CropMenuControllerDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateLifetime_;
};

}  // namespace tavrinox
