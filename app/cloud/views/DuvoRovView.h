#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace mnemix::cloud {
class DozaDidIzaduva;
}

namespace tavrinox {

class MessageAlert;

// The managed cloud storage of the signed-in account: the form that sets
// the cloud password and connects the recordings folder, the connected
// storage with its usage, or the status line, as the session's
// metaCloudStatus says. Main thread only.
class DuvoRovView : public QWidget {
    Q_OBJECT
public:
    explicit DuvoRovView(mnemix::cloud::DozaDidIzaduva& session, QWidget* parent = nullptr);

    // The cloud password form; its state goes when it leaves the screen.
    class ConnectView : public QWidget {
    public:
        ConnectView(mnemix::cloud::DozaDidIzaduva& session, QWidget* parent);
        ~ConnectView() override;

    private:
        void connectPressed();
        void setBusy(bool busy);
        void alert(const std::string& message);

        QPointer<mnemix::cloud::DozaDidIzaduva> session_;
        QWidget* form_;
        QLineEdit* password_;
        QLineEdit* confirm_;
        QLabel* working_;
        std::unique_ptr<MessageAlert> alert_;
        std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    };

    // The connected storage and its statistics.
    class ConnectedView : public QWidget {
    public:
        ConnectedView(mnemix::cloud::DozaDidIzaduva& session, QWidget* parent);

    private:
        QPointer<mnemix::cloud::DozaDidIzaduva> session_;
        QLabel* stats_;
    };

private:
    enum class Shown { none, status, connect, connected };
    void follow();

    QPointer<mnemix::cloud::DozaDidIzaduva> session_;
    QVBoxLayout* layout_;
    Shown shown_ = Shown::none;
    QPointer<QWidget> element_;
};

}  // namespace tavrinox
