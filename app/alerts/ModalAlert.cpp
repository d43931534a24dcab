#include "alerts/ModalAlert.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <utility>

namespace tavrinox {
namespace {

std::mutex runnerMutex;
ModalAlertRunner& customRunner() {
    static ModalAlertRunner runner;
    return runner;
}

int runMessageBox(const std::string& message, const std::vector<std::string>& buttons) {
    QMessageBox box(QMessageBox::Information, QString(), QString::fromStdString(message));
    std::vector<QAbstractButton*> added;
    for (const auto& title : buttons)
        added.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    if (added.empty()) added.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    // Escape picks the last button: the one that changes nothing where there
    // is a choice.
    box.setEscapeButton(added.back());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return firstButtonReturn + static_cast<int>(i);
    return firstButtonReturn + static_cast<int>(added.size()) - 1;
}

}  // namespace

void showAlert(const std::string& message, const std::vector<std::string>& buttons,
               std::function<void(int response)> answered) {
    ModalAlertRunner runner;
    {
        std::lock_guard lock(runnerMutex);
        runner = customRunner();
    }
    if (runner) {
        const int response = runner(message, buttons);
        if (answered) answered(response);
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Pilvar"), QString::fromStdString(message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    std::vector<QAbstractButton*> added;
    for (const auto& title : buttons)
        added.push_back(box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    if (added.empty()) added.push_back(box->addButton(QMessageBox::Ok));
    box->setDefaultButton(static_cast<QPushButton*>(added.front()));
    box->setEscapeButton(added.back());
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [added, answered = std::move(answered)](QAbstractButton* clicked) {
                         const auto at = std::find(added.begin(), added.end(), clicked);
                         const int index = at == added.end() ? static_cast<int>(added.size()) - 1
                                                             : static_cast<int>(at - added.begin());
                         if (answered) answered(firstButtonReturn + index);
                     });
    box->show();
    box->raise();
}

int runModalAlert(const std::string& message, const std::vector<std::string>& buttons) {
    ModalAlertRunner runner;
    {
        std::lock_guard lock(runnerMutex);
        runner = customRunner();
    }
    return runner ? runner(message, buttons) : runMessageBox(message, buttons);
}

std::optional<std::string> runTextInputAlert(const std::string& message, const std::string& informativeText,
                                             const std::optional<std::string>& defaultValue) {
    const std::vector<std::string> buttons{"OK", "Cancel"};
    ModalAlertRunner runner;
    {
        std::lock_guard lock(runnerMutex);
        runner = customRunner();
    }
    if (runner) {
        if (runner(message, buttons) != firstButtonReturn) return std::nullopt;
        return defaultValue.value_or(std::string());
    }

    QDialog dialog;
    dialog.setObjectName(QStringLiteral("textInputAlert"));
    dialog.setWindowTitle(QStringLiteral("Pilvar"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* messageLabel = new QLabel(QString::fromStdString(message), &dialog);
    QFont bold = messageLabel->font();
    bold.setBold(true);
    messageLabel->setFont(bold);
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
    if (!informativeText.empty()) {
        auto* info = new QLabel(QString::fromStdString(informativeText), &dialog);
        info->setWordWrap(true);
        layout->addWidget(info);
    }
    auto* field = new QLineEdit(QString::fromStdString(defaultValue.value_or(std::string())), &dialog);
    field->setObjectName(QStringLiteral("textInputField"));
    field->setFixedSize(600, 24);
    layout->addWidget(field);
    auto* row = new QDialogButtonBox(&dialog);
    QPushButton* ok = row->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    row->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(row, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(row, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(row);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text().toStdString();
}

ModalAlertRunner setModalAlertRunner(ModalAlertRunner runner) {
    std::lock_guard lock(runnerMutex);
    return std::exchange(customRunner(), std::move(runner));
}

}  // namespace tavrinox
