#include "tags/folders/TagFolderRows.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tags/support/TaggingImages.h"
#include "ui/TextFields.h"

namespace tavrinox {

namespace {

const QColor slate(71, 71, 82);
const QColor rowHighlight(255, 255, 255, 26);  // white at 0.1

QLabel* imageLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setPixmap(QPixmap::fromImage(taggingImage(name)));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A name on one line, cut at its tail.
QLabel* nameLabel(const char* objectName, const QString& text, QWidget* parent) {
    auto* label = new TailTruncatingLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QHBoxLayout* rowLayout(QWidget* parent, QMargins margins) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(margins);
    return layout;
}

}  // namespace

QScrollArea* scrollingColumn(QWidget* parent, QVBoxLayout*& column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll->setWidget(content);
    return scroll;
}

FolderHighlightRow::FolderHighlightRow(QColor rest, QColor hover, double radius, QMargins inset,
                                       QWidget* parent)
    : PaintedButton(parent), rest_(rest), hover_(hover), radius_(radius), inset_(inset) {
    setFocusPolicy(Qt::NoFocus);
    installTrackingArea();
}

QSize FolderHighlightRow::sizeHint() const {
    return layout() ? layout()->sizeHint() : PaintedButton::sizeHint();
}

QSize FolderHighlightRow::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : PaintedButton::minimumSizeHint();
}

void FolderHighlightRow::hoverChanged(bool) {
    update();
}

void FolderHighlightRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = mouseInside() ? hover_ : rest_;
    if (fill.alpha() == 0) return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect().marginsRemoved(inset_)), radius_, radius_);
    painter.fillPath(shape, fill);
}

FolderItem::FolderItem(const mnemix::Folder& folder, const char* hoverImage, QWidget* parent)
    : FolderHighlightRow(Qt::transparent, rowHighlight, 0, {}, parent) {
    setObjectName(QStringLiteral("FolderItem"));
    auto* layout = rowLayout(this, QMargins(16, 8, 0, 8));
    layout->addWidget(imageLabel("tagging_folder", this));
    layout->addWidget(nameLabel("folderName", QString::fromStdString(folder.name), this), 1);
    if (*hoverImage) {
        hoverImage_ = imageLabel(hoverImage, this);
        hoverImage_->setContentsMargins(0, 0, 16, 0);
        hoverImage_->setVisible(mouseInside());
        layout->addWidget(hoverImage_);
    }
}

void FolderItem::hoverChanged(bool hover) {
    if (hoverImage_) hoverImage_->setVisible(hover);
    FolderHighlightRow::hoverChanged(hover);
}

FolderAction::FolderAction(const char* image, const QString& title, QWidget* parent)
    : FolderHighlightRow(Qt::transparent, rowHighlight, 0, {}, parent) {
    auto* layout = rowLayout(this, QMargins(16, 8, 0, 8));
    layout->addWidget(imageLabel(image, this));
    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("actionTitle"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label, 1);
}

TagFolderPathItem::TagFolderPathItem(const QString& text, QWidget* parent)
    : FolderHighlightRow(Qt::transparent, slate, 3, {}, parent) {
    setObjectName(QStringLiteral("TagFolderPathItem"));
    auto* layout = rowLayout(this, QMargins(2, 1, 2, 1));
    layout->addWidget(nameLabel("pathName", text, this));
}

TagFolderPathView::TagFolderPathView(const std::vector<mnemix::Folder>& path,
                                     std::function<void(const mnemix::Folder&)> open, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("TagFolderPathView"));
    auto* layout = rowLayout(this, QMargins(8, 8, 8, 8));
    for (const mnemix::Folder& folder : path) {
        auto* item = new TagFolderPathItem(QString::fromStdString(folder.name), this);
        if (open)
            connect(item, &QAbstractButton::clicked, this, [open, folder] { open(folder); });
        else
            item->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(item);
        layout->addWidget(imageLabel("tagging_path_separator", this));
    }
    layout->addStretch(1);
}

SearchFolderItem::SearchFolderItem(const mnemix::Folder& folder, const std::vector<std::string>& path,
                                   QWidget* parent)
    : FolderHighlightRow(slate, QColor(255, 255, 255, 51), 8, QMargins(16, 8, 16, 8), parent) {
    setObjectName(QStringLiteral("SearchFolderItem"));
    auto* column = new QVBoxLayout(this);
    // The outer margin, then the inner one above and below.
    column->setContentsMargins(16, 16, 16, 16);

    auto* ancestors = new QWidget(this);
    ancestors->setObjectName(QStringLiteral("ancestorsLine"));
    ancestors->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* first = rowLayout(ancestors, QMargins(20, 0, 0, 0));
    if (path.size() >= 2) {
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            first->addWidget(nameLabel("ancestorName", QString::fromStdString(path[i]), ancestors));
            first->addWidget(imageLabel("tagging_path_separator", ancestors));
        }
    } else {
        first->addWidget(imageLabel("tagging_path_separator", ancestors));
    }
    first->addStretch(1);
    column->addWidget(ancestors);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 60);"));
    divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(divider);

    auto* folderLine = new QWidget(this);
    folderLine->setObjectName(QStringLiteral("folderLine"));
    folderLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* second = rowLayout(folderLine, QMargins(16, 0, 16, 0));
    second->addWidget(imageLabel("tagging_folder", folderLine));
    second->addWidget(nameLabel("folderName", QString::fromStdString(folder.name), folderLine), 1);
    column->addWidget(folderLine);
}

}  // namespace tavrinox
