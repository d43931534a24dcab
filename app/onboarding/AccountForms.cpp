#include "AccountForms.h"

#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>

#include "OnboardingPages.h"
#include "account/User.h"
#include "common/Promise.h"
#include "common/TextHelpers.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

constexpr char examplePlaceholder[] = "name@example.com";

QWidget* makeCard(QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName("card");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet("#card { background: white; border-radius: 10px; }");
    return card;
}

OnboardingActionKnob* makeKnob(QWidget* parent, const QString& title, const QString& identifier,
                               OnboardingActionKnob::Status status, double borderWidth = 2) {
    auto* knob = new OnboardingActionKnob(parent);
    knob->setTitle(title);
    knob->setIdentifier(identifier);
    knob->setCurrentStatus(status);
    knob->setBorderWidth(borderWidth);
    return knob;
}

// A button nothing of which is visible, laid over a link's text.
QPushButton* invisibleButton(QWidget* parent, const QString& identifier) {
    auto* button = new QPushButton(parent);
    button->setObjectName(identifier);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { background: transparent; border: none; }");
    return button;
}

QLabel* linkLabel(const QString& text, QWidget* parent) {
    auto* label = onboardingLabel(text, systemFont(13), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, onboardingLinkBlue());
    label->setPalette(palette);
    return label;
}

QString blue() {
    return onboardingLinkBlue().name();
}

}  // namespace

void paintCardShadow(QWidget* form, const QWidget* card) {
    // Painted, not a graphics effect: the pages fade with an opacity
    // effect, and effects do not nest.
    QPainter p(form);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int spread = 10; spread > 0; spread -= 2) {
        p.setBrush(QColor(151, 151, 151, 10));
        p.drawRoundedRect(QRectF(card->geometry()).adjusted(-spread, -spread, spread, spread), 10 + spread,
                          10 + spread);
    }
}

bool isLongEnoughPassword(const QString& password) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, password);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count >= 6;
}

// --- CredentialsForm ---

CredentialsForm::CredentialsForm(const QString& emailId, const QString& passwordId, QWidget* parent)
    : QWidget(parent) {
    card = makeCard(this);
    emailField = new InputFieldWithTitle(emailId, false, card);
    emailField->setTitle("Email address");
    emailField->setPlaceholder(QString(examplePlaceholder));
    passwordField = new InputFieldWithTitle(passwordId, true, card);
    passwordField->setTitle("Password");
    setTabOrder(emailField->visibleField(), passwordField->visibleField());
    avatarImage = new QLabel(this);
    avatarImage->setObjectName("onboarding_login_logo");
}

void CredentialsForm::validateFields() {
    if (!mnemix::isValidEmail(emailField->text().toStdString())) {
        emailField->setValid(false);
        return;
    }
    emailField->setValid(true);
    passwordField->setValid(isLongEnoughPassword(passwordField->text()));
}

void CredentialsForm::layOutCard(OnboardingActionKnob* left, OnboardingActionKnob* right) {
    card->setGeometry(width() - 88 - 330, 96, 330, 260);
    emailField->setGeometry(40, 40, 250, 48);
    passwordField->setGeometry(40, 40 + 48 + 16, 250, 48);
    left->setGeometry(40, 260 - 40 - 40, 116, 40);
    right->setGeometry(330 - 40 - 116, 260 - 40 - 40, 116, 40);
    avatarImage->setGeometry(70, 106, 80, 81);
}

// --- LoginStep ---

LoginStep::LoginStep(QWidget* parent)
    : CredentialsForm("onboard-login-email-field", "onboard-login-password-field", parent) {
    setObjectName("LoginStep");
    passwordField->setSecurePlaceholderFont(systemFont(18, QFont::Bold));
    passwordField->setPlaceholder(QString("••••••"));
    loginTitle = onboardingLabel("Login", systemFont(16, QFont::Bold), this);
    loginTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    forgetPassword = onboardingLabel(
        QString("Forgot your password? Reset password <span style=\"color:%1\">here</span>.").arg(blue()),
        systemFont(13), this);
    forgetPassword->setTextFormat(Qt::RichText);
    forgetPassword->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    forgetPassword->setWordWrap(true);
    forgetBtn = invisibleButton(this, "onboard-login-forgot-button");
    forgetPassword2 = linkLabel("Forgot password?", this);
    forgetBtn2 = invisibleButton(this, "onboard-login-forgot2-button");
    signUp =
        makeKnob(card, "Sign Up", "onboard-login-signup-button", OnboardingActionKnob::Status::waiting, 0);
    loginBtn = makeKnob(card, "Login", "onboard-login-login-button", OnboardingActionKnob::Status::active);
    connect(loginBtn, &OnboardingActionKnob::actionKnobClicked, this, [this] { login(); });
    connect(signUp, &OnboardingActionKnob::actionKnobClicked, this, [this] {
        if (delegate) delegate->showCreateAccount(this);
    });
    connect(passwordField, &InputFieldWithTitle::inputFieldDidPressReturn, this, [this] { login(); });
    for (QPushButton* button : {forgetBtn, forgetBtn2})
        connect(button, &QPushButton::clicked, this, [this] { forgetClicked(); });
}

void CredentialsForm::paintEvent(QPaintEvent*) {
    paintCardShadow(this, card);
}

void ForgetPasswordStep::paintEvent(QPaintEvent*) {
    paintCardShadow(this, resetPassView);
}

void LoginStep::login() {
    loginBtn->startLoading();
    if (!delegate) return;
    QPointer<LoginStep> self(this);
    mnemix::User::signIn(emailField->text().toStdString(), passwordField->text().toStdString())
        .then(
            mnemix::executors::main,
            [self](const std::shared_ptr<mnemix::User>&) {
                if (self && self->delegate) self->delegate->loginSucceeded();
            },
            [self](std::exception_ptr error) {
                if (self && self->delegate) self->delegate->loginFailed(error);
            });
}

void LoginStep::forgetClicked() {
    if (delegate) delegate->showPasswordReset(this, emailField->text());
}

void LoginStep::resizeEvent(QResizeEvent*) {
    layOutCard(loginBtn, signUp);
    loginTitle->setGeometry(88, 106 + 60, 174, 24);
    forgetPassword->setGeometry(88, 106 + 60 + 24 + 16, 174, 48);
    forgetBtn->setGeometry(88 + 174 - 60, 106 + 60 + 24 + 16 + 48 - 24, 60, 24);
    const QSize link = forgetPassword2->sizeHint();
    forgetPassword2->setGeometry(card->geometry().center().x() - link.width() / 2,
                                 card->geometry().bottom() + 1 + 12, link.width(), link.height());
    forgetBtn2->setGeometry(forgetPassword2->geometry());
}

// --- OnboardingCreateAccountStep ---

OnboardingCreateAccountStep::OnboardingCreateAccountStep(const QString& downloadEmail,
                                                         std::function<void(const QString&)> open,
                                                         QWidget* parent)
    : CredentialsForm("onboard-email-field", "onboard-password-field", parent), open_(std::move(open)) {
    setObjectName("OnboardingCreateAccountStep");
    passwordField->setPlaceholder(QString("At least 6 characters"));
    if (!downloadEmail.isEmpty()) emailField->setText(downloadEmail);
    createAccountTitle = onboardingLabel("Create your account", systemFont(16, QFont::Bold), this);
    createAccountTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    createAccountDescription = onboardingLabel(
        "If you already signed up for the Pilvar Alpha, please click “Login” to log in with those "
        "credentials.",
        systemFont(13), this);
    createAccountDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    createAccountDescription->setWordWrap(true);
    tosLink = new QPushButton("Terms and Conditions", this);
    tosLink->setObjectName("onboard-terms-link");
    tosLink->setFlat(true);
    tosLink->setCursor(Qt::PointingHandCursor);
    QFont font = systemFont(15);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    tosLink->setFont(font);
    tosLink->setStyleSheet(
        QString("QPushButton { color: %1; background: transparent; border: none; }").arg(blue()));
    connect(tosLink, &QPushButton::clicked, this, [this] { openTos(); });
    forgetPassword = linkLabel("Forgot password?", this);
    forgetBtn = invisibleButton(this, "onboard-forgot-button");
    connect(forgetBtn, &QPushButton::clicked, this, [this] { forgetClicked(); });
    loginBtn = makeKnob(card, "Login", "onboard-login-button", OnboardingActionKnob::Status::waiting, 0);
    signUpBtn = makeKnob(card, "Sign Up", "onboard-signup-button", OnboardingActionKnob::Status::active);
    connect(signUpBtn, &OnboardingActionKnob::actionKnobClicked, this, [this] { signUp(); });
    connect(loginBtn, &OnboardingActionKnob::actionKnobClicked, this, [this] {
        if (delegate) delegate->login(this, emailField->text(), passwordField->text());
    });
    connect(passwordField, &InputFieldWithTitle::inputFieldDidPressReturn, this, [this] { signUp(); });
}

void OnboardingCreateAccountStep::signUp() {
    signUpBtn->startLoading();
    if (!delegate) return;
    QPointer<OnboardingCreateAccountStep> self(this);
    const QString email = emailField->text();
    const QString password = passwordField->text();
    mnemix::User::signUp(email.toStdString(), password.toStdString())
        .then(
            mnemix::executors::main,
            [self, email](const std::shared_ptr<mnemix::User>& user) {
                if (self && self->delegate) self->delegate->signUpSucceeded(user, email);
            },
            [self, email, password](std::exception_ptr error) {
                if (self && self->delegate) self->delegate->signUpFailed(error, email, password);
            });
}

void OnboardingCreateAccountStep::forgetClicked() {
    if (delegate) delegate->showPasswordReset(this, emailField->text());
}

void OnboardingCreateAccountStep::openTos() {
    if (open_) open_(productSiteAddress("/terms"));
}

void OnboardingCreateAccountStep::resizeEvent(QResizeEvent*) {
    layOutCard(loginBtn, signUpBtn);
    const int right = card->x() - 32;
    createAccountTitle->setGeometry(88, 106 + 60, right - 88, 24);
    const int descriptionHeight = createAccountDescription->heightForWidth(right - 88);
    createAccountDescription->setGeometry(88, 106 + 60 + 24 + 16, right - 88, descriptionHeight);
    const QSize terms = tosLink->sizeHint();
    tosLink->setGeometry(86, createAccountDescription->geometry().bottom() + 1 + 20, terms.width(),
                         terms.height());
    const QSize link = forgetPassword->sizeHint();
    forgetPassword->setGeometry(card->geometry().center().x() - link.width() / 2,
                                card->geometry().bottom() + 1 + 12, link.width(), link.height());
    forgetBtn->setGeometry(forgetPassword->geometry());
}

// --- ForgetPasswordStep ---

ForgetPasswordStep::ForgetPasswordStep(QWidget* parent) : QWidget(parent) {
    setObjectName("ForgetPasswordStep");
    resetPassView = makeCard(this);
    emailField = new InputFieldWithTitle("onboard-recover-email-field", false, resetPassView);
    emailField->setTitle("Email address");
    emailField->setPlaceholder(QString(examplePlaceholder));
    cancelBtn = new QPushButton("Cancel", resetPassView);
    cancelBtn->setObjectName("onboard-recover-cancel-button");
    cancelBtn->setFont(systemFont(16));
    cancelBtn->setCursor(Qt::PointingHandCursor);
    cancelBtn->setStyleSheet(
        QString("QPushButton { color: %1; background: white; border: none; border-radius: 20px; }")
            .arg(blue()));
    resetBtn = makeKnob(resetPassView, "Reset", "onboard-recover-password-button",
                        OnboardingActionKnob::Status::active);
    titleLbl = onboardingLabel("Enter your email address to request a \npassword reset.",
                               systemFont(16, QFont::Bold), this);
    titleLbl->setWordWrap(true);
    connect(resetBtn, &OnboardingActionKnob::actionKnobClicked, this, [this] { resetPassword(); });
    connect(cancelBtn, &QPushButton::clicked, this, [this] {
        if (delegate) delegate->cancelPasswordReset();
    });
}

void ForgetPasswordStep::resetPassword() {
    resetBtn->startLoading();
    if (!delegate) return;
    QPointer<ForgetPasswordStep> self(this);
    mnemix::User::sendPasswordResetEmail(emailField->text().toStdString())
        .then(
            mnemix::executors::main,
            [self](const mnemix::backend::Done&) {
                if (self && self->delegate) self->delegate->passwordResetSent();
            },
            [self](std::exception_ptr error) {
                if (self && self->delegate) self->delegate->passwordResetFailed(error);
            });
}

void ForgetPasswordStep::validateEmail() {
    emailField->setValid(mnemix::isValidEmail(emailField->text().toStdString()));
}

void ForgetPasswordStep::resizeEvent(QResizeEvent*) {
    resetPassView->setGeometry((width() - 330) / 2, 120, 330, 194);
    emailField->setGeometry(40, 40, 250, 48);
    resetBtn->setGeometry(330 - 40 - 116, 194 - 40 - 40, 116, 40);
    cancelBtn->setGeometry(330 - 40 - 116 - 30 - 116, 194 - 40 - 40, 116, 40);
    titleLbl->setGeometry((width() - 400) / 2, resetPassView->geometry().bottom() + 1 + 32, 400,
                          titleLbl->heightForWidth(400));
}

}  // namespace tavrinox
