#include "tags/flow/TaggingWindows.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "common/views/VisualEffectView.h"
#include "tags/arc/ArcPopup.h"
#include "tags/popover/TagActionController.h"
#include "tags/popover/TagCreationController.h"
#include "tags/selection/SelectionOverlay.h"
#include "tags/support/ScreenOverlay.h"
#include "ui/LayerViews.h"
#include "ui/Popover.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

// The small panel of what a whole-screen tag holds.
QWidget* makeScreenPreview(const QImage& picture) {
    // Above the selection overlay, which is outside the window manager's
    // stacking too.
    auto* panel = new QWidget(nullptr, Qt::Tool | screenOverlayFlags);
    panel->setObjectName(QStringLiteral("TaggingScreenPreview"));
    panel->setWindowTitle(QStringLiteral("Pilvar tag preview"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QHBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* effect = new mnemix::VisualEffectView(mnemix::VisualEffectView::Material::hudWindow,
                                                mnemix::VisualEffectView::BlendingMode::behindWindow, panel);
    effect->setObjectName(QStringLiteral("TaggingScreenPreviewContent"));
    effect->setState(mnemix::VisualEffectView::State::active);
    effect->setCornerRadius(7);
    outer->addWidget(effect);
    auto* layout = new QHBoxLayout(effect);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* image = new QLabel(effect);
    image->setObjectName(QStringLiteral("TaggingScreenPreviewImage"));
    const QSize half(picture.width() / 2, picture.height() / 2);
    image->setFixedSize(half);
    image->setPixmap(
        QPixmap::fromImage(picture.scaled(half, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    layout->addWidget(image);
    drawOpaqueShapeWithoutCompositor(
        panel, [](const QSize& size) { return roundedRectRegion(size, 7); }, QColor(40, 40, 44));
    setWindowLevel(panel, 1000);
    panel->adjustSize();
    if (QScreen* main = QGuiApplication::primaryScreen()) {
        const QRect area = main->geometry();
        panel->move(area.x() + area.width() / 2 - panel->width() / 2,
                    area.y() + area.height() / 2 - panel->height() / 2);
    }
    panel->show();
    panel->raise();
    return panel;
}

class TaggingWindows : public TaggingFlowWindows,
                       public SelectionViewDelegate,
                       public ArcControllerDelegate,
                       public TagCreationControllerDelegate {
public:
    explicit TaggingWindows(TaggingFlow& flow) : flow_(flow) {}
    ~TaggingWindows() override {
        closePopover();
        closeArcPopup();
        closeSelectionOverlay();
        closeScreenPreview();
    }

    void showSelectionOverlay(std::optional<QRectF> allowed) override {
        SelectionOverlay* overlay = SelectionOverlay::show(nullptr, allowed);
        if (!overlay) return;
        overlay->view()->setDelegate(this);
        overlay_ = overlay;
    }
    bool selectionOverlayOpen() const override { return overlay_ && overlay_->view(); }
    std::optional<QImage> screenBelowOverlay() const override {
        if (!overlay_ || overlay_->screenImage().isNull()) return std::nullopt;
        return overlay_->screenImage();
    }
    void showScreenPreview(const QImage& picture) override {
        closeScreenPreview();
        preview_ = makeScreenPreview(picture);
    }
    bool screenPreviewOpen() const override { return preview_ && previewContent(); }

    void showArcPopup(int selectedIndex, const TaggingAnchor& anchor) override {
        closeArcPopup();
        ArcPopup* popup = new ArcPopup();
        popup->setAttribute(Qt::WA_DeleteOnClose);
        ArcPopupController* controller = popup->contentViewController();
        controller->delegate = this;
        controller->unhighlightSelected();
        controller->selectedIndex = selectedIndex;
        controller->highlightSelected();
        const auto [view, rect] = anchorIn(anchor);
        popup->show(view, rect);
        arcPopup_ = popup;
    }

    void showPopover(TaggingKind kind, const TaggingAnchor& anchor) override {
        closePopover();
        const auto [view, rect] = anchorIn(anchor);
        auto* popover = new NonDetachablePopover(
            view,
            [this, kind](QWidget* frame) {
                auto* content = new PopoverContentView(frame);
                auto* layout = new QHBoxLayout(content);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* controller = new TagCreationController(content);
                controller->delegate = this;
                controller->actionKind = kind;
                if (TagActionController* action = controller->actionController()) {
                    action->actionKind = kind;
                    action->updateForActionKind();
                }
                layout->addWidget(controller);
                creation_ = controller;
                return content;
            },
            PopoverEdge::leading, rect.toAlignedRect());
        QObject::connect(popover, &NonDetachablePopover::presentedChanged, popover, [this](bool presented) {
            // A click outside or Escape: the flow closes it.
            if (!presented) flow_.popoverShouldClose();
        });
        popover_ = popover;
        popover->setPresented(true);
    }

    void closeArcPopup() override {
        if (ArcPopup* popup = arcPopup_) {
            popup->contentViewController()->delegate = nullptr;
            popup->close();
        }
        arcPopup_ = nullptr;
    }
    void closePopover() override {
        QPointer<NonDetachablePopover> popover = popover_;
        popover_ = nullptr;
        if (creation_) creation_->delegate = nullptr;
        creation_ = nullptr;
        if (!popover) return;
        // Closed by the flow: no word back to it.
        QObject::disconnect(popover, &NonDetachablePopover::presentedChanged, nullptr, nullptr);
        popover->setPresented(false);
        popover->deleteLater();
    }
    void closeSelectionOverlay() override {
        if (overlay_) {
            if (overlay_->view()) overlay_->view()->setDelegate(nullptr);
            overlay_->close();
        }
        overlay_ = nullptr;
    }
    void closeScreenPreview() override {
        if (preview_) preview_->close();
        preview_ = nullptr;
    }

    // SelectionViewDelegate
    void selectionViewDidStartSelecting() override { flow_.selectionViewDidStartSelecting(); }
    void selectionView(const QRectF& didSelect) override { flow_.selectionViewDidSelect(didSelect); }
    void selectionViewDidSelectFullScreen() override { flow_.selectionViewDidSelectFullScreen(); }
    void selectionViewDidCancel() override { flow_.selectionViewDidCancel(); }
    // ArcControllerDelegate
    void didChooseItem(int index) override { flow_.didChooseItem(index); }
    // TagCreationControllerDelegate
    void tagCreationControllerDidCancel(TagCreationController*) override {
        flow_.tagCreationControllerDidCancel();
    }
    void tagCreationControllerDidSave(TagCreationController* controller) override {
        TagCreationInput input;
        input.kind = controller->actionKind;
        // None until a folder is chosen.
        if (controller->folder) input.folderId = controller->folder->id;
        input.note = controller->noteText();
        flow_.tagCreationControllerDidSave(input);
    }

private:
    QWidget* previewContent() const {
        return preview_ ? preview_->findChild<QWidget*>(QStringLiteral("TaggingScreenPreviewContent"))
                        : nullptr;
    }
    // The anchor as a widget and a rectangle in its coordinates.
    std::pair<QWidget*, QRectF> anchorIn(const TaggingAnchor& anchor) const {
        if (anchor.onPreview) {
            QWidget* content = previewContent();
            return {content, content ? QRectF(content->rect()) : QRectF()};
        }
        TaggingSelectionView* view = overlay_ ? overlay_->view() : nullptr;
        return {view, view ? view->widgetRect(anchor.rect) : QRectF()};
    }

    TaggingFlow& flow_;
    QPointer<SelectionOverlay> overlay_;
    QPointer<QWidget> preview_;
    QPointer<ArcPopup> arcPopup_;
    QPointer<NonDetachablePopover> popover_;
    QPointer<TagCreationController> creation_;
};

}  // namespace

std::unique_ptr<TaggingFlowWindows> makeTaggingWindows(TaggingFlow& flow) {
    return std::make_unique<TaggingWindows>(flow);
}

TaggingFlow& TaggingFlow::shared() {
    static TaggingFlow* flow = new TaggingFlow({}, makeTaggingWindows);
    return *flow;
}

}  // namespace tavrinox
