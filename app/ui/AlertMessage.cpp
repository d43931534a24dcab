#include "ui/AlertMessage.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace tavrinox {

std::string errorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The operation couldn’t be completed.";
    }
}

std::string AlertMessage::messageText() const {
    if (error) return errorDescription(error);
    return message.value_or("");
}

MessageAlert::MessageAlert(QWidget* host) : QObject(host), host_(host) {}

MessageAlert::~MessageAlert() {
    closeBox();
}

void MessageAlert::setMessage(std::optional<AlertMessage> message) {
    closeBox();
    message_ = std::move(message);
    if (message_) present();
    emit messageChanged();
}

void MessageAlert::closeBox() {
    if (!box_) return;
    QMessageBox* box = box_;
    box_ = nullptr;
    box->disconnect(this);
    // Not close(): a box without an escape button refuses it.
    box->hide();
    box->deleteLater();
}

void MessageAlert::present() {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(message_->title),
                                QString::fromStdString(message_->title), QMessageBox::NoButton, host_);
    box->setObjectName(QStringLiteral("messageAlert"));
    box->setInformativeText(QString::fromStdString(message_->messageText()));
    box->setWindowModality(host_ ? Qt::WindowModal : Qt::ApplicationModal);
    std::vector<std::pair<QAbstractButton*, std::function<void()>>> actions;
    if (message_->buttons.empty()) {
        box->setDefaultButton(box->addButton(QMessageBox::Ok));
    } else {
        for (const auto& button : message_->buttons)
            actions.emplace_back(
                box->addButton(QString::fromStdString(button.title), QMessageBox::AcceptRole), button.action);
        box->setDefaultButton(static_cast<QPushButton*>(actions.front().first));
    }
    connect(box, &QMessageBox::buttonClicked, this, [actions](QAbstractButton* clicked) {
        for (const auto& [button, action] : actions)
            if (button == clicked && action) action();
    });
    // However the alert goes (a button, Escape, the window's close), the
    // binding is cleared.
    connect(box, &QDialog::finished, this, [this, box] {
        if (box_ != box) return;
        box_ = nullptr;
        box->deleteLater();
        message_.reset();
        emit messageChanged();
    });
    box_ = box;
    box->show();
}

}  // namespace tavrinox
