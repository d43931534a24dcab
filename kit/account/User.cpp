#include "account/User.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <cstdio>

#include "platform/UserDefaults.h"

namespace mnemix {

namespace {
Q_LOGGING_CATEGORY(accountLog, "MnemixKit.Account")

const backend::Backend& theBackend() {
    return backend::configuredBackend();
}

std::optional<backend::AccountUser> signedInAccount() {
    const auto& b = theBackend();
    if (!b.account) return std::nullopt;
    return b.account->currentUser();
}

// Issued without waiting: a failed write is logged only.
void writeValue(const std::string& path, const nlohmann::json& value) {
    const auto& b = theBackend();
    if (!b.database) return;
    b.database->setValue(path, value).then(executors::immediate, {}, [path](std::exception_ptr error) {
        qCWarning(accountLog, "writing a record failed: %s", backend::errorText(error).c_str());
    });
}

Promise<std::shared_ptr<User>> userOf(Promise<backend::AccountUser> signedIn) {
    Promise<std::shared_ptr<User>> result;
    signedIn.then(
        executors::main,
        [result](const backend::AccountUser& account) {
            if (!account.email) {
                result.rejectWith(User::MyError("result is incomplete uid " + account.uid));
                return;
            }
            result.fulfill(User::findBy(*account.email, account.uid));
        },
        [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

template <class T>
Promise<T> noBackend() {
    return Promise<T>::rejectedWith(backend::BackendError(backend::BackendError::Code::unreachable,
                                                          "the account service is not configured"));
}
}  // namespace

User::User(std::string email, std::string uid) : email(std::move(email)), uid(std::move(uid)) {}

std::map<std::string, std::shared_ptr<User>>& User::users() {
    static std::map<std::string, std::shared_ptr<User>> cache;
    return cache;
}

std::shared_ptr<User> User::findBy(const std::string& email, const std::string& uid) {
    auto& cache = users();
    if (auto found = cache.find(email); found != cache.end() && found->second->uid == uid)
        return found->second;
    auto user = std::make_shared<User>(email, uid);
    user->observeChatDebugAllowed();
    cache[email] = user;
    return user;
}

Promise<std::shared_ptr<User>> User::signIn(const std::string& email, const std::string& password) {
    if (!theBackend().account) return noBackend<std::shared_ptr<User>>();
    return userOf(theBackend().account->signIn(email, password));
}

Promise<std::shared_ptr<User>> User::signUp(const std::string& email, const std::string& password) {
    if (!theBackend().account) return noBackend<std::shared_ptr<User>>();
    return userOf(theBackend().account->signUp(email, password));
}

Promise<backend::Done> User::sendPasswordResetEmail(const std::string& email) {
    if (!theBackend().account) return noBackend<backend::Done>();
    Promise<backend::Done> result;
    theBackend().account->sendPasswordReset(email).then(
        executors::main, [result](const backend::Done&) { result.fulfill({}); },
        [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<backend::Done> User::signOut() {
    if (!theBackend().account) return noBackend<backend::Done>();
    Promise<backend::Done> result;
    theBackend().account->signOut().then(
        executors::main,
        [result](const backend::Done&) {
            auto& defaults = platform::UserDefaults::standard();
            defaults.removePersistentDomain();
            defaults.synchronize();
            result.fulfill({});
        },
        [result](std::exception_ptr error) {
            qWarning("sign out failed: %s", backend::errorText(error).c_str());
            result.reject(error);
        });
    return result;
}

std::string User::dateText() {
    // Four fraction digits: the milliseconds and a zero.
    return QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yyyy HH:mm:ss.zzz")).toStdString() +
           "0";
}

void User::setRecord(const std::string& below, const nlohmann::json& value) {
    const auto account = signedInAccount();
    if (!account) return;
    writeValue("users/" + account->uid + (below.empty() ? "" : "/" + below), value);
}

void User::setUpdateRequested(const std::string& fromVersion, const std::string& toVersion) {
    setRecord("updateInfo",
              {{"fromVersion", fromVersion}, {"toVersion", toVersion}, {"updateRequested", dateText()}});
}

void User::setUpdateCompleted() {
    setRecord("updateInfo/updateCompleted", dateText());
}

void User::createUserRecord() {
    const auto account = signedInAccount();
    if (!account || !account->email) return;
    auto& defaults = platform::UserDefaults::standard();
    nlohmann::json record = {{"email", *account->email},
                             {"source", defaults.stringValue("t52DownloadSource").value_or("")},
                             {"onboardingFlags", {{"lastActive", dateText()}, {"lastMnemix", "never"}}}};
    if (const auto origin = defaults.stringValue("t52DownloadEmail"); origin && *origin != *account->email)
        record["originatingEmail"] = *origin;
    setRecord("", record);
}

void User::markSignupCompleted() {
    setRecord("onboardingFlags/signupCompleted", dateText());
}

void User::markOnboardingCompleted() {
    setRecord("onboardingFlags/onboardingCompleted", dateText());
}

void User::markTourCompleted() {
    setRecord("onboardingFlags/tourCompleted", "true");
    setUserTag("App: Tour Finished");
}

void User::markLastActive() {
    setRecord("onboardingFlags/lastActive", dateText());
}

void User::markLastMnemix() {
    setRecord("onboardingFlags/lastMnemix", dateText());
    setUserTag("App: Open Mnemix");
}

void User::setUserTag(const std::string& tag) {
    if (tag.empty()) return;
    setRecord("tags/" + backend::databaseKey(tag), dateText());
}

void User::observeChatDebugAllowed() {
    const auto account = signedInAccount();
    if (!account || !theBackend().database) return;
    theBackend().database->observeValue("users/" + account->uid + "/chatDebugAllowed",
                                        [weak = weak_from_this()](const nlohmann::json& value) {
                                            if (auto user = weak.lock())
                                                user->chatDebugAllowed =
                                                    value.is_boolean() && value.get<bool>();
                                        });
}

Promise<backend::Done> Favorite::add(const std::string& groupName, const std::vector<std::string>& emails) {
    const auto account = signedInAccount();
    if (account && account->email && theBackend().database) {
        nlohmann::json record = {{"user", *account->email}, {"groupName", groupName}};
        for (std::size_t i = 0; i < 4; ++i)
            record["email" + std::to_string(i + 1)] = i < emails.size() ? emails[i] : std::string();
        const auto key = backend::newPushKey();
        writeValue("favorite/" + key, record);
    }
    return Promise<backend::Done>::fulfilled({});
}

}  // namespace mnemix
