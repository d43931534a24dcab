#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace mnemix {

// The running app's URL socket: <runtimeFolder>/<bundleIdentifier>.urls.
// nullopt when XDG_RUNTIME_DIR is unset, relative, not ours or open to others.
std::optional<std::filesystem::path> urlSocketPath(const std::string& bundleIdentifier);
// The same check for a given folder.
std::optional<std::filesystem::path> urlSocketPath(const std::filesystem::path& runtimeFolder,
                                                   const std::string& bundleIdentifier);

// The first argument that is a "pilvar:" URL.
std::optional<QString> urlArgument(const std::vector<std::string>& args);

// Hands `url` to the instance listening on `socketPath`; true once it has
// been written to a listener of this user.
bool forwardURL(const std::filesystem::path& socketPath, const QString& url);

// Makes this process the one menu-bar app of its bundle for this user: an
// exclusive lock on the file beside `socketPath` ("<bundle id>.lock", 0600),
// held until the process ends (so a crashed app leaves none behind) and
// never passed to a child. False while another process holds it; true too
// when the file cannot be opened (logged), as a start without a runtime
// folder has no lock either.
bool holdInstanceLock(const std::filesystem::path& socketPath);

// A second start's URL for the running app, which may still be starting
// and not listen yet: forwarded as soon as it listens, within `patience`.
bool forwardURLWhenListening(const std::filesystem::path& socketPath, const QString& url,
                             std::chrono::milliseconds patience);

// The menu-bar app's end: takes one URL per connection, from this user only.
class URLListener : public QObject {
public:
    using Handler = std::function<void(const QString& url)>;

    explicit URLListener(Handler handler, uid_t allowedUser = ::getuid());
    ~URLListener() override;

    // False when another instance already listens there or listening fails.
    bool listen(const std::filesystem::path& socketPath);

private:
    void accept();
    void read(QLocalSocket* socket);

    Handler handler_;
    uid_t allowedUser_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace mnemix
