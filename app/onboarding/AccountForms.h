#pragma once

#include <QLabel>
#include <QWidget>
#include <exception>
#include <memory>

#include "OnboardingControls.h"

class QPushButton;

namespace mnemix {
class User;
}

namespace tavrinox {

class LoginStep;
class OnboardingCreateAccountStep;

// What the account forms hand to their owner, the onboarding controller;
// each call comes on the main thread. The forms never move on by
// themselves.
class LoginStepProtocol {
public:
    virtual ~LoginStepProtocol() = default;
    virtual void showCreateAccount(LoginStep* from) = 0;
    virtual void loginSucceeded() = 0;
    virtual void loginFailed(std::exception_ptr error) = 0;
    virtual void showPasswordReset(QWidget* from, const QString& email) = 0;
};

class CreateAccountProtocol {
public:
    virtual ~CreateAccountProtocol() = default;
    virtual void login(QWidget* step, const QString& email, const QString& password) = 0;
    virtual void signUpSucceeded(std::shared_ptr<mnemix::User> user, const QString& email) = 0;
    virtual void signUpFailed(std::exception_ptr error, const QString& email, const QString& password) = 0;
    virtual void showPasswordReset(QWidget* from, const QString& email) = 0;
};

class ForgetPasswordStepProtocol {
public:
    virtual ~ForgetPasswordStepProtocol() = default;
    virtual void passwordResetSent() = 0;
    virtual void passwordResetFailed(std::exception_ptr error) = 0;
    virtual void cancelPasswordReset() = 0;
};

// Whether the text has at least six user-perceived characters.
bool isLongEnoughPassword(const QString& password);

// The white card with the e-mail and password fields the two credential
// forms share, and their field check.
class CredentialsForm : public QWidget {
public:
    // Marks only the e-mail when it is not an address; otherwise the
    // password by its length. The marks stay until the next check.
    void validateFields();

    QWidget* card = nullptr;
    InputFieldWithTitle* emailField = nullptr;
    InputFieldWithTitle* passwordField = nullptr;
    QLabel* avatarImage = nullptr;

protected:
    CredentialsForm(const QString& emailId, const QString& passwordId, QWidget* parent);
    // The card, its fields and the two knobs at the card's bottom corners.
    void layOutCard(OnboardingActionKnob* left, OnboardingActionKnob* right);
    void paintEvent(QPaintEvent* event) override;
};

// Sign in to an existing account.
class LoginStep : public CredentialsForm {
public:
    explicit LoginStep(QWidget* parent = nullptr);

    LoginStepProtocol* delegate = nullptr;
    QLabel* loginTitle = nullptr;
    QLabel* forgetPassword = nullptr;
    OnboardingActionKnob* signUp = nullptr;
    OnboardingActionKnob* loginBtn = nullptr;
    QPushButton* forgetBtn = nullptr;
    QLabel* forgetPassword2 = nullptr;
    QPushButton* forgetBtn2 = nullptr;

    void login();
    void forgetClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Create an account; the sign-up page of the sequence.
class OnboardingCreateAccountStep : public CredentialsForm {
public:
    // `downloadEmail` fills the e-mail field (the address of the download).
    // `open` opens an address in the user's browser.
    OnboardingCreateAccountStep(const QString& downloadEmail, std::function<void(const QString&)> open,
                                QWidget* parent = nullptr);

    CreateAccountProtocol* delegate = nullptr;
    QLabel* createAccountTitle = nullptr;
    QLabel* createAccountDescription = nullptr;
    OnboardingActionKnob* loginBtn = nullptr;
    OnboardingActionKnob* signUpBtn = nullptr;
    QPushButton* tosLink = nullptr;
    QLabel* forgetPassword = nullptr;
    QPushButton* forgetBtn = nullptr;

    void signUp();
    void forgetClicked();
    void openTos();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void(const QString&)> open_;
};

// Asks the account service to mail a password-reset link.
class ForgetPasswordStep : public QWidget {
public:
    explicit ForgetPasswordStep(QWidget* parent = nullptr);

    ForgetPasswordStepProtocol* delegate = nullptr;
    QWidget* resetPassView = nullptr;
    InputFieldWithTitle* emailField = nullptr;
    QPushButton* cancelBtn = nullptr;
    OnboardingActionKnob* resetBtn = nullptr;
    QLabel* titleLbl = nullptr;

    void resetPassword();
    void validateEmail();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tavrinox
