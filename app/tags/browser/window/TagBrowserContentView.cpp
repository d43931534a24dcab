#include "tags/browser/window/TagBrowserContentView.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>

#include "tags/browser/TagBrowserState.h"
#include "tags/browser/detail/TagBrowserDetailView.h"
#include "tags/browser/detail/TagBrowserDetailViewManager.h"
#include "tags/browser/filters/TagBrowserChoiceFilters.h"
#include "tags/browser/filters/TagBrowserTypesFilter.h"
#include "tags/browser/header/TagBrowserTopBar.h"
#include "tags/browser/results/TagBrowserResults.h"
#include "tags/browser/window/TagBrowserPathView.h"
#include "tags/folders/FolderManager.h"
#include "ui/StackViews.h"

namespace tavrinox {

namespace {

const QColor dividerTint(223, 222, 223);

QWidget* divider(QWidget* parent) {
    auto* line = dividerLine(dividerTint, parent);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

const char* popupName(VisiblePopup popup) {
    switch (popup) {
        case VisiblePopup::typeFilter:
            return "TagBrowserTypesFilter";
        case VisiblePopup::todoFilter:
            return "TagBrowserTodoFilter";
        case VisiblePopup::deviceFilter:
            return "TagBrowserDeviceFilter";
        case VisiblePopup::none:
            break;
    }
    return "";
}

}  // namespace

TagBrowserContentView::TagBrowserContentView(TagBrowserState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("TagBrowserContentView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    topBar_ = new TagBrowserTopBar(state_, this);
    column->addWidget(topBar_);
    column->addWidget(divider(this));
    path_ = new TagBrowserPathView({}, this);
    column->addWidget(path_);
    column->addWidget(divider(this));
    // The grid with the standard margin at either side; the detail edge to
    // edge.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QVBoxLayout;
    grid->setContentsMargins(16, 0, 16, 0);
    results_ = new TagBrowserResults(this);
    results_->setObjectName(QStringLiteral("TagBrowserResults"));
    results_->bind(state_);
    grid->addWidget(results_);
    body_->addLayout(grid);
    column->addLayout(body_, 1);

    // The open button may move inside the bar without this view resizing.
    for (VisiblePopup popup :
         {VisiblePopup::typeFilter, VisiblePopup::todoFilter, VisiblePopup::deviceFilter})
        for (QWidget* w = topBar_->popupButton(popup); w && w != this; w = w->parentWidget())
            w->installEventFilter(this);

    connect(&state_, &TagBrowserState::folderStateChanged, this, [this] { refreshPath(); });
    connect(&FolderManager::shared(), &FolderManager::foldersChanged, this, [this] { refreshPath(); });
    connect(&state_, &TagBrowserState::topPopupChanged, this, [this] { refreshPopup(); });
    connect(&state_, &TagBrowserState::selectedIndexChanged, this, [this] { refreshDetail(); });
    connect(&state_, &TagBrowserState::filteredTagsChanged, this, [this] { refreshDetail(); });
    // A filter changed elsewhere (the empty grid's clear) shows in the open
    // popup's check marks.
    for (auto signal : {&TagBrowserState::tagTypesChanged, &TagBrowserState::todoFilterChanged,
                        &TagBrowserState::deviceFilterChanged})
        connect(&state_, signal, this, [this] {
            if (popup_) popup_->refresh();
        });
    refreshPath();
    refreshDetail();
    refreshPopup();
}

TagBrowserContentView::~TagBrowserContentView() = default;

void TagBrowserContentView::refreshPath() {
    path_->setPath(state_.folderState().folderPath(FolderManager::shared()));
}

void TagBrowserContentView::refreshDetail() {
    std::optional<Shown> shows;
    if (const auto tag = state_.selectedTag())
        shows = Shown{*state_.selectedIndex(), tag->moment ? tag->moment->id : std::nullopt,
                      tag->screenshot.get()};
    if (shows == detailShows_) return;
    detailShows_ = shows;
    // A key of the old detail's manager may be what changed the selection:
    // both go once it has returned.
    if (detail_) {
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
    }
    results_->setVisible(!shows);
    if (!shows) return;
    detail_ = new TagBrowserDetailView(state_, std::make_shared<TagBrowserDetailViewManager>(state_), this);
    body_->addWidget(detail_);
    detail_->show();
}

void TagBrowserContentView::refreshPopup() {
    const VisiblePopup popup = state_.topPopup();
    if (popup_ && popup_->objectName() == popupName(popup)) return placePopup();
    delete popup_;
    TagBrowserState& s = state_;
    switch (popup) {
        case VisiblePopup::none:
            return;
        case VisiblePopup::typeFilter:
            popup_ = new TagBrowserTypesFilter(
                {[&s] { return s.tagTypes(); }, [&s](TagTypes t) { s.setTagTypes(t); }}, this);
            break;
        case VisiblePopup::todoFilter:
            popup_ = new TagBrowserTodoFilter(
                {[&s] { return s.todoFilter(); }, [&s](TodoFilter f) { s.setTodoFilter(f); }}, this);
            break;
        case VisiblePopup::deviceFilter:
            popup_ = new TagBrowserDeviceFilter(
                {[&s] { return s.deviceFilter(); }, [&s](DeviceFilter f) { s.setDeviceFilter(f); }}, this);
            break;
    }
    auto* shadow = new QGraphicsDropShadowEffect(popup_);
    shadow->setColor(QColor(0, 0, 0, 84));  // black at 0.33
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 0);
    popup_->setGraphicsEffect(shadow);
    placePopup();
    popup_->show();
    popup_->raise();
}

void TagBrowserContentView::placePopup() {
    if (!popup_) return;
    QWidget* button = topBar_->popupButton(state_.topPopup());
    if (!button) return;
    const QPoint anchor = button->mapTo(this, QPoint(0, button->height() + popupGap));
    const int popupWidth = std::min(popup_->maximumWidth(), width() - anchor.x());
    popup_->setGeometry(anchor.x(), anchor.y(), popupWidth, popup_->sizeHint().height());
}

void TagBrowserContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePopup();
}

bool TagBrowserContentView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) placePopup();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavrinox
