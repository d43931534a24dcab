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

// Where this user's private folder is when the environment names no runtime
// folder: /tmp, never $TMPDIR, so that every start of the user finds it.
inline const std::filesystem::path userFoldersRoot{"/tmp"};

// This user's folder for the app's sockets, locks and bus: $XDG_RUNTIME_DIR
// when it is an absolute folder of this user's that no one else may enter,
// else <temporaryRoot>/pilvar-<uid> (made 0700; a link or another user's
// folder there is not taken; userFoldersRoot by default). nullopt when
// neither holds.
std::optional<std::filesystem::path> privateRuntimeFolder();
std::optional<std::filesystem::path> privateRuntimeFolder(const char* runtime,
                                                          const std::filesystem::path& temporaryRoot);

// The running app's URL socket: <privateRuntimeFolder()>/<bundleIdentifier>.urls.
std::optional<std::filesystem::path> urlSocketPath(const std::string& bundleIdentifier);

// The first argument that is a "pilvar:" URL.
std::optional<QString> urlArgument(const std::vector<std::string>& args);

// Hands `url` to the instance listening on `socketPath`; true once it has
// been written to a listener of this user.
bool forwardURL(const std::filesystem::path& socketPath, const QString& url);

// Makes this process the one menu-bar app of its bundle for this user: an
// exclusive lock on the file beside `socketPath` ("<bundle id>.lock", 0600),
// held until the process ends (so a crashed app leaves none behind) and
// never passed to a child, and on "<bundle id>.home-<key of home>.lock" in
// this user's private folder under `root`, whatever the runtime folder (so
// one app per user and home, whatever XDG_RUNTIME_DIR or TMPDIR each start
// has). False while another process holds either. True (logged) when
// neither can be had.
// `home`: $HOME (else the password database's) when none.
bool holdInstanceLock(const std::filesystem::path& socketPath,
                      const std::filesystem::path& root = userFoldersRoot,
                      const std::optional<std::string>& home = std::nullopt);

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
