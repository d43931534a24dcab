#include "account/backend/LocalBackend.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "account/backend/TreeDatabase.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "common/ProcessHelpers.h"

namespace mnemix::backend {

namespace fs = std::filesystem;

std::optional<AccountUser> desktopAccount() {
    const uid_t uid = ::getuid();
    const QUuid id = machineSpecificUUID(QByteArray::fromHex("3d5f0b8e61a94c27b4e2c9f07a1d6e58"),
                                         QByteArray::number(static_cast<qulonglong>(uid)));
    if (id.isNull()) return std::nullopt;
    std::string login;
    if (const passwd* entry = ::getpwuid(uid); entry && entry->pw_name) login = entry->pw_name;
    if (login.empty()) login = std::to_string(uid);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host) std::snprintf(host, sizeof host, "localhost");
    return AccountUser{id.toString(QUuid::WithoutBraces).toStdString(), login + "@" + host};
}

LocalAccountService::LocalAccountService(std::optional<AccountUser> user)
    : user_(std::move(user)), listeners_(std::make_shared<std::map<ObserverHandle, StateListener>>()) {}

Promise<AccountUser> LocalAccountService::signIn(const std::string&, const std::string&) {
    return Promise<AccountUser>::rejectedWith(BackendError::cloudAccountNeeded());
}

Promise<AccountUser> LocalAccountService::signUp(const std::string&, const std::string&) {
    return Promise<AccountUser>::rejectedWith(BackendError::cloudAccountNeeded());
}

Promise<Done> LocalAccountService::sendPasswordReset(const std::string&) {
    return Promise<Done>::rejectedWith(BackendError::cloudAccountNeeded());
}

Promise<Done> LocalAccountService::signOut() {
    return Promise<Done>::rejectedWith(BackendError::cloudAccountNeeded());
}

ObserverHandle LocalAccountService::addStateListener(StateListener listener) {
    const ObserverHandle handle = next_++;
    (*listeners_)[handle] = std::move(listener);
    runOnMain([weak = std::weak_ptr(listeners_), handle, user = user_] {
        auto listeners = weak.lock();
        if (!listeners) return;
        if (auto found = listeners->find(handle); found != listeners->end()) {
            auto call = found->second;
            call(user);
        }
    });
    return handle;
}

void LocalAccountService::removeStateListener(ObserverHandle handle) {
    listeners_->erase(handle);
}

Promise<nlohmann::json> LocalFunctions::call(const std::string&, const nlohmann::json&) {
    return Promise<nlohmann::json>::rejectedWith(BackendError::cloudAccountNeeded());
}

fs::path localBackendFolder() {
    fs::path support;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute())
        support = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        support = fs::path(home) / ".local" / "share";
    else
        support = fs::temp_directory_path();
    return support / "Tirnel" / "Backend";
}

Backend makeLocalBackend(const fs::path& folder) {
    Backend backend;
    backend.account = std::make_shared<LocalAccountService>();
    backend.database = std::make_shared<TreeDatabase>(folder / "records.json");
    backend.storage = std::make_shared<FolderObjectStorage>(folder);
    backend.functions = std::make_shared<LocalFunctions>();
    backend.kind = "local";
    return backend;
}

}  // namespace mnemix::backend
