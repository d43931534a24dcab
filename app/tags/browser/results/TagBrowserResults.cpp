#include "tags/browser/results/TagBrowserResults.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/SortedArray.h"
#include "frames/FrameProvider.h"
#include "tags/browser/results/TagBrowserResultsItem.h"

namespace tavrinox {

namespace {

// Rows just off screen are kept filled, so a short scroll shows no blanks.
constexpr double preloadMargin = 200;

}  // namespace

TagBrowserResults::TagBrowserResults(QWidget* parent, Services services)
    : QScrollArea(parent), todoToggle_(std::make_unique<TodoToggle>(this, std::move(services))) {
    setObjectName("tagBrowserResults");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setWidgetResizable(false);
    setStyleSheet("QScrollArea, #resultsContent { background: rgb(242, 242, 245); }");
    content_ = new QWidget();
    content_->setObjectName("resultsContent");
    setWidget(content_);

    emptyView_ = new QWidget(viewport());
    emptyView_->setObjectName("emptyResults");
    auto* emptyLayout = new QVBoxLayout(emptyView_);
    emptyLayout->setAlignment(Qt::AlignCenter);
    emptyMessage_ = new QLabel(emptyView_);
    emptyMessage_->setObjectName("emptyMessage");
    emptyMessage_->setAlignment(Qt::AlignCenter);
    emptyMessage_->setStyleSheet("color: rgba(59, 54, 63, 170); font-size: 15px;");
    clearFiltersButton_ = new QPushButton(QStringLiteral("Clear Filters"), emptyView_);
    clearFiltersButton_->setObjectName("clearFiltersButton");
    connect(clearFiltersButton_, &QPushButton::clicked, this, [this] {
        if (clearFilters_) clearFilters_();
    });
    emptyLayout->addWidget(emptyMessage_);
    emptyLayout->addWidget(clearFiltersButton_, 0, Qt::AlignCenter);
    updateEmptyMessage();
}

TagBrowserResults::~TagBrowserResults() {
    disconnect(frameObserver_);
}

void TagBrowserResults::bind(TagBrowserState& state) {
    setFrameProvider(&state.frameProvider());
    setDelegate([&state](int index) { state.setSelectedIndex(index); });
    const auto filtersChanged = [this, &state] {
        const bool filtering = state.tagTypes().rawValue != 0 || state.todoFilter() != TodoFilter::none ||
                               state.deviceFilter() != DeviceFilter::none || !state.searchText().isEmpty();
        setFilterState(filtering, [&state] { state.clearFilters(); });
    };
    for (auto signal : {&TagBrowserState::tagTypesChanged, &TagBrowserState::todoFilterChanged,
                        &TagBrowserState::deviceFilterChanged, &TagBrowserState::searchTextChanged})
        connect(&state, signal, this, filtersChanged);
    connect(&state, &TagBrowserState::filteredTagsChanged, this,
            [this, &state] { update(state.filteredTags(), state.resultId()); });
    connect(&state, &TagBrowserState::selectInResults, this,
            [this](const TagBrowserTag& tag, int hint) { select(tag, hint); });
    filtersChanged();
    update(state.filteredTags(), state.resultId());
}

void TagBrowserResults::setFrameProvider(FrameProvider* frameProvider) {
    disconnect(frameObserver_);
    frameProvider_ = frameProvider;
    if (!frameProvider) return;
    frameObserver_ = connect(frameProvider, &FrameProvider::lastDateChanged, this,
                             [this](mnemix::Date) { refreshVisibleItems(); });
    frameProvider->updateFrames();
    refreshVisibleItems();
}

void TagBrowserResults::setDelegate(std::function<void(int)> selectResult) {
    selectResult_ = std::move(selectResult);
}

void TagBrowserResults::setFilterState(bool filtering, std::function<void()> clearFilters) {
    filtering_ = filtering;
    clearFilters_ = std::move(clearFilters);
    updateEmptyMessage();
}

void TagBrowserResults::updateEmptyMessage() {
    emptyView_->setVisible(moments_.empty());
    emptyMessage_->setText(filtering_ ? QStringLiteral("No tags match the filters.")
                                      : QStringLiteral("No tags yet."));
    clearFiltersButton_->setVisible(filtering_);
    emptyView_->setGeometry(viewport()->rect());
}

void TagBrowserResults::update(std::vector<TagBrowserTag> tags, const QUuid& stateId) {
    if (stateId == lastStateId_) return;
    moments_ = std::move(tags);
    lastStateId_ = stateId;
    selected_.reset();
    rebuildSections();
    updateEmptyMessage();
    reveal(0);
}

void TagBrowserResults::rebuildSections() {
    std::vector<bool> momentEntries;
    momentEntries.reserve(moments_.size());
    for (const TagBrowserTag& tag : moments_) momentEntries.push_back(tag.moment.has_value());
    sections_ = buildResultSections(momentEntries);
    // Every tile is filled again for the new list.
    for (auto& [index, item] : visible_)
        if (item) {
            item->prepareForReuse();
            item->hide();
            spare_.push_back(item);
        }
    visible_.clear();
    layoutTiles();
}

void TagBrowserResults::layoutTiles() {
    const double width = viewport()->width();
    placed_.clear();
    double top = 0;
    for (const ResultSection& section : sections_) {
        const double height = resultSectionHeight(section, width);
        placed_.push_back({top, height});
        top += height;
    }
    content_->resize(static_cast<int>(width), static_cast<int>(std::ceil(top)));

    const double shownTop = verticalScrollBar()->value() - preloadMargin;
    const double shownBottom = verticalScrollBar()->value() + viewport()->height() + preloadMargin;
    std::map<int, QRect> wanted;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        if (placed_[s].top + placed_[s].height < shownTop || placed_[s].top > shownBottom) continue;
        const auto tileFrames = resultSectionSlots(sections_[s], width);
        for (std::size_t k = 0; k < tileFrames.size(); ++k)
            wanted[sections_[s].items[k]] = tileFrames[k].translated(0, placed_[s].top).toRect();
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!wanted.count(it->first) && it->second) {
            it->second->prepareForReuse();
            it->second->hide();
            spare_.push_back(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [index, frame] : wanted) {
        auto& item = visible_[index];
        const bool fresh = !item;
        if (fresh) {
            if (!spare_.empty()) {
                item = spare_.back();
                spare_.pop_back();
            }
            if (!item) item = new TagBrowserResultsItem(this, content_);
        }
        item->setGeometry(frame);
        if (fresh) {
            // Laid out before filling: the pictures are decoded at the size
            // of the tile's image.
            item->show();
            item->ensurePolished();
            item->layout()->activate();
            configure(*item, index);
        }
    }
}

void TagBrowserResults::refreshVisibleItems() {
    for (auto& [index, item] : visible_)
        if (item) configure(*item, index);
}

void TagBrowserResults::configure(TagBrowserResultsItem& item, int index) {
    item.index = index;
    item.setSelected(selected_ == index);
    const TagBrowserTag& tag = moments_[static_cast<std::size_t>(index)];
    if (tag.moment)
        item.showMoment(*tag.moment, frameProvider_);
    else if (tag.screenshot)
        item.showScreenshot(*tag.screenshot);
}

void TagBrowserResults::select(const TagBrowserTag& tag, std::optional<int> hint) {
    if (moments_.empty()) return;
    const mnemix::Date date = tag.date();
    if (hint && *hint >= 0 && *hint < static_cast<int>(moments_.size()) &&
        moments_[static_cast<std::size_t>(*hint)].date() == date)
        return reveal(*hint);
    // Newest first: the first entry at or before the date.
    const auto found = mnemix::binaryFirstIndex(
        moments_, [&date](const TagBrowserTag& entry) { return entry.date() <= date; });
    if (found && moments_[*found].date() == date) return reveal(static_cast<int>(*found));
    reveal(0);
}

std::optional<std::pair<int, int>> TagBrowserResults::indexPath(int result) const {
    for (std::size_t s = 0; s < sections_.size(); ++s)
        for (std::size_t k = 0; k < sections_[s].items.size(); ++k)
            if (sections_[s].items[k] == result) return std::pair{static_cast<int>(k), static_cast<int>(s)};
    return std::nullopt;
}

void TagBrowserResults::reveal(int index) {
    const auto path = indexPath(index);
    if (!path) return;
    const auto tileFrames = resultSectionSlots(sections_[path->second], viewport()->width());
    const QRectF frame = tileFrames[path->first].translated(0, placed_[path->second].top);
    const int top = static_cast<int>(frame.top()), bottom = static_cast<int>(frame.bottom());
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
    selected_ = index;
    layoutTiles();
    for (auto& [position, item] : visible_)
        if (item) item->setSelected(position == index);
}

void TagBrowserResults::openResult(int index) {
    if (selectResult_) selectResult_(index);
}

void TagBrowserResults::toggleCompleted(int index) {
    if (index < 0 || index >= static_cast<int>(moments_.size())) return;
    const auto& moment = moments_[static_cast<std::size_t>(index)].moment;
    if (moment) todoToggle_->toggle(*moment);
}

void TagBrowserResults::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutTiles();
    emptyView_->setGeometry(viewport()->rect());
}

void TagBrowserResults::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    layoutTiles();
}

void TagBrowserResults::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        if (selected_) openResult(*selected_);
        return;
    }
    // The arrows walk the list.
    if ((event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) && selected_) {
        const int next = *selected_ + (event->key() == Qt::Key_Right ? 1 : -1);
        if (next >= 0 && next < static_cast<int>(moments_.size())) reveal(next);
        return;
    }
    QScrollArea::keyPressEvent(event);
}

}  // namespace tavrinox
