#include "threads/ThreadCell.h"

#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "common/views/ViewLayout.h"
#include "threads/ThreadImages.h"
#include "threads/ThreadStyle.h"
#include "threads/ThreadsView.h"
#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

constexpr int cardInset = 12;
constexpr QSize cardTabsSize{91, 28};
constexpr int cardTitleBarHeight = 40;
constexpr QRect cardCloseFrame{2, 2, 30, 30};
const QColor cardSelectedBorder(64, 209, 255);
constexpr double cardCornerRadius = 7;
constexpr double cardBorderWidth = 1;

// A layer's border shows above its sublayers; a widget's own painting lies
// below its children, so the card's border is drawn by this top child.
class CardBorder : public QWidget {
public:
    explicit CardBorder(LayerBackedView* card) : QWidget(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const LayerBackedView* card = static_cast<const LayerBackedView*>(parentWidget());
        const QColor colour = card->borderColor();
        if (colour.alpha() == 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double half = cardBorderWidth / 2;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), cardCornerRadius - half,
                            cardCornerRadius - half);
        painter.setPen(QPen(colour, cardBorderWidth));
        painter.drawPath(path);
    }
};

}  // namespace

ThreadCloseButton::ThreadCloseButton(QWidget* parent) : PaintedButton(parent) {
    setObjectName(QStringLiteral("closeButton"));
    auto& look = mutableLook();
    look.fill = QColor(110, 10, 10);
    look.cornerRadius = cardCloseFrame.width() / 2.0;
    setImage(QIcon(threadImage("meta_window_close_button")));
    setIconSize(QSize(14, 14));
    setOpacity(0);
}

bool ThreadCloseButton::hitButton(const QPoint& pos) const {
    // A card that may not be closed has no close button to press, though
    // it lies there unseen: the press goes on to the card.
    const auto* card = dynamic_cast<const ThreadCellView*>(parentWidget());
    return card && card->allowDeletion && PaintedButton::hitButton(pos);
}

ThreadCellView::ThreadCellView()
    : thumbnail(new AspectFillImageView(this)),
      tabsContainer(new mnemix::VisualEffectView(mnemix::VisualEffectView::Material::dark,
                                                 mnemix::VisualEffectView::BlendingMode::withinWindow, this)),
      tabsLabel(new QLabel(tabsContainer)),
      tabsIcon(new QLabel(tabsContainer)),
      titleBar(new LayerBackedView(this)),
      titleLabel(new TailTruncatingLabel(titleBar)),
      closeButton(new ThreadCloseButton(this)) {
    thumbnail->setObjectName(QStringLiteral("thumbnail"));
    tabsContainer->setObjectName(QStringLiteral("tabsContainer"));
    tabsLabel->setObjectName(QStringLiteral("tabsLabel"));
    tabsIcon->setObjectName(QStringLiteral("tabsIcon"));
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    tabsIcon->setPixmap(threadImage("threads_tabs_icon"));
    border_ = new CardBorder(this);
    tabsContainer->installEventFilter(this);
    titleBar->installEventFilter(this);
    setupStyle();
    setupLayout();
}

ThreadCellView::ThreadCellView(const ViewArchive&) : ThreadCellView() {
    refuseArchive("init(coder:) has not been implemented");
}

void ThreadCellView::setupStyle() {
    setCornerRadius(cardCornerRadius);
    setBackgroundColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    setBorderWidth(cardBorderWidth);
    setBorderColor(Qt::transparent);
    // Clicks select the card in a panel that never takes the focus.
    setAcceptsFirstMouse(true);
    tabsContainer->setState(mnemix::VisualEffectView::State::active);
    tabsContainer->setCornerRadius(cardTabsSize.height() / 2.0);
    threadstyle::setWhiteText(tabsLabel, systemFont(11, QFont::DemiBold));
    tabsLabel->setAlignment(Qt::AlignCenter);
    titleBar->setBackgroundColor(QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    threadstyle::setWhiteText(titleLabel, systemFont(12, QFont::Medium));
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ThreadCellView::setupLayout() {
    mnemix::fillSuperview(thumbnail);
    closeButton->setGeometry(cardCloseFrame);
    // The close button above everything but the border.
    closeButton->raise();
    border_->raise();
    resize(ThreadsView::itemSize);
}

// New texts ask their containers for layout.
bool ThreadCellView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) layOut();
    return LayerBackedView::eventFilter(watched, event);
}

void ThreadCellView::resizeEvent(QResizeEvent* event) {
    LayerBackedView::resizeEvent(event);
    layOut();
}

void ThreadCellView::layOut() {
    const int w = width(), h = height();
    tabsContainer->setGeometry(w - cardInset - cardTabsSize.width(), cardInset, cardTabsSize.width(),
                               cardTabsSize.height());
    const QSize icon = tabsIcon->sizeHint();
    const int iconX = cardTabsSize.width() - cardInset - icon.width();
    tabsIcon->setGeometry(iconX, (cardTabsSize.height() - icon.height()) / 2, icon.width(), icon.height());
    const int labelHeight = tabsLabel->sizeHint().height();
    tabsLabel->setGeometry(0, (cardTabsSize.height() - labelHeight) / 2, iconX, labelHeight);
    titleBar->setGeometry(0, h - cardTitleBarHeight, w, cardTitleBarHeight);
    const int titleHeight = titleLabel->sizeHint().height();
    titleLabel->setGeometry(cardInset, (cardTitleBarHeight - titleHeight) / 2, std::max(0, w - 2 * cardInset),
                            titleHeight);
    border_->setGeometry(rect());
    // The corners round the thumbnail and the title bar too.
    setMask(roundedRectRegion(size(), cardCornerRadius));
}

// Hover counts in the active window only, as a tracking area kept for the
// key window; leaving always hides, so no button stays up after the window
// lost the focus under the pointer.
void ThreadCellView::enterEvent(QEnterEvent* event) {
    LayerBackedView::enterEvent(event);
    if (allowDeletion && isActiveWindow()) showCloseButton();
}

void ThreadCellView::leaveEvent(QEvent* event) {
    LayerBackedView::leaveEvent(event);
    hideCloseButton();
}

void ThreadCellView::showCloseButton() {
    QTimer::singleShot(0, this, [this] { fadeCloseButton(1, fadeInSeconds); });
}

void ThreadCellView::hideCloseButton() {
    QTimer::singleShot(0, this, [this] { fadeCloseButton(0, fadeOutSeconds); });
}

void ThreadCellView::fadeCloseButton(double to, double seconds) {
    // A new fade starts from where the running one got to.
    if (fade_) fade_->stop();
    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(closeButton->look().opacity);
    fade->setEndValue(to);
    fade->setDuration(static_cast<int>(seconds * 1000));
    connect(fade, &QVariantAnimation::valueChanged, closeButton,
            [button = closeButton](const QVariant& value) { button->setOpacity(value.toDouble()); });
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

ThreadCell::ThreadCell(QListWidget& collectionView, int itemIndex)
    : itemIndex(itemIndex), cellView(new ThreadCellView), collectionView_(collectionView) {
    setObjectName(QLatin1String(identifier));
    setParent(cellView);
    loadView();
}

void ThreadCell::loadView() {
    auto* item = new QListWidgetItem(&collectionView_);
    item->setSizeHint(ThreadsView::itemSize);
    collectionView_.setItemWidget(item, cellView);
    index_ = collectionView_.indexFromItem(item);
    connect(cellView->closeButton, &QAbstractButton::clicked, this, &ThreadCell::closeClicked);
    connect(&collectionView_, &QListWidget::itemSelectionChanged, this, [this] {
        QItemSelectionModel* selection = collectionView_.selectionModel();
        setSelected(index_.isValid() && selection && selection->isSelected(index_));
    });
}

void ThreadCell::closeClicked() {
    if (auto owner = delegate.lock()) owner->closeThread(itemIndex);
}

void ThreadCell::setSelected(bool selected) {
    cellView->setBorderColor(selected ? cardSelectedBorder : QColor(Qt::transparent));
    // Its children (the border among them) are drawn again with it.
    cellView->update();
}

}  // namespace tavrinox
