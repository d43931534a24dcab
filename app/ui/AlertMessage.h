#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavrinox {

// What an alert says: its title, an error whose description is the message
// when there is one, else a message, and its buttons (none: one dismiss
// button).
struct AlertMessage {
    struct Button {
        std::string title;
        std::function<void()> action;
    };

    std::string title;
    std::exception_ptr error;
    std::optional<std::string> message;
    std::vector<Button> buttons;

    // The value as an error: its title.
    // The error's description, else the message, else "".
    std::string messageText() const;
};

// The description of an error held in an exception_ptr: what() of a
// std::exception, a fixed text for anything else; "" without an error.
std::string errorDescription(const std::exception_ptr& error);

// Shows an AlertMessage as a standard alert over `host` while it holds one:
// setting a message shows it, setting none closes it, and dismissing the
// alert (any of its buttons, after the button's action) clears it. Main
// thread only.
class MessageAlert : public QObject {
    Q_OBJECT

public:
    explicit MessageAlert(QWidget* host);
    ~MessageAlert() override;

    const std::optional<AlertMessage>& message() const { return message_; }
    void setMessage(std::optional<AlertMessage> message);
    bool isPresented() const { return message_.has_value(); }

signals:
    void messageChanged();

private:
    void present();
    void closeBox();

    QPointer<QWidget> host_;
    std::optional<AlertMessage> message_;
    QPointer<QMessageBox> box_;
};

}  // namespace tavrinox
