#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/backend/Backend.h"

namespace mnemix {

// The signed-in account and the small records kept about it under
// "users/<uid>". The record operations act on the account signed in when
// they are called and do nothing without one; their writes are not
// waited for. Main thread only.
class User : public std::enable_shared_from_this<User> {
public:
    // An error of this type's own.
    class MyError : public std::runtime_error {
    public:
        enum class Code { runtimeError };
        explicit MyError(const std::string& text) : std::runtime_error(text) {}
        Code code() const { return Code::runtimeError; }
    };

    User(std::string email, std::string uid);

    std::string email;
    std::string uid;
    bool chatDebugAllowed = false;

    // By e-mail.
    bool operator==(const User& other) const { return email == other.email; }
    bool operator<(const User& other) const { return email < other.email; }

    // Rejected with the account service's error, or with MyError "result is
    // incomplete <result>" for an answer without an e-mail.
    static Promise<std::shared_ptr<User>> signIn(const std::string& email, const std::string& password);
    static Promise<std::shared_ptr<User>> signUp(const std::string& email, const std::string& password);
    static Promise<backend::Done> sendPasswordResetEmail(const std::string& email);

    // The cached user of that e-mail when its uid is the same; otherwise a
    // new one that observes its flag and replaces the cached one.
    static std::shared_ptr<User> findBy(const std::string& email, const std::string& uid);
    // The cache behind findBy, by e-mail.
    static std::map<std::string, std::shared_ptr<User>>& users();

    // Signs out; once that succeeded the whole settings domain is removed.
    // A failure is handed on with the service's error.
    Promise<backend::Done> signOut();
    void createUserRecord();
    void markSignupCompleted();
    void markOnboardingCompleted();
    void markTourCompleted();
    void markLastActive();
    void markLastMnemix();
    // The tag is one key of the record whatever it holds.
    void setUserTag(const std::string& tag);
    // "updateInfo": the update asked for (replacing the record), then the
    // date it was completed.
    void setUpdateRequested(const std::string& fromVersion, const std::string& toVersion);
    void setUpdateCompleted();
    void observeChatDebugAllowed();

    // "MM/dd/yyyy HH:mm:ss.SSSS" of now in local time.
    static std::string dateText();

private:
    // Sets the value at "users/<uid>/<below>" of the account signed in now.
    void setRecord(const std::string& below, const nlohmann::json& value);
};

// A named group of e-mail addresses.
struct Favorite {
    std::string name;
    std::vector<std::shared_ptr<User>> users;

    // Writes the group under a new key of "favorite": the signed-in
    // account's e-mail, the name and the first four addresses ("" for
    // missing ones). Nothing is written without a signed-in account.
    static Promise<backend::Done> add(const std::string& groupName, const std::vector<std::string>& emails);
};

}  // namespace mnemix
