#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "account/backend/Backend.h"

namespace mnemix::backend {

// The realtime database as one JSON tree in this process, with its
// observers; with a file, the tree is read from it at creation and written
// back (mode 0600, replaced in one step) after every change. A change that
// cannot be written is undone and rejected. Main thread only.
class TreeDatabase : public RealtimeDatabase {
public:
    // Throws BackendError refused when the file exists but does not hold a
    // JSON object.
    explicit TreeDatabase(std::optional<std::filesystem::path> file = std::nullopt);
    ~TreeDatabase() override;

    Promise<Done> setValue(const std::string& path, const nlohmann::json& value) override;
    Promise<nlohmann::json> value(const std::string& path) override;
    ObserverHandle observeValue(const std::string& path, ValueObserver observer,
                                ObserverFailed failed = {}) override;
    ObserverHandle observeChildAdded(const std::string& path, ChildObserver observer,
                                     ObserverFailed failed = {}) override;
    void removeObserver(ObserverHandle handle) override;

    // The value at the keys; null when there is none.
    static nlohmann::json valueAt(const nlohmann::json& root, const std::vector<std::string>& keys);
    // Sets (null removes) the value at the keys, removing objects left empty.
    static void setAt(nlohmann::json& root, const std::vector<std::string>& keys,
                      const nlohmann::json& value);

private:
    struct Observer {
        std::vector<std::string> keys;
        ValueObserver onValue;
        ChildObserver onChild;
        ObserverFailed failed;
        // What the observer last heard, so an equal value is not sent again.
        std::optional<nlohmann::json> lastValue;
        std::set<std::string> knownChildren;
    };
    struct State {
        nlohmann::json root = nlohmann::json::object();
        std::map<ObserverHandle, Observer> observers;
        ObserverHandle next = 1;
    };

    ObserverHandle add(Observer observer);
    // Queues what each observer has not heard yet.
    static void notify(const std::shared_ptr<State>& state);
    void save() const;

    std::optional<std::filesystem::path> file_;
    std::shared_ptr<State> state_;
};

// Writes `bytes` to `file` through a temporary file beside it, mode 0600,
// replacing the file in one step; makes missing folders with mode 0700.
// Throws BackendError refused with the reason.
void writePrivateFile(const std::filesystem::path& file, const QByteArray& bytes);

}  // namespace mnemix::backend
