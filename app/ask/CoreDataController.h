#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

// One message of the Ask chat as the store keeps it.
struct AIChatMessage {
    std::int64_t id = 0;
    std::string text;
    std::optional<std::string> responseID;
    std::string roleStr;
    std::string messageTypeStr;
    std::optional<std::string> toolName;

    friend bool operator==(const AIChatMessage&, const AIChatMessage&) = default;
};

// The app's own small store: a SQLite file with the table AIChatMessage.
// Main thread only.
class PersistentContainer {
public:
    explicit PersistentContainer(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    const std::optional<std::filesystem::path>& storeURL() const { return storeURL_; }
    bool isLoaded() const { return pool_ != nullptr; }

    // Opens the file at `url` (made, with its folder, when missing) and
    // brings its table up to date. Throws when it cannot.
    void loadPersistentStore(const std::filesystem::path& url);

    // Writes the messages, each replacing the stored one of its id. False
    // without a loaded store or when the write fails (logged).
    bool save(const std::vector<AIChatMessage>& messages);

    struct FetchRequest {
        // Only messages whose text holds this, without regard to case or
        // accents.
        std::optional<std::string> textContains;
        // Only messages with a smaller id.
        std::optional<std::int64_t> idBelow;
        // At most this many; 0 for all.
        std::size_t fetchLimit = 0;
    };
    // Newest (largest id) first; empty without a store or when the read
    // fails.
    std::vector<AIChatMessage> fetch(const FetchRequest& request) const;

private:
    std::string name_;
    std::optional<std::filesystem::path> storeURL_;
    std::shared_ptr<mnemix::sql::DatabasePool> pool_;
};

// Owns the app's store, in the base folder next to the recordings:
// <base>/CoreData/Pilvar.sqlite. A store that cannot be loaded is reported
// on standard output ("Core Data failed to load: ...") and the app goes on
// without it.
class CoreDataController {
public:
    // The process's controller, made (and its store loaded) on first use
    // with AppConfig's base folder.
    static CoreDataController& shared();

    // `baseURL` none: the base folder could not be had (`failure` says why);
    // the store is not loaded. `defaultStoreFolder`: where an older build
    // left its store; removed once when it is empty.
    CoreDataController(std::optional<std::filesystem::path> baseURL, std::string failure = {},
                       std::optional<std::filesystem::path> defaultStoreFolder = std::nullopt);
    CoreDataController(const CoreDataController&) = delete;
    CoreDataController& operator=(const CoreDataController&) = delete;

    PersistentContainer& container() { return container_; }

    // The folder the store took by default before it moved to the base
    // folder: the application-data folder ($XDG_DATA_HOME/Pilvar).
    static std::optional<std::filesystem::path> defaultDirectoryURL();
    // Removes the folder when it exists and is empty; errors end it quietly.
    static void removeEmptyDefaultStoreFolder(const std::filesystem::path& folder);

    // Fades the task switcher's panel out over 0.5 s; `completion` runs on
    // the main thread once it is transparent.
    static void fadeOutTaskSwitcherPanel(QWidget* panel, std::function<void()> completion = {});

private:
    void storesDidLoad(const std::string& error);

    PersistentContainer container_{"Pilvar"};
    std::optional<std::filesystem::path> defaultStoreFolder_;
};

}  // namespace tavrinox
