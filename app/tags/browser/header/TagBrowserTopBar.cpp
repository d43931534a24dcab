#include "tags/browser/header/TagBrowserTopBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "tags/browser/TagBrowserImages.h"
#include "ui/TextFields.h"

namespace tavrinox {

namespace {

const QColor topBarTitleInk = QColor::fromRgbF(0.2f, 0.2f, 0.247f);

}  // namespace

TagPopupButton::TagPopupButton(TagBrowserState& state, VisiblePopup popup, const QImage& icon,
                               QWidget* parent)
    : QToolButton(parent), state_(state), popup_(popup) {
    setIcon(QIcon(QPixmap::fromImage(icon)));
    setIconSize(icon.size());
    setMaximumWidth(56);
    setMinimumHeight(36);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this,
            [this] { state_.setTopPopup(state_.topPopup() == popup_ ? VisiblePopup::none : popup_); });
    connect(&state_, &TagBrowserState::topPopupChanged, this, [this] { refresh(); });
    refresh();
}

void TagPopupButton::refresh() {
    const bool open = state_.topPopup() == popup_;
    setProperty("open", open);
    setStyleSheet(open ? "QToolButton { border: none; border-radius: 7px; padding: 6px 10px;"
                         " background: rgba(51, 51, 63, 38); }"
                       : "QToolButton { border: none; border-radius: 7px; padding: 6px 10px;"
                         " background: transparent; }");
}

TagBrowserSearchBar::TagBrowserSearchBar(TagBrowserState& state, QWidget* parent) : QWidget(parent) {
    setObjectName("searchBar");
    setFixedHeight(40);
    setMinimumWidth(180);
    setMaximumWidth(240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 10, 0);
    row->setSpacing(0);
    auto* icon = new QLabel(this);
    icon->setObjectName("searchIcon");
    icon->setPixmap(QPixmap::fromImage(tagBrowserImage("tags_search")));
    row->addWidget(icon);
    TransparentTextField::Configuration field;
    field.placeholder = QStringLiteral("Search");
    field.placeholderColor = QColor::fromRgbF(0.2f, 0.2f, 0.247f, 0.4f);
    field.text = state.searchTextInput();
    field.textColor = QColor::fromRgbF(0.231f, 0.212f, 0.247f);
    QFont font;
    font.setPointSize(12);
    font.setWeight(QFont::Medium);
    field.font = font;
    field_ = new TransparentTextField(field, this);
    field_->setObjectName("searchField");
    field_->setTextMargins(10, 0, 0, 0);
    row->addWidget(field_, 1);
    connect(field_, &TransparentTextField::textEdited, &state, &TagBrowserState::setSearchTextInput);
    // Both ways: "Clear Filters" empties the field too.
    connect(&state, &TagBrowserState::searchTextInputChanged, field_, [this, &state] {
        if (field_->text() != state.searchTextInput()) field_->setText(state.searchTextInput());
    });
}

void TagBrowserSearchBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(0.769f, 0.769f, 0.769f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

TagBrowserTopBar::TagBrowserTopBar(TagBrowserState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName("tagBrowserTopBar");
    setFixedHeight(88);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* folderIcon = new QLabel(this);
    folderIcon->setObjectName("folderIcon");
    folderIcon->setPixmap(QPixmap::fromImage(tagBrowserImage("tags_unsorted1")));
    // Padded through the layout: a style sheet on any ancestor overrides a
    // label's own margins.
    row->addSpacing(16);
    row->addWidget(folderIcon);
    row->addSpacing(16);
    title_ = new QLabel(this);
    title_->setObjectName("folderTitle");
    QFont titleFont = title_->font();
    titleFont.setPointSize(24);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(topBarTitleInk.name()));
    title_->setTextFormat(Qt::PlainText);
    row->addWidget(title_);
    row->addStretch(1);

    filters_ = new QWidget(this);
    filters_->setObjectName("filters");
    auto* filterRow = new QHBoxLayout(filters_);
    filterRow->setContentsMargins(0, 0, 40, 0);
    filterRow->setSpacing(4);
    const auto button = [&](VisiblePopup popup, const char* name, const char* icon) {
        auto* b = new TagPopupButton(state_, popup, tagBrowserImage(icon), filters_);
        b->setObjectName(name);
        buttons_.push_back(b);
        return b;
    };
    filterRow->addWidget(button(VisiblePopup::todoFilter, "todoFilterButton", "tags_filter_todo"));
    filterRow->addWidget(button(VisiblePopup::deviceFilter, "deviceFilterButton", "tags_filter_device"));
    filterRow->addStretch(1);
    filterRow->addWidget(button(VisiblePopup::typeFilter, "typeFilterButton", "tags_filter"));
    filterRow->addWidget(new TagBrowserSearchBar(state_, filters_), 1);
    row->addWidget(filters_, 2);

    connect(&state_, &TagBrowserState::folderStateChanged, this, [this] { refreshTitle(); });
    connect(&state_, &TagBrowserState::selectedIndexChanged, this, [this] { refreshFilters(); });
    refreshTitle();
    refreshFilters();
}

QWidget* TagBrowserTopBar::popupButton(VisiblePopup popup) const {
    for (const auto& b : buttons_)
        if (b && b->popup() == popup) return b;
    return nullptr;
}

void TagBrowserTopBar::refreshTitle() {
    title_->setText(state_.folderState().title());
}

void TagBrowserTopBar::refreshFilters() {
    filters_->setVisible(!state_.selectedIndex());
}

}  // namespace tavrinox
