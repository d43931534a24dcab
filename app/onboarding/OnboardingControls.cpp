#include "OnboardingControls.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

#include "ui/Theme.h"

namespace tavrinox {

namespace {

constexpr double circle = 40;
constexpr int loadingMs = 250;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The knob's button: it takes the clicks, the knob paints.
class KnobButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

QColor onboardingLinkBlue() {
    return QColor::fromRgbF(0.251f, 0.69f, 1.0f);
}

QColor onboardingTextColor() {
    return namedColor("onboarding_text_color").value_or(QColor(0x33, 0x2e, 0x3a));
}

QColor onboardingBackground() {
    return namedColor("background_onboarding").value_or(QColor(0xf4, 0xf6, 0xfa));
}

// --- OnboardingActionKnob ---

OnboardingActionKnob::OnboardingActionKnob(QWidget* parent)
    : QWidget(parent), backgroundColor_(onboardingLinkBlue()) {
    actionBtn_ = new KnobButton(this);
    actionBtn_->setCursor(Qt::PointingHandCursor);
    actionBtn_->installEventFilter(this);
    connect(actionBtn_, &QAbstractButton::clicked, this, [this] {
        if (currentStatus_ != Status::loading) emit actionKnobClicked(this);
    });
    spinner_ = new QVariantAnimation(this);
    spinner_->setStartValue(2 * std::numbers::pi);
    spinner_->setEndValue(0.0);
    spinner_->setDuration(1500);
    spinner_->setEasingCurve(QEasingCurve::InOutQuad);
    spinner_->setLoopCount(-1);
    connect(spinner_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        spinnerAngle_ = value.toDouble();
        update();
    });
    pillAnimation_ = new QVariantAnimation(this);
    pillAnimation_->setDuration(loadingMs);
    connect(pillAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pillWidth_ = value.toDouble();
        update();
    });
    connect(pillAnimation_, &QVariantAnimation::finished, this, [this] {
        if (currentStatus_ != Status::loading) pillWidth_.reset();
        update();
    });
}

void OnboardingActionKnob::setTitle(const QString& title) {
    title_ = title;
    actionBtn_->setAccessibleDescription(title);
    update();
}

void OnboardingActionKnob::setIsLink(bool isLink) {
    isLink_ = isLink;
    update();
}

void OnboardingActionKnob::setBorderWidth(double width) {
    borderWidth_ = width;
    update();
}

void OnboardingActionKnob::setCurrentStatus(Status status) {
    currentStatus_ = status;
    const bool loading = status == Status::loading;
    actionBtn_->setEnabled(!loading);
    actionBtn_->setVisible(!loading);
    if (loading) {
        if (spinner_->state() != QAbstractAnimation::Running) spinner_->start();
    } else {
        spinner_->stop();
    }
    update();
}

void OnboardingActionKnob::setIdentifier(const QString& identifier) {
    actionBtn_->setObjectName(identifier);
    actionBtn_->setAccessibleName(identifier);
}

void OnboardingActionKnob::startLoading() {
    setCurrentStatus(Status::loading);
    animatePill(circle);
}

void OnboardingActionKnob::stopLoading(Status status) {
    setCurrentStatus(status);
    animatePill(width());
}

void OnboardingActionKnob::animatePill(double to) {
    pillAnimation_->stop();
    pillAnimation_->setStartValue(pillWidth_.value_or(width()));
    pillAnimation_->setEndValue(to);
    pillAnimation_->start();
}

QColor OnboardingActionKnob::titleColor() const {
    if (isLink_) return withAlpha(backgroundColor_, hovered_ ? 1.0 : 0.8);
    return Qt::white;
}

void OnboardingActionKnob::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    if (currentStatus_ == Status::loading) {
        // The pill shrinks to the circle; the spinner sits in its middle.
        const double w = pillWidth_.value_or(circle);
        const QRectF pill((width() - w) / 2, 0, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(backgroundColor_);
        p.drawRoundedRect(pill, h / 2, h / 2);
        const QRectF holder((width() - circle) / 2, 0, circle, circle);
        // The ring: inset 2.5, white at 0.4 inside a 5 wide blue line.
        p.setBrush(withAlpha(Qt::white, 0.4));
        p.setPen(QPen(onboardingLinkBlue(), 5));
        p.drawEllipse(holder.adjusted(2.5, 2.5, -2.5, -2.5));
        // The dot circles the centre.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const QPointF centre = holder.center();
        const QPointF dot(centre.x() + 10 * std::cos(spinnerAngle_),
                          centre.y() + 10 * std::sin(spinnerAngle_));
        p.drawEllipse(dot, 5, 5);
        // The centre disc, inset 10.
        p.setBrush(onboardingLinkBlue());
        p.drawEllipse(holder.adjusted(10, 10, -10, -10));
        return;
    }
    const double w = pillWidth_.value_or(width());
    const QRectF pill((width() - w) / 2, 0, w, h);
    if (currentStatus_ == Status::waiting) {
        if (borderWidth_ > 0) {
            p.setPen(QPen(backgroundColor_, borderWidth_));
            p.setBrush(Qt::NoBrush);
            const double inset = borderWidth_ / 2;
            p.drawRoundedRect(pill.adjusted(inset, inset, -inset, -inset), h / 2 - inset, h / 2 - inset);
        }
    } else if (!isLink_) {
        p.setPen(Qt::NoPen);
        p.setBrush(hovered_ ? withAlpha(backgroundColor_, 0.8) : backgroundColor_);
        p.drawRoundedRect(pill, h / 2, h / 2);
    }
    QFont font = systemFont(16, QFont::Medium);
    p.setFont(font);
    p.setPen(titleColor());
    p.drawText(pill, Qt::AlignCenter, title_);
}

void OnboardingActionKnob::resizeEvent(QResizeEvent*) {
    actionBtn_->setGeometry(rect());
    if (currentStatus_ != Status::loading && pillAnimation_->state() != QAbstractAnimation::Running)
        pillWidth_.reset();
}

bool OnboardingActionKnob::eventFilter(QObject* watched, QEvent* event) {
    if (watched == actionBtn_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const bool entered = event->type() == QEvent::Enter;
        if (entered != hovered_) {
            hovered_ = entered;
            update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- InputFieldWithTitle ---

namespace {

QColor fieldGrey() {
    return QColor::fromRgbF(0.373f, 0.337f, 0.4f);
}

// The secure field draws its placeholder itself, in a font of its own
// (QLineEdit's placeholder takes the field's font).
class SecureField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    QString placeholder;
    QFont placeholderFont = systemFont(15);

protected:
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        if (!text().isEmpty() || placeholder.isEmpty()) return;
        QStyleOptionFrame option;
        initStyleOption(&option);
        QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this) - textMargins();
        // QLineEdit's own margin before the text.
        r.adjust(2, 0, -2, 0);
        QPainter p(this);
        p.setFont(placeholderFont);
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, placeholder);
    }
};

QLineEdit* makeField(QWidget* parent, bool secure) {
    QLineEdit* field = secure ? new SecureField(parent) : new QLineEdit(parent);
    field->setFrame(false);
    field->setFont(systemFont(15));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, fieldGrey());
    palette.setColor(QPalette::Base, secure ? QColor(Qt::transparent) : QColor(Qt::white));
    palette.setColor(QPalette::PlaceholderText, withAlpha(fieldGrey(), 0.3));
    field->setPalette(palette);
    if (secure) field->setEchoMode(QLineEdit::Password);
    return field;
}

}  // namespace

InputFieldWithTitle::InputFieldWithTitle(const QString& identifier, bool isSecureEntry, QWidget* parent)
    : QWidget(parent), isSecureEntry_(isSecureEntry) {
    titleLbl_ = new QLabel(this);
    titleLbl_->setFont(systemFont(10));
    QPalette palette = titleLbl_->palette();
    palette.setColor(QPalette::WindowText, fieldGrey());
    titleLbl_->setPalette(palette);
    inputTextField_ = makeField(this, false);
    securityInputTextField_ = makeField(this, true);
    underLine_ = new QWidget(this);
    underLine_->setAutoFillBackground(true);
    palette = underLine_->palette();
    palette.setColor(QPalette::Window, withAlpha(fieldGrey(), 0.3));
    underLine_->setPalette(palette);
    invalidIndicator_ = new QLabel(this);
    invalidIndicator_->setStyleSheet("background: rgb(237, 101, 90); border-radius: 8px;");
    invalidIndicator_->setObjectName(identifier + "-invalid");
    invalidIndicator_->hide();
    for (QLineEdit* field : {inputTextField_, securityInputTextField_}) field->installEventFilter(this);
    QLineEdit* visible = visibleField();
    QLineEdit* other = isSecureEntry ? inputTextField_ : securityInputTextField_;
    other->hide();
    visible->setObjectName(identifier);
    visible->setAccessibleName(identifier);
    setFocusProxy(visible);
}

void InputFieldWithTitle::setTitle(const QString& title) {
    title_ = title;
    titleLbl_->setText(title);
    inputTextField_->setAccessibleDescription(title);
    securityInputTextField_->setAccessibleDescription(title);
}

void InputFieldWithTitle::setPlaceholder(const std::optional<QString>& placeholder) {
    inputTextField_->setPlaceholderText(placeholder.value_or(QString()));
    static_cast<SecureField*>(securityInputTextField_)->placeholder = placeholder.value_or(QString());
    securityInputTextField_->update();
}

void InputFieldWithTitle::setSecurePlaceholderFont(const QFont& font) {
    static_cast<SecureField*>(securityInputTextField_)->placeholderFont = font;
    securityInputTextField_->update();
}

void InputFieldWithTitle::setValid(bool valid) {
    isValid_ = valid;
    invalidIndicator_->setHidden(valid);
}

QString InputFieldWithTitle::text() const {
    return visibleField()->text();
}

void InputFieldWithTitle::setText(const QString& text) {
    visibleField()->setText(text);
}

QLineEdit* InputFieldWithTitle::visibleField() const {
    return isSecureEntry_ ? securityInputTextField_ : inputTextField_;
}

void InputFieldWithTitle::resizeEvent(QResizeEvent*) {
    const int w = width();
    const int h = height();
    titleLbl_->setGeometry(0, 0, w, 12);
    inputTextField_->setGeometry(0, 16, w, 24);
    securityInputTextField_->setGeometry(0, 16, w, 24);
    underLine_->setGeometry(0, h - 2, w, 1);
    invalidIndicator_->setGeometry(w - 7 - 16, h - 2 - 7 - 16, 16, 16);
}

bool InputFieldWithTitle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == inputTextField_ || watched == securityInputTextField_)) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            emit inputFieldDidPressReturn(this);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavrinox
