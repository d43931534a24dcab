#include "tags/preview/TagPreviewController.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "common/MediaTime.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"
#include "menubar/ToggleMenuItem.h"
#include "tags/CropData.h"
#include "tags/support/TaggingImages.h"

namespace tavrinox {

namespace {

constexpr int previewCardWidth = 280;
constexpr QSize previewFrameSize(256, 144);

// The kind's icon as a template: its shape in the card's text colour.
QPixmap templateKindIcon(const QImage& image, const QColor& color) {
    if (image.isNull()) return {};
    return QPixmap::fromImage(
        tintedTemplate(image, color).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QString momentValue(const TimelineMoment& moment, const char* key, const QString& otherwise) {
    if (!moment.data) return otherwise;
    const auto found = moment.data->find(key);
    return found == moment.data->end() ? otherwise : QString::fromStdString(found->second);
}

}  // namespace

TagPreviewController::TagPreviewController(std::function<mnemix::FrameReader&()> frameReader, QWidget* parent)
    : QWidget(parent), frameReader_(std::move(frameReader)) {
    setObjectName("tagPreview");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#tagPreview { background: rgba(30, 30, 34, 235); border-radius: 10px; }"
        "QLabel { color: white; background: transparent; }");
    setFixedWidth(previewCardWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(4);
    auto* kindRow = new QHBoxLayout();
    kindRow->setSpacing(6);
    typeIcon_ = new QLabel(this);
    typeIcon_->setObjectName("typeIcon");
    typeIcon_->setFixedSize(20, 20);
    typeLabel_ = new QLabel(this);
    typeLabel_->setObjectName("typeLabel");
    typeLabel_->setStyleSheet("color: rgba(255, 255, 255, 180); font-size: 11px;");
    kindRow->addWidget(typeIcon_);
    kindRow->addWidget(typeLabel_, 1);
    layout->addLayout(kindRow);
    titleLabel_ = new QLabel(this);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setStyleSheet("font-weight: bold; font-size: 13px;");
    titleLabel_->setWordWrap(true);
    layout->addWidget(titleLabel_);
    notesLabel_ = new QLabel(this);
    notesLabel_->setObjectName("notesLabel");
    notesLabel_->setStyleSheet("color: rgba(255, 255, 255, 200); font-size: 11px;");
    notesLabel_->setWordWrap(true);
    layout->addWidget(notesLabel_);
    // The spinner sits under the frame, which covers it once it is there.
    auto* frameArea = new QGridLayout();
    indicator_ = new BusyIndicator(this);
    indicator_->setObjectName("indicator");
    indicator_->setPalette(QPalette(QColor(255, 255, 255, 200)));
    indicator_->setFixedSize(22, 22);
    frameImage_ = new QLabel(this);
    frameImage_->setObjectName("frameImage");
    frameImage_->setFixedSize(previewFrameSize);
    frameImage_->setAlignment(Qt::AlignCenter);
    frameArea->addWidget(indicator_, 0, 0, Qt::AlignCenter);
    frameArea->addWidget(frameImage_, 0, 0, Qt::AlignCenter);
    layout->addLayout(frameArea);
    indicator_->startAnimation();
}

TagPreviewController::~TagPreviewController() {
    if (avImageProvider_) avImageProvider_->cancel();
    if (imageLoad_) imageLoad_->cancel();
}

void TagPreviewController::show(const TimelineMoment& moment) {
    // The frame still on its way is the last moment's: it goes first.
    if (avImageProvider_) avImageProvider_->cancel();
    if (imageLoad_) imageLoad_->cancel();
    avImageProvider_.reset();
    imageLoad_.reset();

    typeIcon_->setPixmap(
        templateKindIcon(taggingImage(tagTypeIcon(moment.type).toStdString()), QColor(Qt::white)));
    typeLabel_->setText(momentValue(moment, "typeLabel", tagTypeDisplayName(moment.type)));
    titleLabel_->setText(momentValue(moment, "title", QStringLiteral("--")));
    notesLabel_->setText(momentValue(moment, "notes", QString()));
    notesLabel_->setVisible(!notesLabel_->text().isEmpty());
    frameImage_->clear();
    adjustSize();

    if (!frameProvider_) frameProvider_ = std::make_unique<FrameProvider>(frameReader_());
    avImageProvider_ = frameProvider_->imageDataProvider(mnemix::cmTime(moment.date));
    if (!avImageProvider_) return;
    QPointer<QLabel> image = frameImage_;
    imageLoad_ =
        FrameImageCache::shared().load(*avImageProvider_, frameImage_->size(), [image](QImage frame) {
            if (image) image->setPixmap(QPixmap::fromImage(frame));
        });
}

}  // namespace tavrinox
