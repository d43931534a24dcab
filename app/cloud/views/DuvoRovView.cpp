#include "cloud/views/DuvoRovView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "cloud/CloudPassword.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/OpTask.h"
#include "ui/AlertMessage.h"
#include "ui/TextFields.h"

namespace tavrinox {

using mnemix::cloud::DozaDidIzaduva;

DuvoRovView::DuvoRovView(DozaDidIzaduva& session, QWidget* parent)
    : QWidget(parent), session_(&session), layout_(new QVBoxLayout(this)) {
    setObjectName("duvoRovView");
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(&session, &DozaDidIzaduva::changed, this, &DuvoRovView::follow);
    follow();
}

void DuvoRovView::follow() {
    if (!session_) return;
    using Status = DozaDidIzaduva::MetaCloudStorage;
    const Status status = session_->metaCloudStatus();
    const Shown wanted = status == Status::unknown     ? Shown::status
                         : status == Status::connected ? Shown::connected
                                                       : Shown::connect;
    // signedIn and available share one form, which keeps what was typed.
    if (wanted == shown_) return;
    shown_ = wanted;
    if (element_) element_->deleteLater();
    switch (wanted) {
        case Shown::status: {
            auto* line = new QLabel(QStringLiteral("Status: unknown"), this);
            line->setObjectName("statusLine");
            element_ = line;
            break;
        }
        case Shown::connect:
            element_ = new ConnectView(*session_, this);
            break;
        case Shown::connected:
            element_ = new ConnectedView(*session_, this);
            break;
        case Shown::none:
            return;
    }
    layout_->addWidget(element_);
}

DuvoRovView::ConnectView::ConnectView(DozaDidIzaduva& session, QWidget* parent)
    : QWidget(parent), session_(&session), alert_(std::make_unique<MessageAlert>(this)) {
    setObjectName("connectView");
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->setContentsMargins(0, 0, 0, 0);
    working_ = new QLabel(QStringLiteral("Working"), this);
    working_->setObjectName("working");
    working_->hide();
    layout->addWidget(working_);
    form_ = new QWidget(this);
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(boldLabel(QStringLiteral("Set cloud password"), form_));
    password_ = new QLineEdit(form_);
    password_->setObjectName("password");
    password_->setPlaceholderText(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addWidget(password_);
    confirm_ = new QLineEdit(form_);
    confirm_->setObjectName("confirm");
    confirm_->setPlaceholderText(QStringLiteral("Confirm"));
    confirm_->setEchoMode(QLineEdit::Password);
    form->addWidget(confirm_);
    auto* button = new QPushButton(QStringLiteral("Connect"), form_);
    button->setObjectName("connectButton");
    form->addWidget(button, 0, Qt::AlignLeft);
    layout->addWidget(form_);
    QObject::connect(button, &QPushButton::clicked, this, [this] { connectPressed(); });
}

DuvoRovView::ConnectView::~ConnectView() = default;

void DuvoRovView::ConnectView::alert(const std::string& message) {
    AlertMessage shown;
    shown.message = message;
    alert_->setMessage(std::move(shown));
}

void DuvoRovView::ConnectView::setBusy(bool busy) {
    working_->setVisible(busy);
    form_->setVisible(!busy);
}

void DuvoRovView::ConnectView::connectPressed() {
    const std::string password = password_->text().toStdString();
    if (password.empty()) return alert("Password empty");
    if (password != confirm_->text().toStdString()) return alert("Passwords don't match");
    // The password seals everything stored: the rules are told here, before
    // anything is set up.
    if (const auto problem = mnemix::cloud::cloudPasswordProblem(password)) return alert(*problem);
    if (!session_) return;
    alert_->setMessage(std::nullopt);
    setBusy(true);
    std::weak_ptr<bool> alive = alive_;
    session_->createAndConnect(password).then(
        mnemix::executors::main,
        [this, alive](const std::shared_ptr<mnemix::Storage>&) {
            if (alive.lock()) setBusy(false);
        },
        [this, alive](std::exception_ptr error) {
            if (!alive.lock()) return;
            setBusy(false);
            alert(mnemix::errorText(error));
        });
}

DuvoRovView::ConnectedView::ConnectedView(DozaDidIzaduva& session, QWidget* parent)
    : QWidget(parent), session_(&session) {
    setObjectName("connectedView");
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(boldLabel(QStringLiteral("Zura-Cloud is active"), this), 0, Qt::AlignHCenter);
    stats_ = new QLabel(this);
    stats_->setObjectName("storageStats");
    layout->addWidget(stats_, 0, Qt::AlignHCenter);
    auto* calculate = new QPushButton(QStringLiteral("calculate"), this);
    calculate->setObjectName("calculateButton");
    layout->addWidget(calculate, 0, Qt::AlignHCenter);
    const auto show = [this] {
        if (session_) stats_->setText(QString::fromStdString(session_->storageStats().value_or("")));
    };
    show();
    QObject::connect(&session, &DozaDidIzaduva::changed, this, show);
    QObject::connect(calculate, &QPushButton::clicked, this, [this] {
        if (session_) session_->calculateStorageStats();
    });
}

}  // namespace tavrinox
