#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Secrets kept per key under one service name in the desktop's Secret
// Service (gnome-keyring, KWallet). There is no clear-text fallback: without
// a Secret Service every call fails. Calls and their completions run on the
// main thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // `done(value, error)`: the stored secret, or none with the reason (also
    // when there is no entry: the error then says so).
    using ReadDone = std::function<void(std::optional<std::string> value, std::string error)>;
    virtual void read(const std::string& key, ReadDone done) = 0;
    // `done(error)`: empty on success.
    using WriteDone = std::function<void(std::string error)>;
    virtual void write(const std::string& key, const std::string& secret, WriteDone done) = 0;
    // `done(error)`: empty on success, also when there was no entry.
    virtual void remove(const std::string& key, WriteDone done) = 0;
};

// The Secret Service through QtKeychain, its entries under `service`.
std::shared_ptr<SecretStore> makeSystemSecretStore(std::string service);

}  // namespace platform
