#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

// The read-only link to the desktop-space session file "corvane.db" (on
// this system the recorder keeps it from the window manager's desktops).
// One process-wide slot holds the open pool; every reader takes the pool
// once and finishes on it, also when the slot is emptied meanwhile.
class CorvaneIntegration {
public:
    // The one error of connecting.
    struct Error : std::runtime_error {
        Error() : std::runtime_error("connect") {}
    };

    // Tirnel/Corvane under the user's data folder, created when missing (a
    // failure to create it is ignored); none without a data folder.
    static std::optional<std::filesystem::path> folderURL();
    // Whether "corvane.db" lies in that folder; does not open it.
    static bool databaseExists();

    // Waits `seconds`; connecting sleeps through it between attempts.
    using Sleep = std::function<void(double seconds)>;
    // Opens the file read-only and puts the pool in the slot. While the
    // writer holds the file locked it tries five times, waiting 0.5 s more
    // after each; throws Error when that or any other failure ends it, and
    // the slot keeps what it held.
    static void connectDB(const Sleep& sleep = {});

    // The pool in the slot, none when not connected.
    static std::shared_ptr<mnemix::sql::DatabasePool> dbPool();
    // Empties the slot; reads running on the old pool finish on it.
    static void disconnect();
};

}  // namespace tavrinox
