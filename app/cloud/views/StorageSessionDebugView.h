#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace mnemix {
class Storage;
}
namespace mnemix::cloud {
class DozaDidIzaduva;
}

namespace tavrinox {

// One configured storage: its description and statistics, "Update" and
// "Delete" (which asks first, naming what goes). Main thread only.
class StorageView : public QWidget {
public:
    StorageView(mnemix::cloud::DozaDidIzaduva& session, std::shared_ptr<mnemix::Storage> storage,
                QWidget* parent);

private:
    void update();
    void askToDelete();

    QPointer<mnemix::cloud::DozaDidIzaduva> session_;
    std::shared_ptr<mnemix::Storage> storage_;
    bool updating_ = false;
    QLabel* stats_;
    QPushButton* updateButton_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The developer's view of the storage session, for development mode: its
// last message, the sign-in form while signed out and the storage panel
// (the account panel, the configured storages, the folder's link files, the
// managed bucket and the connection) while signed in. Removals ask first.
class DozaDidIzaduvaTestView : public QWidget {
public:
    explicit DozaDidIzaduvaTestView(mnemix::cloud::DozaDidIzaduva& session, QWidget* parent = nullptr);

    // Opens the view over the process's storage session in a window of its
    // own, titled "PilvarPro"; only in development mode, only while a
    // session is active.
    static void showWindow();

private:
    void follow();
    void buildLoggedIn();
    void refreshLoggedIn();
    void askToDeleteBucket();

    QPointer<mnemix::cloud::DozaDidIzaduva> session_;
    QLabel* message_;
    QWidget* loggedOut_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLabel* noState_;
    QPointer<QWidget> loggedIn_;
    // Elements of the storage panel that follow the session.
    QLabel* status_ = nullptr;
    QVBoxLayout* storageRows_ = nullptr;
    std::map<std::string, QPointer<StorageView>> rows_;
    QLabel* email_ = nullptr;
    QLabel* configured_ = nullptr;
    QWidget* recordingsInfoRow_ = nullptr;
    QLabel* recordingsInfo_ = nullptr;
    QWidget* storageInfoRow_ = nullptr;
    QLabel* storageInfo_ = nullptr;
    QWidget* bucketRows_ = nullptr;
    QLabel* usedStorage_ = nullptr;
    QLabel* bucket_ = nullptr;
    QPushButton* createBucket_ = nullptr;
    QWidget* testRow_ = nullptr;
    QLabel* recordingsStorage_ = nullptr;
    QWidget* connectRow_ = nullptr;
    QLineEdit* connectPassword_ = nullptr;
};

}  // namespace tavrinox
