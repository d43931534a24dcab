#include "tags/browser/detail/TagBrowserDetailBottom.h"

#include <QHBoxLayout>
#include <QLabel>

#include "tags/CropData.h"
#include "tags/browser/TagBrowserImages.h"
#include "tags/browser/TagBrowserState.h"

namespace tavrinox {

TagBrowserDetailBottom::TagBrowserDetailBottom(TagBrowserState& state,
                                               std::shared_ptr<TagBrowserDetailViewManager>, QWidget* parent)
    : QWidget(parent) {
    setObjectName("tagBrowserDetailBottom");
    setFixedHeight(44);
    const auto tag = state.selectedTag();
    // A phone screenshot is shown as a plain tag, as its tile is.
    const std::string kind = tag && tag->moment ? momentKindName(*tag->moment) : std::string("tag");
    QString notes;
    if (tag && tag->moment && tag->moment->data)
        if (const auto found = tag->moment->data->find("notes"); found != tag->moment->data->end())
            notes = QString::fromStdString(found->second).replace('\n', ' ');

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setObjectName("kindIcon");
    icon->setPixmap(tagKindIcon(kind));
    auto* name = new QLabel(QString::fromStdString(kind), this);
    name->setObjectName("kindName");
    name->setStyleSheet("color: rgb(59, 54, 63); font-size: 12px; font-weight: 500;");
    auto* notesLabel = new QLabel(notes, this);
    notesLabel->setObjectName("notes");
    notesLabel->setStyleSheet("color: rgba(59, 54, 63, 190); font-size: 12px;");
    notesLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(icon);
    row->addWidget(name);
    row->addSpacing(12);
    row->addWidget(notesLabel, 1);
}

}  // namespace tavrinox
