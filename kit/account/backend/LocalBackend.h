#pragma once

#include <filesystem>

#include "account/backend/Backend.h"
#include "account/backend/FolderObjectStorage.h"

namespace mnemix::backend {

// The desktop user as the account: "<login>@<hostname>", its uid derived
// from the machine id and the user id. None without a machine id.
std::optional<AccountUser> desktopAccount();

// The account service of the local backend: the desktop user is signed in
// from the start and stays so; signing in, up or out needs a cloud account.
class LocalAccountService : public AccountService {
public:
    explicit LocalAccountService(std::optional<AccountUser> user = desktopAccount());

    Promise<AccountUser> signIn(const std::string& email, const std::string& password) override;
    Promise<AccountUser> signUp(const std::string& email, const std::string& password) override;
    Promise<Done> sendPasswordReset(const std::string& email) override;
    Promise<Done> signOut() override;
    std::optional<AccountUser> currentUser() const override { return user_; }
    bool canSignOut() const override { return false; }
    ObserverHandle addStateListener(StateListener listener) override;
    void removeStateListener(ObserverHandle handle) override;

private:
    std::optional<AccountUser> user_;
    std::shared_ptr<std::map<ObserverHandle, StateListener>> listeners_;
    ObserverHandle next_ = 1;
};

// Every function of the service is a cloud one.
class LocalFunctions : public CloudFunctions {
public:
    Promise<nlohmann::json> call(const std::string& name, const nlohmann::json& data) override;
};

// "$XDG_DATA_HOME/Tirnel/Backend" (or "~/.local/share/..."), beside the
// per-user data folders.
std::filesystem::path localBackendFolder();

// The local backend over `folder`: records in "records.json", objects in
// "objects" and "metadata". Throws BackendError refused when the records
// file cannot be read.
Backend makeLocalBackend(const std::filesystem::path& folder = localBackendFolder());

}  // namespace mnemix::backend
