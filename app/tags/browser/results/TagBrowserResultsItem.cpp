#include "tags/browser/results/TagBrowserResultsItem.h"

#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "cloud/MobileScreenshot.h"
#include "common/DateFormatting.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "common/MediaTime.h"
#include "frames/FrameProvider.h"
#include "ocr/TaggedMoment.h"
#include "tags/CropData.h"
#include "tags/browser/TagBrowserImages.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/TodoToggle.h"
#include "tags/browser/results/TagBrowserResults.h"
#include "tags/crop/TaggedMomentOverlay.h"
#include "ui/LayerViews.h"

namespace tavrinox {

namespace {

constexpr qint64 doubleClickMs = 300;

mnemix::DispatchQueue& resultScreenshotQueue() {
    static mnemix::DispatchQueue queue("TagBrowserResultsItem.screenshots");
    return queue;
}

QString momentText(const mnemix::TaggedMoment& moment, const char* key) {
    if (!moment.data) return {};
    const auto found = moment.data->find(key);
    return found == moment.data->end() ? QString() : QString::fromStdString(found->second);
}

QLabel* itemLabel(QWidget* parent, const char* name, const char* style) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setStyleSheet(style);
    return l;
}

}  // namespace

TagBrowserResultsItem::TagBrowserResultsItem(TagBrowserResults* parentController, QWidget* parent)
    : QFrame(parent), parentController_(parentController) {
    setObjectName("TagBrowserResultsItem");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#TagBrowserResultsItem { background: white; border-radius: 8px; }"
        "QLabel { background: transparent; color: rgb(59, 54, 63); }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(1);
    // By name: the picture's children (the outline, the text backdrop) keep
    // their own backgrounds.
    image_ = itemLabel(this, "image",
                       "#image { background: rgb(40, 40, 46); border-top-left-radius: 8px;"
                       " border-top-right-radius: 8px; }");
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumSize(1, 1);
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(image_, 1);
    frameOverlay_ = new TaggedMomentOverlay(image_);
    frameOverlay_->setObjectName("frameOverlay");

    visualEffect_ = new QFrame(image_);
    visualEffect_->setObjectName("visualEffect");
    visualEffect_->setStyleSheet("#visualEffect { background: rgba(20, 20, 24, 170); }");
    auto* backdrop = new QVBoxLayout(visualEffect_);
    backdrop->setContentsMargins(6, 3, 6, 3);
    text_ = itemLabel(visualEffect_, "text", "color: white; font-size: 10px;");
    text_->setWordWrap(true);
    // At most three lines.
    text_->setMaximumHeight(text_->fontMetrics().lineSpacing() * 3 + 2);
    backdrop->addWidget(text_);

    auto* kindRow = new QHBoxLayout();
    kindRow->setContentsMargins(8, 4, 8, 0);
    kindRow->setSpacing(4);
    typeImage_ = itemLabel(this, "typeImage", "");
    typeImage_->setFixedSize(16, 16);
    typeName_ = itemLabel(this, "typeName", "font-size: 10px; color: rgba(59, 54, 63, 160);");
    date_ = itemLabel(this, "date", "font-size: 10px; color: rgba(59, 54, 63, 160);");
    kindRow->addWidget(typeImage_);
    kindRow->addWidget(typeName_, 1);
    kindRow->addWidget(date_);
    layout->addLayout(kindRow);
    headline_ = itemLabel(this, "headline", "font-weight: bold; font-size: 12px; padding: 0 8px;");
    layout->addWidget(headline_);
    tags_ = itemLabel(this, "tags", "font-size: 10px; padding: 0 8px; color: rgba(59, 54, 63, 190);");
    layout->addWidget(tags_);
    // Fixed heights, so the picture keeps its size whatever the texts.
    for (auto [l, height] :
         {std::pair{headline_.data(), 20}, {tags_.data(), 16}, {typeName_.data(), 16}, {date_.data(), 16}}) {
        l->setSizePolicy(l == date_ ? QSizePolicy::Preferred : QSizePolicy::Ignored, QSizePolicy::Fixed);
        l->setFixedHeight(height);
    }

    selectionFrame_ = new LayerBackedView(this);
    selectionFrame_->setObjectName("selectionFrame");
    selectionFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    selectionFrame_->setBorderWidth(3);
    selectionFrame_->setBorderColor(QColor(66, 133, 244));
    selectionFrame_->setCornerRadius(8);
    selectionFrame_->hide();

    zoomButton_ = new QToolButton(this);
    zoomButton_->setObjectName("zoomButton");
    zoomButton_->setText(QStringLiteral("\u2922"));
    zoomButton_->setFixedSize(26, 26);
    zoomButton_->setStyleSheet(
        "QToolButton { background: rgba(255, 255, 255, 220); border-radius: 13px; font-size: 14px; }");
    zoomButton_->hide();
    connect(zoomButton_, &QToolButton::clicked, this, [this] { openDetail(); });

    todoButton_ = makeTodoButton(this, "todoButton", 30);
    todoButton_->hide();
    connect(todoButton_, &QToolButton::clicked, this, [this] {
        if (parentController_) parentController_->toggleCompleted(index);
    });
}

TagBrowserResultsItem::~TagBrowserResultsItem() {
    ++*fillId_;
    if (avPreviewProvider_) avPreviewProvider_->cancel();
    if (imageLoad_) imageLoad_->cancel();
}

void TagBrowserResultsItem::prepareForReuse() {
    zoomButton_->hide();
    todoButton_->hide();
    clearPicture();
}

void TagBrowserResultsItem::clearPicture() {
    if (avPreviewProvider_) avPreviewProvider_->cancel();
    if (imageLoad_) imageLoad_->cancel();
    avPreviewProvider_.reset();
    imageLoad_.reset();
    image_->clear();
}

void TagBrowserResultsItem::setPicture(const QImage& image) {
    image_->setPixmap(QPixmap::fromImage(image));
}

void TagBrowserResultsItem::showMoment(const mnemix::TaggedMoment& moment, FrameProvider* frameProvider) {
    const std::string kind = momentKindName(moment);
    typeName_->setText(QString::fromStdString(kind));
    typeImage_->setPixmap(tagKindIcon(kind));
    text_->setText(momentText(moment, "ocrText").trimmed());
    visualEffect_->setVisible(!text_->text().isEmpty());
    const QString title = momentText(moment, "title");
    headline_->setText(moment.data && moment.data->count("title") ? title : QStringLiteral("--"));
    date_->setText(QString::fromStdString(mnemix::toDateTimeString(moment.date, true)));
    if (mnemix::tagTypeFromRawValue(moment.type).value_or(mnemix::TagType::tag) == mnemix::TagType::todo) {
        showTodoMark(*todoButton_, TagBrowserState::isCompleted(moment.data));
        todoButton_->show();
        todoButton_->raise();
    } else {
        todoButton_->hide();
    }
    const QString notes = momentText(moment, "notes").replace('\n', ' ');
    tags_->setText(notes.isEmpty() ? momentText(moment, "url") : QStringLiteral("Notes: ") + notes);
    ++*fillId_;
    // Hides the last outline at once; the new one comes once the screens
    // at the moment's date are known, and only for this filling.
    frameOverlay_->setMoment(moment);

    clearPicture();
    if (!frameProvider) return;
    avPreviewProvider_ = frameProvider->imageDataProvider(mnemix::cmTime(moment.date));
    if (!avPreviewProvider_) return;
    QPointer<TagBrowserResultsItem> self(this);
    imageLoad_ = FrameImageCache::shared().load(*avPreviewProvider_, image_->size(), [self](QImage frame) {
        if (self) self->setPicture(frame);
    });
}

void TagBrowserResultsItem::showScreenshot(const mnemix::cloud::MobileScreenshot& screenshot) {
    typeName_->setText(QStringLiteral("tag"));
    typeImage_->setPixmap(tagKindIcon("tag"));
    text_->clear();
    visualEffect_->hide();
    headline_->setText(QStringLiteral("--"));
    date_->setText(QString::fromStdString(mnemix::toDateTimeString(screenshot.creationDate(), true)));
    tags_->clear();
    frameOverlay_->setMoment(std::nullopt);
    const std::uint64_t ticket = ++*fillId_;
    clearPicture();
    if (!screenshot.imageLocalURL()) return;
    const QString path = QString::fromStdString(screenshot.imageLocalURL()->string());
    const QSize size = image_->size();
    std::weak_ptr<std::uint64_t> filled = fillId_;
    QPointer<TagBrowserResultsItem> self(this);
    resultScreenshotQueue().async([self, filled, ticket, path, size] {
        QImageReader reader(path);
        const QSize full = reader.size();
        if (full.isValid() && size.isValid()) reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio));
        QImage image = reader.read();
        mnemix::runOnMain([self, filled, ticket, image] {
            const auto current = filled.lock();
            if (self && current && *current == ticket) self->setPicture(image);
        });
    });
}

void TagBrowserResultsItem::setSelected(bool selected) {
    selectionFrame_->setVisible(selected);
    zoomButton_->setVisible(selected);
    if (selected) {
        selectionFrame_->raise();
        zoomButton_->raise();
    }
}

void TagBrowserResultsItem::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    if (parentController_) parentController_->reveal(index);
    // The input's own clock, so a click's time is when it happened, not when
    // the event got here.
    const qint64 now = static_cast<qint64>(event->timestamp());
    const bool second = lastClickTS_ && now - *lastClickTS_ <= doubleClickMs;
    lastClickTS_ = now;
    if (second) openDetail();
}

void TagBrowserResultsItem::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    selectionFrame_->setGeometry(rect());
    frameOverlay_->setGeometry(image_->rect());
    zoomButton_->move(width() - zoomButton_->width() - 8, 8);
    todoButton_->move(6, 6);
    const int backdropHeight = visualEffect_->sizeHint().height();
    visualEffect_->setGeometry(0, image_->height() - backdropHeight, image_->width(), backdropHeight);
}

void TagBrowserResultsItem::openDetail() {
    if (parentController_) parentController_->openResult(index);
}

}  // namespace tavrinox
