#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "config/GlobalKeybindPreferences.h"

class QAbstractButton;
class QPushButton;

namespace tavrinox {

// The passive pages of the onboarding window. Each lays its content out
// against its own edges; the controller places the page and owns the
// buttons around it. Main thread only.

// A picture of the app's resources (":/onboarding/<name>.png"), kept in
// its box and scaled proportionally; the page's painted picture of that
// name when the resource is missing.
class OnboardingImage : public QWidget {
public:
    OnboardingImage(const QString& name, QSize box, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QPixmap pixmap_;
};

// The product's web host, where "/privacy" and "/terms" live.
QString productSiteAddress(const QString& path);

class OnboardingWelcomeStep : public QWidget {
public:
    explicit OnboardingWelcomeStep(QWidget* parent = nullptr);
    OnboardingImage* logoImage = nullptr;
    QLabel* titleLbl = nullptr;
    QLabel* subtitleLbl = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class OnboardingIntroStep : public QWidget {
public:
    explicit OnboardingIntroStep(QWidget* parent = nullptr);
    OnboardingImage* captureImage = nullptr;
    QLabel* titleLbl = nullptr;
    QLabel* subtitleLbl = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A page of a title over a column of text lines, the form the reviews,
// privacy and permissions pages share.
class OnboardingTextPage : public QWidget {
public:
    OnboardingTextPage(const QString& title, const QStringList& lines, QWidget* parent = nullptr);
    QLabel* titleLbl = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    std::vector<QLabel*> lines_;
};

class OnboardingReviewsStep : public OnboardingTextPage {
public:
    explicit OnboardingReviewsStep(QWidget* parent = nullptr);
};

class OnboardingPrivacyStep : public OnboardingTextPage {
public:
    // `open` opens an address in the user's browser.
    explicit OnboardingPrivacyStep(std::function<void(const QString&)> open, QWidget* parent = nullptr);
    QPushButton* linkButton = nullptr;
    void privacyLink();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void(const QString&)> open_;
};

class OnboardingPermissionsStep : public OnboardingTextPage {
public:
    explicit OnboardingPermissionsStep(QWidget* parent = nullptr);
};

// The accessibility and screen-recording pages: a title, the permission
// picture and a demonstration of what to do, which `disableOnboardingDemos`
// removes (the picture then sits in the page's horizontal middle).
class OnboardingPermissionPage : public QWidget {
public:
    OnboardingPermissionPage(const QString& title, const QString& imageName, const QStringList& steps,
                             bool disableDemos, QWidget* parent = nullptr);
    QLabel* titleLbl = nullptr;
    OnboardingImage* permissionImage = nullptr;
    QPointer<QWidget> demoView;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class OnboardingAccessibilityStep : public OnboardingPermissionPage {
public:
    explicit OnboardingAccessibilityStep(bool disableDemos, QWidget* parent = nullptr);
};

class OnboardingScreenrecordStep : public OnboardingPermissionPage {
public:
    explicit OnboardingScreenrecordStep(bool disableDemos, QWidget* parent = nullptr);
};

// A looping key-cap animation of the closing page: one cap with its keys'
// name, pressed in the middle of each loop at three quarters of the normal
// speed; with no name the view stays empty.
class OnboardingKeyAnimation : public QWidget {
public:
    OnboardingKeyAnimation(const QString& name, const QString& keyText, QWidget* parent = nullptr);
    bool hasAnimation() const { return !keyText_.isEmpty(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString keyText_;
    double phase_ = 0;
};

// The closing page: the task-switch combination to remember as two looping
// key caps with a plus between them (its modifiers, then its key).
class AllSetUpView : public QWidget {
public:
    explicit AllSetUpView(const std::optional<GlobalKeybindPreferences>& combination,
                          QWidget* parent = nullptr);
    QLabel* firstTitle = nullptr;
    QLabel* secondTitle = nullptr;
    QLabel* actionTitle = nullptr;
    QLabel* plusTitle = nullptr;
    OnboardingKeyAnimation* controlAnimation = nullptr;
    OnboardingKeyAnimation* tabAnimation = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Shown after each successful sign-in.
class LoginSuccessfullStep : public QWidget {
public:
    explicit LoginSuccessfullStep(QWidget* parent = nullptr);
    OnboardingImage* allSetUpImage = nullptr;
    QLabel* titleLbl = nullptr;
    QLabel* subtitleLbl = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A centred label of the onboarding's text colour.
QLabel* onboardingLabel(const QString& text, const QFont& font, QWidget* parent, double letterSpacing = 1);
// "Poppins-Bold" / "Poppins-Regular" at `points`, the system font's family
// standing in when Poppins is not installed.
QFont poppins(double points, bool bold);
// The page's first child label gets the bold title face when it has none of
// the Poppins family.
void applyTitleFontRule(QWidget* page);

}  // namespace tavrinox
