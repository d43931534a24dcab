#include "threads/ThreadSuggestionCell.h"

#include <QEvent>

#include "threads/ThreadImages.h"
#include "threads/ThreadStyle.h"
#include "ui/Theme.h"

namespace tavrinox {

using namespace threadstyle;

namespace {
constexpr int suggestionInset = 15;
}  // namespace

ThreadSuggestionCell::ThreadSuggestionCell()
    : titleLabel(new QLabel(this)),
      tabsLabel(new QLabel(this)),
      tabsIcon(new QLabel(this)),
      border(new LayerBackedView(this)) {
    setObjectName(QLatin1String(reuseIdentifier));
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    tabsLabel->setObjectName(QStringLiteral("tabsLabel"));
    tabsIcon->setObjectName(QStringLiteral("tabsIcon"));
    border->setObjectName(QStringLiteral("border"));
    // The list selects the row under a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel->setFont(systemFont(12));
    tabsLabel->setFont(systemFont(12, QFont::DemiBold));
    setTextColour(tabsLabel, Qt::white);
    tabsIcon->setPixmap(threadImage("threads_tabs_icon"));
    border->setBackgroundColor(rowBorder);
    updateColors();
}

ThreadSuggestionCell::ThreadSuggestionCell(const ViewArchive&) : ThreadSuggestionCell() {
    refuseArchive("init(coder:) has not been implemented");
}

void ThreadSuggestionCell::updateColors() {
    setBackgroundColor(isHighlighted ? highlightedRowBackground : rowBackground);
    setTextColour(titleLabel, isHighlighted ? QColor(Qt::white) : QColor(255, 255, 255, 168));
    update();
}

// New texts ask for layout.
bool ThreadSuggestionCell::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) layOut();
    return LayerBackedView::event(event);
}

void ThreadSuggestionCell::resizeEvent(QResizeEvent* event) {
    LayerBackedView::resizeEvent(event);
    layOut();
}

void ThreadSuggestionCell::layOut() {
    const QSize icon = tabsIcon->sizeHint();
    const int iconX = width() - suggestionInset - icon.width();
    tabsIcon->setGeometry(iconX, (height() - icon.height()) / 2, icon.width(), icon.height());
    const QSize tabs = tabsLabel->sizeHint();
    tabsLabel->setGeometry(iconX - suggestionInset - tabs.width(), (height() - tabs.height()) / 2,
                           tabs.width(), tabs.height());
    const int titleHeight = titleLabel->sizeHint().height();
    titleLabel->setGeometry(suggestionInset, (height() - titleHeight) / 2,
                            std::max(0, width() - 2 * suggestionInset), titleHeight);
    border->setGeometry(0, height() - 1, width(), 1);
}

}  // namespace tavrinox
