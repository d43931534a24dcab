#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mnemix {

class FramePlayerModel;
class FrameReader;

// A developer's player for recordings kept in cloud storage: the named
// destinations of the storage location manager, a new one added by name and
// JSON text, a sync of one destination's packed recording files into a local
// folder, and the debug player over that folder. Main thread only; a sync
// copies on a worker.
class StorageConfigModel : public QObject {
    Q_OBJECT

public:
    // `appSupport`: where "Tirnel/StoragePlayer/<name>" lies; empty: the
    // user's data folder.
    explicit StorageConfigModel(QString appSupport = {});
    ~StorageConfigModel() override;

    // In the manager's order (views sort them).
    const std::vector<std::string>& storageNames() const { return storageNames_; }
    const QString& message() const { return message_; }
    bool inSync() const { return inSync_; }

    // Stores the configuration; the alert's text when it is refused.
    std::optional<QString> saveNewConfig(const std::string& name, const std::string& config);
    // Copies the destination's recording files into its local folder, then
    // reloads its player; nothing for a name that gives no storage.
    void syncStorage(const std::string& name);
    // Made on first use over the local folder, read only after a sync.
    FramePlayerModel& playerModel(const std::string& name);
    std::string localFolder(const std::string& name) const;

signals:
    void changed();

private:
    void setMessage(const QString& text);
    void syncDone(const std::string& name, const std::optional<QString>& error);

    QString appSupport_;
    std::vector<std::string> storageNames_;
    QString message_;
    bool inSync_ = false;
    struct Player;
    std::map<std::string, std::unique_ptr<Player>> players_;
};

// The list of destinations beside the player of the chosen one, "Add" and
// the status line; what the recorder's "StoragePlayer" window shows.
std::unique_ptr<QWidget> makeStorageConfigView();

class StorageConfigView : public QWidget {
    Q_OBJECT

public:
    explicit StorageConfigView(QString appSupport = {}, QWidget* parent = nullptr);

private:
    void rebuildList();
    void showPlayer(const std::string& name);
    void addConfig();

    StorageConfigModel model_;
    QWidget* list_ = nullptr;
    QWidget* playerArea_ = nullptr;
    QWidget* player_ = nullptr;
};

}  // namespace mnemix
