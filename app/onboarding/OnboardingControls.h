#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QVariantAnimation;

namespace tavrinox {

// The onboarding's link blue, also the knob colour.
QColor onboardingLinkBlue();
// The text colour of the onboarding pages ("onboarding_text_color").
QColor onboardingTextColor();
// The window and page background ("background_onboarding").
QColor onboardingBackground();

// The pill-shaped action knob: filled (active), outlined (waiting) or a 40 x
// 40 spinner circle (loading). The knob paints itself; a transparent
// button over it takes the clicks and carries the accessibility
// identifier. Owners create it in code, 40 points high. Main thread only.
class OnboardingActionKnob : public QWidget {
    Q_OBJECT
public:
    enum class Status { active, waiting, loading };

    explicit OnboardingActionKnob(QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    bool isLink() const { return isLink_; }
    void setIsLink(bool isLink);
    QColor backgroundColor() const { return backgroundColor_; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    Status currentStatus() const { return currentStatus_; }
    void setCurrentStatus(Status status);

    // The identifier of the knob's button (objectName and accessible name).
    void setIdentifier(const QString& identifier);
    QAbstractButton* actionBtn() const { return actionBtn_; }

    // The spinner, animated in over 0.25 s; the button takes no clicks.
    void startLoading();
    // Back to `status` over 0.25 s.
    void stopLoading(Status status);

signals:
    void actionKnobClicked(OnboardingActionKnob* knob);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animatePill(double to);
    QColor titleColor() const;

    QAbstractButton* actionBtn_ = nullptr;
    QString title_;
    bool isLink_ = false;
    QColor backgroundColor_;
    double borderWidth_ = 2;
    Status currentStatus_ = Status::waiting;
    bool hovered_ = false;
    // The pill's width while it shrinks to the circle and back; none: the
    // knob's width.
    std::optional<double> pillWidth_;
    double spinnerAngle_ = 0;
    QVariantAnimation* spinner_ = nullptr;
    QVariantAnimation* pillAnimation_ = nullptr;
};

// A small grey title over a borderless one-line field with an underline and
// a red dot the owner shows while the content is invalid. The field is
// plain or secure, chosen at creation. Return is always consumed and
// reported. Main thread only.
class InputFieldWithTitle : public QWidget {
    Q_OBJECT
public:
    InputFieldWithTitle(const QString& identifier, bool isSecureEntry, QWidget* parent = nullptr);

    bool isSecureEntry() const { return isSecureEntry_; }
    QString title() const { return title_; }
    void setTitle(const QString& title);
    void setPlaceholder(const std::optional<QString>& placeholder);
    // The secure field's placeholder font (default the system font of 15).
    void setSecurePlaceholderFont(const QFont& font);

    // The owner's verdict; it also shows or hides the red dot.
    bool isValid() const { return isValid_; }
    void setValid(bool valid);

    // The visible field's text, as typed.
    QString text() const;
    void setText(const QString& text);
    QLineEdit* visibleField() const;
    QWidget* invalidIndicator() const { return invalidIndicator_; }

signals:
    void inputFieldDidPressReturn(InputFieldWithTitle* field);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const bool isSecureEntry_;
    QLabel* titleLbl_ = nullptr;
    QLineEdit* inputTextField_ = nullptr;
    QLineEdit* securityInputTextField_ = nullptr;
    QWidget* underLine_ = nullptr;
    QWidget* invalidIndicator_ = nullptr;
    QString title_;
    bool isValid_ = true;
};

}  // namespace tavrinox
