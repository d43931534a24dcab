#include "framekit/views/StorageConfigView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStandardPaths>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "common/Log.h"
#include "common/MainThread.h"
#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/views/DebugPlayerView.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageManager.h"

namespace mnemix {

struct StorageConfigModel::Player {
    std::unique_ptr<FrameReader> reader;
    std::unique_ptr<FramePlayerModel> model;
};

StorageConfigModel::StorageConfigModel(QString appSupport)
    : appSupport_(appSupport.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                       : std::move(appSupport)),
      storageNames_(StorageLocationManager::global().listDestinations()) {}

StorageConfigModel::~StorageConfigModel() {
    for (auto& [name, player] : players_) player->model->free();
}

std::optional<QString> StorageConfigModel::saveNewConfig(const std::string& name, const std::string& config) {
    if (std::find(storageNames_.begin(), storageNames_.end(), name) != storageNames_.end())
        return QStringLiteral("name not unique");
    // The name becomes the local copy's folder name.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return QStringLiteral("invalid name");
    try {
        auto& locations = StorageLocationManager::global();
        locations.addConfig(name, config);
        locations.save();
    } catch (const std::exception& error) {
        return QStringLiteral("invalid format ") + QString::fromStdString(error.what());
    }
    storageNames_.push_back(name);
    emit changed();
    return std::nullopt;
}

std::string StorageConfigModel::localFolder(const std::string& name) const {
    return (appSupport_ + "/Tirnel/StoragePlayer/" + QString::fromStdString(name)).toStdString();
}

FramePlayerModel& StorageConfigModel::playerModel(const std::string& name) {
    auto& player = players_[name];
    if (!player) {
        printLine("new model");
        player = std::make_unique<Player>();
        player->reader = std::make_unique<FrameReader>(localFolder(name), nullptr, false);
        player->model = std::make_unique<FramePlayerModel>(*player->reader);
    }
    return *player->model;
}

void StorageConfigModel::setMessage(const QString& text) {
    QPointer self(this);
    runOnMain([self, text] {
        if (!self) return;
        self->message_ = text;
        emit self->changed();
    });
}

void StorageConfigModel::syncStorage(const std::string& name) {
    std::shared_ptr<Storage> storage;
    try {
        storage = StorageLocationManager::global().storageWithPrefix(name);
    } catch (const std::exception&) {
    }
    if (!storage) return;
    const std::string folder = localFolder(name);
    inSync_ = true;
    setMessage(QStringLiteral("sync"));
    emit changed();
    QPointer self(this);
    std::thread([self, storage, folder, name] {
        const auto report = [self](const std::string& text) {
            runOnMain([self, text = QString::fromStdString(text)] {
                if (self) self->setMessage(text);
            });
        };
        std::optional<QString> error;
        try {
            QDir().mkpath(QString::fromStdString(folder));
            LocalStorage local(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), folder);
            for (const char* file : {"recordingsInfo.json", "storageInfo.json"})
                local.write(storage->read(file, true), file, true, {});
            StorageManager manager(storage, Path(folder));
            using Mode = StorageManager::SyncMode;
            manager.sync(Mode{Mode::writeHeader | Mode::unzip}, FrameReader::packedFilePrefixes(), report);
            manager.wait();
            printLine(name + ": synced");
            QSaveFile marker(QString::fromStdString(folder + "/.mounted"));
            const QByteArray date =
                QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss +0000").toUtf8();
            if (!marker.open(QIODevice::WriteOnly) || marker.write(date) != date.size() || !marker.commit())
                throw std::runtime_error("cannot write " + folder + "/.mounted");
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        runOnMain([self, name, error] {
            if (self) self->syncDone(name, error);
        });
    }).detach();
}

void StorageConfigModel::syncDone(const std::string& name, const std::optional<QString>& error) {
    playerModel(name).frameReader().reload();
    inSync_ = false;
    setMessage(error.value_or(QString()));
    emit changed();
}

// ---- The view

std::unique_ptr<QWidget> makeStorageConfigView() {
    return std::make_unique<StorageConfigView>();
}

StorageConfigView::StorageConfigView(QString appSupport, QWidget* parent)
    : QWidget(parent), model_(std::move(appSupport)) {
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(this);
    auto* left = new QWidget(splitter);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Storage"), left));
    header->addStretch();
    auto* add = new QPushButton(QStringLiteral("Add"), left);
    add->setObjectName(QStringLiteral("add"));
    connect(add, &QPushButton::clicked, this, [this] { addConfig(); });
    header->addWidget(add);
    column->addLayout(header);
    auto* list = new QListWidget(left);
    list->setObjectName(QStringLiteral("storages"));
    list_ = list;
    column->addWidget(list);
    playerArea_ = new QWidget(splitter);
    auto* area = new QVBoxLayout(playerArea_);
    area->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(left);
    splitter->addWidget(playerArea_);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    auto* message = new QLabel(this);
    message->setObjectName(QStringLiteral("message"));
    message->setTextFormat(Qt::PlainText);
    layout->addWidget(message);

    connect(list, &QListWidget::currentRowChanged, this, [this, list](int row) {
        if (row >= 0) showPlayer(list->item(row)->data(Qt::UserRole).toString().toStdString());
    });
    connect(&model_, &StorageConfigModel::changed, this, [this, message] {
        message->setText(model_.message());
        for (auto* button : list_->findChildren<QToolButton*>()) button->setEnabled(!model_.inSync());
        if (std::size_t(list_->findChildren<QToolButton*>().size()) != model_.storageNames().size())
            rebuildList();
    });
    rebuildList();
}

void StorageConfigView::rebuildList() {
    auto* list = static_cast<QListWidget*>(list_);
    list->clear();
    std::vector<std::string> names = model_.storageNames();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const QString text = QString::fromStdString(name);
        auto* item = new QListWidgetItem(list);
        item->setData(Qt::UserRole, text);
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        auto* sync = new QToolButton(row);
        sync->setObjectName("sync-" + text);
        sync->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
        sync->setText(QStringLiteral("\u27F3"));
        sync->setToolTip(QStringLiteral("sync"));
        sync->setAutoRaise(true);
        sync->setFixedSize(22, 22);
        sync->setEnabled(!model_.inSync());
        connect(sync, &QToolButton::clicked, this, [this, name] { model_.syncStorage(name); });
        line->addWidget(sync);
        auto* label = new QLabel(text, row);
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 1);
        item->setSizeHint(row->sizeHint());
        list->setItemWidget(item, row);
    }
}

void StorageConfigView::showPlayer(const std::string& name) {
    delete player_;
    player_ = new DebugPlayerView(model_.playerModel(name), true, {}, playerArea_);
    player_->setObjectName(QStringLiteral("player"));
    playerArea_->layout()->addWidget(player_);
}

void StorageConfigView::addConfig() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("newConfig"));
    dialog->setWindowTitle(QStringLiteral("new"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(420);
    auto* form = new QFormLayout(dialog);
    auto* name = new QLineEdit(QStringLiteral("new"), dialog);
    name->setObjectName(QStringLiteral("name"));
    auto* config = new QLineEdit(dialog);
    config->setObjectName(QStringLiteral("config"));
    // It holds the destination's secrets.
    config->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(QStringLiteral("Config"), config);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto* save = new QPushButton(QStringLiteral("Save"), dialog);
    save->setObjectName(QStringLiteral("save"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    form->addRow(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, [this, dialog, name, config] {
        const auto alert = model_.saveNewConfig(name->text().toStdString(), config->text().toStdString());
        if (!alert) {
            dialog->accept();
            return;
        }
        auto* box =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Error"), *alert, QMessageBox::Ok, dialog);
        box->setObjectName(QStringLiteral("alert"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    dialog->open();
}

}  // namespace mnemix
