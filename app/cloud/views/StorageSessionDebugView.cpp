#include "cloud/views/StorageSessionDebugView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "cloud/DozaDidIzaduva.h"
#include "cloud/views/DuvoRovView.h"
#include "common/Log.h"
#include "common/OpTask.h"
#include "config/AppConfig.h"
#include "storage/Storage.h"
#include "storage/StorageInfoFiles.h"

namespace tavrinox {

using mnemix::cloud::DozaDidIzaduva;

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QPushButton* button(const QString& title, const char* name, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    return b;
}

QWidget* row(QWidget* parent, std::initializer_list<QWidget*> items) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* item : items) {
        item->setParent(widget);
        layout->addWidget(item);
    }
    layout->addStretch();
    return widget;
}

// A row of a button and the label it acts on (named `name`), added to
// `column`.
QWidget* actionRow(QWidget* parent, QVBoxLayout* column, QPushButton* action, QLabel*& label,
                   const char* name) {
    label = new QLabel;
    label->setObjectName(name);
    QWidget* line = row(parent, {action, label});
    column->addWidget(line);
    return line;
}

// A failed developer action is told on standard output only.
template <class T>
void printFailure(const mnemix::Promise<T>& promise) {
    promise.then(mnemix::executors::main, {},
                 [](std::exception_ptr error) { mnemix::printLine(mnemix::errorText(error)); });
}

// Asks over `parent` before something is destroyed; `go` runs only for
// "Delete".
void askFirst(QWidget* parent, const char* name, const QString& question, std::function<void()> go) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete"), question,
                                QMessageBox::NoButton, parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    QObject::connect(box, &QMessageBox::finished, box, [box, remove, go = std::move(go)] {
        if (box->clickedButton() == remove) go();
    });
    box->open();
}

}  // namespace

StorageView::StorageView(DozaDidIzaduva& session, std::shared_ptr<mnemix::Storage> storage, QWidget* parent)
    : QWidget(parent), session_(&session), storage_(std::move(storage)) {
    setObjectName(text("storage-" + storage_->id()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(text(storage_->description()), this));
    stats_ = new QLabel(this);
    stats_->setObjectName("stats");
    texts->addWidget(stats_);
    layout->addLayout(texts);
    updateButton_ = button(QStringLiteral("Update"), "updateButton", this);
    layout->addWidget(updateButton_);
    QPushButton* remove = button(QStringLiteral("Delete"), "deleteButton", this);
    layout->addWidget(remove);
    connect(updateButton_, &QPushButton::clicked, this, [this] { update(); });
    connect(remove, &QPushButton::clicked, this, [this] { askToDelete(); });
}

void StorageView::update() {
    if (updating_) return;
    updating_ = true;
    updateButton_->setText(QStringLiteral("updating..."));
    updateButton_->setEnabled(false);
    std::weak_ptr<bool> alive = alive_;
    const auto done = [this, alive](const QString& shown) {
        if (!alive.lock()) return;
        updating_ = false;
        updateButton_->setText(QStringLiteral("Update"));
        updateButton_->setEnabled(true);
        stats_->setText(shown);
    };
    storage_->calcStats().then(
        mnemix::executors::main,
        [done](const mnemix::StorageStats& stats) { done(text(stats.description())); },
        [done](std::exception_ptr error) { done(text(mnemix::errorText(error))); });
}

void StorageView::askToDelete() {
    const std::string id = storage_->id();
    askFirst(this, "deleteStorageQuestion",
             text("Delete the storage configuration \"" + id +
                  "\"? It may hold the only key to the recordings stored there: without it they cannot be "
                  "opened again."),
             [session = session_, id] {
                 if (session) session->removeStorage(id, true);
             });
}

DozaDidIzaduvaTestView::DozaDidIzaduvaTestView(DozaDidIzaduva& session, QWidget* parent)
    : QWidget(parent), session_(&session) {
    setObjectName("storageSessionDebugView");
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_ = new QLabel(this);
    message_->setObjectName("message");
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(message_);
    noState_ = new QLabel(QStringLiteral("loginState == nil"), this);
    noState_->setObjectName("noLoginState");
    layout->addWidget(noState_);
    loggedOut_ = new QWidget(this);
    auto* form = new QVBoxLayout(loggedOut_);
    form->setContentsMargins(0, 0, 0, 0);
    user_ = new QLineEdit(loggedOut_);
    user_->setObjectName("user");
    user_->setPlaceholderText(QStringLiteral("User"));
    form->addWidget(user_);
    password_ = new QLineEdit(loggedOut_);
    password_->setObjectName("password");
    password_->setPlaceholderText(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addWidget(password_);
    QPushButton* login = button(QStringLiteral("Login"), "loginButton", loggedOut_);
    form->addWidget(login, 0, Qt::AlignLeft);
    layout->addWidget(loggedOut_);
    layout->addStretch();
    connect(login, &QPushButton::clicked, this, [this] {
        if (session_) session_->login(user_->text().toStdString(), password_->text().toStdString());
    });
    connect(&session, &DozaDidIzaduva::changed, this, &DozaDidIzaduvaTestView::follow);
    follow();
}

void DozaDidIzaduvaTestView::follow() {
    if (!session_) return;
    message_->setText(text(session_->message()));
    const auto state = session_->loginState();
    noState_->setVisible(!state);
    loggedOut_->setVisible(state == DozaDidIzaduva::LoginState::loggedOut);
    const bool in = state == DozaDidIzaduva::LoginState::loggedIn;
    if (in && !loggedIn_) buildLoggedIn();
    if (!in && loggedIn_) {
        loggedIn_->deleteLater();
        loggedIn_ = nullptr;
        rows_.clear();
    }
    if (loggedIn_) refreshLoggedIn();
}

void DozaDidIzaduvaTestView::buildLoggedIn() {
    DozaDidIzaduva& session = *session_;
    loggedIn_ = new QWidget(this);
    loggedIn_->setObjectName("loggedInView");
    auto* column = new QVBoxLayout(loggedIn_);
    column->setContentsMargins(0, 0, 0, 0);
    static_cast<QVBoxLayout*>(layout())->insertWidget(3, loggedIn_);

    // 1. The account panel, small and framed.
    auto* account = new DuvoRovView(session, loggedIn_);
    account->setFixedSize(150, 150);
    account->setAttribute(Qt::WA_StyledBackground);
    account->layout()->setContentsMargins(4, 4, 4, 4);
    account->setStyleSheet(QStringLiteral("#duvoRovView { border: 1px solid orange; }"));
    column->addWidget(account, 0, Qt::AlignHCenter);

    // 2. Sign-out, the web sign-in link and the status.
    QPushButton* logout = button(QStringLiteral("Logout"), "logoutButton", nullptr);
    QPushButton* website = button(QStringLiteral("Open debug-website"), "debugWebsiteButton", nullptr);
    status_ = new QLabel;
    status_->setObjectName("metaCloudStatus");
    column->addWidget(row(loggedIn_, {logout, website, status_}));
    connect(logout, &QPushButton::clicked, this, [this] {
        if (session_) session_->logout();
    });
    connect(website, &QPushButton::clicked, this, [this] {
        if (!session_) return;
        auto opened = session_->cloud().logInTokenUrl();
        opened.then(mnemix::executors::main, [](const mnemix::cloud::UrlResponse& response) {
            response.openBrowser([](const std::string& url) { QDesktopServices::openUrl(QUrl(text(url))); });
        });
        printFailure(opened);
    });

    // 3. The configured storages.
    auto* storagesTitle = new QLabel(QStringLiteral("<b>Storages</b>"), loggedIn_);
    column->addWidget(storagesTitle);
    auto* list = new QWidget(loggedIn_);
    list->setObjectName("storageList");
    list->setMinimumHeight(128);
    storageRows_ = new QVBoxLayout(list);
    storageRows_->setAlignment(Qt::AlignTop);
    column->addWidget(list);

    // 4. The account and the folder's link.
    email_ = new QLabel(loggedIn_);
    email_->setObjectName("email");
    column->addWidget(email_);
    configured_ = new QLabel(loggedIn_);
    configured_->setObjectName("localConfiguredStorage");
    column->addWidget(configured_);
    // The folder's link files, each with its removal. Without
    // "recordingsInfo.json" the folder loses the name its uploads are kept
    // under; without "storageInfo.json" it is disconnected and may be
    // connected anew. Both ask first.
    QPushButton* deleteRecordingsInfo =
        button(QStringLiteral("Delete"), "recordingsInfoDeleteButton", nullptr);
    recordingsInfoRow_ =
        actionRow(loggedIn_, column, deleteRecordingsInfo, recordingsInfo_, "recordingsInfoLocal");
    QPushButton* deleteStorageInfo = button(QStringLiteral("Delete"), "storageInfoDeleteButton", nullptr);
    storageInfoRow_ = actionRow(loggedIn_, column, deleteStorageInfo, storageInfo_, "storageInfoLocal");
    connect(deleteRecordingsInfo, &QPushButton::clicked, this, [this] {
        askFirst(
            this, "deleteRecordingsInfoQuestion",
            QStringLiteral("Delete recordingsInfo.json of this recordings folder? The folder is disconnected "
                           "and a new connection gives it a new name: what was uploaded under the old one "
                           "is no longer found from here."),
            [session = session_] {
                if (session) session->removeLocalRecordingsInfo();
            });
    });
    connect(deleteStorageInfo, &QPushButton::clicked, this, [this] {
        askFirst(
            this, "deleteStorageInfoQuestion",
            QStringLiteral("Delete storageInfo.json of this recordings folder? The folder is disconnected "
                           "from its storage: nothing more is uploaded, and what is stored stays there."),
            [session = session_] {
                if (session) session->removeLocalStorageInfo();
            });
    });

    // 5. The managed bucket.
    QPushButton* update = button(QStringLiteral("Update"), "bucketUpdateButton", nullptr);
    usedStorage_ = new QLabel;
    usedStorage_->setObjectName("usedStorage");
    QPushButton* deleteBucket = button(QStringLiteral("Delete"), "bucketDeleteButton", nullptr);
    bucket_ = new QLabel;
    bucket_->setObjectName("bucket");
    bucketRows_ = new QWidget(loggedIn_);
    auto* bucketLayout = new QVBoxLayout(bucketRows_);
    bucketLayout->setContentsMargins(0, 0, 0, 0);
    bucketLayout->addWidget(row(bucketRows_, {update, usedStorage_}));
    bucketLayout->addWidget(row(bucketRows_, {deleteBucket, bucket_}));
    column->addWidget(bucketRows_);
    createBucket_ = button(QStringLiteral("create S3 Bucket"), "createBucketButton", loggedIn_);
    column->addWidget(createBucket_, 0, Qt::AlignLeft);
    connect(update, &QPushButton::clicked, this, [this] {
        if (session_) session_->calculateStorageStats();
    });
    connect(deleteBucket, &QPushButton::clicked, this, [this] { askToDeleteBucket(); });
    connect(createBucket_, &QPushButton::clicked, this, [this] {
        if (session_) printFailure(session_->createBucket());
    });

    // 6. The connection: its check, or a connect form.
    QPushButton* test = button(QStringLiteral("Test"), "testButton", nullptr);
    testRow_ = actionRow(loggedIn_, column, test, recordingsStorage_, "recordingsStorage");
    QPushButton* connectButton = button(QStringLiteral("Create&&Connect"), "createAndConnectButton", nullptr);
    connectPassword_ = new QLineEdit;
    connectPassword_->setObjectName("connectPassword");
    connectPassword_->setPlaceholderText(QStringLiteral("Password"));
    connectPassword_->setEchoMode(QLineEdit::Password);
    connectRow_ = row(loggedIn_, {connectButton, connectPassword_});
    column->addWidget(connectRow_);
    connect(test, &QPushButton::clicked, this, [this] {
        if (session_) session_->checkRemoteConfiguration();
    });
    connect(connectButton, &QPushButton::clicked, this, [this] {
        if (!session_) return;
        const std::string password = connectPassword_->text().toStdString();
        // An empty password would seal nothing.
        if (password.empty()) return mnemix::printLine("Password empty");
        printFailure(session_->createAndConnect(password));
    });
}

void DozaDidIzaduvaTestView::refreshLoggedIn() {
    const DozaDidIzaduva& session = *session_;
    static const char* statusNames[] = {"unknown", "signedIn", "available", "connected"};
    status_->setText(statusNames[static_cast<int>(session.metaCloudStatus())]);
    // Rows keep their statistics while their storage stays listed.
    std::map<std::string, QPointer<StorageView>> kept;
    for (const auto& storage : session.storages()) {
        const std::string id = storage->id();
        auto found = rows_.find(id);
        QPointer<StorageView> view = found != rows_.end() ? found->second : nullptr;
        if (!view) view = new StorageView(*session_, storage, storageRows_->parentWidget());
        storageRows_->addWidget(view);
        kept[id] = view;
    }
    for (auto& [id, view] : rows_)
        if (!kept.count(id) && view) view->deleteLater();
    rows_ = std::move(kept);
    email_->setText(text("email: " + (session.user() ? session.user()->email : std::string("<nil>"))));
    const auto& configured = session.localConfiguredStorage();
    configured_->setText(
        text("localConfiguredStorage: " + (configured ? configured->id() : std::string("nil"))));
    const auto& recordingsInfo = session.recordingsInfoLocal();
    recordingsInfoRow_->setVisible(recordingsInfo.has_value());
    if (recordingsInfo)
        recordingsInfo_->setText(text("recordingsInfoLocal: " + recordingsInfo->description()));
    const auto& storageInfo = session.storageInfoLocal();
    storageInfoRow_->setVisible(storageInfo.has_value());
    if (storageInfo) storageInfo_->setText(text("storageInfoLocal: " + storageInfo->description()));
    const auto& bucket = session.bucket();
    bucketRows_->setVisible(bucket.has_value());
    createBucket_->setVisible(!bucket);
    usedStorage_->setText(text("Used Storage: " + session.storageStats().value_or("-")));
    if (bucket) bucket_->setText(text("Bucket " + bucket->description()));
    testRow_->setVisible(configured != nullptr);
    connectRow_->setVisible(configured == nullptr);
    if (configured) recordingsStorage_->setText(text("recordingsStorage " + configured->description()));
}

void DozaDidIzaduvaTestView::askToDeleteBucket() {
    if (!session_ || !session_->bucket()) return;
    askFirst(this, "deleteBucketQuestion",
             text("Delete the managed bucket " + session_->bucket()->description() +
                  "? Every recording uploaded to it is lost, also those whose copies on this computer were "
                  "already cleaned up."),
             [session = session_] {
                 if (!session) return;
                 auto destroyed = session->cloud().destroyStorage();
                 // Refreshed whether or not the backend removed it.
                 destroyed.then(
                     mnemix::executors::main,
                     [session](const mnemix::cloud::Done&) {
                         if (session) session->reloadAvailableStorage();
                     },
                     [session](std::exception_ptr error) {
                         if (session) session->reloadAvailableStorage();
                         mnemix::printLine(mnemix::errorText(error));
                     });
             });
}

void DozaDidIzaduvaTestView::showWindow() {
    auto* session = DozaDidIzaduva::active();
    if (!session || AppConfig::shared().mode() != AppConfig::Mode::development) return;
    static QPointer<DozaDidIzaduvaTestView> window;
    if (!window) {
        window = new DozaDidIzaduvaTestView(*session);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("PilvarPro"));
        window->resize(560, 720);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace tavrinox
