#include "timeline/strip/MnemixIntervalItem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>

#include "timeline/strip/MnemixIntervalsCollectionView.h"
#include "ui/LayerViews.h"
#include "ui/StackViews.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

LayerBackedView* plainView(QWidget* parent, const QColor& colour, double radius) {
    auto* view = new LayerBackedView(parent);
    view->setBackgroundColor(colour);
    view->setCornerRadius(radius);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    return view;
}

QColor white(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(alpha);
    return c;
}

// The label colours of the dark timeline.
QColor labelColor(bool primary) {
    return white(primary ? 0.85 : 0.55);
}

}  // namespace

MnemixIntervalItem::MnemixIntervalItem(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    background_ = plainView(this, white(0.07), 6);
    background_->hide();
    daylight_ = new MnemixIntervalDaylight(this);
    daylight_->hide();
    separator_ = plainView(this, white(0.1), 0);
    separator2_ = plainView(this, white(0.1), 0);
    separator2_->setObjectName(QStringLiteral("separator2"));
    graph_ = new MnemixIntervalGraph(this);
    graph_->delegate = this;
    scale_ = new MnemixIntervalScale(this);
    scale_->hide();
    legendStack_ = new QWidget(this);
    legendStack_->setObjectName(QStringLiteral("legendStack"));
    legendStack_->setAttribute(Qt::WA_TransparentForMouseEvents);
    legendLayout_ = new QHBoxLayout(legendStack_);
    legendLayout_->setContentsMargins(0, 0, 0, 0);
    legendLayout_->setSpacing(0);
    topLabelContainer_ = plainView(this, QColor(0, 0, 0, 140), 9);
    topLabelContainer_->setObjectName(QStringLiteral("topLabelContainer"));
    topLabelContainer_->hide();
    topLabel_ = new QLabel(topLabelContainer_);
    topLabel_->setObjectName(QStringLiteral("topLabel"));
    topLabel_->setFont(systemFont(11));
    topLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    focusFrame_ = new MnemixIntervalFrame(this);
    focusFrame_->setObjectName(QStringLiteral("focusFrame"));
    focusFrame_->hide();
    setMouseTracking(true);
    setSelected(false);
}

MnemixIntervalsCollectionView* MnemixIntervalItem::collectionView() const {
    return dynamic_cast<MnemixIntervalsCollectionView*>(parentWidget());
}

std::optional<IndexPath> MnemixIntervalItem::indexPath() const {
    const auto* view = collectionView();
    if (!view) return std::nullopt;
    return view->indexPathForItem(QRectF(geometry()).center());
}

void MnemixIntervalItem::setTopText(const std::optional<std::string>& text) {
    topLabel_->setText(QString::fromStdString(text.value_or("")));
    topLabelContainer_->setVisible(text && !text->empty());
    layoutParts();
}

std::vector<std::string> MnemixIntervalItem::legend() const {
    std::vector<std::string> texts;
    for (int i = 0; i < legendLayout_->count(); ++i) {
        const auto* label = qobject_cast<QLabel*>(legendLayout_->itemAt(i)->widget());
        texts.push_back(label ? label->text().toStdString() : std::string());
    }
    return texts;
}

void MnemixIntervalItem::setLegendInsets(double inset) {
    const int i = static_cast<int>(std::lround(inset));
    legendLayout_->setContentsMargins(i, 0, i, 0);
}

void MnemixIntervalItem::setLegend(const std::vector<std::string>& texts) {
    const bool many = texts.size() > 1;
    setLegendInsets(many ? 6 : 0);
    legendLayout_->setSpacing(many ? 4 : 0);
    std::vector<QWidget*> labels;
    for (const std::string& text : texts) {
        auto* label = new QLabel(QString::fromStdString(text));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setAlignment((many ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, stripcolors::legendGrey(selected_));
        label->setPalette(palette);
        label->setFont(systemFont(12, selected_ ? QFont::DemiBold : QFont::Normal));
        labels.push_back(label);
    }
    replaceArrangedSubviews(*legendLayout_, labels, 1);
}

void MnemixIntervalItem::setSelected(bool selected) {
    selected_ = selected;
    focusFrame_->setVisible(selected);
    QPalette palette = topLabel_->palette();
    palette.setColor(QPalette::WindowText, labelColor(selected));
    topLabel_->setPalette(palette);
    setLegend(legend());
}

void MnemixIntervalItem::prepareForReuse() {
    daylight_->hide();
    scale_->count = 0;
    scale_->hide();
    scale_->update();
    topLabel_->setText(QString());
    topLabelContainer_->hide();
    if (mouseEntered_) {
        mouseEntered_ = false;
        background_->hide();
    }
}

void MnemixIntervalItem::layoutParts() {
    const double w = width(), h = height();
    auto place = [h](QWidget* view, double x, double y, double width, double height) {
        view->setGeometry(fromBottom(x, y, width, height, h).toRect());
    };
    place(background_, 1, 26, w - 2, h - 32);
    place(daylight_, 6, 26, w - 12, h - 26);
    place(separator_, 0, 6, 1, h - 16);
    place(separator2_, w - 2, 6, 1, h - 16);
    place(focusFrame_, 0, 0, w, h - 6);
    place(graph_, 6, 26, w - 12, h - 46);
    const double graphMinY = 26;
    place(scale_, 6, graphMinY - 6, w - 12, 6);
    place(legendStack_, 0, graphMinY - 26, w, 26);
    const QSize natural = topLabel_->sizeHint();
    place(topLabelContainer_, 6, h - 31, natural.width() + 20, 18);
    topLabel_->setGeometry(10, static_cast<int>((18 - natural.height()) * 0.5), natural.width(),
                           natural.height());
}

void MnemixIntervalItem::resizeEvent(QResizeEvent*) {
    layoutParts();
}

void MnemixIntervalItem::graphDidClickBar(int index) {
    const auto path = indexPath();
    if (!path) return;
    if (auto* view = collectionView(); view && view->delegate)
        view->delegate->selectBar(IndexPath{index, path->item}, true);
}

void MnemixIntervalItem::graphDidLayoutBars(double xMargin, double barWidth, double spacing) {
    scale_->xMargin = xMargin;
    scale_->barWidth = barWidth;
    scale_->spacing = spacing;
    scale_->update();
    setLegendInsets(legendLayout_->count() > 1 ? xMargin + 6 : 0);
}

void MnemixIntervalItem::updateHover() {
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    const bool hovered = under && (under == this || isAncestorOf(under));
    if (hovered == mouseEntered_) return;
    mouseEntered_ = hovered;
    background_->setVisible(hovered);
}

void MnemixIntervalItem::enterEvent(QEnterEvent*) {
    updateHover();
}

void MnemixIntervalItem::mouseMoveEvent(QMouseEvent*) {
    updateHover();
}

void MnemixIntervalItem::leaveEvent(QEvent*) {
    if (mouseEntered_) {
        mouseEntered_ = false;
        background_->hide();
    }
}

void MnemixIntervalItem::mousePressEvent(QMouseEvent* event) {
    pressOnGraph_ = childAt(event->position().toPoint()) == graph_;
    if (event->button() == Qt::LeftButton)
        if (auto path = indexPath(); path && collectionView()) collectionView()->userClicked(path->item);
    event->accept();
}

void MnemixIntervalItem::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressOnGraph_) return;
    pressOnGraph_ = false;
    // The graph acts on the release of a click that began on it.
    QMouseEvent forwarded(event->type(), graph_->mapFrom(this, event->position()), event->scenePosition(),
                          event->globalPosition(), event->button(), event->buttons(), event->modifiers());
    QCoreApplication::sendEvent(graph_, &forwarded);
}

}  // namespace tavrinox
