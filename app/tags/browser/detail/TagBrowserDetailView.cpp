#include "tags/browser/detail/TagBrowserDetailView.h"

#include <QImageReader>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "cloud/MobileScreenshot.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "common/MediaTime.h"
#include "frames/FrameProvider.h"
#include "tags/CropData.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/detail/TagBrowserDetailBottom.h"
#include "tags/browser/detail/TagBrowserDetailTopBar.h"
#include "tags/browser/detail/TagBrowserDetailViewManager.h"
#include "tags/crop/TaggedMomentOverlay.h"

namespace tavrinox {

namespace {

mnemix::DispatchQueue& screenshotQueue() {
    static mnemix::DispatchQueue queue("TagBrowserDetailView.screenshot");
    return queue;
}

bool isTodo(const mnemix::TaggedMoment& moment) {
    return mnemix::tagTypeFromRawValue(moment.type).value_or(mnemix::TagType::tag) == mnemix::TagType::todo;
}

// A picture fitted by its aspect into the widget, centred; it keeps the
// picture at its own size ("sourceSize") and scales only when painting.
class FittedImage : public QWidget {
public:
    explicit FittedImage(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setImage(const QImage& image) {
        image_ = image;
        setProperty("sourceSize", image.size());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

// The layers over the picture, each the stage's full size, and the complete
// button at its top right.
class DetailStage : public QWidget {
public:
    explicit DetailStage(QWidget* parent) : QWidget(parent) {}
    QPointer<QWidget> button;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child != button) child->setGeometry(rect());
        if (button) button->move(width() - button->width() - 12, 12);
    }
};

}  // namespace

TagBrowserDetailView::TagBrowserDetailView(TagBrowserState& state,
                                           std::shared_ptr<TagBrowserDetailViewManager> manager,
                                           QWidget* parent, TodoToggle::Services todoServices)
    : QWidget(parent), state_(state), manager_(std::move(manager)), todoServices_(std::move(todoServices)) {
    setObjectName("tagBrowserDetailView");
    // Opaque, in the window's own grey: it takes the grid's place.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(250, 250, 250));
    setPalette(palette);
    index_ = state_.selectedIndex();
    const auto tag = state_.selectedTag();
    if (tag && tag->moment) moment_ = *tag->moment;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TagBrowserDetailTopBar(state_, manager_, this));

    auto* stage = new DetailStage(this);
    stage_ = stage;
    stage_->setObjectName("detailStage");
    stage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image_ = new FittedImage(stage_);
    image_->setObjectName("detailImage");
    overlay_ = new TaggedMomentOverlay(stage_);
    overlay_->setObjectName("detailOverlay");
    overlay_->setMoment(moment_);
    if (moment_ && isTodo(*moment_)) {
        completeButton_ = makeTodoButton(stage_, "completeButton", 34);
        connect(completeButton_, &QToolButton::clicked, this, [this] { toggleCompleted(); });
        stage->button = completeButton_.data();
        showCompleted();
        // The entry changed in the list (flipped here, put back, re-read).
        connect(&state_, &TagBrowserState::filteredTagsChanged, this, [this] {
            const auto tag = state_.selectedTag();
            if (!tag || !tag->moment || tag->moment->id != moment_->id) return;
            moment_ = *tag->moment;
            showCompleted();
        });
    }
    column->addWidget(stage_, 1);
    column->addWidget(new TagBrowserDetailBottom(state_, manager_, this));

    // A frame not yet readable is asked for again as the recording grows.
    connect(&state_.frameProvider(), &FrameProvider::lastDateChanged, this, [this](mnemix::Date) {
        if (moment_ && !image_->property("sourceSize").toSize().isValid()) loadPicture();
    });
    loadPicture();
}

TagBrowserDetailView::~TagBrowserDetailView() {
    if (frameSource_) frameSource_->cancel();
    if (imageLoad_) imageLoad_->cancel();
}

void TagBrowserDetailView::showCompleted() {
    showTodoMark(*completeButton_, TagBrowserState::isCompleted(moment_->data));
}

void TagBrowserDetailView::setPicture(const QImage& image) {
    static_cast<FittedImage*>(image_.data())->setImage(image);
}

void TagBrowserDetailView::loadPicture() {
    const auto tag = state_.selectedTag();
    if (!tag) return;
    if (tag->screenshot) {
        if (!tag->screenshot->imageLocalURL()) return;
        const QString path = QString::fromStdString(tag->screenshot->imageLocalURL()->string());
        std::weak_ptr<bool> alive = alive_;
        QPointer<TagBrowserDetailView> self(this);
        screenshotQueue().async([self, alive, path] {
            QImage image = QImageReader(path).read();
            mnemix::runOnMain([self, alive, image] {
                if (alive.lock() && self) self->setPicture(image);
            });
        });
        return;
    }
    if (!moment_) return;
    if (frameSource_) frameSource_->cancel();
    if (imageLoad_) imageLoad_->cancel();
    frameSource_ = state_.frameProvider().imageDataProvider(mnemix::cmTime(moment_->date));
    if (!frameSource_) return;
    QPointer<TagBrowserDetailView> self(this);
    // An empty size: the frame as recorded, scaled only when drawn.
    imageLoad_ = FrameImageCache::shared().load(*frameSource_, QSize(), [self](QImage frame) {
        if (self) self->setPicture(frame);
    });
}

void TagBrowserDetailView::toggleCompleted() {
    if (!moment_ || !index_) return;
    const mnemix::TaggedMoment original = *moment_;
    const int index = *index_;
    QPointer<TagBrowserState> state(&state_);
    // Over the browser window, which outlives this view: the list change
    // below makes the content view build a new detail.
    auto toggle = std::make_shared<TodoToggle>(window(), todoServices_);
    auto flipped = toggle->toggle(original, [toggle, state, original, index](bool stored) {
        if (stored || !state) return;
        const auto& tags = state->filteredTags();
        if (index < static_cast<int>(tags.size()) && tags[static_cast<std::size_t>(index)].moment &&
            tags[static_cast<std::size_t>(index)].moment->id == original.id)
            state->replaceTag(index, TagBrowserTag{nullptr, original});
    });
    if (!flipped) return;
    // At the next turn, as the list change rebuilds the detail and this
    // button with it.
    QMetaObject::invokeMethod(
        &state_,
        [state, index, moment = std::move(*flipped)] {
            state->replaceTag(index, {nullptr, moment});
        },
        Qt::QueuedConnection);
}

}  // namespace tavrinox
