#include "timeline/strip/MnemixRangeLabelController.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace tavrinox {

namespace {
constexpr int capsuleHeight = 26;
constexpr int rangeButtonSide = 22;
constexpr int labelPadding = 14;
constexpr int labelMinimum = 150;
}  // namespace

MnemixRangeLabelController::MnemixRangeLabelController(QWidget* parent) : QWidget(parent) {
    setObjectName("rangeLabel");
    setAttribute(Qt::WA_TranslucentBackground);
    zoomOutButton_ = makeButton(QStringLiteral("\u2212"), "zoomOutButton",
                                &MnemixRangeLabelControllerDelegate::rangeLabelZoomOut);
    leftButton_ = makeButton(QStringLiteral("\u2039"), "leftButton",
                             &MnemixRangeLabelControllerDelegate::rangeLabelPrevious);
    labelButton_ =
        makeButton(QString(), "labelButton", &MnemixRangeLabelControllerDelegate::rangeLabelClicked);
    QFont font = labelButton_->font();
    font.setPointSize(11);
    font.setWeight(QFont::DemiBold);
    labelButton_->setFont(font);
    rightButton_ = makeButton(QStringLiteral("\u203A"), "rightButton",
                              &MnemixRangeLabelControllerDelegate::rangeLabelNext);
    zoomInButton_ = makeButton(QStringLiteral("+"), "zoomInButton",
                               &MnemixRangeLabelControllerDelegate::rangeLabelZoomIn);
    labelButton_->installEventFilter(this);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 89));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
    resize(sizeHint());
}

bool MnemixRangeLabelController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == labelButton_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave) &&
        delegate)
        delegate->rangeLabelHoverChanged();
    return QWidget::eventFilter(watched, event);
}

QPushButton* MnemixRangeLabelController::makeButton(const QString& text, const char* name,
                                                    void (MnemixRangeLabelControllerDelegate::*action)()) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QPushButton { color: rgb(24, 40, 48); border: none; background: transparent; font-size: 15px; }"
        "QPushButton:disabled { color: rgba(24, 40, 48, 90); }");
    connect(button, &QPushButton::clicked, this, [this, action] {
        if (delegate) (delegate->*action)();
    });
    return button;
}

QSize MnemixRangeLabelController::sizeHint() const {
    const QFontMetrics metrics(labelButton_->font());
    const int label =
        std::max(labelMinimum, metrics.horizontalAdvance(labelButton_->text()) + 2 * labelPadding);
    return {label + 4 * rangeButtonSide + 16, capsuleHeight};
}

void MnemixRangeLabelController::resizeEvent(QResizeEvent*) {
    layoutButtons();
}

void MnemixRangeLabelController::layoutButtons() {
    const int top = (capsuleHeight - rangeButtonSide) / 2;
    int x = 6;
    for (QPushButton* button : {zoomOutButton_, leftButton_}) {
        button->setGeometry(x, top, rangeButtonSide, rangeButtonSide);
        x += rangeButtonSide;
    }
    const int labelWidth = width() - 2 * x;
    labelButton_->setGeometry(x, 0, labelWidth, capsuleHeight);
    x += labelWidth;
    for (QPushButton* button : {rightButton_, zoomInButton_}) {
        button->setGeometry(x, top, rangeButtonSide, rangeButtonSide);
        x += rangeButtonSide;
    }
}

void MnemixRangeLabelController::paintEvent(QPaintEvent*) {
    // A capsule in the strip's gradient, whatever the width.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(64, 209, 255));
    gradient.setColorAt(1, QColor(124, 247, 158));
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, gradient);
}

}  // namespace tavrinox
