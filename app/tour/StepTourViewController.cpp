#include "tour/StepTourViewController.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "tour/TourContactPoint.h"
#include "ui/Buttons.h"
#include "ui/LayerViews.h"

namespace tavrinox {

namespace {

const QColor panelColor = QColor::fromRgbF(0.1998f, 0.1990f, 0.2487f);
const QColor bottomColor = QColor::fromRgbF(0.1449f, 0.1443f, 0.1857f);
const QColor pillColor = QColor::fromRgbF(0.2f, 0.2f, 0.2471f);
const QColor textColor = QColor::fromRgbF(0.945f, 0.945f, 0.945f);

// The panel with its pointer, filled; the lower area darker, cut to it.
class PanelView : public QWidget {
public:
    PanelView(StepTourViewController& owner, QWidget* bottom, QWidget* parent)
        : QWidget(parent), owner_(owner), bottom_(bottom) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = StepTourViewController::pointerMaskPath(owner_.anchor, width(), height());
        painter.fillPath(path, panelColor);
        painter.setClipPath(path);
        painter.fillRect(QRect(0, bottom_->y(), width(), height() - bottom_->y()), bottomColor);
    }

private:
    StepTourViewController& owner_;
    QWidget* bottom_;
};

QLabel* makeLabel(QWidget* parent, const char* name, int size, bool bold) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(size);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, textColor);
    label->setPalette(palette);
    return label;
}

}  // namespace

StepTourViewController::StepTourViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("stepTourPopover");
    setAttribute(Qt::WA_TranslucentBackground);
    bottomView_ = new QWidget;
    bottomView_->setObjectName("bottomView");
    contentHolder_ = new PanelView(*this, bottomView_, this);
    contentHolder_->setObjectName("contentHolder");
    pointView = new TourContactPoint(this);
    pointView->bcgColor1 = QColor::fromRgbF(0.251f, 0.82f, 1.0f);
    pointView->bcgColor2 = QColor::fromRgbF(0.486f, 0.969f, 0.62f);
    pointView->borderWidth = 12;
    pointView->borderColorAlpha = 0.3;
    pointView->resize(int(pointSide), int(pointSide));
    pointView->update();

    stepLabelBack = new LayerBackedView;
    stepLabelBack->setObjectName("stepLabelBack");
    stepLabelBack->setBackgroundColor(pillColor);
    stepLabelBack->updateLayer();
    stepLabel = makeLabel(stepLabelBack, "stepLabel", 11, false);
    stepLabel->setWordWrap(false);
    auto* pill = new QHBoxLayout(stepLabelBack);
    pill->setContentsMargins(10, 3, 10, 3);
    pill->addWidget(stepLabel);
    hintLabel = makeLabel(nullptr, "hintLabel", 16, true);
    descriptionLabel = makeLabel(nullptr, "descriptionLabel", 13, false);

    skipBtn = new CleanClickableButton;
    skipBtn->setObjectName("skipBtn");
    QFont skipFont = skipBtn->font();
    skipFont.setPixelSize(12);
    skipFont.setWeight(QFont::Medium);
    skipBtn->setTextFont(skipFont);
    skipBtn->setTextColor(QColor(255, 255, 255, 200));
    skipBtn->setHoveredTextColor(Qt::white);
    skipBtn->setTitle("Skip tour");
    skipBtn->awakeFromNib();
    actionBtn = new HandPointedButton;
    actionBtn->setObjectName("actionBtn");
    actionBtn->setText("Next");
    actionBtn->setMinimumSize(96, 30);
    QPalette actionText = actionBtn->palette();
    actionText.setColor(QPalette::ButtonText, Qt::white);
    actionBtn->setPalette(actionText);
    actionBtnBack = new LayerBackedView;
    actionBtnBack->setObjectName("actionBtnBack");
    actionBtnBack->setBackgroundColor(QColor::fromRgbF(0.251f, 0.69f, 1.0f));
    actionBtnBack->updateLayer();
    stepLabelBack->installEventFilter(this);
    actionBtnBack->installEventFilter(this);
    auto* actionPill = new QHBoxLayout(actionBtnBack);
    actionPill->setContentsMargins(6, 0, 6, 0);
    actionPill->addWidget(actionBtn);
    connect(actionBtn, &QAbstractButton::clicked, this, [this] { next(); });
    connect(skipBtn, &QAbstractButton::clicked, this, [this] { skip(); });

    auto* top = new QHBoxLayout;
    top->addWidget(stepLabelBack, 0, Qt::AlignLeft);
    top->addStretch();
    auto* bottomRow = new QHBoxLayout(bottomView_);
    bottomRow->setContentsMargins(18, 10, 18, 16);
    bottomRow->addWidget(skipBtn);
    bottomRow->addStretch();
    bottomRow->addWidget(actionBtnBack);
    auto* column = new QVBoxLayout(contentHolder_);
    // The body is inset by 6 inside the holder, on every side.
    column->setContentsMargins(6, 6 + 14, 6, 6);
    column->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(18, 0, 18, 0);
    texts->setSpacing(8);
    texts->addLayout(top);
    texts->addWidget(hintLabel);
    texts->addWidget(descriptionLabel);
    column->addLayout(texts);
    column->addWidget(bottomView_);
    resize(defaultWidth, 220);
    applyAnchor();
}

StepTourAnchorLayout StepTourViewController::anchorLayout(Anchor anchor, double w) {
    switch (anchor) {
        case Anchor::none:
            return {0, 0, 22, 22, std::nullopt, std::nullopt, std::nullopt};
        case Anchor::topCenter:
            return {0, 0, 45, 0, 0.0, w / 2 - 48 + 4, std::nullopt};
        case Anchor::bottomRight:
            return {0, 0, 0, 45, std::nullopt, 58.0, 0.0};
        case Anchor::bottomCenter:
            return {0, 0, 0, 45, std::nullopt, w / 2 - 48 + 4, 0.0};
        case Anchor::topLeft:
            return {0, 0, 45, 0, 0.0, w / 2 + 4, std::nullopt};
        case Anchor::leftTop:
            return {45, 0, 0, 0, 28.0, w - 48 + 4, std::nullopt};
    }
    return {};
}

std::vector<QPointF> StepTourViewController::pointerPoints(Anchor anchor, double w, double h) {
    // Drawn y-up (origin at the lower left), then flipped into the view.
    std::vector<QPointF> up;
    switch (anchor) {
        case Anchor::none:
            return {};
        case Anchor::topCenter:
            up = {{w / 2 - 7, h - 6}, {w / 2 - 2, h - 1}, {w / 2, h}, {w / 2 + 2, h - 1}, {w / 2 + 7, h - 6}};
            break;
        case Anchor::bottomRight:
            up = {{w - 75, 6}, {w - 80, 1}, {w - 82, 0}, {w - 84, 1}, {w - 89, 6}};
            break;
        case Anchor::bottomCenter:
            up = {{w / 2 - 7, 6}, {w / 2 - 2, 1}, {w / 2, 0}, {w / 2 + 2, 1}, {w / 2 + 7, 6}};
            break;
        case Anchor::topLeft:
            up = {{75, h - 6}, {80, h - 1}, {81, h}, {82, h - 1}, {87, h - 6}};
            break;
        case Anchor::leftTop:
            up = {{6, h - 48}, {1, h - 53}, {0, h - 55}, {1, h - 57}, {6, h - 62}};
            break;
    }
    for (auto& p : up) p.setY(h - p.y());
    return up;
}

QPainterPath StepTourViewController::pointerMaskPath(Anchor anchor, double w, double h) {
    QPainterPath path;
    path.addRoundedRect(QRectF(6, 6, w - 12, h - 12), 8, 8);
    const auto points = pointerPoints(anchor, w, h);
    if (!points.empty()) {
        QPainterPath pointer;
        pointer.moveTo(points.front());
        for (std::size_t i = 1; i < points.size(); ++i) pointer.lineTo(points[i]);
        pointer.closeSubpath();
        path = path.united(pointer);
    }
    return path;
}

void StepTourViewController::applyAnchor() {
    layout_ = anchorLayout(anchor, width());
    if (anchor != Anchor::none) {
        pointTop_ = layout_.pointTop;
        pointRight_ = layout_.pointRight;
        pointBottom_ = layout_.pointBottom;
    }
    if (QLayout* column = contentHolder_->layout()) {
        const int inner = width() - int(layout_.left + layout_.right);
        column->activate();
        const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(inner)
                                                       : column->totalSizeHint().height();
        resize(width(), height + int(layout_.top + layout_.bottom));
    }
    layOut();
    contentHolder_->update();
}

void StepTourViewController::layOut() {
    contentHolder_->setGeometry(
        rect().adjusted(int(layout_.left), int(layout_.top), -int(layout_.right), -int(layout_.bottom)));
    if (anchor == Anchor::none) {
        pointView->hide();
        return;
    }
    const double x = pointRight_ ? width() - *pointRight_ - pointSide : 0;
    const double y = pointTop_ ? *pointTop_ : height() - pointBottom_.value_or(0) - pointSide;
    pointView->move(int(x), int(y));
    pointView->show();
    pointView->raise();
}

QRegion StepTourViewController::shape() const {
    QRegion region(pointerMaskPath(anchor, contentHolder_->width(), contentHolder_->height())
                       .toFillPolygon()
                       .toPolygon()
                       .translated(contentHolder_->pos()));
    if (pointView->isVisibleTo(this)) region += QRegion(pointView->geometry(), QRegion::Ellipse);
    return region;
}

void StepTourViewController::next() {
    if (delegate) delegate->stepControllerDidTapNext(*this);
}

void StepTourViewController::skip() {
    if (delegate) delegate->stepControllerDidSkip(*this);
}

void StepTourViewController::resizeEvent(QResizeEvent*) {
    layOut();
}

bool StepTourViewController::eventFilter(QObject* watched, QEvent* event) {
    // After every layout both pills round to half their height.
    if (event->type() == QEvent::Resize && (watched == stepLabelBack || watched == actionBtnBack)) {
        auto* pill = static_cast<LayerBackedView*>(watched);
        pill->setCornerRadius(pill->height() / 2.0);
        pill->updateLayer();
    }
    return QWidget::eventFilter(watched, event);
}

void StepTourViewController::showEvent(QShowEvent*) {
    // A callout still waiting as a point in the corner fades in once placed.
    if (window()->width() > 1) fadeIn();
}

void StepTourViewController::fadeIn() {
    // Every show fades in from clear.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(int(fadeInDuration * 1000));
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    fade->start();
}

}  // namespace tavrinox
