#include "tags/browser/folders/TagBrowserFolderItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "tags/browser/TagBrowserImages.h"
#include "tags/folders/FolderManager.h"
#include "tags/support/TaggingImages.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

const QColor browserRowHighlight(255, 255, 255, 26);  // white at 0.1

const char* folderRowImageName(const BrowserFolderState& state, bool expanded) {
    switch (state.scope) {
        case BrowserFolderState::Scope::all:
            return "tagging_folder";
        case BrowserFolderState::Scope::unsorted:
            return "tags_unsorted";
        case BrowserFolderState::Scope::folder:
            break;
    }
    return expanded ? "tagging_folder_open" : "tagging_folder";
}

QImage folderRowImage(const char* name) {
    QImage image = taggingImage(name);
    return image.isNull() ? tagBrowserImage(name) : image;
}

}  // namespace

TagBrowserFolderItem::TagBrowserFolderItem(BrowserFolderState state, TagBrowserState& browser, bool expanded,
                                           bool indent, QWidget* parent)
    : FolderHighlightRow(Qt::transparent, browserRowHighlight, 0, {}, parent),
      state_(std::move(state)),
      browser_(browser) {
    setObjectName(QStringLiteral("TagBrowserFolderItem"));
    setFixedHeight(rowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(indent ? 40 : 16, 0, 16, 0);
    const char* image = folderRowImageName(state_, expanded);
    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QString::fromLatin1(image));
    iconLabel->setPixmap(QPixmap::fromImage(folderRowImage(image)));
    iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(iconLabel);
    auto* name = new TailTruncatingLabel(state_.title(), this);
    name->setObjectName(QStringLiteral("folderName"));
    name->setFont(systemFont(14, QFont::Medium));
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    name->setPalette(palette);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(name, 1);

    connect(this, &QAbstractButton::clicked, this, [this] { browser_.setFolderState(state_); });
    connect(&browser_, &TagBrowserState::folderStateChanged, this, qOverload<>(&QWidget::update));
    connect(&FolderManager::shared(), &FolderManager::foldersChanged, this, qOverload<>(&QWidget::update));
}

bool TagBrowserFolderItem::isHighlighted() const {
    if (mouseInside()) return true;
    const BrowserFolderState& panel = browser_.folderState();
    if (panel == state_) return true;
    if (state_.scope != BrowserFolderState::Scope::folder ||
        panel.scope != BrowserFolderState::Scope::folder || !state_.folder || !panel.folder)
        return false;
    // The chain stops at a missing parent and at one already seen, so stored
    // cycles end the walk.
    const auto chain = FolderManager::chain(FolderManager::shared().foldersMap(), *panel.folder);
    return chain.front() == state_.folder->id;
}

void TagBrowserFolderItem::paintEvent(QPaintEvent*) {
    if (!isHighlighted()) return;
    QPainter painter(this);
    painter.fillRect(rect(), browserRowHighlight);
}

}  // namespace tavrinox
