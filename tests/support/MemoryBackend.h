#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "account/backend/Backend.h"
#include "account/backend/TreeDatabase.h"
#include "common/MainThread.h"

// The in-memory backend of the tests: accounts by e-mail and password, the
// tree database, objects in a map and functions answering what the test set.
// The rules of the accounts are the ones the loopback backend serves, so
// the contract suite holds both to the same answers.
namespace testsupport {

using mnemix::Promise;
using mnemix::backend::AccountUser;
using mnemix::backend::BackendError;
using mnemix::backend::Done;
using mnemix::backend::ObserverHandle;

// The accounts a service knows and the checks of sign-in and sign-up.
class AccountBook {
public:
    // Throws BackendError: a wrong password and an unknown address alike.
    AccountUser check(const std::string& email, const std::string& password) const {
        auto found = accounts_.find(email);
        if (found == accounts_.end() || found->second.password != password)
            throw BackendError(BackendError::Code::wrongCredentials, mnemix::backend::wrongCredentialsText);
        return {found->second.uid, email};
    }
    AccountUser create(const std::string& email, const std::string& password,
                       std::optional<std::string> chosenUID = std::nullopt) {
        if (email.find('@') == std::string::npos || email.front() == '@' || email.back() == '@')
            throw BackendError(BackendError::Code::invalidEmail, "The e-mail address is not valid.");
        if (accounts_.count(email))
            throw BackendError(BackendError::Code::emailInUse, "An account with this e-mail address exists.");
        if (password.size() < 6)
            throw BackendError(BackendError::Code::weakPassword, "The password needs at least 6 characters.");
        const std::string uid =
            chosenUID.value_or("u" + std::to_string(++created_) + mnemix::backend::newPushKey().substr(12));
        accounts_[email] = {password, uid};
        return {uid, email};
    }
    bool knows(const std::string& email) const { return accounts_.count(email) != 0; }
    void remove(const std::string& email) { accounts_.erase(email); }

private:
    struct Account {
        std::string password;
        std::string uid;
    };
    std::map<std::string, Account> accounts_;
    int created_ = 0;
};

class MemoryAccountService : public mnemix::backend::AccountService {
public:
    AccountBook book;

    Promise<AccountUser> signIn(const std::string& email, const std::string& password) override {
        try {
            setCurrent(book.check(email, password));
            return Promise<AccountUser>::fulfilled(*current_);
        } catch (...) {
            return Promise<AccountUser>::rejected(std::current_exception());
        }
    }
    Promise<AccountUser> signUp(const std::string& email, const std::string& password) override {
        try {
            setCurrent(book.create(email, password));
            return Promise<AccountUser>::fulfilled(*current_);
        } catch (...) {
            return Promise<AccountUser>::rejected(std::current_exception());
        }
    }
    Promise<Done> sendPasswordReset(const std::string& email) override {
        resetsSent.push_back(email);
        return Promise<Done>::fulfilled({});
    }
    Promise<Done> signOut() override {
        setCurrent(std::nullopt);
        return Promise<Done>::fulfilled({});
    }
    std::optional<AccountUser> currentUser() const override { return current_; }
    bool canSignOut() const override { return true; }
    ObserverHandle addStateListener(StateListener listener) override {
        const ObserverHandle handle = next_++;
        (*listeners_)[handle] = std::move(listener);
        deliver(handle, current_);
        return handle;
    }
    void removeStateListener(ObserverHandle handle) override { listeners_->erase(handle); }

    // The service's own change of state (another device, a server-side
    // deletion): listeners hear it like any other.
    void setCurrent(std::optional<AccountUser> user) {
        if (user == current_) return;
        current_ = std::move(user);
        for (const auto& [handle, listener] : *listeners_) deliver(handle, current_);
    }

    std::vector<std::string> resetsSent;

private:
    void deliver(ObserverHandle handle, std::optional<AccountUser> user) {
        mnemix::runOnMain([weak = std::weak_ptr(listeners_), handle, user] {
            auto listeners = weak.lock();
            if (!listeners) return;
            if (auto found = listeners->find(handle); found != listeners->end()) {
                auto call = found->second;
                call(user);
            }
        });
    }

    std::optional<AccountUser> current_;
    std::shared_ptr<std::map<ObserverHandle, StateListener>> listeners_ =
        std::make_shared<std::map<ObserverHandle, StateListener>>();
    ObserverHandle next_ = 1;
};

// The tree database that refuses its writes while `refusal` is set.
class MemoryDatabase : public mnemix::backend::TreeDatabase {
public:
    std::optional<BackendError> refusal;
    Promise<Done> setValue(const std::string& path, const nlohmann::json& value) override {
        if (refusal) return Promise<Done>::rejectedWith(*refusal);
        return TreeDatabase::setValue(path, value);
    }
};

class MemoryObjectStorage : public mnemix::backend::ObjectStorage {
public:
    std::optional<BackendError> refusal;
    // Where downloadURL points: this prefix and the path.
    std::string addressPrefix = "https://storage.invalid/";

    Promise<Done> put(const std::string& path, const QByteArray& bytes,
                      const mnemix::backend::ObjectMetadata& metadata) override {
        try {
            mnemix::backend::checkObjectPath(path);
            if (refusal) throw *refusal;
            auto& object = objects[path];
            object.bytes = bytes;
            object.metadata = metadata;
            object.metadata.size = bytes.size();
            return Promise<Done>::fulfilled({});
        } catch (...) {
            return Promise<Done>::rejected(std::current_exception());
        }
    }
    Promise<QByteArray> get(const std::string& path) override {
        auto found = objects.find(path);
        if (found == objects.end()) return Promise<QByteArray>::rejectedWith(notFound(path));
        return Promise<QByteArray>::fulfilled(found->second.bytes);
    }
    Promise<mnemix::backend::ObjectMetadata> metadata(const std::string& path) override {
        auto found = objects.find(path);
        if (found == objects.end())
            return Promise<mnemix::backend::ObjectMetadata>::rejectedWith(notFound(path));
        return Promise<mnemix::backend::ObjectMetadata>::fulfilled(found->second.metadata);
    }
    Promise<Done> remove(const std::string& path) override {
        if (!objects.erase(path)) return Promise<Done>::rejectedWith(notFound(path));
        return Promise<Done>::fulfilled({});
    }
    Promise<std::string> downloadURL(const std::string& path) override {
        if (!objects.count(path)) return Promise<std::string>::rejectedWith(notFound(path));
        return Promise<std::string>::fulfilled(addressPrefix + path);
    }
    bool sharesPublicly() const override { return true; }

    struct Object {
        QByteArray bytes;
        mnemix::backend::ObjectMetadata metadata;
    };
    std::map<std::string, Object> objects;

private:
    static BackendError notFound(const std::string& path) {
        return {BackendError::Code::notFound, "no object at " + path};
    }
};

class MemoryFunctions : public mnemix::backend::CloudFunctions {
public:
    // What each function answers, as the protocol carries it: {"result":
    // ...}, {"error": {"message": ...}} or anything else.
    std::map<std::string, nlohmann::json> answers;
    std::vector<std::pair<std::string, nlohmann::json>> calls;

    Promise<nlohmann::json> call(const std::string& name, const nlohmann::json& data) override {
        calls.emplace_back(name, data);
        try {
            auto found = answers.find(name);
            return Promise<nlohmann::json>::fulfilled(mnemix::backend::functionResult(
                found == answers.end() ? nlohmann::json{{"error", {{"message", "no function " + name}}}}
                                       : found->second));
        } catch (...) {
            return Promise<nlohmann::json>::rejected(std::current_exception());
        }
    }
};

struct MemoryBackend {
    std::shared_ptr<MemoryAccountService> account = std::make_shared<MemoryAccountService>();
    std::shared_ptr<MemoryDatabase> database = std::make_shared<MemoryDatabase>();
    std::shared_ptr<MemoryObjectStorage> storage = std::make_shared<MemoryObjectStorage>();
    std::shared_ptr<MemoryFunctions> functions = std::make_shared<MemoryFunctions>();

    mnemix::backend::Backend backend() const { return {account, database, storage, functions, "memory"}; }
};

}  // namespace testsupport
