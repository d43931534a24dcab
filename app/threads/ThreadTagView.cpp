#include "threads/ThreadTagView.h"

#include <QEvent>
#include <QHeaderView>

#include "threads/ThreadStyle.h"
#include "ui/Theme.h"

namespace tavrinox {

using namespace threadstyle;

namespace {

constexpr int typeRowInset = 15;
constexpr int tagPanelInset = 10;
constexpr int tagPanelGap = 15;
// Grey of white level 0.66, opaque.
const QColor typeRowDimmedTitle(168, 168, 168);

}  // namespace

ThreadAnnotationTypeCell::ThreadAnnotationTypeCell()
    : titleLabel(new QLabel(this)), border(new LayerBackedView(this)) {
    setObjectName(QLatin1String(identifier));
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    border->setObjectName(QStringLiteral("border"));
    setupStyle();
    setupLayout();
}

ThreadAnnotationTypeCell::ThreadAnnotationTypeCell(const ViewArchive&) : ThreadAnnotationTypeCell() {
    refuseArchive("init(coder:) has not been implemented");
}

void ThreadAnnotationTypeCell::setupStyle() {
    // The table selects the row under a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setBackgroundColor(rowBackground);
    titleLabel->setFont(systemFont(12));
    setTextColour(titleLabel, typeRowDimmedTitle);
    border->setBackgroundColor(rowBorder);
}

void ThreadAnnotationTypeCell::setupLayout() {
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ThreadAnnotationTypeCell::resizeEvent(QResizeEvent* event) {
    LayerBackedView::resizeEvent(event);
    const int labelHeight = titleLabel->sizeHint().height();
    titleLabel->setGeometry(typeRowInset, (height() - labelHeight) / 2,
                            std::max(0, width() - 2 * typeRowInset), labelHeight);
    border->setGeometry(0, height() - 1, width(), 1);
}

void ThreadAnnotationTypeCell::updateHighlight() {
    setTextColour(titleLabel, isHighlighted ? QColor(Qt::white) : typeRowDimmedTitle);
    setBackgroundColor(isHighlighted ? highlightedRowBackground : rowBackground);
    update();
}

ThreadTagView::ThreadTagView()
    : titleLabel(new QLabel(QStringLiteral("Select"), this)),
      tableView(new QTableWidget(this)),
      tokenField(new AutoSizingTokenField(this)),
      tokenLabel(new QLabel(QString(QChar(0x21B5)), this)) {
    setObjectName(QStringLiteral("ThreadTagView"));
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    tableView->setObjectName(QStringLiteral("tableView"));
    tokenField->setObjectName(QStringLiteral("tokenField"));
    tokenLabel->setObjectName(QStringLiteral("tokenLabel"));
    setupStyle();
    setupLayout();
}

ThreadTagView::ThreadTagView(const ViewArchive&) : ThreadTagView() {
    refuseArchive("Must use empty initializer for ThreadTagView.");
}

void ThreadTagView::setupStyle() {
    applyAppearance(this, Appearance::dark);
    setBackgroundColor(panelBackground);
    setCornerRadius(7);
    titleLabel->setFont(systemFont(12, QFont::DemiBold));
    setTextColour(titleLabel, Qt::white);

    tableView->setColumnCount(1);
    tableView->setHorizontalHeaderItem(0, new QTableWidgetItem(QLatin1String(columnIdentifier)));
    tableView->horizontalHeader()->hide();
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->verticalHeader()->hide();
    tableView->setShowGrid(false);
    tableView->setFrameShape(QFrame::NoFrame);
    tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setFocusPolicy(Qt::NoFocus);
    // The rows colour themselves; the selection draws nothing.
    tableView->setStyleSheet(QStringLiteral(
        "QTableWidget { background: transparent; border: none; } "
        "QTableWidget::item, QTableWidget::item:selected { background: transparent; border: none; }"));

    tokenField->setFont(systemFont(12));
    tokenField->setPlaceholder(QStringLiteral("Type Tag"), systemFont(12),
                               QColor::fromRgbF(0.66f, 0.66f, 0.66f));
    QPalette field = tokenField->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    field.setColor(QPalette::Text, Qt::white);
    tokenField->setPalette(field);

    tokenLabel->setFont(systemFont(12, QFont::DemiBold));
    setTextColour(tokenLabel, Qt::white);
}

void ThreadTagView::setupLayout() {
    resize(sizeHint());
}

QSize ThreadTagView::sizeHint() const {
    const int tableTop = tagPanelGap + titleLabel->sizeHint().height() + tagPanelGap;
    const int fieldHeight =
        tokenField->hasSelfHeight() ? tokenField->height() : tokenField->sizeHint().height();
    return {panelWidth, tableTop + tableHeight + tagPanelGap + fieldHeight + tagPanelGap};
}

bool ThreadTagView::event(QEvent* event) {
    // A token field that grew asks for layout: the panel grows with it.
    if (event->type() == QEvent::LayoutRequest && size() != sizeHint()) resize(sizeHint());
    return LayerBackedView::event(event);
}

void ThreadTagView::resizeEvent(QResizeEvent* event) {
    LayerBackedView::resizeEvent(event);
    const QSize title = titleLabel->sizeHint();
    titleLabel->setGeometry(tagPanelInset, tagPanelGap, title.width(), title.height());
    const int tableTop = tagPanelGap + title.height() + tagPanelGap;
    tableView->setGeometry(0, tableTop, width(), tableHeight);
    const int fieldTop = tableTop + tableHeight + tagPanelGap;
    const int fieldHeight = std::max(0, height() - tagPanelGap - fieldTop);
    const QSize arrow = tokenLabel->sizeHint();
    const int arrowX = width() - tagPanelInset - arrow.width();
    tokenLabel->setGeometry(arrowX, fieldTop + (fieldHeight - arrow.height()) / 2, arrow.width(),
                            arrow.height());
    tokenField->setGeometry(tagPanelInset, fieldTop, std::max(0, arrowX - tagPanelInset - tagPanelInset),
                            fieldHeight);
}

}  // namespace tavrinox
