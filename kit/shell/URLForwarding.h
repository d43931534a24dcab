#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QObject>
#include <QString>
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
