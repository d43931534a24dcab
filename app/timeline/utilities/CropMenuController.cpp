#include "timeline/utilities/CropMenuController.h"

#include <QVBoxLayout>
#include <memory>

#include "ui/Popover.h"

namespace tavrinox {

namespace {

// Weak: the popover goes away when it closes.
QPointer<NonDetachablePopover>& currentCropPopover() {
    static QPointer<NonDetachablePopover> popover;
    return popover;
}

QPushButton* menuRow(const QString& title, const char* name, QWidget* parent) {
    auto* row = new QPushButton(title, parent);
    row->setObjectName(QLatin1String(name));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setFocusPolicy(Qt::NoFocus);
    row->setMinimumWidth(140);
    row->setStyleSheet(
        "QPushButton { color: white; text-align: left; border: none; border-radius: 4px; padding: 5px 10px;"
        " font-size: 13px; background: transparent; }"
        " QPushButton:hover { background: rgba(255,255,255,38); }");
    return row;
}

}  // namespace

CropMenuController::CropMenuController(QWidget* parent)
    : QWidget(parent),
      copyLinkButton_(menuRow(QStringLiteral("Copy Link"), "copyLinkButton", this)),
      annotateButton_(menuRow(QStringLiteral("Annotate"), "annotateButton", this)) {
    setObjectName(QStringLiteral("CropMenuController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(copyLinkButton_);
    layout->addWidget(annotateButton_);
    connect(copyLinkButton_, &QPushButton::clicked, this, [this] { copyLink(); });
    connect(annotateButton_, &QPushButton::clicked, this, [this] { annotate(); });
}

CropMenuController* CropMenuController::showRelativeTo(QWidget* view) {
    closeCurrent();
    if (!view) return nullptr;
    auto made = std::make_shared<QPointer<CropMenuController>>();
    auto* popover = new NonDetachablePopover(
        view,
        [made](QWidget* frame) {
            auto* menu = new CropMenuController(frame);
            *made = menu;
            return menu;
        },
        std::nullopt, view->rect().adjusted(-anchorMargin, -anchorMargin, anchorMargin, anchorMargin));
    // Each showing has a popover of its own, gone once it closes.
    connect(popover, &NonDetachablePopover::presentedChanged, popover, [popover](bool presented) {
        if (!presented) popover->deleteLater();
    });
    popover->setPresented(true);
    currentCropPopover() = popover;
    return made->data();
}

NonDetachablePopover* CropMenuController::currentPopover() {
    return currentCropPopover().data();
}

void CropMenuController::closeCurrent() {
    if (NonDetachablePopover* popover = currentPopover()) popover->setPresented(false);
}

void CropMenuController::setDelegate(CropMenuControllerDelegate* delegate, QObject* lifetime) {
    delegate_ = delegate;
    delegateLifetime_ = lifetime;
}

CropMenuControllerDelegate* CropMenuController::delegate() const {
    return delegateLifetime_ ? delegate_ : nullptr;
}

void CropMenuController::copyLink() {
    // The popover owns this menu but deletes it only later, from the event
    // loop: the delegate is still told about a live menu.
    closeCurrent();
    if (auto* d = delegate()) d->cropMenuDidChooseCopyLink(this);
}

void CropMenuController::annotate() {
    closeCurrent();
    if (auto* d = delegate()) d->cropMenuDidChooseAnnotate(this);
}

}  // namespace tavrinox
