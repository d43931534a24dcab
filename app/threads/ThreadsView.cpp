#include "threads/ThreadsView.h"

#include <QTextDocument>

#include "common/views/ViewLayout.h"
#include "threads/ThreadImages.h"
#include "threads/ThreadStyle.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

constexpr int panelMargin = 40;
constexpr int toolbarGapAbove = 15;
constexpr int toolbarHeight = 60;
constexpr int toolbarFieldInset = 8;
constexpr int toolbarFieldRightInset = 145;
constexpr QSize toolbarTagButtonSize{94, 32};
constexpr QSize toolbarTabsSize{92, 32};

}  // namespace

ThreadsView::ThreadsView()
    : blurView(new mnemix::VisualEffectView(mnemix::VisualEffectView::Material::popover,
                                            mnemix::VisualEffectView::BlendingMode::behindWindow, this)),
      scrollView(new QWidget(this)),
      collectionView(new QListWidget(scrollView)),
      toolbarContainer(new LayerBackedView(this)),
      textField(new PlaceholderDelegateTextView(toolbarContainer)),
      tabsContainer(new LayerBackedView(toolbarContainer)),
      tabsLabel(new QLabel(QStringLiteral("0"), tabsContainer)),
      tabsIcon(new QLabel(tabsContainer)),
      tagButton(new RoundedGradientBtn(toolbarContainer)),
      tagTitle(new QLabel(QStringLiteral("# Add Tag"), tagButton)),
      enterButton(new CleanClickableButton(toolbarContainer)) {
    setObjectName(QStringLiteral("ThreadsView"));
    blurView->setObjectName(QStringLiteral("blurView"));
    scrollView->setObjectName(QStringLiteral("scrollView"));
    collectionView->setObjectName(QStringLiteral("collectionView"));
    toolbarContainer->setObjectName(QStringLiteral("toolbarContainer"));
    textField->setObjectName(QStringLiteral("textField"));
    tabsContainer->setObjectName(QStringLiteral("tabsContainer"));
    tabsLabel->setObjectName(QStringLiteral("tabsLabel"));
    tabsIcon->setObjectName(QStringLiteral("tabsIcon"));
    tagButton->setObjectName(QStringLiteral("tagButton"));
    tagTitle->setObjectName(QStringLiteral("tagTitle"));
    enterButton->setObjectName(QStringLiteral("enterButton"));
    setupStyle();
    mnemix::fillSuperview(blurView);
    resize(922, 468);
}

ThreadsView::ThreadsView(const ViewArchive&) : ThreadsView() {
    refuseArchive("Must use empty initializer for ThreadsView.");
}

void ThreadsView::setupStyle() {
    applyAppearance(this, Appearance::dark);
    blurView->setState(mnemix::VisualEffectView::State::active);
    blurView->setCornerRadius(7);

    // A vertical flow of fixed cards; the cards colour their selection.
    collectionView->setViewMode(QListView::IconMode);
    collectionView->setFlow(QListView::LeftToRight);
    collectionView->setWrapping(true);
    collectionView->setResizeMode(QListView::Adjust);
    collectionView->setMovement(QListView::Static);
    collectionView->setSpacing(itemSpacing);
    collectionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The wheel scrolls; no scroller takes room from the cards.
    collectionView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    collectionView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    collectionView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    collectionView->setFrameShape(QFrame::NoFrame);
    collectionView->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; } "
                       "QListWidget::item, QListWidget::item:selected, QListWidget::item:hover "
                       "{ background: transparent; border: none; }"));

    toolbarContainer->setBackgroundColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    toolbarContainer->setCornerRadius(7);

    textField->setPlaceholder(QStringLiteral("Title"), systemFont(18),
                              palette().color(QPalette::PlaceholderText));
    textField->setFont(systemFont(18));
    textField->setLineWrapMode(QPlainTextEdit::NoWrap);
    textField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textField->setFrameShape(QFrame::NoFrame);
    textField->document()->setDocumentMargin(12);
    textField->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { color: white; background: rgba(59, 54, 63, 89); border-radius: 3px; }"));

    tabsContainer->setBackgroundColor(threadstyle::toolbarInk);
    tabsContainer->setCornerRadius(16);
    threadstyle::setWhiteText(tabsLabel, systemFont(12, QFont::DemiBold));
    tabsLabel->setAlignment(Qt::AlignCenter);
    tabsIcon->setPixmap(threadImage("threads_tabs_icon"));

    tagButton->bcgColor1 = QColor(64, 209, 255);
    tagButton->bcgColor2 = QColor(124, 247, 158);
    tagButton->startPoint = QPointF(0.5, 0.75);
    tagButton->endPoint = QPointF(1.5, 0.25);
    tagButton->updateLayer();
    tagTitle->setFont(systemFont(12, QFont::DemiBold));
    threadstyle::setTextColour(tagTitle, threadstyle::toolbarInk);
    tagTitle->setAlignment(Qt::AlignCenter);
    tagTitle->setAttribute(Qt::WA_TransparentForMouseEvents);

    enterButton->setHoverOptionDisabled(true);
    enterButton->setTextFont(systemFont(12, QFont::DemiBold));
    enterButton->setTextColor(Qt::white);
    enterButton->setHoveredTextColor(Qt::white);
    enterButton->setTitle(QStringLiteral("Press [ \u21B5 ] to File"));
}

void ThreadsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void ThreadsView::paintEvent(QPaintEvent*) {
    // Clear: the blur view is the background.
}

void ThreadsView::layOut() {
    const int w = width(), h = height();
    const int barWidth = std::max(0, w - 2 * panelMargin);
    const int barTop = h - panelMargin - toolbarHeight;
    toolbarContainer->setGeometry(panelMargin, barTop, barWidth, toolbarHeight);
    const int gridHeight = std::max(0, barTop - toolbarGapAbove - panelMargin);
    scrollView->setGeometry(panelMargin, panelMargin, barWidth, gridHeight);
    // The list spaces its items from its edges too, and wraps a row before
    // a card that would end right at its edge: past the frame's edges that
    // room is out of sight, so the cards reach the frame.
    collectionView->setGeometry(-itemSpacing, -itemSpacing, barWidth + 3 * itemSpacing,
                                gridHeight + itemSpacing);

    const int fieldRight = barWidth - toolbarFieldRightInset;
    textField->setGeometry(toolbarFieldInset, toolbarFieldInset, std::max(0, fieldRight - toolbarFieldInset),
                           toolbarHeight - 2 * toolbarFieldInset);
    const int middle = toolbarHeight / 2;
    const int tagX = fieldRight - 6 - toolbarTagButtonSize.width();
    tagButton->setGeometry(tagX, middle - toolbarTagButtonSize.height() / 2, toolbarTagButtonSize.width(),
                           toolbarTagButtonSize.height());
    tagTitle->setGeometry(tagButton->rect());
    tagButton->raise();
    const int tabsX = tagX - 12 - toolbarTabsSize.width();
    tabsContainer->setGeometry(tabsX, middle - toolbarTabsSize.height() / 2, toolbarTabsSize.width(),
                               toolbarTabsSize.height());
    tabsContainer->raise();
    const QSize icon = tabsIcon->sizeHint();
    const int iconX = toolbarTabsSize.width() - 14 - icon.width();
    tabsIcon->setGeometry(iconX, (toolbarTabsSize.height() - icon.height()) / 2, icon.width(), icon.height());
    const int labelHeight = tabsLabel->sizeHint().height();
    tabsLabel->setGeometry(0, (toolbarTabsSize.height() - labelHeight) / 2, iconX, labelHeight);
    const int enterHeight = enterButton->sizeHint().height();
    enterButton->setGeometry(fieldRight, middle - enterHeight / 2, barWidth - fieldRight, enterHeight);
}

}  // namespace tavrinox
